// A wave output driver for tests and benchmarks, behind the same table as the
// ALSA driver: it keeps what is played, with a manual clock (Play plays from
// the head of the queue) or a real-time one (a thread of its own), and
// injectable faults.
#pragma once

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

class TTestWaveOut {
public:
  TTestWaveOut();
  ~TTestWaveOut();
  TTestWaveOut(const TTestWaveOut&) = delete;
  TTestWaveOut& operator=(const TTestWaveOut&) = delete;

  // A table whose functions act on this driver; it must outlive every user.
  TWaveOutDriver Table();

  // One device, "Test playback", after construction.
  void SetDevices(std::vector<std::string> Names);
  // The format query and the open refuse this rate.
  void SetRefuseRate(uint32_t Rate);

  // Manual clock: plays up to Bytes (0: all that is left) of the buffer at
  // the head of the queue and returns it once played in full. Returns the
  // bytes played; 0 when paused, closed or nothing is queued.
  uint32_t Play(uint32_t Bytes = 0);
  // Plays until the queue is empty or Limit buffers have come back.
  int PlayAll(int Limit = 1000000);
  // Real-time clock: a thread plays at the format's byte rate.
  void SetRealTime(bool On);

  // The named call ("Open", "Close", "PrepareHeader", "UnprepareHeader",
  // "Write", "Pause", "Restart", "Reset", "GetPosition", "GetID",
  // "GetDevCaps", "Query") fails with Err, Count times (-1: always). "Refresh" is
  // only counted.
  void FailCall(const std::string& Name, MMRESULT Err, int Count = -1);
  void SuppressOpenNotification(bool On);

  // Observation.
  int Calls(const std::string& Name) const;
  size_t Queued() const;
  bool Paused() const;
  bool IsOpen() const;
  // Every byte played since the driver was made, in order.
  std::string Played() const;
  void ClearPlayed();
  // Off: nothing is kept (benchmarks); on after construction.
  void KeepPlayed(bool On);

private:
  MMRESULT Fault(const std::string& Name); // lock held
  uint32_t PlayLocked(uint32_t Bytes);
  void ClockLoop();
  bool Mine(HWAVEOUT D) { return FOpen && D == reinterpret_cast<HWAVEOUT>(this); }

  MMRESULT GetDevCaps(int32_t DeviceID, WAVEOUTCAPS* Caps);
  MMRESULT Open(HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* Format,
                TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags);
  MMRESULT Close(HWAVEOUT Device);
  MMRESULT Prepare(HWAVEOUT Device, ChainHeader* H);
  MMRESULT Unprepare(HWAVEOUT Device, ChainHeader* H);
  MMRESULT Write(HWAVEOUT Device, ChainHeader* H);
  MMRESULT Pause(HWAVEOUT Device);
  MMRESULT Restart(HWAVEOUT Device);
  MMRESULT Reset(HWAVEOUT Device);
  MMRESULT GetPosition(HWAVEOUT Device, MMTIME* T);
  MMRESULT GetID(HWAVEOUT Device, int32_t* Id);

  mutable std::recursive_mutex FLock;
  std::condition_variable_any FWakeup;
  std::vector<std::string> FDevices;
  uint32_t FRefuseRate = 0;
  struct TFault {
    MMRESULT Err;
    int Count;
  };
  std::map<std::string, TFault> FFaults;
  std::map<std::string, int> FCalls;
  bool FNoOpenNote = false;

  bool FOpen = false;
  bool FPaused = false;
  int32_t FDeviceID = 0;
  WAVEFORMATEX FFormat{};
  TWaveOutProc FCallback = nullptr;
  uintptr_t FInstance = 0;
  std::deque<ChainHeader*> FQueue;
  uint32_t FOffset = 0; // bytes of the head already played
  uint64_t FFrames = 0; // played since the open or the last reset
  std::string FPlayed;
  bool FKeepPlayed = true;

  bool FRealTime = false;
  bool FQuitClock = false;
  std::thread FClock;
};

} // namespace brimla::platform
