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

// The Noise Gate in the meters' terms: the level of one of the recorder's
// buffers (2024 frames) of a steady sine of peak Amplitude (fraction of full
// scale) is kSineLevel x Amplitude, so a gate sum S over N buffers is the
// sine whose peak is S / (N x kSineLevel). The gate reports silence below it.
inline constexpr double kSineLevel = 2021.0 / 32384.0 * 0.63661977236758134 * 32768.0;
double GateAmplitude(double Sum, int N);
// The same in dBFS (-inf for 0), and as "%.0f dB" for labels.
double GateDb(double Sum, int N);

// Measures the noise floor: the loudest gate sum over a quiet passage of the
// live input, summed over the time gate it will propose, and the gates it
// proposes. Start and the results on the main thread; Add on the live input's
// thread, allocation- and lock-free.
class TNoiseFloorMeter {
public:
  static constexpr int kSeconds = 5;
  static constexpr int kProposedTimeGateMs = 300;
  static constexpr double kGateFactor = 2.0;

  // Listens for Frames frames from now on; not while Active() (the live
  // thread owns the ring then).
  void Start(int64_t Frames);
  void Cancel() { FActive.store(false, std::memory_order_release); }
  bool Active() const { return FActive.load(std::memory_order_acquire); }
  // One buffer of the live input: its levels and frames.
  void Add(double Left, double Right, int64_t Frames);
  // True once the whole passage was heard (until the next Start).
  bool Done() const { return FDone.load(std::memory_order_acquire); }
  double Loudest() const { return FLoudest; }
  // Three times the loudest sum, at least 1; the time gate position of 300 ms.
  int ProposedNoiseGate() const;
  static int ProposedTimeGate();

private:
  static constexpr int kMaxN = 64;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FDone{false};
  int FN = 1;
  int FAt = 0;
  int64_t FLeft = 0;
  double FRing[kMaxN][2] = {};
  double FLoudest = 0;
};

// What the level meters show, written by the audio side (the live input's
// thread or the recorder's data event) and read by the window at display
// rate. Peaks gather until the window reads them, so no buffer's peak is
// missed between two repaints.
struct TLevelSnapshot {
  float Peak[2] = {0, 0};        // 0..1 of full scale, the largest since the last read
  float Level[2] = {0, 0};       // 0..1, the mean magnitude of the last buffer
  bool Clip[2] = {false, false}; // a sample reached full scale since the last read
  float Gate[2] = {-1, -1};      // the last gate sums as GateAmplitude; -1: none
  uint32_t Buffers = 0;          // buffers published so far
};

class TLevelFeed {
public:
  // Audio side: lock-free, allocation-free.
  void Publish(const TBufferLevels& L);
  // The gate sums after the buffer last published (Sum < 0: no gate runs).
  void PublishGate(double SumLeft, double SumRight, int N);
  // Window side: the values since the previous read.
  TLevelSnapshot Read();
  void Clear();

private:
  std::atomic<float> FPeak[2]{0.0f, 0.0f};
  std::atomic<float> FLevel[2]{0.0f, 0.0f};
  std::atomic<bool> FClip[2]{false, false};
  std::atomic<uint32_t> FBuffers{0};
  std::atomic<float> FGate[2]{-1.0f, -1.0f};
};

} // namespace brimla::recorder
