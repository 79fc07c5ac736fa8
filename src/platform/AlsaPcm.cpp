#include "platform/AlsaPcm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace brimla::platform {

namespace {
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}
} // namespace

void AlsaInit() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietErrors); });
}

std::vector<TAlsaHint> AlsaPcmHints(snd_pcm_stream_t Direction) {
  AlsaInit();
  const char* wanted = Direction == SND_PCM_STREAM_PLAYBACK ? "Output" : "Input";
  std::vector<TAlsaHint> list;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) {
    return list;
  }
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    // A hint without IOID serves both directions.
    bool match = !ioid || std::strcmp(ioid, wanted) == 0;
    if (name && match && std::strcmp(name, "null") != 0 && std::strcmp(name, "default") != 0) {
      std::string d = desc ? desc : "";
      auto nl = d.find('\n');
      if (nl != std::string::npos) {
        d.resize(nl);
      }
      list.push_back({name, d});
    }
    free(name);
    free(ioid);
    free(desc);
  }
  snd_device_name_free_hint(hints);
  return list;
}

bool AlsaPcmOf(snd_pcm_stream_t Direction, int32_t DeviceID, std::string& Name, std::string* Desc) {
  if (DeviceID == -1) {
    Name = "default";
    if (Desc) {
      Desc->clear();
    }
    return true;
  }
  if (DeviceID < 0) {
    return false;
  }
  auto hints = AlsaPcmHints(Direction);
  if (static_cast<size_t>(DeviceID) >= hints.size()) {
    return false;
  }
  Name = hints[static_cast<size_t>(DeviceID)].Name;
  if (Desc) {
    *Desc = hints[static_cast<size_t>(DeviceID)].Desc;
  }
  return true;
}

MMRESULT AlsaResult(int Err) {
  switch (-Err) {
  case EBUSY:
  case EAGAIN:
    return MMSYSERR_ALLOCATED;
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return MMSYSERR_NODRIVER;
  case ENOMEM:
    return MMSYSERR_NOMEM;
  case EINVAL:
    return WAVERR_BADFORMAT;
  default:
    return MMSYSERR_ERROR;
  }
}

bool AlsaSampleFormat(const WAVEFORMATEX* F, snd_pcm_format_t& Fmt) {
  if (!F || F->wFormatTag != audio::WAVE_FORMAT_PCM) {
    return false;
  }
  switch (F->wBitsPerSample) {
  case 8:
    Fmt = SND_PCM_FORMAT_U8;
    return true;
  case 16:
    Fmt = SND_PCM_FORMAT_S16_LE;
    return true;
  case 24:
    Fmt = SND_PCM_FORMAT_S24_3LE;
    return true;
  case 32:
    Fmt = SND_PCM_FORMAT_S32_LE;
    return true;
  default:
    return false;
  }
}

} // namespace brimla::platform
