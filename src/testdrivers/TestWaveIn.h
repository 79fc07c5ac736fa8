// A wave input driver for tests and benchmarks, behind the same table as the
// ALSA driver: a scripted signal, a manual clock (Tick fills the next buffer)
// or a real-time one (a thread of its own), and injectable faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/WaveDriver.h"
#include "testdrivers/TestWaveDriver.h"

namespace brimla::platform {

class TTestWaveIn : public TTestWaveDriver<HWAVEIN, TWaveInProc> {
public:
  enum class TSignal { Silence, Tone, Noise, Samples };

  // One device, "Test capture", after construction.
  TTestWaveIn();
  ~TTestWaveIn();

  // A table whose functions act on this driver; it must outlive every user.
  TWaveInDriver Table();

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

  // Faults beyond the base's. The calls: "Open", "Close", "PrepareHeader",
  // "UnprepareHeader", "AddBuffer", "Start", "Stop", "Reset", "GetPosition",
  // "GetID", "GetDevCaps", "Query".
  void SuppressCloseNotification(bool On) { FNoCloseNote = On; }
  // The position the device reports from now on (nullopt: frames since start).
  void SetReportedPosition(std::optional<uint32_t> Samples);
  // The device disappears: every buffer comes back, then WIM_ERROR.
  void Disappear(MMRESULT Err = MMSYSERR_NODRIVER);

  // Observation.
  bool Running() const;
  uint64_t FramesCaptured() const;
  // The bytes the signal produced so far, in order (Samples and Tone are
  // deterministic, so tests compare what reached the file with this).
  std::string Produced() const;
  void KeepProduced(bool On) { FKeepProduced = On; }

private:
  void Fill(char* Dst, uint32_t Bytes); // lock held
  bool ClockRuns() const override { return FOpen && FRunning; }
  uint32_t ClockStep(uint32_t Bytes) override;

  MMRESULT Open(HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* Format, TWaveInProc Callback,
                uintptr_t Instance, uint32_t Flags);
  MMRESULT Close(HWAVEIN Device);
  MMRESULT AddBuffer(HWAVEIN Device, ChainHeader* H);
  MMRESULT Start(HWAVEIN Device);
  MMRESULT Stop(HWAVEIN Device);
  MMRESULT Reset(HWAVEIN Device);
  MMRESULT GetPosition(HWAVEIN Device, MMTIME* T);

  TSignal FSignal = TSignal::Silence;
  double FHz = 1000, FAmplitude = 0.5;
  uint32_t FNoiseState = 1;
  std::string FSamples;
  bool FLoop = false;
  uint64_t FSignalPos = 0; // bytes produced since the start of the recording
  bool FKeepProduced = false;
  std::string FProduced;

  std::atomic<bool> FNoCloseNote{false};
  std::optional<uint32_t> FReportedPosition;

  bool FRunning = false;
  bool FFailed = false;
};

} // namespace brimla::platform
