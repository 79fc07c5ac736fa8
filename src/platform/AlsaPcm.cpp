/*
 * Turns ALSA's PCMs into numbered wave devices and translates ALSA's errors, sample formats and
 * positions into the wave API's values. AlsaPcmHints builds on AlsaCardHints, and TAlsaDeviceList
 * by default takes its entries from there, loading them at first use and probing one when its
 * capabilities are asked for. A device number is an index into that loaded list, so it may mean
 * another device once Refresh has forced a reload. Format queries and probes both open the PCM
 * through AlsaOpenAny, test its parameters and close it again.
 */
#include "platform/AlsaPcm.h"

#include "platform/PulseDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace brimla::platform {

namespace {
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}
} // namespace

// The handler is process-wide, so it is set once however many threads get here. AlsaCardHints and
// AlsaOpenAny call this before their own ALSA calls, since those can already print.
void AlsaInit() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietErrors); });
}

namespace {

// Plug-in PCMs that only convert or mix what another device gives: nobody
// records from a rate converter. The server's own PCMs ("pulse",
// "pipewire") are reached through "default" and the server's devices.
bool ConverterOrMixer(const std::string& Name) {
  static const char* const kNames[] = {
      "lavrate", "samplerate", "speexrate", "speex",     "upmix",    "vdownmix", "a52",    "jack",
      "oss",     "pulse",      "pipewire",  "usbstream", "arcam_av", "dmix",     "dsnoop", "plug"};
  // Compares what stands before the colon, as a whole: "dmix:CARD=X,DEV=0" gives "dmix" and is
  // left out, while "plughw:CARD=X" gives "plughw", which is not "plug", and stays.
  const std::string base = Name.substr(0, Name.find(':'));
  for (const char* n : kNames) {
    if (base == n) {
      return true;
    }
  }
  return false;
}

} // namespace

std::vector<TAlsaHint> AlsaPcmHints(snd_pcm_stream_t Direction) {
  std::vector<TAlsaHint> hints = AlsaCardHints(Direction);
  // What a Linux user records from: the sound server's devices (with the
  // monitors of its outputs), then the cards by name, then PCMs of the
  // user's own configuration; converters and mixers are left out.
  std::vector<TAlsaHint> list;
  // A "pulse" hint is the sign that ALSA can open the server's devices. It has to be looked for in
  // the unfiltered hints, because ConverterOrMixer drops that entry below.
  const bool serverPcm =
      std::any_of(hints.begin(), hints.end(), [](const TAlsaHint& H) { return H.Name == "pulse"; });
  if (serverPcm) {
    for (const auto& d : PulseDevices(Direction == SND_PCM_STREAM_CAPTURE)) {
      list.push_back({PulsePcmName(d.Name), d.Description});
    }
  }
  // The first pass takes the names with "CARD=", the second the rest, so each group keeps its hint
  // order.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& h : hints) {
      const bool card = h.Name.find("CARD=") != std::string::npos;
      if (card == (pass == 0) && !ConverterOrMixer(h.Name)) {
        list.push_back(h);
      }
    }
  }
  return list;
}

std::vector<TAlsaHint> AlsaCardHints(snd_pcm_stream_t Direction) {
  AlsaInit();
  const char* wanted = Direction == SND_PCM_STREAM_PLAYBACK ? "Output" : "Input";
  std::vector<TAlsaHint> list;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) {
    return list;
  }
  // The hint array ends with a null pointer.
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    // A hint without IOID serves both directions.
    bool match = !ioid || std::strcmp(ioid, wanted) == 0;
    // "default" is left out because TAlsaDeviceList offers it as device -1; listed here it would
    // appear twice.
    if (name && match && std::strcmp(name, "null") != 0 && std::strcmp(name, "default") != 0) {
      std::string d = desc ? desc : "";
      auto nl = d.find('\n');
      if (nl != std::string::npos) {
        d.resize(nl);
      }
      list.push_back({name, d});
    }
    // ALSA allocates these strings for the caller. Any of them may be null, which free accepts.
    free(name);
    free(ioid);
    free(desc);
  }
  snd_device_name_free_hint(hints);
  return list;
}

TAlsaDeviceList::TAlsaDeviceList(snd_pcm_stream_t Direction, TAlsaDeviceSource Source)
    : FDirection(Direction), FSource(std::move(Source)) {
  FDefault.Hint.Name = "default";
  FDefault.Hint.Desc = "Default device";
}

void TAlsaDeviceList::Refresh() {
  std::lock_guard<std::mutex> g(FLock);
  FLoaded = false;
}

// Call with FLock held, and use the returned pointer only while it is held: a reload after Refresh
// clears FDevices and leaves old pointers dangling.
TAlsaDeviceList::TEntry* TAlsaDeviceList::EntryLocked(int32_t DeviceID) {
  if (!FLoaded) {
    FDevices.clear();
    for (auto& h : FSource.Hints(FDirection)) {
      FDevices.push_back({std::move(h)});
    }
    // FDefault outlives the reload, so its probe result has to be dropped by hand; the other
    // entries are new and start unprobed.
    FDefault.Probed = false;
    FLoaded = true;
  }
  if (DeviceID == -1) {
    return &FDefault;
  }
  if (DeviceID < 0 || static_cast<size_t>(DeviceID) >= FDevices.size()) {
    return nullptr;
  }
  return &FDevices[static_cast<size_t>(DeviceID)];
}

uint32_t TAlsaDeviceList::Count() {
  std::lock_guard<std::mutex> g(FLock);
  // Called for its loading alone; without it the count would be 0 before the first use.
  EntryLocked(-1);
  return static_cast<uint32_t>(FDevices.size());
}

bool TAlsaDeviceList::PcmOf(int32_t DeviceID, std::string& Name, std::string* Desc) {
  std::lock_guard<std::mutex> g(FLock);
  const TEntry* e = EntryLocked(DeviceID);
  if (!e) {
    return false;
  }
  Name = e->Hint.Name;
  if (Desc) {
    *Desc = e->Hint.Desc;
  }
  return true;
}

bool TAlsaDeviceList::Probed(int32_t DeviceID, std::string& Shown, uint32_t& Formats,
                             uint16_t& Channels) {
  std::lock_guard<std::mutex> g(FLock);
  TEntry* e = EntryLocked(DeviceID);
  if (!e) {
    return false;
  }
  // The probe runs under FLock, so other calls that need the list wait for it. If it fails, zero
  // formats and channels are reported, yet the call still succeeds and the device keeps its name.
  if (!e->Probed) {
    uint32_t formats = 0;
    uint16_t channels = 0;
    e->Probed = FSource.Probe(FDirection, e->Hint.Name, formats, channels);
    e->Formats = formats;
    e->Channels = channels;
  }
  Shown = e->Hint.Desc.empty() ? e->Hint.Name : e->Hint.Desc;
  Formats = e->Formats;
  Channels = e->Channels;
  return true;
}

std::string AlsaPcmName(snd_pcm_stream_t Direction, int32_t DeviceID) {
  std::string name;
  TAlsaDeviceList list(Direction);
  return list.PcmOf(DeviceID, name) ? name : std::string();
}

MMRESULT AlsaOpenAny(snd_pcm_stream_t Direction, const std::string& Name, snd_pcm_t*& Pcm,
                     snd_pcm_hw_params_t* P) {
  AlsaInit();
  int err = snd_pcm_open(&Pcm, Name.c_str(), Direction, SND_PCM_NONBLOCK);
  if (err < 0) {
    return AlsaResult(err);
  }
  if (snd_pcm_hw_params_any(Pcm, P) < 0) {
    snd_pcm_close(Pcm);
    Pcm = nullptr;
    return WAVERR_BADFORMAT;
  }
  return MMSYSERR_NOERROR;
}

// Takes ALSA's negative error codes, so -EBUSY becomes MMSYSERR_ALLOCATED. Call it for failures
// only: 0 would fall to the default and come out as an error.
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
  if (!F || F->wFormatTag != WAVE_FORMAT_PCM) {
    return false;
  }
  switch (F->wBitsPerSample) {
  case 8:
    Fmt = SND_PCM_FORMAT_U8;
    return true;
  case 16:
    Fmt = SND_PCM_FORMAT_S16_LE;
    return true;
  // 24-bit samples are packed in 3 bytes; S24_LE would put each into 4 and not match the buffers.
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

namespace {
// The tests leave P as it is, so AlsaProbeCaps can try one combination after another on a single
// setup. The final 0 asks for exactly this rate, not one near it.
bool TestParams(snd_pcm_t* Pcm, snd_pcm_hw_params_t* P, snd_pcm_format_t Fmt, unsigned Channels,
                unsigned Rate) {
  return snd_pcm_hw_params_test_access(Pcm, P, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
         snd_pcm_hw_params_test_format(Pcm, P, Fmt) == 0 &&
         snd_pcm_hw_params_test_channels(Pcm, P, Channels) == 0 &&
         snd_pcm_hw_params_test_rate(Pcm, P, Rate, 0) == 0;
}

} // namespace

MMRESULT AlsaQueryFormat(snd_pcm_stream_t Direction, const std::string& Name,
                         const WAVEFORMATEX* F) {
  snd_pcm_format_t fmt;
  // AlsaSampleFormat comes first because it rejects a null F before nChannels is read.
  if (!AlsaSampleFormat(F, fmt) || F->nChannels == 0) {
    return WAVERR_BADFORMAT;
  }
  snd_pcm_t* pcm = nullptr;
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  // MMSYSERR_NOERROR is 0, so the branch is taken on failure, when no PCM is left open to close.
  if (MMRESULT r = AlsaOpenAny(Direction, Name, pcm, p)) {
    return r;
  }
  MMRESULT r = TestParams(pcm, p, fmt, F->nChannels, F->nSamplesPerSec) ? MMSYSERR_NOERROR
                                                                        : WAVERR_BADFORMAT;
  snd_pcm_close(pcm);
  return r;
}

bool AlsaProbeCaps(snd_pcm_stream_t Direction, const std::string& Name, uint32_t& Formats,
                   uint16_t& Channels) {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  if (MMRESULT r = AlsaOpenAny(Direction, Name, pcm, p)) {
    // Opened but set up in no way: it takes none of the formats. Else known
    // by name, formats unknown (busy or absent).
    return r == WAVERR_BADFORMAT;
  }
  // A band counts when the device takes one of its usual rates.
  static const struct {
    int Band;
    unsigned Rates[3];
  } bands[] = {{1, {11025, 8000, 0}}, {2, {22050, 16000, 0}}, {4, {44100, 48000, 32000}}};
  // Zeros only pad the rate table and are skipped. A device that takes 48000 but not 44100 still
  // gets the flag of band 4, and the break then spares testing 32000.
  for (const auto& b : bands) {
    for (unsigned ch = 1; ch <= 2; ++ch) {
      for (int bits : {8, 16}) {
        snd_pcm_format_t f = bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        for (unsigned rate : b.Rates) {
          if (rate && TestParams(pcm, p, f, ch, rate)) {
            Formats |= WaveCapsFlag(b.Band, static_cast<int>(ch), bits);
            Channels = static_cast<uint16_t>(std::max<unsigned>(Channels, ch));
            break;
          }
        }
      }
    }
  }
  snd_pcm_close(pcm);
  return true;
}

// A wType that is neither bytes nor milliseconds is rewritten to TIME_SAMPLES, so callers must
// read it back before using the union.
void AlsaFillTime(MMTIME* T, uint64_t Frames, uint32_t FrameBytes, uint32_t Rate) {
  switch (T->wType) {
  case TIME_BYTES:
    // The 64-bit product is cut to 32 bits: with 4-byte frames the position wraps to 0 after 2^30
    // frames.
    T->u.cb = static_cast<uint32_t>(Frames * FrameBytes);
    break;
  case TIME_MS:
    // Multiplying first keeps the fraction of a second: 22050 frames at 44100 give 500 ms, where
    // dividing first would give 0. A zero Rate counts as 1 to avoid a division by zero.
    T->u.ms = static_cast<uint32_t>(Frames * 1000 / (Rate ? Rate : 1));
    break;
  default:
    T->wType = TIME_SAMPLES;
    T->u.sample = static_cast<uint32_t>(Frames);
    break;
  }
}

} // namespace brimla::platform
