#include "recorder/RecorderLevels.h"

#include <cmath>
#include <cstring>

namespace brimla::recorder {

namespace {

inline int32_t Abs32(int32_t V) {
  return V < 0 ? -V : V;
}

inline int16_t Load16(const uint8_t* P) {
  int16_t v;
  std::memcpy(&v, P, 2);
  return v;
}

inline void Store16(uint8_t* P, int16_t V) {
  std::memcpy(P, &V, 2);
}

// Round(Sample * Percent / 100), ties to even, on exact integers.
inline int32_t ScaleRound(int32_t Sample, int32_t Percent) {
  int32_t p = Sample * Percent;
  int32_t q = p / 100;
  int32_t r = p - q * 100; // same sign as p
  int32_t ar = Abs32(r);
  int32_t step = p < 0 ? -1 : 1;
  // Away from zero above the half, and at the half only onto an even result.
  bool up = ar > 50 || (ar == 50 && (q & 1) != 0);
  return q + (up ? step : 0);
}

template <int Channels>
void Sum16(const uint8_t* Data, uint32_t Frames, int64_t Sum[2], int32_t Peak[2]) {
  const auto* s = reinterpret_cast<const int16_t*>(Data);
  // Frames 0 .. F - 4 count towards the level; peaks see every frame.
  uint32_t summed = Frames >= 4 ? Frames - 3 : 0;
  int64_t a = 0, b = 0;
  int32_t pa = 0, pb = 0;
  for (uint32_t i = 0; i < summed; ++i) {
    int32_t l = Abs32(s[Channels * i]);
    a += l;
    pa = l > pa ? l : pa;
    if constexpr (Channels == 2) {
      int32_t r = Abs32(s[2 * i + 1]);
      b += r;
      pb = r > pb ? r : pb;
    }
  }
  for (uint32_t i = summed; i < Frames; ++i) {
    int32_t l = Abs32(s[Channels * i]);
    pa = l > pa ? l : pa;
    if constexpr (Channels == 2) {
      int32_t r = Abs32(s[2 * i + 1]);
      pb = r > pb ? r : pb;
    }
  }
  Sum[0] = a;
  Peak[0] = pa;
  Sum[1] = Channels == 2 ? b : a;
  Peak[1] = Channels == 2 ? pb : pa;
}

template <int Channels>
void Sum8(const uint8_t* Data, uint32_t Frames, int64_t Sum[2], int32_t Peak[2]) {
  uint32_t summed = Frames >= 4 ? Frames - 3 : 0;
  int64_t a = 0, b = 0;
  int32_t pa = 0, pb = 0;
  for (uint32_t i = 0; i < Frames; ++i) {
    // In 16-bit units, so that levels and gates mean the same in every format.
    int32_t l = Abs32(static_cast<int32_t>(Data[Channels * i]) - 128) * 256;
    pa = l > pa ? l : pa;
    if (i < summed) {
      a += l;
    }
    if constexpr (Channels == 2) {
      int32_t r = Abs32(static_cast<int32_t>(Data[2 * i + 1]) - 128) * 256;
      pb = r > pb ? r : pb;
      if (i < summed) {
        b += r;
      }
    }
  }
  Sum[0] = a;
  Peak[0] = pa;
  Sum[1] = Channels == 2 ? b : a;
  Peak[1] = Channels == 2 ? pb : pa;
}

} // namespace

TBufferLevels MeasureLevels(const uint8_t* Data, uint32_t Bytes, TSampleFormat Format) {
  TBufferLevels out;
  const uint32_t fb = Format.FrameBytes();
  const uint32_t frames = Bytes / fb;
  if (Bytes == 0 || Data == nullptr) {
    return out;
  }
  int64_t sum[2] = {0, 0};
  int32_t peak[2] = {0, 0};
  if (Format.Bits16) {
    Format.Stereo ? Sum16<2>(Data, frames, sum, peak) : Sum16<1>(Data, frames, sum, peak);
  } else {
    Format.Stereo ? Sum8<2>(Data, frames, sum, peak) : Sum8<1>(Data, frames, sum, peak);
  }
  // 16-bit stereo: S / (4 B). Other layouts keep the scale: S x frame bytes / (16 B).
  const double div = Format.Bits16 && Format.Stereo ? 4.0 * Bytes : 16.0 * Bytes / fb;
  out.Left = static_cast<double>(sum[0]) / div;
  out.Right = static_cast<double>(sum[1]) / div;
  out.PeakLeft = peak[0];
  out.PeakRight = peak[1];
  return out;
}

void MuteChannel(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Channel) {
  const uint32_t fb = Format.FrameBytes();
  const uint32_t frames = Bytes / fb;
  if (!Format.Stereo && Channel != 0) {
    return;
  }
  const uint32_t sampleBytes = Format.Bits16 ? 2 : 1;
  const uint8_t silence = Format.Bits16 ? 0 : 128;
  uint8_t* p = Data + static_cast<uint32_t>(Channel) * sampleBytes;
  for (uint32_t i = 0; i < frames; ++i, p += fb) {
    std::memset(p, silence, sampleBytes);
  }
}

void ScaleVolume(uint8_t* Data, uint32_t Bytes, TSampleFormat Format, int Percent) {
  if (Percent == 100 || Bytes == 0) {
    return;
  }
  const uint32_t frames = Bytes / Format.FrameBytes();
  const uint32_t samples = frames * (Format.Stereo ? 2u : 1u);
  if (Format.Bits16) {
    for (uint32_t i = 0; i < samples; ++i) {
      int32_t v = ScaleRound(Load16(Data + 2 * i), Percent);
      v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
      Store16(Data + 2 * i, static_cast<int16_t>(v));
    }
  } else {
    for (uint32_t i = 0; i < samples; ++i) {
      int32_t v = ScaleRound(static_cast<int32_t>(Data[i]) - 128, Percent);
      v = v > 127 ? 127 : (v < -128 ? -128 : v);
      Data[i] = static_cast<uint8_t>(v + 128);
    }
  }
}

// --- Level history -------------------------------------------------------------------

void TLevelHistory::Advance(double Left, double Right, int N) {
  ++FWindowIndex;
  if (FWindowIndex > N || FWindowIndex >= kSlots) {
    FWindowIndex = 1;
  }
  auto& slot = FSlots[static_cast<size_t>(FWindowIndex)];
  if (FSumN >= 0 && FWindowIndex <= FSumN) {
    FSumLeft += Left - slot[0];
    FSumRight += Right - slot[1];
  }
  slot[0] = Left;
  slot[1] = Right;
  // Running sums gather rounding; summing afresh now and then keeps them honest.
  if (++FSinceResum >= 4096) {
    FSumN = -1;
  }
}

void TLevelHistory::ExactSums(int N, double& Left, double& Right) const {
  Left = 0;
  Right = 0;
  const int n = N < 0 ? 0 : (N >= kSlots ? kSlots - 1 : N);
  for (int i = 1; i <= n; ++i) {
    Left += FSlots[static_cast<size_t>(i)][0];
    Right += FSlots[static_cast<size_t>(i)][1];
  }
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
    return g > l && g > r;
  }
  return g > FSumLeft && g > FSumRight;
}

// --- Level feed ------------------------------------------------------------------------

void TLevelFeed::Publish(const TBufferLevels& L) {
  const float peak[2] = {static_cast<float>(L.PeakLeft) / 32768.0f,
                         static_cast<float>(L.PeakRight) / 32768.0f};
  const float level[2] = {static_cast<float>(L.Left / 2048.0),
                          static_cast<float>(L.Right / 2048.0)};
  for (int c = 0; c < 2; ++c) {
    float old = FPeak[c].load(std::memory_order_relaxed);
    while (peak[c] > old &&
           !FPeak[c].compare_exchange_weak(old, peak[c], std::memory_order_relaxed)) {
    }
    FLevel[c].store(level[c], std::memory_order_relaxed);
    if ((c == 0 ? L.PeakLeft : L.PeakRight) >= 32767) {
      FClip[c].store(true, std::memory_order_relaxed);
    }
  }
  FBuffers.fetch_add(1, std::memory_order_release);
}

TLevelSnapshot TLevelFeed::Read() {
  TLevelSnapshot s;
  s.Buffers = FBuffers.load(std::memory_order_acquire);
  for (int c = 0; c < 2; ++c) {
    s.Peak[c] = FPeak[c].exchange(0.0f, std::memory_order_relaxed);
    s.Level[c] = FLevel[c].load(std::memory_order_relaxed);
    s.Clip[c] = FClip[c].exchange(false, std::memory_order_relaxed);
  }
  return s;
}

void TLevelFeed::Clear() {
  for (int c = 0; c < 2; ++c) {
    FPeak[c].store(0.0f, std::memory_order_relaxed);
    FLevel[c].store(0.0f, std::memory_order_relaxed);
    FClip[c].store(false, std::memory_order_relaxed);
  }
}

} // namespace brimla::recorder
