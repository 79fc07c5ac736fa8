// The wave output driver over ALSA. Device -1 is ALSA's "default" PCM,
// devices 0.. are the playback PCMs of ALSA's device hints in hint order
// (without "null" and "default"). One writer thread per open device writes
// the queued buffers in order and returns each one once ALSA's delay says its
// last frame has been played.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/AlsaDevice.h"
#include "platform/AlsaPcm.h"
#include "platform/WaveDriver.h"

namespace brimla::platform {

struct TWaveOutDevice : TAlsaDeviceOf<TWaveOutDevice, TWaveOutProc, WOM_OPEN, WOM_CLOSE> {
  // Under the base's lock, like everything the worker shares.
  std::deque<ChainHeader*> Queue; // not yet written in full
  uint32_t Offset = 0;            // bytes of the head already written
  struct TWritten {
    ChainHeader* Header;
    uint64_t End; // frames written when its last frame went in
  };
  std::deque<TWritten> Written; // written, not yet played
  bool Paused = false;
  bool HwPaused = false;
  uint64_t Frames = 0; // written since the open or the last reset

  bool Holds(const ChainHeader* H) const override {
    return std::find(Queue.begin(), Queue.end(), H) != Queue.end() ||
           std::find_if(Written.begin(), Written.end(),
                        [H](const TWritten& W) { return W.Header == H; }) != Written.end();
  }
  bool HasBuffers() const override { return !Queue.empty() || !Written.empty(); }
  uint64_t PositionFrames() override;
  bool Enqueue(ChainHeader* H) override {
    Queue.push_back(H);
    return true;
  }

protected:
  void Run(std::unique_lock<std::mutex>& G) override;
};

namespace {

constexpr snd_pcm_stream_t kOut = SND_PCM_STREAM_PLAYBACK;
// The longest the writer sleeps while ALSA still holds frames to play.
constexpr int kPlayedPollMs = 20;

void ReturnBuffer(TWaveOutDevice* D, ChainHeader* H) {
  H->dwFlags |= WHDR_DONE;
  D->Notify(WOM_DONE, reinterpret_cast<uintptr_t>(H));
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

void WriterLoop(TWaveOutDevice* D, std::unique_lock<std::mutex>& g) {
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
        D->PollWait(g, kPlayedPollMs, true);
        continue;
      }
      if (n == -EPIPE || n == -ESTRPIPE) {
        // An underrun (nothing came in time) or a suspend: a gap, then on.
        ++D->Xruns;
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
      D->PollWait(g, wait, false);
      continue;
    }
    // Idle. Running dry after the last buffer is the end of the data, not an underrun.
    if (snd_pcm_state(D->Pcm) == SND_PCM_STATE_XRUN) {
      snd_pcm_prepare(D->Pcm);
    }
    D->Wakeup.wait(g);
  }
}

} // namespace

void TWaveOutDevice::Run(std::unique_lock<std::mutex>& G) {
  WriterLoop(this, G);
}

uint64_t TWaveOutDevice::PositionFrames() {
  return PlayedFrames(this);
}

namespace {

// A quarter of a second of ring, starting once half of it is filled.
constexpr TAlsaRing kRing{250000, 50000, true};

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
  D->Wake();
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
  D->Wake();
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
  D->Wake();
  return MMSYSERR_NOERROR;
}

} // namespace

TWaveOutDriver AlsaWaveOutDriver(TAlsaDeviceSource Source) {
  TWaveOutDriver t;
  AlsaFillTable<TWaveOutDevice, TWaveOutProc, WAVEOUTCAPS>(t, kOut, std::move(Source), kRing);
  t.Write = AlsaQueue;
  t.Pause = DevPause;
  t.Restart = DevRestart;
  t.Reset = DevReset;
  t.GetUnderruns = AlsaXruns;
  return t;
}

TWaveOutDriver AlsaWaveOutDriver() {
  return AlsaWaveOutDriver(TAlsaDeviceSource{});
}

std::string AlsaWaveOutPcmName(int32_t DeviceID) {
  return AlsaPcmName(kOut, DeviceID);
}

} // namespace brimla::platform
