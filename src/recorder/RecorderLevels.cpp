/*
 * Turns raw sample buffers into level figures and changes samples in place. MeasureLevels brings
 * every sample format to one scale, and its per-side levels suit both TLevelHistory, which sums
 * recent buffers against a gate, and TNoiseFloorMeter, which looks for the loudest such sum in a
 * quiet passage. TLevelFeed carries levels, peaks and gate sums from the audio thread to the
 * window through atomics alone. The gate and the noise meter count time in buffers, so their sums
 * depend on the number of buffers N they cover.
 */
#include "recorder/RecorderLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "recorder/RecorderOptions.h"

namespace brimla::recorder {

namespace {

// Samples read in place; buffers need not be aligned.
#if defined(__GNUC__)
typedef int16_t __attribute__((may_alias, aligned(1))) TSample16;
// One whole 16-bit stereo frame in a word. may_alias lets the loops read a byte buffer through
// this type, and aligned(1) keeps the compiler from assuming a four-byte boundary.
typedef uint32_t __attribute__((may_alias, aligned(1))) TFrame16;
#else
using TSample16 = int16_t;
using TFrame16 = uint32_t;
#endif

// Takes samples already widened to 32 bits, so -32768 becomes 32768 instead of overflowing.
inline int32_t Abs32(int32_t V) {
  return V < 0 ? -V : V;
}

// Round(Sample * Percent / 100), ties to even. Sample * Percent stays below
// 2^24, so the float quotient is exact enough never to cross or miss a half;
// adding and taking away 1.5 x 2^23 rounds it to the nearest, ties to even.
inline int32_t ScaleRound(int32_t Sample, int32_t Percent) {
  // 5 at 50 percent is 2.5 and gives 2, while 7 at 50 percent is 3.5 and gives 4. The adding and
  // taking away must survive compilation: under an option such as -ffast-math the pair may cancel,
  // and the cast would then truncate.
  const float q = static_cast<float>(Sample * Percent) / 100.0f;
  return static_cast<int32_t>((q + 12582912.0f) - 12582912.0f);
}

// Sums fit in 32 bits for up to 65536 frames; longer buffers go in blocks.
constexpr uint32_t kBlock = 65536;

// The per-buffer loops run in the widest vectors the processor has.
// Not under ThreadSanitizer: its run time is not ready when the clones are resolved.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&       \
    !defined(__SANITIZE_THREAD__)
#define BRIMLA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BRIMLA_VECTOR_CLONES
#endif

// Frames below Summed count towards sums and peaks; the second loop takes the remaining frames for
// the peaks alone. The caller must keep Summed at or below Frames.
BRIMLA_VECTOR_CLONES
void Sum16Stereo(const uint8_t* Data, uint32_t Frames, uint32_t Summed, int64_t Sum[2],
                 int32_t Peak[2]) {
  const auto* w = reinterpret_cast<const TFrame16*>(Data);
  // One pass for sums and peaks: the buffer is read once.
  int64_t a = 0, b = 0;
  int32_t pa = 0, pb = 0;
  for (uint32_t at = 0; at < Summed; at += kBlock) {
    const uint32_t end = Summed - at > kBlock ? at + kBlock : Summed;
    int32_t sa = 0, sb = 0;
    for (uint32_t i = at; i < end; ++i) {
      const uint32_t f = w[i];
      // On a little-endian machine the low half of the word is the left sample, as it comes first
      // in memory. The cast to int16_t brings back the sign before the magnitude is taken.
      const int32_t l = Abs32(static_cast<int16_t>(f & 0xFFFF));
      const int32_t r = Abs32(static_cast<int16_t>(f >> 16));
      sa += l;
      sb += r;
      pa = l > pa ? l : pa;
      pb = r > pb ? r : pb;
    }
    // Each block's 32-bit totals move into the 64-bit sums before the next block starts from zero;
    // the narrow inner totals let more lanes fit in a vector.
    a += sa;
    b += sb;
  }
  for (uint32_t i = Summed; i < Frames; ++i) {
    const uint32_t f = w[i];
    const int32_t l = Abs32(static_cast<int16_t>(f & 0xFFFF));
    const int32_t r = Abs32(static_cast<int16_t>(f >> 16));
    pa = l > pa ? l : pa;
    pb = r > pb ? r : pb;
  }
  Sum[0] = a;
  Sum[1] = b;
  Peak[0] = pa;
  Peak[1] = pb;
}

// Mono counterpart of Sum16Stereo, with sums and peaks in separate passes. The one channel's
// results go to both sides, so callers need no mono case.
BRIMLA_VECTOR_CLONES
void Sum16Mono(const uint8_t* Data, uint32_t Frames, uint32_t Summed, int64_t Sum[2],
               int32_t Peak[2]) {
  const auto* s = reinterpret_cast<const TSample16*>(Data);
  int64_t a = 0;
  for (uint32_t at = 0; at < Summed; at += kBlock) {
    const uint32_t end = Summed - at > kBlock ? at + kBlock : Summed;
    int32_t sa = 0;
    for (uint32_t i = at; i < end; ++i) {
      sa += Abs32(s[i]);
    }
    a += sa;
  }
  // The peak pass covers all Frames, including the last ones that the sum leaves out.
  int32_t pa = 0;
  for (uint32_t i = 0; i < Frames; ++i) {
    const int32_t l = Abs32(s[i]);
    pa = l > pa ? l : pa;
  }
  Sum[0] = Sum[1] = a;
  Peak[0] = Peak[1] = pa;
}

// 8-bit unsigned, in 16-bit units so that levels and gates mean the same in every format.
void Sum8(const uint8_t* Data, uint32_t Channels, uint32_t Frames, uint32_t Summed, int64_t Sum[2],
          int32_t Peak[2]) {
  for (uint32_t c = 0; c < Channels; ++c) {
    int64_t a = 0;
    int32_t pa = 0;
    for (uint32_t i = 0; i < Frames; ++i) {
      // Byte 0 gives 128 x 256 = 32768 and byte 255 gives 127 x 256 = 32512, so the result stays
      // within the 16-bit magnitude range.
      const int32_t v = Abs32(static_cast<int32_t>(Data[Channels * i + c]) - 128) * 256;
      pa = v > pa ? v : pa;
      a += i < Summed ? v : 0;
    }
    Sum[c] = a;
    Peak[c] = pa;
  }
  // The loop filled only the left side of a mono buffer; the right side repeats it.
  if (Channels == 1) {
    Sum[1] = Sum[0];
    Peak[1] = Peak[0];
  }
}

} // namespace

TBufferLevels MeasureLevels(const uint8_t* Data, uint32_t Bytes, TSampleFormat Format) {
  TBufferLevels out;
  const uint32_t fb = Format.FrameBytes();
  const uint32_t frames = Bytes / fb;
  // Leaves all levels and peaks at zero. Bytes is above zero from here on, which also keeps the
  // divisor further down from being zero.
  if (Bytes == 0 || Data == nullptr) {
    return out;
  }
  // Frames 0 .. F - 4 count towards the level; peaks see every frame.
  const uint32_t summed = frames >= 4 ? frames - 3 : 0;
  int64_t sum[2] = {0, 0};
  int32_t peak[2] = {0, 0};
  if (Format.Bits16) {
    Format.Stereo ? Sum16Stereo(Data, frames, summed, sum, peak)
                  : Sum16Mono(Data, frames, summed, sum, peak);
  } else {
    Sum8(Data, Format.Stereo ? 2 : 1, frames, summed, sum, peak);
  }
  // 16-bit stereo: S / (4 B). Other layouts keep the scale: S x frame bytes / (16 B).
  const double div = Format.Bits16 && Format.Stereo ? 4.0 * Bytes : 16.0 * Bytes / fb;
  // 2024 frames of 16-bit stereo are 8096 bytes, so the divisor is 4 x 8096 = 32384. The same 2024
  // frames in 8-bit mono give 16 x 2024 / 1 = 32384 too, so one gate setting fits all formats.
  // With fewer than 4 frames the sums are zero and only the peaks tell anything.
  out.Left = static_cast<double>(sum[0]) / div;
  out.Right = static_cast<double>(sum[1]) / div;
  out.PeakLeft = peak[0];
  out.PeakRight = peak[1];
  return out;
}

// Steps frame by frame and overwrites one sample in each, leaving the other channel as it is. For
// stereo, Channel is used as an offset unchecked, so it must be 0 or 1.
void MuteChannel(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Channel) {
  const uint32_t fb = Format.FrameBytes();
  const uint32_t frames = Bytes / fb;
  // In a mono buffer channel 1 would start one sample late and end up writing past the last frame.
  if (!Format.Stereo && Channel != 0) {
    return;
  }
  const uint32_t sampleBytes = Format.Bits16 ? 2 : 1;
  // Unsigned 8-bit samples rest at 128; zero bytes there would be the lowest value, not silence.
  const uint8_t silence = Format.Bits16 ? 0 : 128;
  uint8_t* p = Data + static_cast<uint32_t>(Channel) * sampleBytes;
  for (uint32_t i = 0; i < frames; ++i, p += fb) {
    std::memset(p, silence, sampleBytes);
  }
}

namespace {

BRIMLA_VECTOR_CLONES
void Scale16(TSample16* S, uint32_t Samples, int32_t Percent) {
  for (uint32_t i = 0; i < Samples; ++i) {
    int32_t v = ScaleRound(S[i], Percent);
    // Clipping comes before the narrowing cast, which would otherwise wrap: 30000 at 150 percent
    // is 45000 and becomes 32767.
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    S[i] = static_cast<int16_t>(v);
  }
}

} // namespace

// Percent is held to 0..511: 32768 x 511 = 16,744,448 is still below 2^24 = 16,777,216, while 512
// would reach it. Louder requests therefore act as 511, and negative ones give silence.
void ScaleVolume(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Percent) {
  if (Percent == 100 || Bytes == 0) {
    return;
  }
  // The float rounding is exact while a product stays below 2^24.
  Percent = Percent < 0 ? 0 : (Percent > 511 ? 511 : Percent);
  const uint32_t frames = Bytes / Format.FrameBytes();
  const uint32_t samples = frames * (Format.Stereo ? 2u : 1u);
  if (Format.Bits16) {
    Scale16(reinterpret_cast<TSample16*>(Data), samples, Percent);
  } else {
    for (uint32_t i = 0; i < samples; ++i) {
      // Scaling works around the rest value: byte 200 is 72 above it, 200 percent makes 144, the
      // clip makes 127, and 255 is stored. Scaling the raw byte would shift the rest value too.
      int32_t v = ScaleRound(static_cast<int32_t>(Data[i]) - 128, Percent);
      v = v > 127 ? 127 : (v < -128 ? -128 : v);
      Data[i] = static_cast<uint8_t>(v + 128);
    }
  }
}

// --- Level history -------------------------------------------------------------------

void TLevelHistory::Advance(double Left, double Right, int N) {
  // With N = 9 the index runs 1 to 9 and starts over, so each slot holds one of the last nine
  // buffers. When N shrinks, slots beyond it keep their old levels, and they count again once N
  // grows.
  ++FWindowIndex;
  if (FWindowIndex > N || FWindowIndex >= kSlots) {
    FWindowIndex = 1;
  }
  auto& slot = FSlots[static_cast<size_t>(FWindowIndex)];
  // The old slot value leaves the sums as the new one enters, so this must happen before the slot
  // is overwritten. Slots above FSumN are not part of the sums, and a negative FSumN means there
  // are no valid sums to update.
  if (FSumN >= 0 && FWindowIndex <= FSumN) {
    FSumLeft += Left - slot[0];
    FSumRight += Right - slot[1];
  }
  slot[0] = Left;
  slot[1] = Right;
  // Running sums gather rounding; summing afresh now and then keeps them honest.
  if (++FSinceResum >= 4096) {
    // No real N matches -1, so the next Sums or IsSilence call adds up the slots again.
    FSumN = -1;
  }
}

void TLevelHistory::ExactSums(int N, double& Left, double& Right) const {
  Left = 0;
  Right = 0;
  // Slot 0 is unused, so the largest usable count is kSlots - 1 = 4167; a negative N sums nothing.
  const int n = N < 0 ? 0 : (N >= kSlots ? kSlots - 1 : N);
  for (int i = 1; i <= n; ++i) {
    Left += FSlots[static_cast<size_t>(i)][0];
    Right += FSlots[static_cast<size_t>(i)][1];
  }
}

// Costs a walk over the slots only when N differs from the previous call or the sums were marked
// stale; otherwise the running sums are returned as they are.
void TLevelHistory::Sums(int N, double& Left, double& Right) {
  if (FSumN != N) {
    Resum(N);
  }
  Left = FSumLeft;
  Right = FSumRight;
}

void TLevelHistory::Resum(int N) {
  ExactSums(N, FSumLeft, FSumRight);
  FSumN = N;
  FSinceResum = 0;
}

bool TLevelHistory::IsSilence(int Gate, int N) {
  if (FSumN != N) {
    Resum(N);
  }
  const double g = Gate;
  // Far from the gate the running sums decide; close to it, the sums as
  // summed slot by slot do, so the result is that of the plain sum.
  const double margin = 1e-6 * (1.0 + std::fabs(g));
  if (std::fabs(FSumLeft - g) < margin || std::fabs(FSumRight - g) < margin) {
    double l, r;
    ExactSums(N, l, r);
    // Both sides must lie strictly below the gate; a sum equal to it counts as sound.
    return g > l && g > r;
  }
  return g > FSumLeft && g > FSumRight;
}

// Nine buffers with a sum of 200 give 200 / (9 x 1301.9), about 0.017, which GateDb turns into
// about -35.4 dBFS. An N or Sum of zero or less gives 0, avoiding a division by zero.
double GateAmplitude(double Sum, int N) {
  return N > 0 && Sum > 0 ? Sum / (N * kSineLevel) : 0.0;
}

double GateDb(double Sum, int N) {
  const double a = GateAmplitude(Sum, N);
  return a > 0 ? 20.0 * std::log10(a) : -std::numeric_limits<double>::infinity();
}

void TNoiseFloorMeter::Start(int64_t Frames) {
  Cancel();
  // 300 ms rounds to 9 positions, so each sum spans nine buffers. The clamp keeps FN inside the
  // ring and above zero, as Add uses it as a modulus.
  FN = std::clamp(TimeGateMsToPosition(kProposedTimeGateMs), 1, kMaxN);
  FAt = 0;
  FLeft = Frames;
  FLoudest = 0;
  for (auto& slot : FRing) {
    slot[0] = slot[1] = 0;
  }
  FDone.store(false, std::memory_order_relaxed);
  // Stored last with release order: an Add that sees FActive true also sees the cleared ring and
  // counters written above.
  FActive.store(true, std::memory_order_release);
}

void TNoiseFloorMeter::Add(double Left, double Right, int64_t Frames) {
  if (!FActive.load(std::memory_order_acquire)) {
    return;
  }
  FRing[FAt][0] = Left;
  FRing[FAt][1] = Right;
  FAt = (FAt + 1) % FN;
  // The sums are built afresh from at most kMaxN slots, so no rounding gathers. Until the ring has
  // filled, unused slots add zero and the sums come out lower.
  double l = 0, r = 0;
  for (int i = 0; i < FN; ++i) {
    l += FRing[i][0];
    r += FRing[i][1];
  }
  // One maximum serves both sides, because the gate compares a single value with left and right
  // alike.
  FLoudest = std::max({FLoudest, l, r});
  FLeft -= Frames;
  if (FLeft <= 0) {
    FActive.store(false, std::memory_order_relaxed);
    // The release store follows the last write to FLoudest, so a thread that sees Done() true
    // reads the final value.
    FDone.store(true, std::memory_order_release);
  }
}

int TNoiseFloorMeter::ProposedNoiseGate() const {
  return std::max(1, static_cast<int>(std::ceil(kGateFactor * FLoudest)));
}

int TNoiseFloorMeter::ProposedTimeGate() {
  return TimeGateMsToPosition(kProposedTimeGateMs);
}

// --- Level feed ------------------------------------------------------------------------

void TLevelFeed::Publish(const TBufferLevels& L) {
  const float peak[2] = {static_cast<float>(L.PeakLeft) / 32768.0f,
                         static_cast<float>(L.PeakRight) / 32768.0f};
  const float level[2] = {static_cast<float>(L.Left / 2048.0),
                          static_cast<float>(L.Right / 2048.0)};
  for (int c = 0; c < 2; ++c) {
    // Raises the stored peak without a lock while Read may be resetting it. A failed exchange
    // reloads old, so the loop ends as soon as the stored peak is at least as large as this one.
    float old = FPeak[c].load(std::memory_order_relaxed);
    while (peak[c] > old &&
           !FPeak[c].compare_exchange_weak(old, peak[c], std::memory_order_relaxed)) {
    }
    FLevel[c].store(level[c], std::memory_order_relaxed);
    // The largest positive 16-bit sample is 32767, so testing for 32768 would catch only the
    // negative extreme.
    if ((c == 0 ? L.PeakLeft : L.PeakRight) >= 32767) {
      FClip[c].store(true, std::memory_order_relaxed);
    }
  }
  // Counted after the values are stored; the acquire load in Read pairs with this, so a reader
  // that sees the new count finds this buffer's levels or newer ones.
  FBuffers.fetch_add(1, std::memory_order_release);
}

TLevelSnapshot TLevelFeed::Read() {
  TLevelSnapshot s;
  s.Buffers = FBuffers.load(std::memory_order_acquire);
  for (int c = 0; c < 2; ++c) {
    // Reading takes the peak and clip flag away, so a second reader would steal them from the
    // first. Level and gate are only loaded and stay until the next publish.
    s.Peak[c] = FPeak[c].exchange(0.0f, std::memory_order_relaxed);
    s.Level[c] = FLevel[c].load(std::memory_order_relaxed);
    s.Clip[c] = FClip[c].exchange(false, std::memory_order_relaxed);
    s.Gate[c] = FGate[c].load(std::memory_order_relaxed);
  }
  return s;
}

void TLevelFeed::PublishGate(double SumLeft, double SumRight, int N) {
  // Zero is a real sum and shows as amplitude 0; only a negative one is passed on as -1, meaning
  // no gate.
  FGate[0].store(SumLeft < 0 ? -1.0f : static_cast<float>(GateAmplitude(SumLeft, N)),
                 std::memory_order_relaxed);
  FGate[1].store(SumRight < 0 ? -1.0f : static_cast<float>(GateAmplitude(SumRight, N)),
                 std::memory_order_relaxed);
}

// Resets what the meters show, but leaves the FBuffers count running on.
void TLevelFeed::Clear() {
  for (int c = 0; c < 2; ++c) {
    FPeak[c].store(0.0f, std::memory_order_relaxed);
    FLevel[c].store(0.0f, std::memory_order_relaxed);
    FClip[c].store(false, std::memory_order_relaxed);
    FGate[c].store(-1.0f, std::memory_order_relaxed);
  }
}

} // namespace brimla::recorder
