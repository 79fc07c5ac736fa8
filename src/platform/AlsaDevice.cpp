#include "platform/AlsaDevice.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace brimla::platform {

MMRESULT AlsaOpenChecks(TAlsaDeviceList& List, int32_t DeviceID, const WAVEFORMATEX* F,
                        uint32_t Flags, bool HaveHandle, std::string& Name) {
  AlsaInit();
  if (!List.PcmOf(DeviceID, Name)) {
    return MMSYSERR_BADDEVICEID;
  }
  if (Flags & WAVE_FORMAT_QUERY) {
    // A stream handed on for this PCM and format holds the device: it takes
    // the format, and opening it again to ask would only cost time.
    if (List.Direction() == SND_PCM_STREAM_CAPTURE && AlsaParkedTakes(Name, F)) {
      return MMSYSERR_NOERROR;
    }
    return AlsaQueryFormat(List.Direction(), Name, F);
  }
  if (!HaveHandle) {
    return MMSYSERR_INVALPARAM;
  }
  snd_pcm_format_t fmt;
  if (!AlsaSampleFormat(F, fmt) || F->nChannels == 0 || F->nBlockAlign == 0) {
    return WAVERR_BADFORMAT;
  }
  return MMSYSERR_NOERROR;
}

namespace {

// Opens Name non-blocking for F with a ring near Ring; the frames of the ring
// it got in RingFrames.
MMRESULT OpenPcm(snd_pcm_stream_t Direction, const std::string& Name, const WAVEFORMATEX* F,
                 const TAlsaRing& Ring, snd_pcm_t*& Pcm, snd_pcm_uframes_t& RingFrames) {
  snd_pcm_format_t fmt;
  AlsaSampleFormat(F, fmt); // checked before
  snd_pcm_t* pcm = nullptr;
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  if (MMRESULT r = AlsaOpenAny(Direction, Name, pcm, p)) {
    return r;
  }
  unsigned bufferUs = Ring.BufferUs, periodUs = Ring.PeriodUs;
  if (snd_pcm_hw_params_set_access(pcm, p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, p, fmt) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, p, F->nChannels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, p, F->nSamplesPerSec, 0) < 0) {
    snd_pcm_close(pcm);
    return WAVERR_BADFORMAT;
  }
  int err;
  // Both times are wishes whose results go unchecked; the size the device settles on is read back
  // below.
  snd_pcm_hw_params_set_buffer_time_near(pcm, p, &bufferUs, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, p, &periodUs, nullptr);
  if ((err = snd_pcm_hw_params(pcm, p)) < 0) {
    snd_pcm_close(pcm);
    return AlsaResult(err);
  }
  RingFrames = 0;
  snd_pcm_hw_params_get_buffer_size(p, &RingFrames);
  if (Ring.StartAtHalf) {
    // The first buffers do not run dry at once; the writer starts a shorter
    // stream itself.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
      // A ring of 4096 frames starts at 2048 queued; the lower bound covers a size under 2, where
      // half would be 0.
      snd_pcm_sw_params_set_start_threshold(pcm, sw,
                                            std::max<snd_pcm_uframes_t>(RingFrames / 2, 1));
      snd_pcm_sw_params(pcm, sw);
    }
  }
  if ((err = snd_pcm_prepare(pcm)) < 0) {
    snd_pcm_close(pcm);
    return AlsaResult(err);
  }
  // Handed over only now: each error path above has closed its own pcm, and the caller's pointer
  // stays as it was.
  Pcm = pcm;
  return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT TAlsaDevice::Open(snd_pcm_stream_t Direction, const std::string& Name, int32_t Id,
                           const WAVEFORMATEX* F, uintptr_t Inst, const TAlsaRing& Ring) {
  snd_pcm_uframes_t ringFrames = 0;
  if (!TakeOver(Name, F, ringFrames)) {
    if (MMRESULT r = OpenPcm(Direction, Name, F, Ring, Pcm, ringFrames)) {
      return r;
    }
  }
  FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWakeFd < 0) {
    snd_pcm_close(Pcm);
    Pcm = nullptr;
    return MMSYSERR_NOMEM;
  }
  DeviceID = Id;
  PcmName = Name;
  RingFrames = ringFrames;
  FrameBytes = F->nBlockAlign;
  Rate = F->nSamplesPerSec;
  RingMs = std::max(Rate ? static_cast<unsigned>(ringFrames * 1000 / Rate) : 0u, 20u);
  Instance = Inst;
  Opened(F);
  FThread = std::thread([this, Direction] {
    // Named so that `top -H` tells the device threads apart.
    pthread_setname_np(pthread_self(),
                       Direction == SND_PCM_STREAM_CAPTURE ? "brimla-capture" : "brimla-playback");
    Worker();
  });
  // The open notification has gone out before the caller hears of the handle.
  std::unique_lock<std::mutex> g(Lock);
  Wakeup.wait(g, [this] { return OpenSent; });
  return MMSYSERR_NOERROR;
}

void TAlsaDevice::Worker() {
  std::unique_lock<std::mutex> g(Lock);
  // The callback runs here with Lock held, so it must not make a call that takes Lock, such as
  // AlsaPosition.
  SendOpen();
  OpenSent = true;
  Wakeup.notify_all();
  Run(g);
}

void TAlsaDevice::Wake() {
  // The eventfd keeps its count until it is read, so a wake sent just before the worker polls
  // still ends that poll.
  uint64_t one = 1;
  (void)!write(FWakeFd, &one, sizeof one);
  Wakeup.notify_all();
}

void TAlsaDevice::PollWait(std::unique_lock<std::mutex>& G, int TimeoutMs, bool WithPcm) {
  int count = WithPcm ? snd_pcm_poll_descriptors_count(Pcm) : 0;
  FFds.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, pollfd{});
  if (count > 0) {
    snd_pcm_poll_descriptors(Pcm, FFds.data() + 1, static_cast<unsigned>(count));
    // A look without waiting, as snd_pcm_wait(Pcm, 0) takes it: ready now,
    // or in a state the caller's next call reports. The look also arms
    // plug-ins such as the sound server's, whose descriptors otherwise never
    // wake a plain poll. While that plug-in's stream starts, its descriptor
    // stays readable with less than a period there, and snd_pcm_wait polls
    // it in a busy loop (a second of a core at each start): here the look
    // is taken again every few ms instead. The lock stays held meanwhile, as
    // it was through snd_pcm_wait: a stream handed on before it has brought
    // anything never starts to flow. Bounded by the ring's time, which a
    // start takes well within, so a plug-in stuck so cannot hold it forever.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::max<int>(TimeoutMs, RingMs));
    constexpr int kLookAgainMs = 2;
    while (poll(FFds.data() + 1, static_cast<nfds_t>(count), 0) != 0) {
      unsigned short revents = 0;
      if (snd_pcm_poll_descriptors_revents(Pcm, FFds.data() + 1, static_cast<unsigned>(count),
                                           &revents) < 0 ||
          (revents & (POLLIN | POLLOUT | POLLERR | POLLNVAL)) != 0 ||
          std::chrono::steady_clock::now() >= until) {
        return;
      }
      poll(nullptr, 0, kLookAgainMs);
    }
  }
  FFds[0].fd = FWakeFd;
  FFds[0].events = POLLIN;
  G.unlock();
  const int ready = poll(FFds.data(), FFds.size(), TimeoutMs);
  if (ready > 0 && count > 0) {
    // Plug-ins (the sound server's among them) keep their state in what the
    // device's descriptors say; they learn of the wake-up only here.
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(Pcm, FFds.data() + 1, static_cast<unsigned>(count), &revents);
  }
  if (ready > 0 && (FFds[0].revents & POLLIN) != 0) {
    uint64_t v;
    (void)!read(FWakeFd, &v, sizeof v);
  }
  G.lock();
}

MMRESULT TAlsaDevice::Close(TAlsaDevice* D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (D->HasBuffers()) {
      return WAVERR_STILLPLAYING;
    }
    D->Quit = true;
    D->Wake();
  }
  D->FThread.join();
  while (D->FQueuers.load() > 0) {
    std::this_thread::yield();
  }
  if (!D->HandOn()) {
    snd_pcm_drop(D->Pcm);
    snd_pcm_close(D->Pcm);
  }
  close(D->FWakeFd);
  D->SendClose();
  delete D;
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaQueue(TAlsaDevice* D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  if (!(H->dwFlags & WHDR_PREPARED)) {
    return WAVERR_UNPREPARED;
  }
  D->FQueuers.fetch_add(1);
  bool wake;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (D->Failed) {
      D->FQueuers.fetch_sub(1);
      return MMSYSERR_NODRIVER;
    }
    // Cleared before the worker can see the buffer, so a done mark set later is not wiped out.
    H->dwFlags &= ~WHDR_DONE;
    wake = D->Enqueue(H);
  }
  if (wake) {
    D->WakeForBuffers();
  }
  // Close may delete the device as soon as this count reaches zero, so D must not be touched
  // afterwards.
  D->FQueuers.fetch_sub(1);
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaPrepare(TAlsaDevice* D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaUnprepare(TAlsaDevice* D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H) {
    return MMSYSERR_INVALPARAM;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  // Asked under Lock, so the buffer cannot change hands between the test and the clearing of the
  // flag.
  if (D->Holds(H)) {
    return WAVERR_STILLPLAYING;
  }
  H->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaPosition(TAlsaDevice* D, MMTIME* T) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  AlsaFillTime(T, D->PositionFrames(), D->FrameBytes, D->Rate);
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaGetID(TAlsaDevice* D, int32_t* Id) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!Id) {
    return MMSYSERR_INVALPARAM;
  }
  *Id = D->DeviceID;
  return MMSYSERR_NOERROR;
}

uint64_t AlsaXruns(TAlsaDevice* D) {
  if (!D) {
    return 0;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  return D->Xruns;
}

} // namespace brimla::platform
