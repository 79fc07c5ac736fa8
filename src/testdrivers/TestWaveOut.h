// A wave output driver for tests and benchmarks, behind the same table as the
// ALSA driver: it keeps what is played, with a manual clock (Play plays from
// the head of the queue) or a real-time one (a thread of its own), and
// injectable faults.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WaveDriver.h"
#include "testdrivers/TestWaveDriver.h"

namespace brimla::platform {

class TTestWaveOut : public TTestWaveDriver<HWAVEOUT, TWaveOutProc> {
public:
  // One device, "Test playback", after construction. The calls that faults
  // name: "Open", "Close", "PrepareHeader", "UnprepareHeader", "Write",
  // "Pause", "Restart", "Reset", "GetPosition", "GetID", "GetDevCaps", "Query".
  TTestWaveOut();
  ~TTestWaveOut();

  // A table whose functions act on this driver; it must outlive every user.
  TWaveOutDriver Table();

  // Manual clock: plays up to Bytes (0: all that is left) of the buffer at
  // the head of the queue and returns it once played in full. Returns the
  // bytes played; 0 when paused, closed or nothing is queued.
  uint32_t Play(uint32_t Bytes = 0);
  // Plays until the queue is empty or Limit buffers have come back.
  int PlayAll(int Limit = 1000000);

  // Observation.
  bool Paused() const;
  // Every byte played since the driver was made, in order.
  std::string Played() const;
  void ClearPlayed();
  // Off: nothing is kept (benchmarks); on after construction.
  void KeepPlayed(bool On);

private:
  bool ClockRuns() const override { return FOpen && !FPaused && !FQueue.empty(); }
  uint32_t ClockStep(uint32_t Bytes) override;

  MMRESULT Open(HWAVEOUT* Device, int32_t DeviceID, const WAVEFORMATEX* Format,
                TWaveOutProc Callback, uintptr_t Instance, uint32_t Flags);
  MMRESULT Close(HWAVEOUT Device);
  MMRESULT Write(HWAVEOUT Device, ChainHeader* H);
  MMRESULT Pause(HWAVEOUT Device);
  MMRESULT Restart(HWAVEOUT Device);
  MMRESULT Reset(HWAVEOUT Device);
  MMRESULT GetPosition(HWAVEOUT Device, MMTIME* T);

  bool FPaused = false;
  uint32_t FOffset = 0; // bytes of the head already played
  std::string FPlayed;
  bool FKeepPlayed = true;
};

} // namespace brimla::platform
