// Sound-device driver tables in the shape of the wave input and output
// functions of the Windows multimedia system, so that the device components
// stay driver-neutral: the ALSA driver and the test driver both fill a table.
// The shared types come first; each direction has its own table (input below;
// the output table belongs beside it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/MMSystem.h"

namespace brimla::platform {

using MMRESULT = uint32_t;
using UINT = uint32_t;

// Result codes. A driver's error text is asked for with its GetErrorText.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;

// Text for the codes above; false for a number it does not know.
bool StandardErrorText(MMRESULT Err, std::string& Text);

// Device numbers: 0.. the devices of the direction; WAVE_MAPPER the system's default.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

// Standard capability flags: rate band (1 = 11.025, 2 = 22.05, 4 = 44.1 kHz),
// mono/stereo, 8/16 bits.
constexpr uint32_t WAVE_FORMAT_1M08 = 0x00000001;
constexpr uint32_t WAVE_FORMAT_1S08 = 0x00000002;
constexpr uint32_t WAVE_FORMAT_1M16 = 0x00000004;
constexpr uint32_t WAVE_FORMAT_1S16 = 0x00000008;
constexpr uint32_t WAVE_FORMAT_2M08 = 0x00000010;
constexpr uint32_t WAVE_FORMAT_2S08 = 0x00000020;
constexpr uint32_t WAVE_FORMAT_2M16 = 0x00000040;
constexpr uint32_t WAVE_FORMAT_2S16 = 0x00000080;
constexpr uint32_t WAVE_FORMAT_4M08 = 0x00000100;
constexpr uint32_t WAVE_FORMAT_4S08 = 0x00000200;
constexpr uint32_t WAVE_FORMAT_4M16 = 0x00000400;
constexpr uint32_t WAVE_FORMAT_4S16 = 0x00000800;

// The flag for one band (1, 2 or 4), channel count and sample width; 0 when none fits.
uint32_t WaveCapsFlag(int Band, int Channels, int Bits);

// Device position.
constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;

struct MMTIME {
  UINT wType = TIME_SAMPLES; // asked for; the driver sets what it answers in
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
  } u{};
};

// An open device; each driver has its own object behind it.
struct TWaveDevice;
using HWAVEIN = TWaveDevice*;

// Notifications through the callback function (dwParam1: the header for data,
// the driver's error code for an error).
constexpr UINT WIM_OPEN = 0x3BE;
constexpr UINT WIM_CLOSE = 0x3BF;
constexpr UINT WIM_DATA = 0x3C0;
// Our own: the device failed while recording (it was unplugged, or stopped
// answering). Every queued buffer has been returned before it is sent.
constexpr UINT WIM_ERROR = 0x3C8;

// Called on the driver's thread, or on the thread of a call that returns
// buffers (AddBuffer, Stop, Reset) or closes (Close), maybe under the driver's
// own lock: it must not call back into the driver.
using TWaveInProc = void (*)(HWAVEIN Device, UINT Msg, uintptr_t Instance, uintptr_t Param1,
                             uintptr_t Param2);

constexpr size_t MAXPNAMELEN = 128; // longer than Windows' 32: ALSA names are long

struct WAVEINCAPS {
  uint16_t wMid = 0;
  uint16_t wPid = 0;
  uint32_t vDriverVersion = 0;
  char szPname[MAXPNAMELEN] = {};
  uint32_t dwFormats = 0; // WAVE_FORMAT_1M08..
  uint16_t wChannels = 0;
  uint16_t wReserved1 = 0;
};

// The wave input table, in the order the device component keeps it. Device
// numbers are signed here: -1 is the system's default device (WAVE_MAPPER).
struct TWaveInDriver {
  std::function<UINT()> GetNumDevs;
  std::function<MMRESULT(int32_t DeviceID, WAVEINCAPS* Caps)> GetDevCaps;
  std::function<MMRESULT(MMRESULT Err, std::string& Text)> GetErrorText;
  // With WAVE_FORMAT_QUERY only tells whether the device takes the format
  // (no handle, no callback). Else the device is opened stopped and WIM_OPEN
  // is sent before Open returns; Callback gets every notification.
  std::function<MMRESULT(HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* Format,
                         TWaveInProc Callback, uintptr_t Instance, uint32_t Flags)>
      Open;
  // Sends WIM_CLOSE before it returns. Buffers must have been reset first.
  std::function<MMRESULT(HWAVEIN Device)> Close;
  std::function<MMRESULT(HWAVEIN Device, ChainHeader* Header)> PrepareHeader;
  std::function<MMRESULT(HWAVEIN Device, ChainHeader* Header)> UnprepareHeader;
  // Queues a prepared buffer; buffers are filled and returned in queue order.
  // A caller behind the device may get the buffer back filled through the
  // callback, on its own thread, before AddBuffer returns.
  std::function<MMRESULT(HWAVEIN Device, ChainHeader* Header)> AddBuffer;
  std::function<MMRESULT(HWAVEIN Device)> Start;
  // Stops capturing; the buffer being filled is returned with what it holds,
  // empty ones stay queued.
  std::function<MMRESULT(HWAVEIN Device)> Stop;
  // Stops and returns every queued buffer; the position goes back to 0.
  std::function<MMRESULT(HWAVEIN Device)> Reset;
  // Frames captured since the start (TIME_SAMPLES) or bytes (TIME_BYTES).
  std::function<MMRESULT(HWAVEIN Device, MMTIME* Time)> GetPosition;
  std::function<MMRESULT(HWAVEIN Device, int32_t* DeviceID)> GetID;

  // Optional, beyond the thirteen: overruns recovered since the device was opened.
  std::function<uint64_t(HWAVEIN Device)> GetOverruns;
  // Optional: hands the running stream on instead of ending it: the close
  // leaves the stream running, so that the next open of the same device and
  // format, within a few seconds, goes on from the first frame this device
  // did not deliver. A sound server takes long to open a stream and begins
  // capturing only a while after; what it hears meanwhile would be lost.
  // AtOnce: the device stops delivering now (buffers still queued come back
  // empty); else it delivers as usual up to its stop, whose last buffer comes
  // back with what it holds. MMSYSERR_NOTSUPPORTED for a stream that does
  // not run in real time (it loses nothing while closed).
  std::function<MMRESULT(HWAVEIN Device, bool AtOnce)> KeepStream;
  // Optional: filled buffers go back together once they hold Ms of audio
  // (while more buffers are queued than wait), instead of each once it is
  // full; 0 sends each at once again. For an owner nobody watches as the
  // buffers come (no window to show them): each hand-back wakes its thread.
  // A stop or a reset hands back what waits at once.
  std::function<MMRESULT(HWAVEIN Device, uint32_t Ms)> SetBatch;
  // Optional: reads the device list again. A driver may keep the list it read
  // first (GetNumDevs, GetDevCaps and Open use it); a device dialog calls this
  // before it shows the devices.
  std::function<void()> Refresh;
};

// The wave output table. An open playback device has its own object type.
struct TWaveOutDevice;
using HWAVEOUT = TWaveOutDevice*;

// Open flag: let the driver map the format onto what the device takes.
constexpr uint32_t WAVE_MAPPED = 0x0004;

// Notifications (dwParam1: the played header for WOM_DONE).
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

// Called on the driver's thread, or on the thread of a Reset or a Close,
// maybe under the driver's own lock: it must not call back into the driver.
using TWaveOutProc = void (*)(HWAVEOUT Device, UINT Msg, uintptr_t Instance, uintptr_t Param1,
                              uintptr_t Param2);

struct WAVEOUTCAPS {
  uint16_t wMid = 0;
  uint16_t wPid = 0;
  uint32_t vDriverVersion = 0;
  char szPname[MAXPNAMELEN] = {};
  uint32_t dwFormats = 0; // WAVE_FORMAT_1M08..
  uint16_t wChannels = 0;
  uint16_t wReserved1 = 0;
  uint32_t dwSupport = 0;
};

struct TWaveOutDriver {
  std::function<UINT()> GetNumDevs;
  std::function<MMRESULT(int32_t DeviceID, WAVEOUTCAPS* Caps)> GetDevCaps;
  std::function<MMRESULT(MMRESULT Err, std::string& Text)> GetErrorText;
  // With WAVE_FORMAT_QUERY only tells whether the device takes the format.
  // Else the device is opened, not paused, and WOM_OPEN is sent before Open returns.
  std::function<MMRESULT(HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* Format,
                         TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags)>
      Open;
  // Sends WOM_CLOSE before it returns. Buffers must have been reset first.
  std::function<MMRESULT(HWAVEOUT Device)> Close;
  std::function<MMRESULT(HWAVEOUT Device, ChainHeader* Header)> PrepareHeader;
  std::function<MMRESULT(HWAVEOUT Device, ChainHeader* Header)> UnprepareHeader;
  // Queues dwBufferLength bytes of a prepared buffer; each comes back through
  // WOM_DONE once it has been played, in queue order.
  std::function<MMRESULT(HWAVEOUT Device, ChainHeader* Header)> Write;
  // A paused device keeps what is queued and plays nothing.
  std::function<MMRESULT(HWAVEOUT Device)> Pause;
  std::function<MMRESULT(HWAVEOUT Device)> Restart;
  // Stops, returns every queued buffer (before it returns), clears a pause;
  // the position goes back to 0.
  std::function<MMRESULT(HWAVEOUT Device)> Reset;
  // Frames played since the start or the last reset.
  std::function<MMRESULT(HWAVEOUT Device, MMTIME* Time)> GetPosition;
  std::function<MMRESULT(HWAVEOUT Device, int32_t* DeviceID)> GetID;

  // Optional: underruns recovered since the device was opened.
  std::function<uint64_t(HWAVEOUT Device)> GetUnderruns;
  // Optional: reads the device list again, as for input.
  std::function<void()> Refresh;
};

// The ALSA capture driver (AlsaWaveIn.cpp). Each table keeps the device list
// it read first, until its Refresh.
TWaveInDriver AlsaWaveInDriver();
// ALSA's PCM name of capture device N (-1: "default"), "" when out of range;
// reads the list anew at every call.
std::string AlsaWaveInPcmName(int32_t DeviceID);

// The ALSA playback driver (AlsaWaveOut.cpp) and its device list.
TWaveOutDriver AlsaWaveOutDriver();
std::string AlsaWaveOutPcmName(int32_t DeviceID);

} // namespace brimla::platform
