// The wave input driver over ALSA. Device -1 is ALSA's "default" PCM, devices
// 0.. are the capture PCMs of ALSA's device hints in hint order (without
// "null" and "default"). One capture thread per open device fills the queued
// buffers in order and hands each full one to the callback.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AlsaPcm.h"
#include "platform/WaveDriver.h"

namespace brimla::platform {

struct TWaveDevice {
  snd_pcm_t* Pcm = nullptr;
  int32_t DeviceID = 0;
  uint32_t FrameBytes = 1;
  uint32_t Rate = 0;
  TWaveInProc Callback = nullptr;
  uintptr_t Instance = 0;

  // Guards everything below. The capture thread holds it while it reads
  // (non-blocking) and while it calls the callback, and lets go only to wait,
  // so a control call that holds it knows the thread is between reads.
  std::mutex Lock;
  std::condition_variable Wakeup;
  std::deque<ChainHeader*> Queue;
  bool Running = false;
  bool Quit = false;
  bool Failed = false;
  bool OpenSent = false;
  std::vector<char> Stage; // read from the device, not yet handed on
  uint32_t StagePos = 0, StageEnd = 0;
  bool Busy = false;    // the capture thread is reading into the head buffer
  int BusyWaiters = 0;  // control calls waiting for Busy to clear
  bool Dry = false;     // the queue ran empty while running
  size_t HighWater = 0; // most buffers ever queued at once
  size_t WakeAt = 1;    // queued buffers at which AddBuffer wakes the thread
  unsigned RingMs = 500;
  uint64_t Frames = 0;
  uint64_t Overruns = 0;
  int WakeFd = -1;
  std::thread Thread;
};

namespace {

// How long the capture thread waits for the device before it looks at its
// flags again; stop, reset and close wake it at once through the eventfd.
constexpr int kPollTimeoutMs = 200;

// Sends a header back through the callback (lock held).
void ReturnBuffer(TWaveDevice* D, ChainHeader* H) {
  H->dwFlags |= audio::WHDR_DONE;
  if (D->Callback) {
    D->Callback(D, WIM_DATA, D->Instance, reinterpret_cast<uintptr_t>(H), 0);
  }
}

void ReturnAll(TWaveDevice* D) {
  while (!D->Queue.empty()) {
    ChainHeader* h = D->Queue.front();
    D->Queue.pop_front();
    ReturnBuffer(D, h);
  }
}

// Waits until the capture thread is between reads (lock held through G).
void WaitNotBusy(TWaveDevice* D, std::unique_lock<std::mutex>& G) {
  if (D->Busy) {
    ++D->BusyWaiters;
    D->Wakeup.wait(G, [D] { return !D->Busy; });
    --D->BusyWaiters;
  }
}

void Wake(TWaveDevice* D) {
  uint64_t one = 1;
  (void)!write(D->WakeFd, &one, sizeof one);
  D->Wakeup.notify_all();
}

void CaptureLoop(TWaveDevice* D) {
  std::unique_lock<std::mutex> g(D->Lock);
  if (D->Callback) {
    D->Callback(D, WIM_OPEN, D->Instance, 0, 0);
  }
  D->OpenSent = true;
  D->Wakeup.notify_all();

  std::vector<pollfd> fds;
  while (!D->Quit) {
    if (!D->Running || D->Queue.empty()) {
      if (D->Running && D->HighWater > 1) {
        D->Dry = true;
      }
      D->WakeAt = 1;
      D->Wakeup.wait(g);
      continue;
    }
    if (D->Dry) {
      // We ran out of buffers: the reader is slower than the device (a file
      // PCM, or a busy main thread). Refill in batches of half the queue
      // instead of one by one, so each side wakes once per batch; the wait is
      // bounded well inside the device's ring, so nothing overruns for it.
      D->Dry = false;
      size_t want = std::max<size_t>(1, D->HighWater / 2);
      if (D->Queue.size() < want) {
        D->WakeAt = want;
        D->Wakeup.wait_for(g, std::chrono::milliseconds(D->RingMs / 4),
                           [D, want] { return D->Quit || !D->Running || D->Queue.size() >= want; });
        D->WakeAt = 1;
        continue;
      }
    }
    ChainHeader* h = D->Queue.front();
    uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / D->FrameBytes;
    if (room == 0) {
      D->Queue.pop_front();
      ReturnBuffer(D, h);
      continue;
    }
    if (D->StageEnd > D->StagePos) {
      // Hand on what an earlier read brought in.
      uint32_t bytes = std::min<uint32_t>(room * D->FrameBytes, D->StageEnd - D->StagePos);
      std::memcpy(h->lpData + h->dwBytesRecorded, D->Stage.data() + D->StagePos, bytes);
      h->dwBytesRecorded += bytes;
      D->StagePos += bytes;
      continue;
    }
    // Read in large pieces (one system call for several buffers), without
    // the lock so that queueing a buffer never waits for a read; stop and
    // reset wait for Busy to clear.
    D->Busy = true;
    g.unlock();
    snd_pcm_sframes_t n = snd_pcm_readi(D->Pcm, D->Stage.data(), D->Stage.size() / D->FrameBytes);
    g.lock();
    D->Busy = false;
    if (D->BusyWaiters > 0) {
      D->Wakeup.notify_all();
    }
    if (!D->Running) {
      continue; // stopped meanwhile: what was read is dropped with the ring
    }
    if (n > 0) {
      D->StagePos = 0;
      D->StageEnd = static_cast<uint32_t>(n) * D->FrameBytes;
      D->Frames += static_cast<uint64_t>(n);
      continue;
    }
    if (n == -EAGAIN || n == 0) {
      // Wait for data or for a control call, without the lock.
      int count = snd_pcm_poll_descriptors_count(D->Pcm);
      fds.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, pollfd{});
      if (count > 0) {
        snd_pcm_poll_descriptors(D->Pcm, fds.data() + 1, static_cast<unsigned>(count));
      }
      fds[0].fd = D->WakeFd;
      fds[0].events = POLLIN;
      g.unlock();
      poll(fds.data(), fds.size(), kPollTimeoutMs);
      uint64_t v;
      (void)!read(D->WakeFd, &v, sizeof v);
      g.lock();
      continue;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {
      // An overrun (nobody read in time) or a suspend: lose the gap, go on.
      ++D->Overruns;
      if (snd_pcm_recover(D->Pcm, static_cast<int>(n), 1) == 0) {
        snd_pcm_start(D->Pcm);
        continue;
      }
    }
    // The device is gone or broken: give every buffer back and say so.
    D->Failed = true;
    D->Running = false;
    ReturnAll(D);
    if (D->Callback) {
      D->Callback(D, WIM_ERROR, D->Instance, AlsaResult(static_cast<int>(n)), 0);
    }
  }
}

MMRESULT DevOpen(TAlsaDeviceList& List, HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                 TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  AlsaInit();
  std::string name;
  if (!List.PcmOf(DeviceID, name)) {
    return MMSYSERR_BADDEVICEID;
  }
  if (Flags & WAVE_FORMAT_QUERY) {
    return AlsaQueryFormat(SND_PCM_STREAM_CAPTURE, name, F);
  }
  if (!Device) {
    return MMSYSERR_INVALPARAM;
  }
  snd_pcm_format_t fmt;
  if (!AlsaSampleFormat(F, fmt) || F->nChannels == 0 || F->nBlockAlign == 0) {
    return WAVERR_BADFORMAT;
  }
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    return AlsaResult(err);
  }
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  unsigned bufferUs = 500000, periodUs = 50000;
  if (snd_pcm_hw_params_any(pcm, p) < 0 ||
      snd_pcm_hw_params_set_access(pcm, p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, p, fmt) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, p, F->nChannels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, p, F->nSamplesPerSec, 0) < 0) {
    snd_pcm_close(pcm);
    return WAVERR_BADFORMAT;
  }
  snd_pcm_hw_params_set_buffer_time_near(pcm, p, &bufferUs, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, p, &periodUs, nullptr);
  if ((err = snd_pcm_hw_params(pcm, p)) < 0 || (err = snd_pcm_prepare(pcm)) < 0) {
    snd_pcm_close(pcm);
    return AlsaResult(err);
  }
  unsigned ringUs = 0;
  snd_pcm_hw_params_get_buffer_time(p, &ringUs, nullptr);
  auto* d = new TWaveDevice;
  d->RingMs = std::max(ringUs / 1000, 20u);
  // About 32 KB a read, whole frames.
  d->Stage.resize(std::max<size_t>(1, 32768 / F->nBlockAlign) * F->nBlockAlign);
  d->Pcm = pcm;
  d->DeviceID = DeviceID;
  d->FrameBytes = F->nBlockAlign;
  d->Rate = F->nSamplesPerSec;
  d->Callback = (Flags & CALLBACK_FUNCTION) ? Callback : nullptr;
  d->Instance = Instance;
  d->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->WakeFd < 0) {
    snd_pcm_close(pcm);
    delete d;
    return MMSYSERR_NOMEM;
  }
  d->Thread = std::thread(CaptureLoop, d);
  {
    // The open notification has gone out before the caller hears of the handle.
    std::unique_lock<std::mutex> g(d->Lock);
    d->Wakeup.wait(g, [d] { return d->OpenSent; });
  }
  *Device = d;
  return MMSYSERR_NOERROR;
}

MMRESULT DevClose(HWAVEIN D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (!D->Queue.empty()) {
      return WAVERR_STILLPLAYING;
    }
    D->Quit = true;
    D->Running = false;
    Wake(D);
  }
  D->Thread.join();
  snd_pcm_close(D->Pcm);
  close(D->WakeFd);
  if (D->Callback) {
    D->Callback(D, WIM_CLOSE, D->Instance, 0, 0);
  }
  delete D;
  return MMSYSERR_NOERROR;
}

MMRESULT DevPrepare(HWAVEIN D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT DevUnprepare(HWAVEIN D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H) {
    return MMSYSERR_INVALPARAM;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  for (ChainHeader* q : D->Queue) {
    if (q == H) {
      return WAVERR_STILLPLAYING;
    }
  }
  H->dwFlags &= ~audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT DevAddBuffer(HWAVEIN D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  if (!(H->dwFlags & audio::WHDR_PREPARED)) {
    return WAVERR_UNPREPARED;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  if (D->Failed) {
    return MMSYSERR_NODRIVER;
  }
  H->dwFlags &= ~audio::WHDR_DONE;
  H->dwBytesRecorded = 0;
  D->Queue.push_back(H);
  D->HighWater = std::max(D->HighWater, D->Queue.size());
  if (D->Queue.size() >= D->WakeAt) {
    D->Wakeup.notify_all();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT DevStart(HWAVEIN D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  if (D->Failed) {
    return MMSYSERR_NODRIVER;
  }
  if (D->Running) {
    return MMSYSERR_NOERROR;
  }
  int err = 0;
  if (snd_pcm_state(D->Pcm) != SND_PCM_STATE_PREPARED) {
    err = snd_pcm_prepare(D->Pcm);
  }
  if (err >= 0) {
    err = snd_pcm_start(D->Pcm);
  }
  if (err < 0) {
    return AlsaResult(err);
  }
  D->Running = true;
  Wake(D);
  return MMSYSERR_NOERROR;
}

// Stops the device (lock held); the buffer being filled goes back with what it holds.
void StopLocked(TWaveDevice* D, std::unique_lock<std::mutex>& G) {
  WaitNotBusy(D, G);
  if (!D->Queue.empty() && D->StageEnd > D->StagePos) {
    // What was read before the stop still goes into the buffer being filled.
    ChainHeader* h = D->Queue.front();
    uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / D->FrameBytes * D->FrameBytes;
    uint32_t bytes = std::min(room, D->StageEnd - D->StagePos);
    std::memcpy(h->lpData + h->dwBytesRecorded, D->Stage.data() + D->StagePos, bytes);
    h->dwBytesRecorded += bytes;
  }
  D->StagePos = D->StageEnd = 0;
  if (D->Running) {
    D->Running = false;
    snd_pcm_drop(D->Pcm);
    snd_pcm_prepare(D->Pcm);
  }
  if (!D->Queue.empty() && D->Queue.front()->dwBytesRecorded > 0) {
    ChainHeader* h = D->Queue.front();
    D->Queue.pop_front();
    ReturnBuffer(D, h);
  }
  Wake(D);
}

MMRESULT DevStop(HWAVEIN D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::unique_lock<std::mutex> g(D->Lock);
  StopLocked(D, g);
  return MMSYSERR_NOERROR;
}

MMRESULT DevReset(HWAVEIN D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::unique_lock<std::mutex> g(D->Lock);
  StopLocked(D, g);
  ReturnAll(D);
  D->Frames = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT DevPosition(HWAVEIN D, MMTIME* T) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  AlsaFillTime(T, D->Frames, D->FrameBytes, D->Rate);
  return MMSYSERR_NOERROR;
}

} // namespace

TWaveInDriver AlsaWaveInDriver(TAlsaDeviceSource Source) {
  auto list = std::make_shared<TAlsaDeviceList>(SND_PCM_STREAM_CAPTURE, std::move(Source));
  TWaveInDriver t;
  t.GetNumDevs = [list] { return static_cast<UINT>(list->Count()); };
  t.GetDevCaps = [list](int32_t Id, WAVEINCAPS* Caps) { return list->DevCaps(Id, Caps); };
  t.GetErrorText = [](MMRESULT Err, std::string& Text) {
    return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
  };
  t.Open = [list](HWAVEIN* D, int32_t Id, const WAVEFORMATEX* F, TWaveInProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return DevOpen(*list, D, Id, F, Cb, Inst, Flags); };
  t.Close = DevClose;
  t.PrepareHeader = DevPrepare;
  t.UnprepareHeader = DevUnprepare;
  t.AddBuffer = DevAddBuffer;
  t.Start = DevStart;
  t.Stop = DevStop;
  t.Reset = DevReset;
  t.GetPosition = DevPosition;
  t.GetID = AlsaDevGetID<HWAVEIN>;
  t.GetOverruns = [](HWAVEIN D) -> uint64_t {
    if (!D) {
      return 0;
    }
    std::lock_guard<std::mutex> g(D->Lock);
    return D->Overruns;
  };
  t.Refresh = [list] { list->Refresh(); };
  return t;
}

TWaveInDriver AlsaWaveInDriver() {
  return AlsaWaveInDriver(TAlsaDeviceSource{});
}

std::string AlsaWaveInPcmName(int32_t DeviceID) {
  std::string name;
  TAlsaDeviceList list(SND_PCM_STREAM_CAPTURE);
  return list.PcmOf(DeviceID, name) ? name : std::string();
}

} // namespace brimla::platform
