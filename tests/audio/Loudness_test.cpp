// The ReplayGain measurement against libebur128, the reference other
// ReplayGain tools use: integrated loudness, album loudness and sample peak
// over rates, channel counts, gating cases and the way the samples arrive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ebur128.h>

#include "audio/Loudness.h"

using namespace brimla::audio;

namespace {

// Seconds of interleaved samples: a tone sweeping up from 40 Hz to 15 kHz
// whose level swells between Low and High, each channel its own phase, over a
// little deterministic noise.
std::vector<float> Music(unsigned Channels, unsigned Rate, double Seconds, double Low,
                         double High) {
  const size_t frames = static_cast<size_t>(Seconds * Rate);
  std::vector<float> out(frames * Channels);
  uint32_t noise = 12345;
  double phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / Rate;
    const double freq = 40.0 * std::pow(15000.0 / 40.0, t / Seconds);
    phase += 2 * M_PI * freq / Rate;
    const double level = Low + (High - Low) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * t));
    for (unsigned c = 0; c < Channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      out[i * Channels + c] = static_cast<float>(
          level * std::sin(phase + c) + 0.01 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0));
    }
  }
  return out;
}

std::vector<float> Join(std::vector<float> A, const std::vector<float>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

struct TReference {
  ebur128_state* S;
  TReference(unsigned Channels, unsigned Rate)
      : S(ebur128_init(Channels, Rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK)) {}
  ~TReference() { ebur128_destroy(&S); }
  double Integrated() const {
    double l = -HUGE_VAL;
    ebur128_loudness_global(S, &l);
    return l;
  }
  double Peak(unsigned Channels) const {
    double most = 0;
    for (unsigned c = 0; c < Channels; ++c) {
      double p = 0;
      ebur128_sample_peak(S, c, &p);
      most = std::max(most, p);
    }
    return most;
  }
};

// Samples in pieces of Piece frames (the last one shorter), as a decoder hands them.
void Feed(TLoudness& L, const std::vector<float>& Samples, unsigned Channels, size_t Piece) {
  const size_t frames = Samples.size() / Channels;
  for (size_t at = 0; at < frames; at += Piece) {
    L.Add(Samples.data() + at * Channels, std::min(Piece, frames - at));
  }
}

struct TCase {
  std::string Name;
  unsigned Channels;
  unsigned Rate;
  std::vector<float> Samples;
};

std::vector<TCase> Cases() {
  return {
      {"stereo 44.1 kHz", 2, 44100, Music(2, 44100, 7.3, 0.05, 0.9)},
      {"mono 48 kHz", 1, 48000, Music(1, 48000, 5.0, 0.2, 0.5)},
      {"stereo 22.05 kHz, past full scale", 2, 22050, Music(2, 22050, 3.05, 0.6, 1.3)},
      {"mono 8 kHz", 1, 8000, Music(1, 8000, 2.0, 0.1, 0.3)},
      // Quiet passages the relative gate leaves out.
      {"loud, then quiet", 2, 44100,
       Join(Music(2, 44100, 3.0, 0.7, 0.8), Music(2, 44100, 4.0, 0.004, 0.006))},
      // Silence the absolute gate leaves out and the filters decay through.
      {"tone between silences", 2, 48000,
       Join(Join(std::vector<float>(2 * 48000 * 2), Music(2, 48000, 1.5, 0.3, 0.3)),
            std::vector<float>(2 * 48000 * 3))},
      {"silence", 2, 44100, std::vector<float>(2 * 44100 * 2)},
      {"shorter than a block", 1, 44100, Music(1, 44100, 0.39, 0.5, 0.5)},
  };
}

TEST(Loudness, AgreesWithLibebur128) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TReference ref(c.Channels, c.Rate);
    ebur128_add_frames_float(ref.S, c.Samples.data(), c.Samples.size() / c.Channels);
    const double expected = ref.Integrated();
    // Whole, in pieces smaller than a 100 ms segment, in pieces that straddle segments.
    for (const size_t piece : {c.Samples.size(), size_t{1}, size_t{1152}, size_t{7777}}) {
      SCOPED_TRACE(piece);
      TLoudness l(c.Channels, c.Rate);
      Feed(l, c.Samples, c.Channels, piece);
      if (std::isfinite(expected)) {
        EXPECT_NEAR(l.Integrated(), expected, 1e-6);
      } else {
        EXPECT_FALSE(std::isfinite(l.Integrated())) << l.Integrated();
      }
      EXPECT_DOUBLE_EQ(l.Peak(), ref.Peak(c.Channels));
    }
  }
}

TEST(Loudness, AlbumAgreesWithLibebur128) {
  const std::vector<TCase> cases = Cases();
  std::vector<std::unique_ptr<TLoudness>> ours;
  std::vector<std::unique_ptr<TReference>> refs;
  std::vector<const TLoudness*> album;
  std::vector<ebur128_state*> refAlbum;
  // The stereo tracks of one rate: the loud one, the one with a quiet end, the silent one.
  for (const size_t i : {size_t{0}, size_t{4}, size_t{6}}) {
    const TCase& c = cases[i];
    ours.push_back(std::make_unique<TLoudness>(c.Channels, c.Rate));
    refs.push_back(std::make_unique<TReference>(c.Channels, c.Rate));
    ours.back()->Add(c.Samples.data(), c.Samples.size() / c.Channels);
    ebur128_add_frames_float(refs.back()->S, c.Samples.data(), c.Samples.size() / c.Channels);
    album.push_back(ours.back().get());
    refAlbum.push_back(refs.back()->S);
  }
  double expected = 0;
  ASSERT_EQ(ebur128_loudness_global_multiple(refAlbum.data(), refAlbum.size(), &expected),
            EBUR128_SUCCESS);
  EXPECT_NEAR(TLoudness::Integrated(album), expected, 1e-6);
  EXPECT_FALSE(std::isfinite(TLoudness::Integrated({ours[2].get()})));
  EXPECT_FALSE(std::isfinite(TLoudness::Integrated({})));
}

TEST(Loudness, RefusesWhatItCannotMeasure) {
  EXPECT_THROW(TLoudness(0, 44100), std::runtime_error);
  EXPECT_THROW(TLoudness(3, 44100), std::runtime_error);
  EXPECT_THROW(TLoudness(2, 4000), std::runtime_error);
}

TEST(Loudness, TagTexts) {
  EXPECT_EQ(ReplayGainText(-11.48), "-6.52 dB");
  EXPECT_EQ(ReplayGainText(-23.0), "5.00 dB");
  EXPECT_EQ(ReplayPeakText(0.9888314), "0.988831");
  EXPECT_EQ(ReplayPeakText(1.25), "1.250000");
}

} // namespace
