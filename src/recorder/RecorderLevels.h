// The recorder's per-buffer sample arithmetic: channel levels, muting, volume
// scaling, the level history with its gate, and the level feed the meters
// read. Nothing here allocates or locks; it runs once per captured buffer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace brimla::recorder {

// The layout of the samples of a recording: 8-bit unsigned (128 is silence)
// or 16-bit signed little-endian, mono or stereo, channels interleaved.
struct TSampleFormat {
  bool Bits16 = true;
  bool Stereo = true;
  uint32_t FrameBytes() const { return (Bits16 ? 2u : 1u) * (Stereo ? 2u : 1u); }
};

// Level and peak of both sides of one buffer. A mono buffer counts its one
// channel for both sides.
struct TBufferLevels {
  double Left = 0;      // FLevelLeft: about 2048 for a full-scale buffer
  double Right = 0;     // FLevelRight
  int32_t PeakLeft = 0; // largest magnitude in 16-bit units, 0..32768
  int32_t PeakRight = 0;
};

// The level of each side: the sum of the sample magnitudes (in 16-bit units)
// of the first F - 3 frames of the F whole frames in Bytes, over 16 F; for
// 16-bit stereo that is the sum over 4 x Bytes. Bytes beyond the count are
// never read. Peaks cover every whole frame.
TBufferLevels MeasureLevels(const uint8_t* Data, uint32_t Bytes, TSampleFormat Format);

// Silences one channel (0 left, 1 right; a mono buffer has only 0) of the
// whole frames in Bytes.
void MuteChannel(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Channel);

// Scales every sample of the whole frames in Bytes by Percent / 100, rounded
// to the nearest integer (ties to even) and clipped to the sample range, so a
// scaled sample never changes sign. 100 leaves the buffer alone.
void ScaleVolume(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Percent);

// The ring of the levels of the most recent buffers, slots 1..4167. The gate
// sums the slots 1..N whatever their age; the sums are kept as slots change
// and recomputed slot by slot when a comparison is too close to call.
class TLevelHistory {
public:
  static constexpr int kSlots = 4168; // slot 0 unused

  // FWindowIndex + 1, back to 1 past N or at 4168; then the levels go into that slot.
  void Advance(double Left, double Right, int N);
  // Silence when Gate > the left sum and Gate > the right sum of slots 1..N.
  bool IsSilence(int Gate, int N);
  int WindowIndex() const { return FWindowIndex; }
  void SetWindowIndex(int Index) { FWindowIndex = Index; }
  double Left(int Slot) const { return FSlots[Slot][0]; }
  double Right(int Slot) const { return FSlots[Slot][1]; }
  // The running sums of slots 1..N.
  void Sums(int N, double& Left, double& Right);
  // The sums as summed slot by slot.
  void ExactSums(int N, double& Left, double& Right) const;

private:
  void Resum(int N);
  std::array<std::array<double, 2>, kSlots> FSlots{};
  int FWindowIndex = 0;
  int FSumN = -1; // the N the running sums are for
  double FSumLeft = 0, FSumRight = 0;
  uint32_t FSinceResum = 0;
};

// What the level meters show, written by the audio side (the live input's
// thread or the recorder's data event) and read by the window at display
// rate. Peaks gather until the window reads them, so no buffer's peak is
// missed between two repaints.
struct TLevelSnapshot {
  float Peak[2] = {0, 0};        // 0..1 of full scale, the largest since the last read
  float Level[2] = {0, 0};       // 0..1, the mean magnitude of the last buffer
  bool Clip[2] = {false, false}; // a sample reached full scale since the last read
  uint32_t Buffers = 0;          // buffers published so far
};

class TLevelFeed {
public:
  // Audio side: lock-free, allocation-free.
  void Publish(const TBufferLevels& L);
  // Window side: the values since the previous read.
  TLevelSnapshot Read();
  void Clear();

private:
  std::atomic<float> FPeak[2]{0.0f, 0.0f};
  std::atomic<float> FLevel[2]{0.0f, 0.0f};
  std::atomic<bool> FClip[2]{false, false};
  std::atomic<uint32_t> FBuffers{0};
};

} // namespace brimla::recorder
