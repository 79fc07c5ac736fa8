// What both test wave drivers share: the device list, scripted faults and
// call counts, the one open device (format, callback, queue) and the
// real-time clock thread. Input and output differ only in their handle and
// callback types, so the base takes them as parameters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WaveDriver.h"

namespace brimla::platform {

template <class THandle, class TProc>
class TTestWaveDriver {
public:
  TTestWaveDriver(const TTestWaveDriver&) = delete;
  TTestWaveDriver& operator=(const TTestWaveDriver&) = delete;

  // Devices and what they accept: every format of the capability flags after
  // construction.
  void SetDevices(std::vector<std::string> Names);
  void SetCapsFormats(uint32_t Flags);
  // The format query and the open refuse this rate.
  void SetRefuseRate(uint32_t Rate);

  // The named call fails with Err, Count times (-1: always; 0 clears it).
  // "Query" is the open with WAVE_FORMAT_QUERY; "Refresh" is only counted.
  void FailCall(const std::string& Name, MMRESULT Err, int Count = -1);
  void SuppressOpenNotification(bool On) { FNoOpenNote = On; }

  // Real-time clock: a thread runs the device at the format's byte rate.
  void SetRealTime(bool On);

  // Observation.
  int Calls(const std::string& Name) const;
  size_t Queued() const;
  bool IsOpen() const;

protected:
  explicit TTestWaveDriver(std::string DeviceName);
  // The derived driver stops the clock (SetRealTime(false)) in its own
  // destructor: the clock runs its step.
  ~TTestWaveDriver() = default;

  THandle Handle() { return reinterpret_cast<THandle>(this); }
  bool Mine(THandle D) const { return FOpen && D == reinterpret_cast<const void*>(this); }
  void Notify(UINT Msg, uintptr_t Param1 = 0);

  // Lock held: counts the call and answers its scripted fault.
  MMRESULT Fault(const std::string& Name);
  // Lock held: the fault of Call, then the handle.
  MMRESULT Check(const std::string& Call, THandle D);

  // The table entries both directions share.
  template <class TTable, class TCaps>
  void FillTable(TTable& T) {
    T.GetNumDevs = [this] {
      std::lock_guard<std::recursive_mutex> g(FLock);
      return static_cast<UINT>(FDevices.size());
    };
    T.GetDevCaps = [this](int32_t Id, TCaps* Caps) { return DevCaps(Id, Caps); };
    T.GetErrorText = [](MMRESULT Err, std::string& Text) {
      return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
    };
    T.PrepareHeader = [this](THandle D, ChainHeader* H) { return Prepare(D, H); };
    T.UnprepareHeader = [this](THandle D, ChainHeader* H) { return Unprepare(D, H); };
    T.GetID = [this](THandle D, int32_t* Id) { return GetID(D, Id); };
    // The list is always current; the call is only counted.
    T.Refresh = [this] {
      std::lock_guard<std::recursive_mutex> g(FLock);
      ++FCalls["Refresh"];
    };
  }

  template <class TCaps>
  MMRESULT DevCaps(int32_t DeviceID, TCaps* Caps) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (MMRESULT r = Fault("GetDevCaps")) {
      return r;
    }
    if (!Caps) {
      return MMSYSERR_INVALPARAM;
    }
    if (!ValidDevice(DeviceID)) {
      return MMSYSERR_BADDEVICEID;
    }
    *Caps = TCaps{};
    std::string name = DeviceID == -1 ? "Test default" : FDevices[static_cast<size_t>(DeviceID)];
    name.copy(Caps->szPname, MAXPNAMELEN - 1);
    Caps->dwFormats = FCapsFormats;
    Caps->wChannels = 2;
    return MMSYSERR_NOERROR;
  }

  // Lock held.
  bool ValidDevice(int32_t DeviceID) const {
    return DeviceID >= -1 && DeviceID < static_cast<int32_t>(FDevices.size());
  }
  // Lock held: the checks of an open; MMSYSERR_NOERROR without
  // WAVE_FORMAT_QUERY means the device may be opened now.
  MMRESULT OpenChecks(THandle* Device, int32_t DeviceID, const WAVEFORMATEX* F, uint32_t Flags);
  // Lock held: the device is open and the open notification (Msg) goes out.
  void Opened(THandle* Device, UINT Msg, int32_t DeviceID, const WAVEFORMATEX* F, TProc Callback,
              uintptr_t Instance, uint32_t Flags);
  // Lock held: the device is closed and, with Note, the close notification
  // (Msg) goes out.
  void Closed(UINT Msg, bool Note);
  MMRESULT Prepare(THandle D, ChainHeader* H);
  MMRESULT Unprepare(THandle D, ChainHeader* H);
  // Lock held: the checks of AddBuffer and Write (Call); the header is queued.
  MMRESULT Enqueue(const std::string& Call, THandle D, ChainHeader* H, bool Failed);
  // Lock held: a position of Frames in bytes or samples.
  MMRESULT Position(THandle D, MMTIME* T, uint64_t Frames);
  MMRESULT GetID(THandle D, int32_t* Id);
  // Lock held: H is done and goes back with Msg; ReturnAll gives back the queue.
  void Return(ChainHeader* H, UINT Msg);
  void ReturnAll(UINT Msg);

  // The clock: whether the device takes time now, and one step over up to
  // Bytes (lock held; the bytes it took, 0 when it can take none).
  virtual bool ClockRuns() const = 0;
  virtual uint32_t ClockStep(uint32_t Bytes) = 0;

  mutable std::recursive_mutex FLock;
  std::condition_variable_any FWakeup;
  std::vector<std::string> FDevices;
  uint32_t FCapsFormats;
  uint32_t FRefuseRate = 0;
  struct TFault {
    MMRESULT Err;
    int Count;
  };
  std::map<std::string, TFault> FFaults;
  std::map<std::string, int> FCalls;
  std::atomic<bool> FNoOpenNote{false};

  // The one open device.
  bool FOpen = false;
  int32_t FDeviceID = 0;
  WAVEFORMATEX FFormat{};
  TProc FCallback = nullptr;
  uintptr_t FInstance = 0;
  std::deque<ChainHeader*> FQueue;
  uint64_t FFrames = 0;

private:
  void ClockLoop();

  bool FRealTime = false;
  bool FQuitClock = false;
  std::thread FClock;
};

} // namespace brimla::platform
