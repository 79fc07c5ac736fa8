/*
 * Imitates a wave output device in memory: written buffers wait in a queue, and playing advances
 * through the head buffer, records its bytes if wanted and hands it back with WOM_DONE. Users
 * reach the device through the functions of Table, while a test steers clock and faults directly.
 * Manual play and the clock thread both end in PlayLocked. One recursive lock guards the state and
 * stays held during callbacks, so a callback may re-enter on its own thread. A buffer goes through
 * Prepare, Write, playing or Reset, then Unprepare.
 */
#include "platform/TestWaveOut.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace brimla::platform {

TTestWaveOut::TTestWaveOut() : FDevices{"Test playback"} {}

TTestWaveOut::~TTestWaveOut() {
  // A std::thread destroyed while still joinable ends the program, so the clock is stopped and
  // joined first. Without a running clock this returns at once.
  SetRealTime(false);
}

// The functions capture this, so the driver must stay at its address. GetUnderruns is left empty,
// and calling an empty std::function throws, so users test it first.
TWaveOutDriver TTestWaveOut::Table() {
  TWaveOutDriver t;
  t.GetNumDevs = [this] {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<UINT>(FDevices.size());
  };
  t.GetDevCaps = [this](int32_t Id, WAVEOUTCAPS* C) { return GetDevCaps(Id, C); };
  t.GetErrorText = [](MMRESULT Err, std::string& Text) {
    return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
  };
  t.Open = [this](HWAVEOUT* D, int32_t Id, const WAVEFORMATEX* F, TWaveOutProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return Open(D, Id, F, Cb, Inst, Flags); };
  t.Close = [this](HWAVEOUT D) { return Close(D); };
  t.PrepareHeader = [this](HWAVEOUT D, ChainHeader* H) { return Prepare(D, H); };
  t.UnprepareHeader = [this](HWAVEOUT D, ChainHeader* H) { return Unprepare(D, H); };
  t.Write = [this](HWAVEOUT D, ChainHeader* H) { return Write(D, H); };
  t.Pause = [this](HWAVEOUT D) { return Pause(D); };
  t.Restart = [this](HWAVEOUT D) { return Restart(D); };
  t.Reset = [this](HWAVEOUT D) { return Reset(D); };
  t.GetPosition = [this](HWAVEOUT D, MMTIME* T) { return GetPosition(D, T); };
  t.GetID = [this](HWAVEOUT D, int32_t* Id) { return GetID(D, Id); };
  // The list is always current; the call is only counted.
  t.Refresh = [this] {
    std::lock_guard<std::recursive_mutex> g(FLock);
    ++FCalls["Refresh"];
  };
  return t;
}

void TTestWaveOut::SetDevices(std::vector<std::string> Names) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FDevices = std::move(Names);
}

void TTestWaveOut::SetRefuseRate(uint32_t Rate) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // 0 refuses no rate, because Open tests for a nonzero value before comparing.
  FRefuseRate = Rate;
}

void TTestWaveOut::FailCall(const std::string& Name, MMRESULT Err, int Count) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // A count of 0 withdraws the fault; any other count replaces an earlier fault of that name.
  if (Count == 0) {
    FFaults.erase(Name);
  } else {
    FFaults[Name] = {Err, Count};
  }
}

void TTestWaveOut::SuppressOpenNotification(bool On) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FNoOpenNote = On;
}

int TTestWaveOut::Calls(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FCalls.find(Name);
  return it == FCalls.end() ? 0 : it->second;
}

size_t TTestWaveOut::Queued() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FQueue.size();
}

bool TTestWaveOut::Paused() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FPaused;
}

bool TTestWaveOut::IsOpen() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FOpen;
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

// Counts the call and yields the error to return, if one is set. Callers run it before their own
// checks, so refused calls are counted too and an injected error wins over a bad handle or
// parameter.
MMRESULT TTestWaveOut::Fault(const std::string& Name) {
  ++FCalls[Name];
  auto it = FFaults.find(Name);
  if (it == FFaults.end()) {
    return MMSYSERR_NOERROR;
  }
  MMRESULT err = it->second.Err;
  // A count of 2 fails two calls and is then erased; -1 is never decremented and so lasts until
  // FailCall changes it. The error was copied above because erasing destroys the entry.
  if (it->second.Count > 0 && --it->second.Count == 0) {
    FFaults.erase(it);
  }
  return err;
}

uint32_t TTestWaveOut::Play(uint32_t Bytes) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return PlayLocked(Bytes);
}

int TTestWaveOut::PlayAll(int Limit) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  int n = 0;
  while (n < Limit && FOpen && !FPaused && !FQueue.empty()) {
    size_t before = FQueue.size();
    // 0 asks for all that is left of the head, so one pass finishes one buffer.
    PlayLocked(0);
    if (FQueue.size() < before) {
      ++n;
    }
  }
  return n;
}

uint32_t TTestWaveOut::PlayLocked(uint32_t Bytes) {
  if (!FOpen || FPaused || FQueue.empty()) {
    return 0;
  }
  ChainHeader* h = FQueue.front();
  uint32_t align = FFormat.nBlockAlign ? FFormat.nBlockAlign : 1;
  uint32_t left = h->dwBufferLength - FOffset;
  // A partial request is cut to whole frames: with 4-byte frames, 10 bytes play 8 and add 2 to
  // FFrames, while 3 bytes play nothing. The rest of the buffer caps it.
  uint32_t n = Bytes == 0 ? left : std::min(left, Bytes - Bytes % align);
  if (FKeepPlayed) {
    FPlayed.append(h->lpData + FOffset, n);
  }
  FOffset += n;
  FFrames += n / align;
  if (FOffset >= h->dwBufferLength) {
    // The buffer leaves the queue and is marked done before the callback, which may then unprepare
    // or write it again. It is not touched afterwards.
    FQueue.pop_front();
    FOffset = 0;
    h->dwFlags |= audio::WHDR_DONE;
    if (FCallback) {
      FCallback(reinterpret_cast<HWAVEOUT>(this), WOM_DONE, FInstance,
                reinterpret_cast<uintptr_t>(h), 0);
    }
  }
  return n;
}

void TTestWaveOut::SetRealTime(bool On) {
  std::unique_lock<std::recursive_mutex> g(FLock);
  if (On == FRealTime) {
    return;
  }
  FRealTime = On;
  if (On) {
    FQuitClock = false;
    FClock = std::thread([this] { ClockLoop(); });
    return;
  }
  FQuitClock = true;
  FWakeup.notify_all();
  // The clock thread needs the lock to see FQuitClock and leave its loop, so joining with the lock
  // held would deadlock.
  g.unlock();
  FClock.join();
}

void TTestWaveOut::ClockLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::recursive_mutex> g(FLock);
  auto last = Clock::now();
  double credit = 0; // bytes the clock may play
  while (!FQuitClock) {
    // Waiting releases the lock to other callers. Early or spurious wake-ups do no harm, since
    // progress comes from the measured time and not from the number of passes.
    FWakeup.wait_for(g, std::chrono::milliseconds(5));
    auto now = Clock::now();
    if (FOpen && !FPaused && !FQueue.empty()) {
      // At 176400 bytes per second, 5 ms earn 882 bytes; with 4-byte frames 880 are played and 2
      // stay as credit, so rounding does not slow the clock.
      credit += std::chrono::duration<double>(now - last).count() * FFormat.nAvgBytesPerSec;
      // At least one frame of credit is required, which also keeps the argument from being 0,
      // meaning the whole buffer. Queue and pause are tested again because the callback can change
      // them.
      while (credit >= FFormat.nBlockAlign && !FQueue.empty() && !FPaused) {
        uint32_t n = PlayLocked(static_cast<uint32_t>(credit));
        if (n == 0) {
          break;
        }
        credit -= n;
      }
    } else {
      credit = 0; // nothing to play: an underrun, the time is lost
    }
    last = now;
  }
}

MMRESULT TTestWaveOut::GetDevCaps(int32_t DeviceID, WAVEOUTCAPS* Caps) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetDevCaps")) {
    return r;
  }
  if (!Caps) {
    return MMSYSERR_INVALPARAM;
  }
  // The size is cast to signed so that -1, the default device, compares as a negative number.
  if (DeviceID < -1 || DeviceID >= static_cast<int32_t>(FDevices.size())) {
    return MMSYSERR_BADDEVICEID;
  }
  *Caps = WAVEOUTCAPS{};
  std::string name = DeviceID == -1 ? "Test default" : FDevices[static_cast<size_t>(DeviceID)];
  // The record was zeroed above, so a name cut at MAXPNAMELEN - 1 characters still ends in a null.
  std::strncpy(Caps->szPname, name.c_str(), MAXPNAMELEN - 1);
  // Sets all twelve standard format flags, WAVE_FORMAT_1M08 to WAVE_FORMAT_4S16.
  Caps->dwFormats = 0x0FFF;
  Caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Open(HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                            TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Queries and real opens are counted and failed under separate names, so a test can let the
  // query pass and the open fail.
  if (MMRESULT r = Fault((Flags & WAVE_FORMAT_QUERY) ? "Query" : "Open")) {
    return r;
  }
  if (DeviceID < -1 || DeviceID >= static_cast<int32_t>(FDevices.size())) {
    return MMSYSERR_BADDEVICEID;
  }
  if (!F || F->wFormatTag != audio::WAVE_FORMAT_PCM || F->nBlockAlign == 0 ||
      (FRefuseRate && F->nSamplesPerSec == FRefuseRate)) {
    return WAVERR_BADFORMAT;
  }
  // A query ends before the checks below, so it also works while the device is open and needs no
  // Device pointer.
  if (Flags & WAVE_FORMAT_QUERY) {
    return MMSYSERR_NOERROR;
  }
  if (FOpen) {
    return MMSYSERR_ALLOCATED;
  }
  if (!Device) {
    return MMSYSERR_INVALPARAM;
  }
  FOpen = true;
  FPaused = false;
  FDeviceID = DeviceID;
  FFormat = *F;
  // Only the fixed record is copied, so no extra format bytes follow it.
  FFormat.cbSize = 0;
  FCallback = (Flags & CALLBACK_FUNCTION) ? Callback : nullptr;
  FInstance = Instance;
  FFrames = 0;
  FOffset = 0;
  *Device = reinterpret_cast<HWAVEOUT>(this);
  // Handle and state are complete before WOM_OPEN goes out, so the callback sees an open device.
  if (FCallback && !FNoOpenNote) {
    FCallback(*Device, WOM_OPEN, FInstance, 0, 0);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Close(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Close")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  // Queued buffers still belong to the device; Reset or playing returns them.
  if (!FQueue.empty()) {
    return WAVERR_STILLPLAYING;
  }
  // Cleared before WOM_CLOSE, so Mine rejects the handle from within the callback on.
  FOpen = false;
  if (FCallback) {
    FCallback(Device, WOM_CLOSE, FInstance, 0, 0);
  }
  FCallback = nullptr;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Prepare(HWAVEOUT Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("PrepareHeader")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Unprepare(HWAVEOUT Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("UnprepareHeader")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  // A buffer counts as playing while it is anywhere in the queue, not just at its head.
  if (std::find(FQueue.begin(), FQueue.end(), H) != FQueue.end()) {
    return WAVERR_STILLPLAYING;
  }
  H->dwFlags &= ~audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Write(HWAVEOUT Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Write")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !(H->dwFlags & audio::WHDR_PREPARED)) {
    return WAVERR_UNPREPARED;
  }
  // A reused header still carries the flag from its last round.
  H->dwFlags &= ~audio::WHDR_DONE;
  // The queue keeps the pointer, not a copy: header and data must stay alive until WOM_DONE.
  FQueue.push_back(H);
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Pause(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Pause")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  // The clock needs no wake-up, as it tests the flag under the lock before it plays.
  FPaused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Restart(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Restart")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  FPaused = false;
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::Reset(HWAVEOUT Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Reset")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  FPaused = false;
  // The head may be partly played; its remaining bytes are dropped and never reach FPlayed.
  FOffset = 0;
  while (!FQueue.empty()) {
    ChainHeader* h = FQueue.front();
    FQueue.pop_front();
    h->dwFlags |= audio::WHDR_DONE;
    if (FCallback) {
      FCallback(Device, WOM_DONE, FInstance, reinterpret_cast<uintptr_t>(h), 0);
    }
  }
  FFrames = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::GetPosition(HWAVEOUT Device, MMTIME* T) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetPosition")) {
    return r;
  }
  if (!Mine(Device)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  if (T->wType == TIME_BYTES) {
    T->u.cb = static_cast<uint32_t>(FFrames * FFormat.nBlockAlign);
  } else {
    // Any other request, TIME_MS included, is answered in frames, so callers must read wType back.
    // Both answers keep the low 32 bits of the count and wrap.
    T->wType = TIME_SAMPLES;
    T->u.sample = static_cast<uint32_t>(FFrames);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveOut::GetID(HWAVEOUT Device, int32_t* Id) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetID")) {
    return r;
  }
  if (!Mine(Device) || !Id) {
    return MMSYSERR_INVALHANDLE;
  }
  *Id = FDeviceID;
  return MMSYSERR_NOERROR;
}

} // namespace brimla::platform
