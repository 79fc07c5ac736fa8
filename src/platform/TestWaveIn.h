// A wave input driver for tests and benchmarks, behind the same table as the
// ALSA driver: a scripted signal, a manual clock (Tick fills the next buffer)
// or a real-time one (a thread of its own), and injectable faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WaveDriver.h"

namespace brimla::platform {

class TTestWaveIn {
public:
  enum class TSignal { Silence, Tone, Noise, Samples };

  TTestWaveIn();
  ~TTestWaveIn();
  TTestWaveIn(const TTestWaveIn&) = delete;
  TTestWaveIn& operator=(const TTestWaveIn&) = delete;

  // A table whose functions act on this driver; it must outlive every user.
  TWaveInDriver Table();

  // Devices and what they accept. One device, "Test capture", taking every
  // format of the capability flags, after construction.
  void SetDevices(std::vector<std::string> Names);
  void SetCapsFormats(uint32_t Flags);
  // Formats the format query refuses (checked after the flags).
  void SetRefuseRate(uint32_t Rate) { FRefuseRate = Rate; }

  // The signal, continued across buffers from the start of the recording.
  void SetSilence();
  void SetTone(double Hz, double Amplitude); // Amplitude 0..1 of full scale
  void SetNoise(uint32_t Seed, double Amplitude);
  // Raw bytes in the recording's format; after them silence, or again from the start.
  void SetSamples(std::string Bytes, bool Loop);

  // Manual clock: fills up to Bytes (0: the rest) of the buffer at the head of
  // the queue and returns it when full. Returns the bytes written; 0 when the
  // device is not running or nothing is queued.
  uint32_t Tick(uint32_t Bytes = 0);
  // Real-time clock: a thread fills buffers at the format's byte rate.
  void SetRealTime(bool On);

  // Faults.
  // The named call ("Open", "Close", "PrepareHeader", "UnprepareHeader",
  // "AddBuffer", "Start", "Stop", "Reset", "GetPosition", "GetID",
  // "GetDevCaps", "Query") fails with Err, Count times (-1: always). "Refresh" is
  // only counted.
  void FailCall(const std::string& Name, MMRESULT Err, int Count = -1);
  void SuppressOpenNotification(bool On) { FNoOpenNote = On; }
  void SuppressCloseNotification(bool On) { FNoCloseNote = On; }
  // The position the device reports from now on (nullopt: frames since start).
  void SetReportedPosition(std::optional<uint32_t> Samples);
  // The device disappears: every buffer comes back, then WIM_ERROR.
  void Disappear(MMRESULT Err = MMSYSERR_NODRIVER);

  // Observation.
  int Calls(const std::string& Name) const;
  size_t Queued() const;
  bool Running() const;
  bool IsOpen() const;
  uint64_t FramesCaptured() const;
  // The bytes the signal produced so far, in order (Samples and Tone are
  // deterministic, so tests compare what reached the file with this).
  std::string Produced() const;
  void KeepProduced(bool On) { FKeepProduced = On; }

private:
  MMRESULT Fault(const std::string& Name); // counts the call, answers the scripted fault
  void Fill(char* Dst, uint32_t Bytes);    // lock held
  void ReturnBuffer(ChainHeader* H);       // lock held
  uint32_t TickLocked(uint32_t Bytes);
  void ClockLoop();

  MMRESULT GetDevCaps(int32_t DeviceID, WAVEINCAPS* Caps);
  MMRESULT Open(HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* Format, TWaveInProc Callback,
                uintptr_t Instance, uint32_t Flags);
  MMRESULT Close(HWAVEIN Device);
  MMRESULT Prepare(HWAVEIN Device, ChainHeader* H);
  MMRESULT Unprepare(HWAVEIN Device, ChainHeader* H);
  MMRESULT AddBuffer(HWAVEIN Device, ChainHeader* H);
  MMRESULT Start(HWAVEIN Device);
  MMRESULT Stop(HWAVEIN Device);
  MMRESULT Reset(HWAVEIN Device);
  MMRESULT GetPosition(HWAVEIN Device, MMTIME* T);
  MMRESULT GetID(HWAVEIN Device, int32_t* Id);

  mutable std::recursive_mutex FLock;
  std::condition_variable_any FWakeup;
  std::vector<std::string> FDevices;
  uint32_t FCapsFormats;
  uint32_t FRefuseRate = 0;

  TSignal FSignal = TSignal::Silence;
  double FHz = 1000, FAmplitude = 0.5;
  uint32_t FNoiseState = 1;
  std::string FSamples;
  bool FLoop = false;
  uint64_t FSignalPos = 0; // bytes produced since the start of the recording
  bool FKeepProduced = false;
  std::string FProduced;

  struct TFault {
    MMRESULT Err;
    int Count;
  };
  std::map<std::string, TFault> FFaults;
  std::map<std::string, int> FCalls;
  std::atomic<bool> FNoOpenNote{false};
  std::atomic<bool> FNoCloseNote{false};
  std::optional<uint32_t> FReportedPosition;

  // The one open device.
  bool FOpen = false;
  bool FRunning = false;
  bool FFailed = false;
  int32_t FDeviceID = 0;
  WAVEFORMATEX FFormat{};
  TWaveInProc FCallback = nullptr;
  uintptr_t FInstance = 0;
  std::deque<ChainHeader*> FQueue;
  uint64_t FFrames = 0;

  bool FRealTime = false;
  bool FQuitClock = false;
  std::thread FClock;
};

} // namespace brimla::platform
