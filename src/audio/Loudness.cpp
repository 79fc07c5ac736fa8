#include "audio/Loudness.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace brimla::audio {

namespace {

// Left and right side by side: both channels go through the filters in one
// instruction stream, which halves the work of a stereo stream.
using TPair = double __attribute__((vector_size(16)));
using TPairBits = int64_t __attribute__((vector_size(16)));

// BS.1770's two stages, a high shelf and a high-pass, derived from their
// analog prototypes for the stream's rate as libebur128 derives them (its
// unscaled high-pass numerator 1, -2, 1 included), so the values agree with
// what other ReplayGain tools write.
struct TKWeighting {
  double B0, B1, B2, A1, A2; // the shelf
  double H1, H2;             // the high-pass's denominator
};

TKWeighting KWeightingFor(double Rate) {
  constexpr double kPi = 3.14159265358979323846;
  TKWeighting k{};
  double f0 = 1681.974450955533;
  double q = 0.7071752369554196;
  double t = std::tan(kPi * f0 / Rate);
  const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + t / q + t * t;
  k.B0 = (vh + vb * t / q + t * t) / a0;
  k.B1 = 2.0 * (t * t - vh) / a0;
  k.B2 = (vh - vb * t / q + t * t) / a0;
  k.A1 = 2.0 * (t * t - 1.0) / a0;
  k.A2 = (1.0 - t / q + t * t) / a0;
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  t = std::tan(kPi * f0 / Rate);
  a0 = 1.0 + t / q + t * t;
  k.H1 = 2.0 * (t * t - 1.0) / a0;
  k.H2 = (1.0 - t / q + t * t) / a0;
  return k;
}

// Both stages' memory for one channel (double) or a pair (TPair).
template <class T>
struct TMemory {
  T X1{}, X2{}, Y1{}, Y2{}, Z1{}, Z2{};
};

// One sample through both stages. The older terms are summed first, so only
// the last product waits on the previous output.
template <class T>
inline T Weigh(const TKWeighting& K, TMemory<T>& M, T X) {
  const T y = (K.B0 * X + K.B1 * M.X1 + K.B2 * M.X2 - K.A2 * M.Y2) - K.A1 * M.Y1;
  const T z = (y - 2.0 * M.Y1 + M.Y2 - K.H2 * M.Z2) - K.H1 * M.Z1;
  M.X2 = M.X1;
  M.X1 = X;
  M.Y2 = M.Y1;
  M.Y1 = y;
  M.Z2 = M.Z1;
  M.Z1 = z;
  return z;
}

template <class T>
T Load(const float* Samples, size_t Frame);
template <>
inline double Load<double>(const float* Samples, size_t Frame) {
  return Samples[Frame];
}
template <>
inline TPair Load<TPair>(const float* Samples, size_t Frame) {
  return TPair{Samples[2 * Frame], Samples[2 * Frame + 1]};
}

inline double Magnitude(double V) {
  return std::fabs(V);
}
inline TPair Magnitude(TPair V) {
  constexpr TPairBits kNoSign = {INT64_MAX, INT64_MAX};
  return reinterpret_cast<TPair>(reinterpret_cast<TPairBits>(V) & kNoSign);
}
inline double Larger(double A, double B) {
  return A > B ? A : B;
}
inline TPair Larger(TPair A, TPair B) {
  const TPairBits aWins = A > B;
  return reinterpret_cast<TPair>((reinterpret_cast<TPairBits>(A) & aWins) |
                                 (reinterpret_cast<TPairBits>(B) & ~aWins));
}
inline double Total(double V) {
  return V;
}
inline double Total(TPair V) {
  return V[0] + V[1];
}
inline double Largest(double V) {
  return V;
}
inline double Largest(TPair V) {
  return std::max(V[0], V[1]);
}

// A filter fed silence decays into denormals, which are slow to compute on.
inline void Flush(double& V) {
  if (std::fabs(V) < DBL_MIN) {
    V = 0;
  }
}
inline void Flush(TPair& V) {
  for (int i = 0; i < 2; ++i) {
    if (std::fabs(V[i]) < DBL_MIN) {
      V[i] = 0;
    }
  }
}

// Frames through the filters: the sum of the weighted samples' squares over
// all channels (both weigh 1 in mono and stereo) and the largest magnitude.
template <class T>
void WeighFrames(const TKWeighting& K, TMemory<T>& M, const float* Samples, size_t Frames,
                 double& Energy, double& Peak) {
  TMemory<T> m = M; // in registers while the loop runs
  T energy{};
  T peak{};
  for (size_t i = 0; i < Frames; ++i) {
    const T x = Load<T>(Samples, i);
    peak = Larger(peak, Magnitude(x));
    const T z = Weigh(K, m, x);
    energy += z * z;
  }
  for (T* v : {&m.X1, &m.X2, &m.Y1, &m.Y2, &m.Z1, &m.Z2}) {
    Flush(*v);
  }
  M = m;
  Energy += Total(energy);
  Peak = std::max(Peak, Largest(peak));
}

constexpr double kAbsoluteGate = -70.0; // LUFS
constexpr double kRelativeGate = -10.0; // LU below the mean of the blocks kept so far

// Mean squares of the weighted samples against loudness, as BS.1770 relates them.
double EnergyOf(double Lufs) {
  return std::pow(10.0, (Lufs + 0.691) / 10.0);
}
double LufsOf(double Energy) {
  return 10.0 * std::log10(Energy) - 0.691;
}

} // namespace

struct TLoudness::TState {
  unsigned Channels = 0;
  TKWeighting K{};
  TMemory<double> Mono;
  TMemory<TPair> Stereo;
  size_t SegmentFrames = 0; // 100 ms, rounded as libebur128 rounds it
  size_t SegmentLeft = 0;
  double SegmentEnergy = 0;
  double Recent[4] = {}; // the last four segments' energies: one 400 ms block
  uint64_t Segments = 0;
  // Each block's mean square, for those louder than the absolute gate: the
  // relative gate needs them all at the end.
  std::vector<double> Blocks;
  double Peak = 0;
  double AbsoluteGate = 0; // as a mean square
};

namespace {

// The blocks of all the lists above both gates, as one loudness.
double GatedLoudness(const std::vector<const std::vector<double>*>& Lists) {
  double sum = 0;
  size_t count = 0;
  for (const auto* list : Lists) {
    for (const double e : *list) {
      sum += e;
    }
    count += list->size();
  }
  if (count == 0) {
    return -HUGE_VAL;
  }
  const double gate = sum / static_cast<double>(count) * std::pow(10.0, kRelativeGate / 10.0);
  double kept = 0;
  size_t keptCount = 0;
  for (const auto* list : Lists) {
    for (const double e : *list) {
      if (e >= gate) {
        kept += e;
        ++keptCount;
      }
    }
  }
  return keptCount == 0 ? -HUGE_VAL : LufsOf(kept / static_cast<double>(keptCount));
}

} // namespace

TLoudness::TLoudness(unsigned Channels, unsigned long SampleRate)
    : FState(std::make_unique<TState>()) {
  if ((Channels != 1 && Channels != 2) || SampleRate < 8000) {
    throw std::runtime_error("cannot measure the loudness of " + std::to_string(Channels) +
                             " channels at " + std::to_string(SampleRate) + " Hz");
  }
  TState& s = *FState;
  s.Channels = Channels;
  s.K = KWeightingFor(static_cast<double>(SampleRate));
  s.SegmentFrames = (SampleRate + 5) / 10;
  s.SegmentLeft = s.SegmentFrames;
  s.AbsoluteGate = EnergyOf(kAbsoluteGate);
  // Ten minutes of blocks before the list first grows.
  s.Blocks.reserve(6000);
}

TLoudness::~TLoudness() = default;

void TLoudness::Add(const float* Samples, size_t Frames) {
  TState& s = *FState;
  while (Frames > 0) {
    const size_t n = std::min(Frames, s.SegmentLeft);
    if (s.Channels == 2) {
      WeighFrames(s.K, s.Stereo, Samples, n, s.SegmentEnergy, s.Peak);
    } else {
      WeighFrames(s.K, s.Mono, Samples, n, s.SegmentEnergy, s.Peak);
    }
    Samples += n * s.Channels;
    Frames -= n;
    s.SegmentLeft -= n;
    if (s.SegmentLeft > 0) {
      continue;
    }
    // A segment ends: from the fourth on, each closes a 400 ms block.
    s.Recent[s.Segments % 4] = s.SegmentEnergy;
    s.SegmentEnergy = 0;
    s.SegmentLeft = s.SegmentFrames;
    if (++s.Segments >= 4) {
      const double block = (s.Recent[0] + s.Recent[1] + s.Recent[2] + s.Recent[3]) /
                           (4.0 * static_cast<double>(s.SegmentFrames));
      if (block >= s.AbsoluteGate) {
        s.Blocks.push_back(block);
      }
    }
  }
}

double TLoudness::Integrated() const {
  return GatedLoudness({&FState->Blocks});
}

double TLoudness::Peak() const {
  return FState->Peak;
}

double TLoudness::Integrated(const std::vector<const TLoudness*>& Streams) {
  std::vector<const std::vector<double>*> lists;
  for (const TLoudness* s : Streams) {
    lists.push_back(&s->FState->Blocks);
  }
  return GatedLoudness(lists);
}

std::string ReplayGainText(double Loudness) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f dB", kReplayGainReference - Loudness);
  return buf;
}

std::string ReplayPeakText(double Peak) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", Peak);
  return buf;
}

} // namespace brimla::audio
