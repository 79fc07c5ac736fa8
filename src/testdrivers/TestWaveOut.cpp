/*
 * Plays wave buffers into a string instead of a sound device, behind a table of driver functions.
 * The functions from Table() forward to the private device calls: Write passes a header to
 * Enqueue, and ClockStep then consumes the front of FQueue and gives a finished header back
 * through Return with WOM_DONE. Play and PlayAll drive that step by hand. ClockStep takes no lock
 * itself, so its caller must hold FLock, which guards the pause flag, offset and queue. Close is
 * refused while buffers are queued; playing them or calling Reset gives them back.
 */
#include "testdrivers/TestWaveOut.h"

#include <algorithm>

namespace brimla::platform {

TTestWaveOut::TTestWaveOut() : TTestWaveDriver("Test playback") {}

TTestWaveOut::~TTestWaveOut() {
  // The clock must stop here, while this class's members and its ClockStep override still exist;
  // in the base destructor it would be too late.
  SetRealTime(false);
}

TWaveOutDriver TTestWaveOut::Table() {
  TWaveOutDriver t;
  FillTable<TWaveOutDriver, WAVEOUTCAPS>(t);
  t.Open = [this](HWAVEOUT* D, int32_t Id, const WAVEFORMATEX* F, TWaveOutProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return Open(D, Id, F, Cb, Inst, Flags); };
  t.Close = [this](HWAVEOUT D) { return Close(D); };
  t.Write = [this](HWAVEOUT D, ChainHeader* H) { return Write(D, H); };
  t.Pause = [this](HWAVEOUT D) { return Pause(D); };
  t.Restart = [this](HWAVEOUT D) { return Restart(D); };
  t.Reset = [this](HWAVEOUT D) { return Reset(D); };
  t.GetPosition = [this](HWAVEOUT D, MMTIME* T) { return GetPosition(D, T); };
  return t;
}

bool TTestWaveOut::Paused() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FPaused;
}

std::string TTestWaveOut::Played() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FPlayed;
}

void TTestWaveOut::KeepPlayed(bool On) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FKeepPlayed = On;
}

void TTestWaveOut::ClearPlayed() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FPlayed.clear();
}

uint32_t TTestWaveOut::Play(uint32_t Bytes) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return ClockStep(Bytes);
}

int TTestWaveOut::PlayAll(int Limit) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  int n = 0;
  while (n < Limit && FOpen && !FPaused && !FQueue.empty()) {
    size_t before = FQueue.size();
    ClockStep(0);
    if (FQueue.size() < before) {
      ++n;
    }
  }
  return n;
}

uint32_t TTestWaveOut::ClockStep(uint32_t Bytes) {
  if (!FOpen || FPaused || FQueue.empty()) {
    return 0;
  }
  ChainHeader* h = FQueue.front();
  // A zero block size counts as 1, which keeps the remainder and the division below defined.
  uint32_t align = FFormat.nBlockAlign ? FFormat.nBlockAlign : 1;
  uint32_t left = h->dwBufferLength - FOffset;
  // A request is cut to whole frames: with 4-byte frames, 10 bytes play 8 and 3 bytes play none.
  uint32_t n = Bytes == 0 ? left : std::min(left, Bytes - Bytes % align);
  if (FKeepPlayed) {
    FPlayed.append(h->lpData + FOffset, n);
  }
  FOffset += n;
  FFrames += n / align;
  // A zero-length buffer satisfies this at once and goes back without playing a byte.
  if (FOffset >= h->dwBufferLength) {
    // The queue and offset already describe the next buffer when Return runs, so a nested call
    // under the recursive lock sees a consistent state.
    FQueue.pop_front();
    FOffset = 0;
    Return(h, WOM_DONE);
  }
  return n;
}

MMRESULT TTestWaveOut::Open(HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                            TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  MMRESULT r = OpenChecks(Device, DeviceID, F, Flags);
  // A format query ends here and leaves the pause flag and offset of an open device alone.
  if (r != MMSYSERR_NOERROR || (Flags & WAVE_FORMAT_QUERY)) {
    return r;
  }
  FPaused = false;
  FOffset = 0;
  Opened(Device, WOM_OPEN, DeviceID, F, Callback, Instance, Flags);
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Close(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Close", Device)) {
    return r;
  }
  if (!FQueue.empty()) {
    return WAVERR_STILLPLAYING;
  }
  Closed(WOM_CLOSE, true);
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Write(HWAVEOUT Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Enqueue("Write", Device, H, false);
}

MMRESULT TTestWaveOut::Pause(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Pause", Device)) {
    return r;
  }
  FPaused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Restart(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Restart", Device)) {
    return r;
  }
  FPaused = false;
  // Clearing the pause can make ClockRuns() true, so a waiting clock has to look again.
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Reset(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Reset", Device)) {
    return r;
  }
  FPaused = false;
  // The head may be half played; the next buffer written must start at its first byte.
  FOffset = 0;
  ReturnAll(WOM_DONE);
  FFrames = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::GetPosition(HWAVEOUT Device, MMTIME* T) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Position(Device, T, FFrames);
}

} // namespace brimla::platform
