/*
 * Simulates one wave device with its queue of buffers and reports to the client through the
 * callback given at the open. Driver calls such as Prepare and Enqueue first meet the scripted
 * faults, then the handle check, and only then change the state. FLock is recursive and stays held
 * during notifications, so a callback may call the driver again from the same thread, while other
 * threads wait. In real time, ClockLoop turns elapsed time into bytes and has the derived driver's
 * ClockStep use them up.
 */
#include "testdrivers/TestWaveDriver.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace brimla::platform {

namespace {
constexpr uint32_t kAllFormats = 0x0FFF;
}

template <class THandle, class TProc>
TTestWaveDriver<THandle, TProc>::TTestWaveDriver(std::string DeviceName)
    : FDevices{std::move(DeviceName)}, FCapsFormats(kAllFormats) {}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::SetDevices(std::vector<std::string> Names) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FDevices = std::move(Names);
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::SetCapsFormats(uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FCapsFormats = Flags;
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::SetRefuseRate(uint32_t Rate) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FRefuseRate = Rate;
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::FailCall(const std::string& Name, MMRESULT Err, int Count) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (Count == 0) {
    FFaults.erase(Name);
  } else {
    // A new script replaces the one under the same name, with whatever was left of its count.
    FFaults[Name] = {Err, Count};
  }
}

template <class THandle, class TProc>
int TTestWaveDriver<THandle, TProc>::Calls(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FCalls.find(Name);
  return it == FCalls.end() ? 0 : it->second;
}

template <class THandle, class TProc>
size_t TTestWaveDriver<THandle, TProc>::Queued() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FQueue.size();
}

template <class THandle, class TProc>
bool TTestWaveDriver<THandle, TProc>::IsOpen() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FOpen;
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::Notify(UINT Msg, uintptr_t Param1) {
  if (FCallback) {
    FCallback(Handle(), Msg, FInstance, Param1, 0);
  }
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Fault(const std::string& Name) {
  // Counted before the fault is looked up, so calls that fail are included in Calls.
  ++FCalls[Name];
  auto it = FFaults.find(Name);
  if (it == FFaults.end()) {
    return MMSYSERR_NOERROR;
  }
  // Err is copied first because erase destroys the entry. A Count of 2 fails two calls: it goes
  // from 2 to 1, then to 0, which removes the entry. A negative Count skips the countdown and
  // stays until FailCall changes it.
  MMRESULT err = it->second.Err;
  if (it->second.Count > 0 && --it->second.Count == 0) {
    FFaults.erase(it);
  }
  return err;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Check(const std::string& Call, THandle D) {
  // The scripted fault wins over a bad handle. The test works because MMSYSERR_NOERROR is zero.
  if (MMRESULT r = Fault(Call)) {
    return r;
  }
  return Mine(D) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::OpenChecks(THandle* Device, int32_t DeviceID,
                                                     const WAVEFORMATEX* F, uint32_t Flags) {
  // Query and open have separate names, so a test can let the query pass and fail the open that
  // follows.
  if (MMRESULT r = Fault((Flags & WAVE_FORMAT_QUERY) ? "Query" : "Open")) {
    return r;
  }
  if (!ValidDevice(DeviceID)) {
    return MMSYSERR_BADDEVICEID;
  }
  // Opened copies *F without a check of its own and relies on this one. An FRefuseRate of 0
  // refuses no rate.
  if (!F || F->wFormatTag != WAVE_FORMAT_PCM || F->nBlockAlign == 0 ||
      (FRefuseRate && F->nSamplesPerSec == FRefuseRate)) {
    return WAVERR_BADFORMAT;
  }
  // A query ends before FOpen and Device are looked at, so it succeeds while the device is open
  // and with a null Device.
  if (Flags & WAVE_FORMAT_QUERY) {
    return MMSYSERR_NOERROR;
  }
  if (FOpen) {
    return MMSYSERR_ALLOCATED;
  }
  return Device ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::Opened(THandle* Device, UINT Msg, int32_t DeviceID,
                                             const WAVEFORMATEX* F, TProc Callback,
                                             uintptr_t Instance, uint32_t Flags) {
  // The state and *Device are complete before the open notification, because the callback may
  // already use the handle and Mine accepts it only while FOpen is true.
  FOpen = true;
  FDeviceID = DeviceID;
  FFormat = *F;
  // Only the fixed part of the format is copied, so the copy must not announce extra bytes behind
  // it.
  FFormat.cbSize = 0;
  FCallback = (Flags & CALLBACK_FUNCTION) ? Callback : nullptr;
  FInstance = Instance;
  FFrames = 0;
  *Device = Handle();
  if (!FNoOpenNote) {
    Notify(Msg);
  }
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::Closed(UINT Msg, bool Note) {
  // FOpen falls first, so calls made with the handle from the close callback get
  // MMSYSERR_INVALHANDLE. FCallback is cleared last because Notify needs it.
  FOpen = false;
  if (Note) {
    Notify(Msg);
  }
  FCallback = nullptr;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Prepare(THandle D, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("PrepareHeader", D)) {
    return r;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Unprepare(THandle D, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("UnprepareHeader", D)) {
    return r;
  }
  // A queued header still belongs to the device; it can be unprepared only after it has left
  // FQueue.
  if (std::find(FQueue.begin(), FQueue.end(), H) != FQueue.end()) {
    return WAVERR_STILLPLAYING;
  }
  H->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Enqueue(const std::string& Call, THandle D,
                                                  ChainHeader* H, bool Failed) {
  if (MMRESULT r = Check(Call, D)) {
    return r;
  }
  if (Failed) {
    return MMSYSERR_NODRIVER;
  }
  // The queue holds the pointer, not a copy, so the header and its data must stay alive until it
  // comes back.
  if (!H || !(H->dwFlags & WHDR_PREPARED)) {
    return WAVERR_UNPREPARED;
  }
  // A reused header still carries the flag from its last round, which would make it look finished
  // while it is queued.
  H->dwFlags &= ~WHDR_DONE;
  FQueue.push_back(H);
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::Position(THandle D, MMTIME* T, uint64_t Frames) {
  if (MMRESULT r = Check("GetPosition", D)) {
    return r;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  // Only TIME_BYTES is honoured; a request for another unit is answered in samples, and wType is
  // changed to say so. With 4-byte blocks, 44100 frames read as 176400 bytes or 44100 samples. The
  // result is cut to 32 bits and wraps.
  if (T->wType == TIME_BYTES) {
    T->u.cb = static_cast<uint32_t>(Frames * FFormat.nBlockAlign);
  } else {
    T->wType = TIME_SAMPLES;
    T->u.sample = static_cast<uint32_t>(Frames);
  }
  return MMSYSERR_NOERROR;
}

template <class THandle, class TProc>
MMRESULT TTestWaveDriver<THandle, TProc>::GetID(THandle D, int32_t* Id) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetID")) {
    return r;
  }
  if (!Mine(D) || !Id) {
    return MMSYSERR_INVALHANDLE;
  }
  *Id = FDeviceID;
  return MMSYSERR_NOERROR;
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::Return(ChainHeader* H, UINT Msg) {
  H->dwFlags |= WHDR_DONE;
  Notify(Msg, reinterpret_cast<uintptr_t>(H));
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::ReturnAll(UINT Msg) {
  while (!FQueue.empty()) {
    ChainHeader* h = FQueue.front();
    // Taken out before the notification, so the callback can unprepare the header; while it is in
    // FQueue, Unprepare answers WAVERR_STILLPLAYING.
    FQueue.pop_front();
    Return(h, Msg);
  }
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::SetRealTime(bool On) {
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
  // The clock thread needs FLock to return from its wait and see FQuitClock, so joining with the
  // lock held would deadlock. For the same reason the caller must not hold FLock.
  g.unlock();
  FClock.join();
}

template <class THandle, class TProc>
void TTestWaveDriver<THandle, TProc>::ClockLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::recursive_mutex> g(FLock);
  auto last = Clock::now();
  double owed = 0; // bytes the device owes the queue
  while (!FQuitClock) {
    // The wait releases FLock, which lets the other calls in. An early wake-up does no harm, since
    // the time is measured rather than assumed to be 5 ms.
    FWakeup.wait_for(g, std::chrono::milliseconds(5));
    auto now = Clock::now();
    if (ClockRuns()) {
      // At 176400 bytes per second, 5 ms add 882 bytes. With 4-byte blocks the input step takes at
      // most 880 of them, and the remaining 2 carry over to the next round.
      owed += std::chrono::duration<double>(now - last).count() * FFormat.nAvgBytesPerSec;
      while (owed >= FFormat.nBlockAlign && !FQueue.empty()) {
        uint32_t n = ClockStep(static_cast<uint32_t>(owed));
        // The device may take nothing although bytes are owed, for instance when a callback has
        // stopped it; without this exit the loop would spin with the lock held.
        if (n == 0) {
          break;
        }
        owed -= n;
      }
      if (FQueue.empty()) {
        owed = 0; // an overrun or an underrun: the time is lost
      }
    } else {
      // Time spent stopped is not owed, so a start does not begin with a burst.
      owed = 0;
    }
    last = now;
  }
}

// The member bodies are in this file, so each handle and callback pair in use needs its
// instantiation here.
template class TTestWaveDriver<HWAVEIN, TWaveInProc>;
template class TTestWaveDriver<HWAVEOUT, TWaveOutProc>;

} // namespace brimla::platform
