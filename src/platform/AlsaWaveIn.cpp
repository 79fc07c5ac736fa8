// The wave input driver over ALSA. Device -1 is ALSA's "default" PCM, devices
// 0.. are the capture PCMs of ALSA's device hints in hint order (without
// "null" and "default"). One capture thread per open device fills the queued
// buffers in order and hands each full one to the callback.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <utility>
#include <vector>

#include "platform/AlsaDevice.h"
#include "platform/AlsaPcm.h"
#include "platform/WaveDriver.h"

namespace brimla::platform {

namespace {

using TClock = std::chrono::steady_clock;

// Where a stream that runs in real time is now: frames come from a sound
// server a period at a time, so what the device holds lags the input by up
// to a period. Each look at it is a lower bound of the stream's position at
// its time (nothing arrives before it was captured); the largest
// frames - rate * t of the last second or two, plus rate * now, is the
// estimate, close to the input and never ahead of it but for the clocks'
// drift over two seconds.
struct TStreamClock {
  uint64_t Read = 0; // frames read from the stream since it started, for any owner
  TClock::time_point T0{};
  std::array<double, 2> Offset{}; // this second's largest and the last one's
  int64_t Second = -1;            // of the latest look since T0; -1: none yet

  // The stream starts again (a start, an overrun): what came before tells
  // nothing of where it is now.
  void Restart() { Second = -1; }

  // Arrived frames of the stream were there at Now.
  void Note(uint64_t Arrived, uint32_t Rate, TClock::time_point Now) {
    if (Second < 0) {
      T0 = Now;
    }
    const double t = std::chrono::duration<double>(Now - T0).count();
    const double offset = static_cast<double>(Arrived) - Rate * t;
    const auto second = static_cast<int64_t>(t);
    if (Second < 0 || second > Second + 1) {
      Offset = {offset, offset};
    } else if (second == Second + 1) {
      Offset = {offset, Offset[0]};
    } else {
      Offset[0] = std::max(Offset[0], offset);
    }
    Second = second;
  }
  // The stream's frame at Now: at least Floor (there at Now), at most Ahead more.
  uint64_t At(TClock::time_point Now, uint32_t Rate, uint64_t Floor, uint64_t Ahead) const {
    if (Second < 0) {
      return Floor;
    }
    const double t = std::chrono::duration<double>(Now - T0).count();
    const double at = std::max(Offset[0], Offset[1]) + Rate * t;
    return at <= static_cast<double>(Floor) ? Floor
                                            : std::min(Floor + Ahead, static_cast<uint64_t>(at));
  }
};

} // namespace

struct TWaveDevice : TAlsaDeviceOf<TWaveDevice, TWaveInProc, WIM_OPEN, WIM_CLOSE> {
  // Under the base's lock, like everything the worker shares.
  std::deque<ChainHeader*> Queue;
  bool Running = false;
  std::vector<char> Stage; // read from the device, not yet handed on
  uint32_t StagePos = 0, StageEnd = 0;
  bool Busy = false;    // the capture thread is reading into the head buffer
  int BusyWaiters = 0;  // control calls waiting for Busy to clear
  bool Dry = false;     // the queue ran empty while running
  size_t HighWater = 0; // most buffers ever queued at once
  size_t WakeAt = 1;    // queued buffers at which AddBuffer wakes the thread
  uint64_t Frames = 0;
  // Buffers filled from the current read, handed back together before the
  // thread next reads or waits (always empty while the lock is free): a
  // reader woken by the first finds the others already there.
  std::array<ChainHeader*, 32> Filled{};
  size_t FilledCount = 0;
  bool Drained = false; // the last read took all the device held
  // Filled buffers wait to go back together until they hold this much
  // (SetBatch), while more buffers are queued than wait: each hand-back
  // wakes the owner's thread. 0: each goes back once it is full.
  uint64_t BatchBytes = 0;
  WAVEFORMATEX Format{};
  // KeepStream: the stream goes on to the next open; Carry holds what was
  // read and not delivered, in order, for that open.
  bool Keep = false;
  std::vector<char> Carry;
  // The stream runs since an earlier device's open: the start goes on with it.
  bool TakenOver = false;
  TStreamClock Clock;
  snd_pcm_uframes_t PeriodFrames = 0;
  // Frames of the stream that came before this owner's start (its Record),
  // not yet read: dropped as they come.
  uint64_t Skip = 0;

  bool Holds(const ChainHeader* H) const override {
    return std::find(Queue.begin(), Queue.end(), H) != Queue.end();
  }
  bool HasBuffers() const override { return !Queue.empty(); }
  uint64_t PositionFrames() override { return Frames; }
  bool Enqueue(ChainHeader* H) override {
    H->dwBytesRecorded = 0;
    Queue.push_back(H);
    HighWater = std::max(HighWater, Queue.size());
    if (Queue.size() == 1 && FillHead()) {
      return false;
    }
    return Queue.size() >= WakeAt;
  }
  // The capture thread waits for buffers on the condition, not in its poll.
  void WakeForBuffers() override { Wakeup.notify_all(); }

public:
  // Fills the buffer at the head of the queue from the stage and
  // non-blocking reads (lock held, capture thread not reading), up to the
  // stream's frame Until. True when it is full; false when the device holds
  // nothing more yet, Until is reached, or the device reports an overrun or
  // a failure, which the capture thread sees and deals with.
  bool FillFront(uint64_t Until = UINT64_MAX);
  // After a read of N frames into the stage.
  void Took(uint32_t N) {
    Clock.Read += N;
    Clock.Note(Clock.Read, Rate, TClock::now());
    StagePos = 0;
    StageEnd = N * FrameBytes;
    Frames += N;
    if (Skip > 0) {
      const auto d = static_cast<uint32_t>(std::min<uint64_t>(Skip, N));
      Skip -= d;
      StagePos = d * FrameBytes;
      Frames -= d;
    }
  }
  // The stream's frame that goes into a buffer next.
  uint64_t NextFrame() const { return Clock.Read - (StageEnd - StagePos) / FrameBytes; }

protected:
  bool FillHead();
  bool TakeOver(const std::string& Name, const WAVEFORMATEX* F, snd_pcm_uframes_t& Frames) override;
  bool HandOn() override;
  void Opened(const WAVEFORMATEX* F) override {
    Format = *F;
    snd_pcm_uframes_t ring = 0;
    if (snd_pcm_get_params(Pcm, &ring, &PeriodFrames) < 0) {
      PeriodFrames = RingFrames / 4;
    }
    // About 32 KB a read, whole frames; what a handed-on stream carried is
    // read first.
    Stage.resize(std::max<size_t>(std::max<size_t>(1, 32768 / F->nBlockAlign) * F->nBlockAlign,
                                  Carry.size()));
    if (!Carry.empty()) {
      std::memcpy(Stage.data(), Carry.data(), Carry.size());
      StagePos = 0;
      StageEnd = static_cast<uint32_t>(Carry.size());
      Frames += Carry.size() / F->nBlockAlign;
      Carry.clear();
      Carry.shrink_to_fit();
    }
  }
  void Run(std::unique_lock<std::mutex>& G) override;
};

namespace {

// How long the capture thread waits for the device before it looks at its
// flags again; stop, reset and close wake it at once through the eventfd.
constexpr int kPollTimeoutMs = 200;

// Sends a header back through the callback (lock held).
void ReturnBuffer(TWaveDevice* D, ChainHeader* H) {
  H->dwFlags |= WHDR_DONE;
  D->Notify(WIM_DATA, reinterpret_cast<uintptr_t>(H));
}

// Hands back the buffers filled since the last read (lock held).
void DeliverLocked(TWaveDevice* D) {
  for (size_t i = 0; i < D->FilledCount; ++i) {
    ReturnBuffer(D, D->Filled[i]);
  }
  D->FilledCount = 0;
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

// Runs Fn without the lock, as the owner of the buffer at the head of the
// queue and of the filled ones: stop and reset wait for Busy to clear.
template <class F>
void Unlocked(TWaveDevice* D, std::unique_lock<std::mutex>& G, F&& Fn) {
  D->Busy = true;
  G.unlock();
  Fn();
  G.lock();
  D->Busy = false;
  if (D->BusyWaiters > 0) {
    D->Wakeup.notify_all();
  }
}

// Hands back the buffers filled since the last read, without the lock, so
// that the reader woken by the first can queue it again at once instead of
// waiting for us. True when the lock was let go: the caller looks again.
// Batch: not while they hold less than a batch and more buffers are queued.
bool Deliver(TWaveDevice* D, std::unique_lock<std::mutex>& G, bool Batch = false) {
  if (D->FilledCount == 0) {
    return false;
  }
  if (Batch && D->Running && D->FilledCount < D->Queue.size()) {
    uint64_t filled = 0;
    for (size_t i = 0; i < D->FilledCount; ++i) {
      filled += D->Filled[i]->dwBytesRecorded;
    }
    if (filled < D->BatchBytes) {
      return false;
    }
  }
  Unlocked(D, G, [D] {
    for (size_t i = 0; i < D->FilledCount; ++i) {
      ReturnBuffer(D, D->Filled[i]);
    }
  });
  D->FilledCount = 0;
  return true;
}

void CaptureLoop(TWaveDevice* D, std::unique_lock<std::mutex>& g) {
  while (!D->Quit) {
    if (!D->Running || D->Queue.empty()) {
      if (Deliver(D, g)) {
        continue;
      }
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
      size_t want = std::max<size_t>(1, D->HighWater / 2);
      if (D->Queue.size() < want) {
        if (Deliver(D, g)) {
          continue;
        }
        D->Dry = false;
        D->WakeAt = want;
        D->Wakeup.wait_for(g, std::chrono::milliseconds(D->RingMs / 4),
                           [D, want] { return D->Quit || !D->Running || D->Queue.size() >= want; });
        D->WakeAt = 1;
        continue;
      }
      D->Dry = false;
    }
    ChainHeader* h = D->Queue.front();
    uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / D->FrameBytes;
    if (room == 0) {
      if (D->FilledCount == D->Filled.size()) {
        Deliver(D, g);
        continue;
      }
      D->Queue.pop_front();
      D->Filled[D->FilledCount++] = h;
      continue;
    }
    if (D->StageEnd > D->StagePos) {
      // Hand on what an earlier read brought in.
      uint32_t bytes = std::min<uint32_t>(room * D->FrameBytes, D->StageEnd - D->StagePos);
      Unlocked(D, g, [&] {
        std::memcpy(h->lpData + h->dwBytesRecorded, D->Stage.data() + D->StagePos, bytes);
      });
      h->dwBytesRecorded += bytes;
      D->StagePos += bytes;
      continue;
    }
    if (Deliver(D, g, true)) {
      continue;
    }
    // Read in large pieces (one system call for several buffers), without
    // the lock so that queueing a buffer never waits for a read. A read that
    // took less than it asked for took all there was: the wait comes next
    // (it looks at the device first), not a read that finds nothing.
    snd_pcm_sframes_t n = -EAGAIN;
    const snd_pcm_uframes_t ask = D->Stage.size() / D->FrameBytes;
    if (!std::exchange(D->Drained, false)) {
      Unlocked(D, g, [&] { n = snd_pcm_readi(D->Pcm, D->Stage.data(), ask); });
    }
    if (!D->Running) {
      continue; // stopped meanwhile: what was read is dropped with the ring
    }
    if (n > 0) {
      D->Took(static_cast<uint32_t>(n));
      D->Drained = static_cast<snd_pcm_uframes_t>(n) < ask;
      continue;
    }
    if (n == -EAGAIN || n == 0) {
      // Wait for data or for a control call, without the lock.
      D->PollWait(g, kPollTimeoutMs, true);
      continue;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {
      // An overrun (nobody read in time) or a suspend: lose the gap, go on.
      ++D->Xruns;
      D->Clock.Restart();
      if (snd_pcm_recover(D->Pcm, static_cast<int>(n), 1) == 0) {
        snd_pcm_start(D->Pcm);
        continue;
      }
    }
    // The device is gone or broken: give every buffer back and say so.
    D->Failed = true;
    D->Running = false;
    DeliverLocked(D);
    ReturnAll(D);
    D->Notify(WIM_ERROR, AlsaResult(static_cast<int>(n)));
  }
  DeliverLocked(D);
}

} // namespace

// A buffer handed back while the capture thread is out of buffers (whoever
// takes them is behind the device) is filled here at once from what the
// device already holds, so that neither side waits for the other to wake.
// Lock held, and kept through the read: it never blocks, and the capture
// thread, which alone reads otherwise, is idle (not Busy, nothing filled).
// True when the buffer went back; else it waits for the capture thread.
bool TWaveDevice::FillFront(uint64_t Until) {
  ChainHeader* h = Queue.front();
  while (uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / FrameBytes) {
    if (NextFrame() >= Until) {
      return false;
    }
    room = static_cast<uint32_t>(std::min<uint64_t>(room, Until - NextFrame()));
    if (StageEnd == StagePos) {
      // Ask for no more than the device holds: a read of a period or more
      // waits for a whole one (EAGAIN here), and on a sound card, whose ring
      // fills frame by frame, what came before a command would stay behind.
      snd_pcm_sframes_t n = snd_pcm_avail(Pcm);
      if (n > 0) {
        n = snd_pcm_readi(Pcm, Stage.data(),
                          std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(n),
                                                      Stage.size() / FrameBytes));
      }
      if (n <= 0) {
        return false;
      }
      Took(static_cast<uint32_t>(n));
      continue; // a skip may have taken it all
    }
    uint32_t bytes = std::min<uint32_t>(room * FrameBytes, StageEnd - StagePos);
    std::memcpy(h->lpData + h->dwBytesRecorded, Stage.data() + StagePos, bytes);
    h->dwBytesRecorded += bytes;
    StagePos += bytes;
  }
  return true;
}

bool TWaveDevice::FillHead() {
  if (!Running || Busy || FilledCount > 0 || Failed || !FillFront()) {
    return false;
  }
  ChainHeader* h = Queue.front();
  Queue.pop_front();
  ReturnBuffer(this, h);
  return true;
}

void TWaveDevice::Run(std::unique_lock<std::mutex>& G) {
  CaptureLoop(this, G);
}

namespace {

// A stream handed on waits here, running, for the next open of its PCM and
// format; one at a time, process-wide (each component has its own table).
struct TParked {
  snd_pcm_t* Pcm = nullptr;
  std::string Name;
  WAVEFORMATEX Format{};
  std::vector<char> Carry;
  snd_pcm_uframes_t RingFrames = 0;
  std::chrono::steady_clock::time_point Since{};
  TStreamClock Clock;
  uint64_t Skip = 0;
};
// Longer than an open takes, even of a server that just restarted; a stream
// that waited past its ring is counted as an overrun at the start.
constexpr auto kParkTime = std::chrono::seconds(3);

std::mutex& ParkLock() {
  static std::mutex m;
  return m;
}
TParked& Parked() {
  static TParked p;
  return p;
}

void CloseParkedLocked() {
  TParked& p = Parked();
  if (p.Pcm) {
    snd_pcm_drop(p.Pcm);
    snd_pcm_close(p.Pcm);
  }
  p = TParked{};
}

bool SameFormat(const WAVEFORMATEX& A, const WAVEFORMATEX& B) {
  return A.wFormatTag == B.wFormatTag && A.nChannels == B.nChannels &&
         A.nSamplesPerSec == B.nSamplesPerSec && A.wBitsPerSample == B.wBitsPerSample &&
         A.nBlockAlign == B.nBlockAlign;
}

} // namespace

bool AlsaParkedTakes(const std::string& Name, const WAVEFORMATEX* F) {
  std::lock_guard<std::mutex> g(ParkLock());
  const TParked& p = Parked();
  return p.Pcm && F && p.Name == Name && SameFormat(p.Format, *F) &&
         std::chrono::steady_clock::now() - p.Since <= kParkTime;
}

bool TWaveDevice::TakeOver(const std::string& Name, const WAVEFORMATEX* F,
                           snd_pcm_uframes_t& Frames) {
  std::lock_guard<std::mutex> g(ParkLock());
  TParked& p = Parked();
  if (!p.Pcm) {
    return false;
  }
  if (p.Name != Name || !SameFormat(p.Format, *F) ||
      std::chrono::steady_clock::now() - p.Since > kParkTime) {
    // Nobody came for it: let the device go before it is opened anew.
    CloseParkedLocked();
    return false;
  }
  Pcm = p.Pcm;
  Frames = p.RingFrames;
  Carry = std::move(p.Carry);
  Clock = p.Clock;
  Skip = p.Skip;
  p = TParked{};
  TakenOver = true;
  return true;
}

bool TWaveDevice::HandOn() {
  if (!Keep || Failed) {
    return false;
  }
  const snd_pcm_state_t st = snd_pcm_state(Pcm);
  if (st != SND_PCM_STATE_RUNNING && st != SND_PCM_STATE_XRUN) {
    return false;
  }
  std::lock_guard<std::mutex> g(ParkLock());
  CloseParkedLocked();
  TParked& p = Parked();
  p.Pcm = Pcm;
  p.Name = PcmName;
  p.Format = Format;
  p.Carry = std::move(Carry);
  p.Clock = Clock;
  p.Skip = Skip;
  p.RingFrames = RingFrames;
  p.Since = std::chrono::steady_clock::now();
  return true;
}

namespace {

// Two seconds of ring: a busy main thread or disk does not overrun it, and a
// stream handed on between two opens waits that long without a loss. Periods
// of 125 ms, as arecord takes: each costs a wake-up of this thread and of the
// sound server plug-in's. The server sends what it captured a period at a
// time; a Record or Stop still takes effect at its moment (StreamNow). A
// wake-up threshold above the period would save nothing on a server: its
// plug-in's descriptor turns readable at each period all the same.
constexpr TAlsaRing kRing{2000000, 125000, false};

// Before a stop or a hand-over of a stream that runs in real time: what the
// device captured up to now belongs to this owner, also the part a capture
// thread behind the device (a loaded machine) has not read yet. The queued
// buffers are filled in order; full ones go back, the last one stays for the
// stop. Lock held, capture thread not Busy.
void TakeWhatWasCaptured(TWaveDevice* D, uint64_t Until) {
  DeliverLocked(D);
  while (!D->Queue.empty() && D->FillFront(Until)) {
    ChainHeader* h = D->Queue.front();
    D->Queue.pop_front();
    ReturnBuffer(D, h);
  }
}

// The stream's frame that the input is at now, as far as it can be told: at
// least what the device holds (a capture thread behind it has not read it
// all), no more than a period and a little ahead of that.
uint64_t StreamNow(TWaveDevice* D) {
  const auto now = TClock::now();
  const snd_pcm_sframes_t held = snd_pcm_avail(D->Pcm);
  const uint64_t there =
      D->Clock.Read + static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(held, 0));
  D->Clock.Note(there, D->Rate, now);
  return D->Clock.At(now, D->Rate, there, D->PeriodFrames + D->Rate / 50);
}

MMRESULT DevKeepStream(HWAVEIN D, bool AtOnce) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::unique_lock<std::mutex> g(D->Lock);
  if (D->Failed || !D->Running || snd_pcm_type(D->Pcm) == SND_PCM_TYPE_FILE) {
    return MMSYSERR_NOTSUPPORTED;
  }
  D->Keep = true;
  if (!AtOnce) {
    return MMSYSERR_NOERROR; // the stop keeps the stream (StopLocked)
  }
  WaitNotBusy(D, g);
  // What the device captured before this moment is this owner's (the meters'
  // at a Record), the rest the next one's, which so begins at the command
  // whatever the period. What this device read and did not deliver goes on
  // with the stream, in stream order: buffers filled and not yet handed back,
  // the one being filled, then the rest of the last read; of it, and of what
  // the server still holds, what came before now is dropped. Once, at a
  // hand-over.
  const uint64_t now = StreamNow(D);
  TakeWhatWasCaptured(D, now);
  D->Carry.clear();
  for (size_t i = 0; i < D->FilledCount; ++i) {
    ChainHeader* h = D->Filled[i];
    D->Carry.insert(D->Carry.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    h->dwBytesRecorded = 0;
  }
  if (!D->Queue.empty()) {
    ChainHeader* h = D->Queue.front();
    D->Carry.insert(D->Carry.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    h->dwBytesRecorded = 0;
  }
  D->Carry.insert(D->Carry.end(), D->Stage.data() + D->StagePos, D->Stage.data() + D->StageEnd);
  D->StagePos = D->StageEnd = 0;
  const uint64_t carried = D->Carry.size() / D->FrameBytes;
  uint64_t skip = now - std::min(now, D->Clock.Read - carried);
  const uint64_t dropped = std::min(skip, carried);
  D->Carry.erase(D->Carry.begin(),
                 D->Carry.begin() + static_cast<ptrdiff_t>(dropped * D->FrameBytes));
  D->Skip = std::max(D->Skip, skip - dropped);
  D->Running = false; // no drop: the stream goes on
  D->Wake();
  return MMSYSERR_NOERROR;
}

MMRESULT DevSetBatch(HWAVEIN D, uint32_t Ms) {
  if (!D) {
    return MMSYSERR_INVALHANDLE;
  }
  std::lock_guard<std::mutex> g(D->Lock);
  D->BatchBytes = static_cast<uint64_t>(Ms) * D->Format.nAvgBytesPerSec / 1000;
  D->Wake(); // what waits goes back now when the batch got smaller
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
  const snd_pcm_state_t st = snd_pcm_state(D->Pcm);
  const bool goesOn = D->TakenOver && st == SND_PCM_STATE_RUNNING;
  if (D->TakenOver && st == SND_PCM_STATE_XRUN) {
    ++D->Xruns; // the stream waited longer than its ring holds
  }
  D->TakenOver = false;
  if (!goesOn) {
    D->Clock.Restart();
    if (st != SND_PCM_STATE_PREPARED) {
      err = snd_pcm_prepare(D->Pcm);
    }
    if (err >= 0) {
      err = snd_pcm_start(D->Pcm);
    }
  }
  if (err < 0) {
    return AlsaResult(err);
  }
  D->Running = true;
  D->Drained = false;
  D->Wake();
  return MMSYSERR_NOERROR;
}

// Stops the device (lock held); the buffer being filled goes back with what it holds.
void StopLocked(TWaveDevice* D, std::unique_lock<std::mutex>& G) {
  WaitNotBusy(D, G);
  if (D->Running && !D->Failed && snd_pcm_type(D->Pcm) != SND_PCM_TYPE_FILE) {
    // What the input heard up to the stop is this owner's, and 20 ms more,
    // since the estimate is never late: better a little after the Stop than
    // a little before it. A sound server sends it a period at a time: the
    // rest of it comes within a period.
    const auto start = TClock::now();
    const uint64_t until = StreamNow(D) + D->Rate / 50;
    const auto deadline =
        start + std::chrono::milliseconds(40) +
        std::chrono::microseconds(D->PeriodFrames * 1000000 / std::max(D->Rate, 1u));
    TakeWhatWasCaptured(D, until);
    while (!D->Queue.empty() && D->NextFrame() < until && TClock::now() < deadline) {
      poll(nullptr, 0, 4);
      TakeWhatWasCaptured(D, until);
    }
  } else if (!D->Queue.empty() && D->StageEnd > D->StagePos) {
    // What was read before the stop still goes into the buffer being filled
    // (in real time the fill above took what belongs to this owner).
    ChainHeader* h = D->Queue.front();
    uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / D->FrameBytes * D->FrameBytes;
    uint32_t bytes = std::min(room, D->StageEnd - D->StagePos);
    std::memcpy(h->lpData + h->dwBytesRecorded, D->Stage.data() + D->StagePos, bytes);
    h->dwBytesRecorded += bytes;
    D->StagePos += bytes;
  }
  if (D->Keep) {
    // Read and not delivered: the next owner of the stream gets it first.
    D->Carry.insert(D->Carry.end(), D->Stage.data() + D->StagePos, D->Stage.data() + D->StageEnd);
  }
  D->StagePos = D->StageEnd = 0;
  if (D->Running) {
    D->Running = false;
    if (!D->Keep) {
      snd_pcm_drop(D->Pcm);
      snd_pcm_prepare(D->Pcm);
    }
  }
  if (!D->Queue.empty() && D->Queue.front()->dwBytesRecorded > 0) {
    ChainHeader* h = D->Queue.front();
    D->Queue.pop_front();
    ReturnBuffer(D, h);
  }
  D->Wake();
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

} // namespace

TWaveInDriver AlsaWaveInDriver(TAlsaDeviceSource Source) {
  TWaveInDriver t;
  AlsaFillTable<TWaveDevice, TWaveInProc, WAVEINCAPS>(t, SND_PCM_STREAM_CAPTURE, std::move(Source),
                                                      kRing);
  t.AddBuffer = AlsaQueue;
  t.Start = DevStart;
  t.Stop = DevStop;
  t.Reset = DevReset;
  t.GetOverruns = AlsaXruns;
  t.KeepStream = DevKeepStream;
  t.SetBatch = DevSetBatch;
  return t;
}

TWaveInDriver AlsaWaveInDriver() {
  return AlsaWaveInDriver(TAlsaDeviceSource{});
}

std::string AlsaWaveInPcmName(int32_t DeviceID) {
  return AlsaPcmName(SND_PCM_STREAM_CAPTURE, DeviceID);
}

} // namespace brimla::platform
