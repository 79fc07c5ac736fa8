/*
 * Holds the two helpers that depend on no particular driver: one turns a result code into a
 * sentence, the other turns a rate band, channel count and sample width into a capability flag.
 * Neither keeps state, and both report unknown input through their return value.
 */
#include "platform/WaveDriver.h"

namespace brimla::platform {

bool StandardErrorText(MMRESULT Err, std::string& Text) {
  switch (Err) {
  case MMSYSERR_NOERROR:
    Text = "The command completed.";
    return true;
  case MMSYSERR_ERROR:
    Text = "The device reported an unspecified error.";
    return true;
  case MMSYSERR_BADDEVICEID:
    Text = "The device number is out of range on this system.";
    return true;
  case MMSYSERR_NOTENABLED:
    Text = "The driver is not enabled.";
    return true;
  case MMSYSERR_ALLOCATED:
    Text = "The device is in use by another program.";
    return true;
  case MMSYSERR_INVALHANDLE:
    Text = "The device handle is not valid.";
    return true;
  case MMSYSERR_NODRIVER:
    Text = "The device is no longer present or has no driver.";
    return true;
  case MMSYSERR_NOMEM:
    Text = "Not enough memory for the device.";
    return true;
  case MMSYSERR_NOTSUPPORTED:
    Text = "The device does not support this function.";
    return true;
  case MMSYSERR_INVALFLAG:
    Text = "An invalid flag was passed to the driver.";
    return true;
  case MMSYSERR_INVALPARAM:
    Text = "An invalid parameter was passed to the driver.";
    return true;
  case WAVERR_BADFORMAT:
    Text = "The device cannot record in this format.";
    return true;
  case WAVERR_STILLPLAYING:
    Text = "Buffers are still queued at the device.";
    return true;
  case WAVERR_UNPREPARED:
    Text = "The buffer has not been prepared.";
    return true;
  case WAVERR_SYNC:
    Text = "The device is synchronous and cannot be opened this way.";
    return true;
  // Text is left as it was. MMSYSERR_BADERRNUM has no sentence either and ends here.
  default:
    return false;
  }
}

uint32_t WaveCapsFlag(int Band, int Channels, int Bits) {
  // Each band owns four consecutive bits, so the shift is the position of its first flag.
  int shift;
  switch (Band) {
  case 1:
    shift = 0;
    break;
  case 2:
    shift = 4;
    break;
  case 4:
    shift = 8;
    break;
  default:
    return 0;
  }
  // Anything but mono or stereo at 8 or 16 bits has no flag, and 0 adds nothing when results are
  // combined with OR.
  if ((Channels != 1 && Channels != 2) || (Bits != 8 && Bits != 16)) {
    return 0;
  }
  // Within a band: 1M08, 1S08, 1M16, 1S16.
  int index = (Bits == 16 ? 2 : 0) + (Channels == 2 ? 1 : 0);
  // Band 2, stereo, 16 bits gives shift 4 and index 3, so bit 7: 0x80, which is WAVE_FORMAT_2S16.
  return 1u << (shift + index);
}

} // namespace brimla::platform
