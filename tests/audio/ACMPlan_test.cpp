// The codec manager under a multi-stage planner: direct streams where the
// manager offers them, otherwise a decode or linear stage to a suggested PCM
// intermediate and a further stage from there.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "ACMTestUtil.h"

namespace brimla::test::acm {
namespace {

using namespace brimla::audio;

using TStages = std::vector<std::pair<TFormatBytes, TFormatBytes>>;

// Block size and extra bytes are not compared, so two ADPCM formats that differ only in block
// length count as equal.
bool Differ(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
  return A->wFormatTag != B->wFormatTag || A->wBitsPerSample != B->wBitsPerSample ||
         A->nChannels != B->nChannels || A->nSamplesPerSec != B->nSamplesPerSec;
}

// The query flag only asks whether the conversion is possible, which is why no handle is passed
// and nothing has to be closed.
bool Opens(const TFormatBytes& Src, const TFormatBytes& Dst) {
  return acmStreamOpen(nullptr, nullptr, Fmt(Src), Fmt(Dst), nullptr, 0, 0,
                       ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME) == MMSYSERR_NOERROR;
}

bool Suggest(const TFormatBytes& Src, TFormatBytes& I, uint32_t Flags) {
  return acmFormatSuggest(nullptr, Fmt(Src), Fmt(I), static_cast<uint32_t>(I.size()), Flags) ==
         MMSYSERR_NOERROR;
}

// The planning rules a converter follows.
bool Plan(const TFormatBytes& Src, const TFormatBytes& Dst, TStages& Stages, int Depth = 0) {
  // Equal formats succeed with no stage added, so success with an empty list means the data can be
  // used unchanged.
  if (!Differ(Fmt(Src), Fmt(Dst))) {
    return true;
  }
  if (Opens(Src, Dst)) {
    Stages.emplace_back(Src, Dst);
    return true;
  }
  // Depths 0 to 4 may each add an intermediate and depth 5 may still open directly, which limits a
  // plan to six stages. Stages added before a failure stay in the list, so it counts only when the
  // result is true.
  if (Depth > 4) {
    return false;
  }
  TFormatBytes i = Pcm(16, Fmt(Dst)->nChannels, Fmt(Dst)->nSamplesPerSec);
  constexpr uint32_t CH_RATE = ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
  if (Fmt(Src)->wFormatTag == WAVE_FORMAT_PCM) {
    // A linear stage is there to change channels or rate. When both already match, an intermediate
    // brings the source no nearer to the destination.
    if (Fmt(Src)->nChannels == Fmt(Dst)->nChannels &&
        Fmt(Src)->nSamplesPerSec == Fmt(Dst)->nSamplesPerSec) {
      return false;
    }
    if (!Suggest(Src, i, CH_RATE)) {
      return false;
    }
    // If the destination refuses this intermediate, the other sample width is tried, now with the
    // width as a demand too so that the manager cannot change it back.
    if (!Opens(i, Dst)) {
      Fmt(i)->wBitsPerSample = Fmt(i)->wBitsPerSample == 16 ? 8 : 16;
      if (!Suggest(Src, i, CH_RATE | ACM_FORMATSUGGESTF_WBITSPERSAMPLE)) {
        return false;
      }
    }
  } else if (!Suggest(Src, i, ACM_FORMATSUGGESTF_WFORMATTAG | CH_RATE)) {
    // Only the PCM tag is demanded this time, so mono and 8000 do not bind the answer. Channels
    // and rate are left for a later stage to change.
    i = Pcm(16, 1, 8000);
    if (!Suggest(Src, i, ACM_FORMATSUGGESTF_WFORMATTAG)) {
      return false;
    }
  }
  if (!Opens(Src, i)) {
    return false;
  }
  Stages.emplace_back(Src, i);
  return Plan(i, Dst, Stages, Depth + 1);
}

TFormatBytes Ima(uint16_t Channels, uint32_t Rate) {
  TFormatBytes f(sizeof(WAVEFORMATEX) + 2);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = Rate;
  w->nBlockAlign = static_cast<uint16_t>(256 * Channels);
  w->wBitsPerSample = 4;
  w->cbSize = 2;
  // A block has 256 bytes per channel, 4 of them a header that carries the first sample. The other
  // 252 bytes hold two samples each: 252 * 2 + 1 = 505.
  const uint16_t spb = 505;
  std::memcpy(w->Extra(), &spb, 2);
  return f;
}

// A-law also takes one byte per sample, so the block size and byte rate computed for 8-bit PCM
// hold and only the tag changes.
TFormatBytes Law(uint16_t Channels, uint32_t Rate) {
  TFormatBytes f = Pcm(8, Channels, Rate);
  Fmt(f)->wFormatTag = WAVE_FORMAT_ALAW;
  return f;
}

TEST(ACMPlan, ConverterPlansReachTheDestination) {
  struct TCase {
    const char* Name;
    TFormatBytes Src;
    TFormatBytes Dst;
    size_t WantStages; // 0: no plan
  };
  const std::vector<TCase> cases = {
      {"pcm as is", Pcm(16, 2, 44100), Pcm(16, 2, 44100), 0},
      {"pcm bits only", Pcm(16, 2, 44100), Pcm(8, 2, 44100), 1},
      {"pcm all at once", Pcm(8, 1, 11025), Pcm(16, 2, 44100), 1},
      {"float to encoder format", Float(2, 48000), Pcm(16, 2, 44100), 1},
      {"ima decode only", Ima(2, 22050), Pcm(16, 2, 22050), 1},
      {"ima to encoder format", Ima(1, 22050), Pcm(16, 2, 44100), 2},
      {"a-law to 8-bit mono", Law(2, 8000), Pcm(8, 1, 44100), 2},
      {"6 channels to stereo", Pcm(16, 6, 48000), Pcm(16, 2, 44100), 1},
  };
  for (const auto& c : cases) {
    TStages stages;
    const bool ok = Plan(c.Src, c.Dst, stages);
    EXPECT_EQ(ok ? stages.size() : 0, c.WantStages) << c.Name;
    // Zero stages can mean failure or formats that already match. This check tells them apart, as
    // with "pcm as is", which must succeed with zero.
    EXPECT_EQ(ok, c.WantStages > 0 || !Differ(Fmt(c.Src), Fmt(c.Dst))) << c.Name;
    if (ok && !stages.empty()) {
      EXPECT_FALSE(Differ(Fmt(stages.back().second), Fmt(c.Dst))) << c.Name;
    }
  }
}

// Silence of A-law through a two-stage plan arrives as silence of the right length.
TEST(ACMPlan, TwoStagesCarryData) {
  TStages stages;
  ASSERT_TRUE(Plan(Law(2, 8000), Pcm(16, 1, 44100), stages));
  ASSERT_EQ(stages.size(), 2u);
  // One second of stereo at one byte per sample. A-law inverts alternate bits, so 0xD5 ^ 0x55 =
  // 0x80: positive sign, segment 0, step 0, which decodes to 8, the value expected below.
  std::string data(8000 * 2, static_cast<char>(0xD5)); // A-law code of the smallest positive step
  for (const auto& [from, to] : stages) {
    data = ConvertAll(Fmt(from), Fmt(to), data, ACM_STREAMOPENF_NONREALTIME, 4096);
  }
  const std::vector<int16_t> out = AsInt16(data);
  EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 1.0);
  // The first and last 100 samples are not compared. Adding 100 to i, rather than subtracting it
  // from the size, avoids unsigned wrap-around on a short output.
  for (size_t i = 100; i + 100 < out.size(); ++i) {
    ASSERT_EQ(out[i], 8) << i;
  }
}

} // namespace
} // namespace brimla::test::acm
