// Pieces both ALSA drivers need: quiet library errors, the device list from
// ALSA's hints for one direction, error and sample-format mapping.
#pragma once

#include <alsa/asoundlib.h>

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
std::vector<TAlsaHint> AlsaPcmHints(snd_pcm_stream_t Direction);

// ALSA's PCM of device N of the list (-1: "default"); false when out of range.
bool AlsaPcmOf(snd_pcm_stream_t Direction, int32_t DeviceID, std::string& Name,
               std::string* Desc = nullptr);

MMRESULT AlsaResult(int Err);
// Whether the PCM takes F: opened without blocking, its hardware parameters tested.
MMRESULT AlsaQueryFormat(snd_pcm_stream_t Direction, const std::string& Name,
                         const WAVEFORMATEX* F);
// The standard capability flags the PCM's hardware parameters accept, and the
// most channels (1 or 2) it takes; nothing when it cannot be opened now.
void AlsaProbeCaps(snd_pcm_stream_t Direction, const std::string& Name, uint32_t& Formats,
                   uint16_t& Channels);
bool AlsaSampleFormat(const WAVEFORMATEX* F, snd_pcm_format_t& Fmt);

// A position of Frames in the format T asks for: bytes, milliseconds, else samples.
void AlsaFillTime(MMTIME* T, uint64_t Frames, uint32_t FrameBytes, uint32_t Rate);

// The capabilities of device N of one direction: the hint's description (else
// its PCM name), the formats and channels its hardware takes.
template <class TCaps>
MMRESULT AlsaDevCaps(snd_pcm_stream_t Direction, int32_t DeviceID, TCaps* Caps) {
  if (!Caps) {
    return MMSYSERR_INVALPARAM;
  }
  std::string name, desc;
  if (!AlsaPcmOf(Direction, DeviceID, name, &desc)) {
    return MMSYSERR_BADDEVICEID;
  }
  *Caps = TCaps{};
  const std::string& shown = desc.empty() ? name : desc;
  shown.copy(Caps->szPname, MAXPNAMELEN - 1);
  AlsaProbeCaps(Direction, name, Caps->dwFormats, Caps->wChannels);
  return MMSYSERR_NOERROR;
}

// The device number an open handle of either direction was opened with.
template <class THandle>
MMRESULT AlsaDevGetID(THandle D, int32_t* Id) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!Id) {
    return MMSYSERR_INVALPARAM;
  }
  *Id = D->DeviceID;
  return MMSYSERR_NOERROR;
}

} // namespace brimla::platform
