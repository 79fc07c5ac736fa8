// Pieces both ALSA drivers need: quiet library errors, the device list from
// ALSA's hints for one direction, error and sample-format mapping.
#pragma once

#include <alsa/asoundlib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveDriver.h"

namespace brimla::platform {

// ALSA prints every failed open to standard error; the drivers report failures themselves.
void AlsaInit();

struct TAlsaHint {
  std::string Name; // the PCM name to open
  std::string Desc; // first line of the hint's description
};

// The PCMs of ALSA's device hints for one direction, in hint order, without
// "null" and "default".
std::vector<TAlsaHint> AlsaCardHints(snd_pcm_stream_t Direction);
// The devices a user chooses from: the sound server's (where ALSA reaches
// one), then the cards' and the configuration's own PCMs in hint order,
// without the plug-ins that only convert or mix.
std::vector<TAlsaHint> AlsaPcmHints(snd_pcm_stream_t Direction);

MMRESULT AlsaResult(int Err);
// Opens Name without blocking and fills P with every setup it allows. When
// it fails nothing is left open: the open's error, or WAVERR_BADFORMAT for a
// PCM that opened but allows no setup.
MMRESULT AlsaOpenAny(snd_pcm_stream_t Direction, const std::string& Name, snd_pcm_t*& Pcm,
                     snd_pcm_hw_params_t* P);
// Whether the PCM takes F: opened without blocking, its hardware parameters tested.
MMRESULT AlsaQueryFormat(snd_pcm_stream_t Direction, const std::string& Name,
                         const WAVEFORMATEX* F);
// The standard capability flags the PCM's hardware parameters accept, and the
// most channels (1 or 2) it takes; false (nothing added) when it cannot be
// opened now.
bool AlsaProbeCaps(snd_pcm_stream_t Direction, const std::string& Name, uint32_t& Formats,
                   uint16_t& Channels);
bool AlsaSampleFormat(const WAVEFORMATEX* F, snd_pcm_format_t& Fmt);

// A position of Frames in the format T asks for: bytes, milliseconds, else samples.
void AlsaFillTime(MMTIME* T, uint64_t Frames, uint32_t FrameBytes, uint32_t Rate);

// Where a device list comes from: ALSA's hints and the probe of a PCM's
// formats. Tests wrap them to see how often the list is read.
struct TAlsaDeviceSource {
  std::function<std::vector<TAlsaHint>(snd_pcm_stream_t)> Hints = AlsaPcmHints;
  std::function<bool(snd_pcm_stream_t, const std::string&, uint32_t&, uint16_t&)> Probe =
      AlsaProbeCaps;
};

// One direction's device list, read at its first use and kept until Refresh.
// Reading the hints parses ALSA's configuration and a probe opens the device,
// too slow for every device-number change and every open; the list changes
// only when the user asks to see it again.
class TAlsaDeviceList {
public:
  explicit TAlsaDeviceList(snd_pcm_stream_t Direction, TAlsaDeviceSource Source = {});

  snd_pcm_stream_t Direction() const { return FDirection; }
  // The list and the probed formats are read again at the next use.
  void Refresh();
  uint32_t Count();
  // ALSA's PCM of device N (-1: "default"); false when out of range.
  bool PcmOf(int32_t DeviceID, std::string& Name, std::string* Desc = nullptr);

  // The capabilities of device N: the hint's description (else its PCM name),
  // the formats and channels its hardware takes.
  template <class TCaps>
  MMRESULT DevCaps(int32_t DeviceID, TCaps* Caps) {
    if (!Caps) {
      return MMSYSERR_INVALPARAM;
    }
    std::string shown;
    uint32_t formats = 0;
    uint16_t channels = 0;
    if (!Probed(DeviceID, shown, formats, channels)) {
      return MMSYSERR_BADDEVICEID;
    }
    *Caps = TCaps{};
    shown.copy(Caps->szPname, MAXPNAMELEN - 1);
    Caps->dwFormats = formats;
    Caps->wChannels = channels;
    return MMSYSERR_NOERROR;
  }

private:
  struct TEntry {
    TAlsaHint Hint;
    bool Probed = false; // a PCM that could not be opened (busy) is probed again next time
    uint32_t Formats = 0;
    uint16_t Channels = 0;
  };
  TEntry* EntryLocked(int32_t DeviceID); // nullptr when out of range
  bool Probed(int32_t DeviceID, std::string& Shown, uint32_t& Formats, uint16_t& Channels);

  const snd_pcm_stream_t FDirection;
  const TAlsaDeviceSource FSource;
  std::mutex FLock;
  bool FLoaded = false;
  TEntry FDefault;
  std::vector<TEntry> FDevices;
};

// The drivers over a device source of the caller's (AlsaWaveIn.cpp, AlsaWaveOut.cpp).
TWaveInDriver AlsaWaveInDriver(TAlsaDeviceSource Source);
TWaveOutDriver AlsaWaveOutDriver(TAlsaDeviceSource Source);
// ALSA's PCM name of device N of a list read anew, "" when out of range.
std::string AlsaPcmName(snd_pcm_stream_t Direction, int32_t DeviceID);

} // namespace brimla::platform
