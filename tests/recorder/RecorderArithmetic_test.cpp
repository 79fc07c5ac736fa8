// The per-buffer arithmetic of the recorder: levels, the gate over the level
// history, muting, volume scaling with clipping, and the display texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "RecorderTestSupport.h"
#include "recorder/RecorderLevels.h"

using namespace brimla::recorder;
using brimla::test::Tone;

namespace {

std::vector<uint8_t> Frames16(std::initializer_list<int16_t> Samples) {
  std::vector<uint8_t> b(Samples.size() * 2);
  size_t i = 0;
  for (int16_t s : Samples) {
    std::memcpy(&b[2 * i++], &s, 2);
  }
  return b;
}

int16_t At16(const std::vector<uint8_t>& B, size_t I) {
  int16_t v;
  std::memcpy(&v, &B[2 * I], 2);
  return v;
}

TEST(RecorderLevels, LevelSumsAllButTheLastThreeFramesOverFourTimesTheBytes) {
  // 5 frames: frames 0 and 1 count (F - 3 = 2), the last three do not.
  auto b = Frames16({1000, -200, -3000, 400, 30000, 30000, 30000, 30000, 30000, 30000});
  TBufferLevels l = MeasureLevels(b.data(), static_cast<uint32_t>(b.size()), {});
  EXPECT_DOUBLE_EQ(l.Left, (1000.0 + 3000.0) / (4.0 * 20));
  EXPECT_DOUBLE_EQ(l.Right, (200.0 + 400.0) / (4.0 * 20));
  EXPECT_EQ(l.PeakLeft, 30000);
  EXPECT_EQ(l.PeakRight, 30000);

  // Full scale over a recorder buffer: about 2048.
  std::vector<uint8_t> full(8096);
  for (size_t i = 0; i < full.size() / 2; ++i) {
    int16_t v = (i / 2) % 2 ? 32767 : -32768;
    std::memcpy(&full[2 * i], &v, 2);
  }
  l = MeasureLevels(full.data(), 8096, {});
  // 1011 x 32768 + 1010 x 32767 over the 2021 frames that count.
  EXPECT_NEAR(l.Left, 66223118.0 / (4.0 * 8096), 1e-9);

  // Fewer than 16 bytes: no frame counts.
  auto small = Frames16({32000, 32000, 32000, 32000, 32000, 32000});
  l = MeasureLevels(small.data(), 12, {});
  EXPECT_EQ(l.Left, 0.0);
  EXPECT_EQ(l.Right, 0.0);
  // Bytes beyond the count are never read: a count of 0 reads nothing.
  EXPECT_EQ(MeasureLevels(nullptr, 0, {}).Left, 0.0);
}

TEST(RecorderLevels, OtherFormatsKeepTheScaleAndSilence) {
  // 8-bit unsigned stereo: 128 is silence.
  std::vector<uint8_t> b8(4000, 128);
  TSampleFormat f8{false, true};
  EXPECT_EQ(MeasureLevels(b8.data(), 4000, f8).Left, 0.0);
  for (size_t i = 0; i < b8.size(); i += 2) {
    b8[i] = (i / 2) % 2 ? 255 : 0; // full scale left
  }
  TBufferLevels l = MeasureLevels(b8.data(), 4000, f8);
  // 999 x 128 x 256 + 998 x 127 x 256 over 16 x 4000 / 2.
  EXPECT_NEAR(l.Left, 65182208.0 / 32000, 1e-9);
  EXPECT_EQ(l.Right, 0.0);
  // Mono counts its one channel for both sides.
  auto m = Frames16({8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000});
  l = MeasureLevels(m.data(), 16, TSampleFormat{true, false});
  EXPECT_DOUBLE_EQ(l.Left, 5 * 8000.0 / (16.0 * 8));
  EXPECT_DOUBLE_EQ(l.Right, l.Left);
}

TEST(RecorderLevels, MuteSilencesOneChannelOfWholeFramesOnly) {
  auto b = Frames16({100, 200, 300, 400, 500, 600});
  MuteChannel(b.data(), 10, {}, 0); // two whole frames; the third is past the count
  EXPECT_EQ(At16(b, 0), 0);
  EXPECT_EQ(At16(b, 1), 200);
  EXPECT_EQ(At16(b, 2), 0);
  EXPECT_EQ(At16(b, 4), 500);
  std::vector<uint8_t> b8 = {10, 20, 30, 40};
  MuteChannel(b8.data(), 4, TSampleFormat{false, true}, 1);
  EXPECT_EQ(b8, (std::vector<uint8_t>{10, 128, 30, 128}));
}

TEST(RecorderLevels, VolumeRoundsTiesToEvenAndClipsInsteadOfWrapping) {
  struct Case {
    int Percent;
    int16_t In, Out;
  } cases[] = {
      {200, 20000, 32767},   // the low 16 bits would be -25536
      {200, -20000, -32768}, // never a change of sign
      {400, 32767, 32767},
      {400, -32768, -32768},
      {150, 3, 4}, // 4.5 -> 4
      {150, 5, 8}, // 7.5 -> 8
      {150, -3, -4},
      {150, -5, -8},
      {25, 2, 0}, // 0.5 -> 0
      {25, 6, 2}, // 1.5 -> 2
      {50, -1, 0},
      {150, 1000, 1500},
      {100, 1234, 1234},
  };
  for (const auto& c : cases) {
    auto b = Frames16({c.In, c.In});
    ScaleVolume(b.data(), 4, {}, c.Percent);
    EXPECT_EQ(At16(b, 0), c.Out) << c.In << " at " << c.Percent << " %";
  }
  // Bytes past the count stay as they are.
  auto b = Frames16({1000, 1000, 1000, 1000});
  ScaleVolume(b.data(), 4, {}, 200);
  EXPECT_EQ(At16(b, 1), 2000);
  EXPECT_EQ(At16(b, 2), 1000);
  // 8-bit unsigned: around 128, clipped to 0..255.
  std::vector<uint8_t> b8 = {128, 228, 28, 130};
  ScaleVolume(b8.data(), 4, TSampleFormat{false, true}, 200);
  EXPECT_EQ(b8, (std::vector<uint8_t>{128, 255, 0, 132}));
}

TEST(RecorderLevels, VolumeMatchesExactRoundingForEverySampleAndPercent) {
  // Every 16-bit sample at every volume the window allows, against the
  // exact rational rounding (ties to even) and the clip.
  std::vector<uint8_t> all(65536 * 2), b(65536 * 2);
  for (int v = -32768; v <= 32767; ++v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    all[static_cast<size_t>(v + 32768) * 2] = static_cast<uint8_t>(u & 0xFF);
    all[static_cast<size_t>(v + 32768) * 2 + 1] = static_cast<uint8_t>(u >> 8);
  }
  for (int percent = 0; percent <= 511; ++percent) {
    b = all;
    ScaleVolume(b.data(), static_cast<uint32_t>(b.size()), {}, percent);
    int wrong = 0;
    for (int v = -32768; v <= 32767 && wrong < 3; ++v) {
      const int64_t p = static_cast<int64_t>(v) * percent;
      int64_t q = p / 100, r = p % 100; // truncated toward zero
      if (r > 50 || (r == 50 && (q & 1))) {
        ++q;
      } else if (r < -50 || (r == -50 && (q & 1))) {
        --q;
      }
      const int64_t want = std::clamp<int64_t>(q, -32768, 32767);
      const int got = At16(b, static_cast<size_t>(v + 32768));
      if (got != want) {
        ++wrong;
        ADD_FAILURE() << v << " at " << percent << " %: " << got << ", want " << want;
      }
    }
  }
}

TEST(RecorderLevels, GateSumsSlotsOneToNStrictly) {
  // WhideGate 8 and NoiseGate 132: silence when both sides of the last 8 sum below 132.
  TLevelHistory h;
  for (int i = 0; i < 8; ++i) {
    h.Advance(16.5, 1.0, 8); // left sums to exactly 132
  }
  EXPECT_FALSE(h.IsSilence(132, 8));
  h.Advance(16.4, 1.0, 8); // slot 1 now 16.4: 131.9
  EXPECT_TRUE(h.IsSilence(132, 8));
  EXPECT_EQ(h.WindowIndex(), 1);
  // The index wraps past N and the slots summed are 1..N whatever their age.
  for (int i = 0; i < 7; ++i) {
    h.Advance(0.0, 0.0, 8);
  }
  EXPECT_EQ(h.WindowIndex(), 8);
  EXPECT_TRUE(h.IsSilence(132, 8));
  h.Advance(500.0, 0.0, 8);
  EXPECT_EQ(h.WindowIndex(), 1);
  EXPECT_FALSE(h.IsSilence(132, 8));
  // A smaller N leaves the other slots out; a larger one takes in old slots.
  EXPECT_FALSE(h.IsSilence(132, 1));
  h.Advance(0.0, 0.0, 1);
  EXPECT_EQ(h.WindowIndex(), 1);
  EXPECT_TRUE(h.IsSilence(132, 1));
  EXPECT_TRUE(h.IsSilence(132, 20));
}

TEST(RecorderLevels, RunningSumsAgreeWithThePlainSumAtTheLargestGate) {
  TLevelHistory h;
  uint32_t x = 7;
  double l = 0, r = 0;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    h.Advance((x >> 16) % 300 / 7.0, (x >> 8) % 50 / 3.0, 1951);
    h.ExactSums(1951, l, r);
    int gate = static_cast<int>(std::max(l, r));
    ASSERT_EQ(h.IsSilence(gate, 1951), gate > l && gate > r) << i;
    ASSERT_EQ(h.IsSilence(gate + 1, 1951), gate + 1 > l && gate + 1 > r) << i;
  }
  // Slot 4167 is the last one used.
  TLevelHistory big;
  for (int i = 0; i < 4167; ++i) {
    big.Advance(1, 1, 5000);
  }
  EXPECT_EQ(big.WindowIndex(), 4167);
  big.Advance(1, 1, 5000);
  EXPECT_EQ(big.WindowIndex(), 1);
}

TEST(RecorderLevels, FeedGathersPeaksUntilRead) {
  TLevelFeed feed;
  feed.Publish({100, 50, 16384, 8192});
  feed.Publish({10, 5, 1000, 32767});
  TLevelSnapshot s = feed.Read();
  EXPECT_FLOAT_EQ(s.Peak[0], 0.5f);
  EXPECT_NEAR(s.Peak[1], 1.0f, 1e-4);
  EXPECT_FALSE(s.Clip[0]);
  EXPECT_TRUE(s.Clip[1]);
  EXPECT_NEAR(s.Level[0], 10 / 2048.0, 1e-6);
  EXPECT_EQ(s.Buffers, 2u);
  s = feed.Read();
  EXPECT_EQ(s.Peak[0], 0.0f);
  EXPECT_FALSE(s.Clip[1]);
}

TEST(RecorderTexts, DisplayTimerTexts) {
  EXPECT_EQ(TimeText(0), "0:00:00:00");
  EXPECT_EQ(TimeText(3723456), "1:02:03:45");
  EXPECT_EQ(TimeText(86400000 + 61999), "0:01:01:99"); // hours wrap at a day
  // Size: the time-based kilobytes of the format's byte rate.
  EXPECT_EQ(SizeText(1000, 176400), "172");    // 176400 / 1024 = 172.27
  EXPECT_EQ(SizeText(60000, 176400), "10335"); // 10584000 / 1024
  EXPECT_EQ(SizeText(1, 44100), "0");
  EXPECT_EQ(WaveFormatText(44100, true, true), "44100 Hz; 16 Bits; Stereo");
  EXPECT_EQ(WaveFormatText(11025, false, false), "11025 Hz; 8 Bits; Mono");
}

TEST(RecorderTexts, TrackNamesAreSafeInTheirFolder) {
  EXPECT_EQ(SanitizeTrackName("a/b\\c"), "a_b_c");
  EXPECT_EQ(SanitizeTrackName(std::string("x\ny\tz\x7f", 6)), "x_y_z_");
  EXPECT_EQ(SanitizeTrackName(".."), "_");
  EXPECT_EQ(SanitizeTrackName("Live Song"), "Live Song");
}

} // namespace
