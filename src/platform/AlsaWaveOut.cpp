// The wave output driver over ALSA. Device -1 is ALSA's "default" PCM,
// devices 0.. are the playback PCMs of ALSA's device hints in hint order
// (without "null" and "default"). One writer thread per open device writes
// the queued buffers in order and returns each one once ALSA's delay says its
// last frame has been played.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

struct TWaveOutDevice {
  snd_pcm_t* Pcm = nullptr;
  int32_t DeviceID = 0;
  uint32_t FrameBytes = 1;
  uint32_t Rate = 0;
  TWaveOutProc Callback = nullptr;
  uintptr_t Instance = 0;

  // Guards everything below. The writer thread holds it while it writes
  // (non-blocking) and while it calls the callback, and lets go only to wait.
  std::mutex Lock;
  std::condition_variable Wakeup;
  std::deque<ChainHeader*> Queue; // not yet written in full
  uint32_t Offset = 0;            // bytes of the head already written
  struct TWritten {
    ChainHeader* Header;
    uint64_t End; // frames written when its last frame went in
  };
  std::deque<TWritten> Written; // written, not yet played
  bool Paused = false;
  bool HwPaused = false;
  bool Quit = false;
  bool Failed = false;
  bool OpenSent = false;
  uint64_t Frames = 0; // written since the open or the last reset
  uint64_t Underruns = 0;
  int WakeFd = -1;
  std::thread Thread;
};

namespace {

constexpr snd_pcm_stream_t kOut = SND_PCM_STREAM_PLAYBACK;
// The longest the writer sleeps while ALSA still holds frames to play.
constexpr int kPlayedPollMs = 20;

void Notify(TWaveOutDevice* D, UINT Msg, ChainHeader* H) {
  if (D->Callback) {
    D->Callback(D, Msg, D->Instance, reinterpret_cast<uintptr_t>(H), 0);
  }
}

void ReturnBuffer(TWaveOutDevice* D, ChainHeader* H) {
  H->dwFlags |= audio::WHDR_DONE;
  Notify(D, WOM_DONE, H);
}

// Frames ALSA has played of what was written (lock held).
uint64_t PlayedFrames(TWaveOutDevice* D) {
  snd_pcm_sframes_t delay = 0;
  snd_pcm_state_t st = snd_pcm_state(D->Pcm);
  if (st == SND_PCM_STATE_XRUN || st == SND_PCM_STATE_SETUP) {
    return D->Frames; // it ran dry: all of it has been played
  }
  if (snd_pcm_delay(D->Pcm, &delay) < 0 || delay < 0) {
    delay = 0;
  }
  uint64_t d = static_cast<uint64_t>(delay);
  return D->Frames > d ? D->Frames - d : 0;
}

void ReturnPlayed(TWaveOutDevice* D) {
  if (D->Written.empty()) {
    return;
  }
  uint64_t played = PlayedFrames(D);
  while (!D->Written.empty() && D->Written.front().End <= played) {
    ChainHeader* h = D->Written.front().Header;
    D->Written.pop_front();
    ReturnBuffer(D, h);
  }
}

void ReturnAll(TWaveOutDevice* D) {
  while (!D->Written.empty()) {
    ChainHeader* h = D->Written.front().Header;
    D->Written.pop_front();
    ReturnBuffer(D, h);
  }
  while (!D->Queue.empty()) {
    ChainHeader* h = D->Queue.front();
    D->Queue.pop_front();
    ReturnBuffer(D, h);
  }
  D->Offset = 0;
}

void Wake(TWaveOutDevice* D) {
  uint64_t one = 1;
  (void)!write(D->WakeFd, &one, sizeof one);
  D->Wakeup.notify_all();
}

// Waits for room in ALSA's buffer or a control call, without the lock.
void WaitForDevice(TWaveOutDevice* D, std::unique_lock<std::mutex>& G, int TimeoutMs,
                   std::vector<pollfd>& Fds, bool WithPcm) {
  int count = WithPcm ? snd_pcm_poll_descriptors_count(D->Pcm) : 0;
  Fds.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, pollfd{});
  if (count > 0) {
    snd_pcm_poll_descriptors(D->Pcm, Fds.data() + 1, static_cast<unsigned>(count));
  }
  Fds[0].fd = D->WakeFd;
  Fds[0].events = POLLIN;
  G.unlock();
  poll(Fds.data(), Fds.size(), TimeoutMs);
  uint64_t v;
  (void)!read(D->WakeFd, &v, sizeof v);
  G.lock();
}

void WriterLoop(TWaveOutDevice* D) {
  std::unique_lock<std::mutex> g(D->Lock);
  Notify(D, WOM_OPEN, nullptr);
  D->OpenSent = true;
  D->Wakeup.notify_all();

  std::vector<pollfd> fds;
  while (!D->Quit) {
    ReturnPlayed(D);
    if (!D->Paused && !D->Queue.empty()) {
      ChainHeader* h = D->Queue.front();
      uint32_t frames = h->dwBufferLength / D->FrameBytes;
      uint32_t done = D->Offset / D->FrameBytes;
      if (done >= frames) {
        D->Queue.pop_front();
        D->Offset = 0;
        D->Written.push_back({h, D->Frames});
        continue;
      }
      snd_pcm_sframes_t n = snd_pcm_writei(D->Pcm, h->lpData + D->Offset, frames - done);
      if (n > 0) {
        D->Offset += static_cast<uint32_t>(n) * D->FrameBytes;
        D->Frames += static_cast<uint64_t>(n);
        continue;
      }
      if (n == -EAGAIN || n == 0) {
        WaitForDevice(D, g, kPlayedPollMs, fds, true);
        continue;
      }
      if (n == -EPIPE || n == -ESTRPIPE) {
        // An underrun (nothing came in time) or a suspend: a gap, then on.
        ++D->Underruns;
        if (snd_pcm_recover(D->Pcm, static_cast<int>(n), 1) == 0) {
          continue;
        }
      }
      // The device is gone or broken: give every buffer back.
      D->Failed = true;
      ReturnAll(D);
      continue;
    }
    if (!D->Written.empty() && D->Paused &&
        (D->HwPaused || snd_pcm_state(D->Pcm) != SND_PCM_STATE_RUNNING)) {
      D->Wakeup.wait(g); // held: nothing plays until a restart or reset
      continue;
    }
    if (!D->Written.empty()) {
      // Nothing more to write: a stream short of its start threshold must
      // still play.
      if (!D->Paused && snd_pcm_state(D->Pcm) == SND_PCM_STATE_PREPARED) {
        snd_pcm_start(D->Pcm);
      }
      snd_pcm_sframes_t delay = 0;
      int wait = kPlayedPollMs;
      if (snd_pcm_delay(D->Pcm, &delay) == 0 && D->Rate > 0) {
        wait = std::clamp<int>(static_cast<int>(delay * 1000 / D->Rate), 1, kPlayedPollMs);
      }
      WaitForDevice(D, g, wait, fds, false);
      continue;
    }
    // Idle. Running dry after the last buffer is the end of the data, not an underrun.
    if (snd_pcm_state(D->Pcm) == SND_PCM_STATE_XRUN) {
      snd_pcm_prepare(D->Pcm);
    }
    D->Wakeup.wait(g);
  }
}

MMRESULT DevOpen(TAlsaDeviceList& List, HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                 TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  AlsaInit();
  std::string name;
  if (!List.PcmOf(DeviceID, name)) {
    return MMSYSERR_BADDEVICEID;
  }
  if (Flags & WAVE_FORMAT_QUERY) {
    return AlsaQueryFormat(kOut, name, F);
  }
  if (!Device) {
    return MMSYSERR_INVALPARAM;
  }
  snd_pcm_format_t fmt;
  if (!AlsaSampleFormat(F, fmt) || F->nChannels == 0 || F->nBlockAlign == 0) {
    return WAVERR_BADFORMAT;
  }
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), kOut, SND_PCM_NONBLOCK);
  if (err < 0) {
    return AlsaResult(err);
  }
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  unsigned bufferUs = 250000, periodUs = 50000;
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
  if ((err = snd_pcm_hw_params(pcm, p)) < 0) {
    snd_pcm_close(pcm);
    return AlsaResult(err);
  }
  // Start once half the buffer is filled, so the first buffers do not run
  // dry at once; the writer starts a shorter stream itself.
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_hw_params_get_buffer_size(p, &bufferFrames);
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) == 0) {
    snd_pcm_sw_params_set_start_threshold(pcm, sw,
                                          std::max<snd_pcm_uframes_t>(bufferFrames / 2, 1));
    snd_pcm_sw_params(pcm, sw);
  }
  if ((err = snd_pcm_prepare(pcm)) < 0) {
    snd_pcm_close(pcm);
    return AlsaResult(err);
  }
  auto* d = new TWaveOutDevice;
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
  d->Thread = std::thread(WriterLoop, d);
  {
    std::unique_lock<std::mutex> g(d->Lock);
    d->Wakeup.wait(g, [d] { return d->OpenSent; });
  }
  *Device = d;
  return MMSYSERR_NOERROR;
}

MMRESULT DevClose(HWAVEOUT D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (!D->Queue.empty() || !D->Written.empty()) {
      return WAVERR_STILLPLAYING;
    }
    D->Quit = true;
    Wake(D);
  }
  D->Thread.join();
  snd_pcm_drop(D->Pcm);
  snd_pcm_close(D->Pcm);
  close(D->WakeFd);
  Notify(D, WOM_CLOSE, nullptr);
  delete D;
  return MMSYSERR_NOERROR;
}

MMRESULT DevPrepare(HWAVEOUT D, ChainHeader* H) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT DevUnprepare(HWAVEOUT D, ChainHeader* H) {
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
  for (const auto& w : D->Written) {
    if (w.Header == H) {
      return WAVERR_STILLPLAYING;
    }
  }
  H->dwFlags &= ~audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT DevWrite(HWAVEOUT D, ChainHeader* H) {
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
  D->Queue.push_back(H);
  Wake(D);
  return MMSYSERR_NOERROR;
}

MMRESULT DevPause(HWAVEOUT D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  if (D->Paused) {
    return MMSYSERR_NOERROR;
  }
  D->Paused = true;
  // Hold what ALSA already has where the device can; elsewhere it plays out.
  if (snd_pcm_state(D->Pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(D->Pcm, 1) == 0) {
    D->HwPaused = true;
  }
  Wake(D);
  return MMSYSERR_NOERROR;
}

MMRESULT DevRestart(HWAVEOUT D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  if (D->Failed) {
    return MMSYSERR_NODRIVER;
  }
  D->Paused = false;
  if (D->HwPaused) {
    D->HwPaused = false;
    if (snd_pcm_pause(D->Pcm, 0) < 0) {
      snd_pcm_prepare(D->Pcm);
    }
  }
  Wake(D);
  return MMSYSERR_NOERROR;
}

MMRESULT DevReset(HWAVEOUT D) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  snd_pcm_drop(D->Pcm);
  snd_pcm_prepare(D->Pcm);
  D->Paused = false;
  D->HwPaused = false;
  ReturnAll(D);
  D->Frames = 0;
  Wake(D);
  return MMSYSERR_NOERROR;
}

MMRESULT DevPosition(HWAVEOUT D, MMTIME* T) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  uint64_t played = PlayedFrames(D);
  AlsaFillTime(T, played, D->FrameBytes, D->Rate);
  return MMSYSERR_NOERROR;
}

} // namespace

TWaveOutDriver AlsaWaveOutDriver(TAlsaDeviceSource Source) {
  auto list = std::make_shared<TAlsaDeviceList>(kOut, std::move(Source));
  TWaveOutDriver t;
  t.GetNumDevs = [list] { return static_cast<UINT>(list->Count()); };
  t.GetDevCaps = [list](int32_t Id, WAVEOUTCAPS* Caps) { return list->DevCaps(Id, Caps); };
  t.GetErrorText = [](MMRESULT Err, std::string& Text) {
    return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
  };
  t.Open = [list](HWAVEOUT* D, int32_t Id, const WAVEFORMATEX* F, TWaveOutProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return DevOpen(*list, D, Id, F, Cb, Inst, Flags); };
  t.Close = DevClose;
  t.PrepareHeader = DevPrepare;
  t.UnprepareHeader = DevUnprepare;
  t.Write = DevWrite;
  t.Pause = DevPause;
  t.Restart = DevRestart;
  t.Reset = DevReset;
  t.GetPosition = DevPosition;
  t.GetID = AlsaDevGetID<HWAVEOUT>;
  t.GetUnderruns = [](HWAVEOUT D) -> uint64_t {
    if (!D) {
      return 0;
    }
    std::lock_guard<std::mutex> g(D->Lock);
    return D->Underruns;
  };
  t.Refresh = [list] { list->Refresh(); };
  return t;
}

TWaveOutDriver AlsaWaveOutDriver() {
  return AlsaWaveOutDriver(TAlsaDeviceSource{});
}

std::string AlsaWaveOutPcmName(int32_t DeviceID) {
  std::string name;
  TAlsaDeviceList list(kOut);
  return list.PcmOf(DeviceID, name) ? name : std::string();
}

} // namespace brimla::platform
