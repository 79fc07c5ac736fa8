// Decoding through the codec manager against sox decoding the same files.
#include <algorithm>

#include <gtest/gtest.h>

#include "ACMTestUtil.h"
#include "audio/MMACMCodecs.h"
#include "support/TestSupport.h"

namespace brimla::test::acm {
namespace {

using namespace brimla::audio;

// Encoding goes straight into the sox command line, while Tag is the format tag the file sox
// writes must carry. The two have to name the same codec or the test stops at its tag check.
struct TDecodeCase {
  const char* Encoding; // sox -e
  uint16_t Channels;
  uint32_t Rate;
  uint16_t Tag;
};

class ACMDecode : public ::testing::TestWithParam<TDecodeCase> {};

// A sweep per channel with a burst of noise, so that the ADPCM step sizes
// travel their whole range.
std::string MakeSource(const TempDir& Dir, const TDecodeCase& C) {
  const std::string out = Dir.File("src.wav");
  // The colon starts a second sox effects chain, so the noise follows the sweep instead of being
  // mixed into it. Stereo gives each channel its own sweep, one rising and one falling, so swapped
  // or shared channel state shows up as a difference.
  const std::string synth = C.Channels == 1 ? "synth 1.3 sine 100-5000 : synth 0.3 whitenoise"
                                            : "synth 1.3 sine 100-5000 sine 3000-80 : synth "
                                              "0.3 whitenoise whitenoise";
  // The signal is written as 16-bit linear first and encoded from that file, with -D on both runs
  // because random dither would make the input differ from run to run.
  const std::string cmd = "sox -D -n -r " + std::to_string(C.Rate) + " -c " +
                          std::to_string(C.Channels) + " -b 16 " + Dir.File("lin.wav") + " " +
                          synth + " vol 0.9 && sox -D " + Dir.File("lin.wav") + " -e " +
                          C.Encoding + " " + out;
  // gtest's ASSERT macros need a void function, so a failed command is only recorded here and the
  // path is returned regardless.
  EXPECT_EQ(RunShell(cmd + " 2>&1"), 0) << cmd;
  return out;
}

TEST_P(ACMDecode, MatchesSoxSampleForSample) {
  if (!HaveProgram("sox")) {
    GTEST_SKIP() << "sox not installed";
  }
  const TDecodeCase& c = GetParam();
  TempDir dir;
  const std::string wav = MakeSource(dir, c);
  TWav file;
  ASSERT_TRUE(ParseWav(ReadFileBytes(wav), file));
  ASSERT_EQ(Fmt(file.Format)->wFormatTag, c.Tag);
  const std::string ref = dir.File("ref.raw");
  ASSERT_EQ(RunShell("sox -D " + wav + " -t raw -e signed -b 16 " + ref + " 2>&1"), 0);
  const std::vector<int16_t> want = AsInt16(ReadFileBytes(ref));
  // At 8000 Hz mono, the smallest case, 1.3 s plus 0.3 s gives about 12800 samples, so an empty or
  // badly cut reference is refused before it can match trivially.
  ASSERT_GT(want.size(), 10000u);

  // Channels and rate equal those of the source, so the stream only decodes. Resampling or mixing
  // would rule out an exact comparison.
  const TFormatBytes pcm = Pcm(16, c.Channels, c.Rate);
  // Pieces smaller and larger than a block, so that blocks straddle calls.
  for (uint32_t piece : {1000u, 8192u}) {
    const std::vector<int16_t> got = AsInt16(
        ConvertAll(Fmt(file.Format), Fmt(pcm), file.Data, ACM_STREAMOPENF_NONREALTIME, piece));
    // Fatal because both the unsigned subtraction and the indexing of got below rely on it.
    ASSERT_GE(got.size(), want.size()) << "piece " << piece;
    // sox stops at the sample count of the file; the last block may carry padding.
    audio::acm::TFormatInfo info;
    // Frames times channels gives samples per block. With 505 frames in stereo, up to 1009 surplus
    // samples pass, but a whole extra block of 1010 does not.
    ASSERT_TRUE(audio::acm::ParseFormat(Fmt(file.Format), info));
    EXPECT_LT(got.size() - want.size(), static_cast<size_t>(info.FramesPerBlock) * c.Channels);
    // The length of want stands for "no difference", and stopping at the first mismatch yields one
    // message instead of thousands.
    size_t firstDiff = want.size();
    for (size_t i = 0; i < want.size(); ++i) {
      if (got[i] != want[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, want.size()) << "piece " << piece << ": first difference at sample "
                                      << firstDiff << " of " << want.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ACMDecode,
    ::testing::Values(TDecodeCase{"a-law", 1, 8000, WAVE_FORMAT_ALAW},
                      TDecodeCase{"a-law", 2, 44100, WAVE_FORMAT_ALAW},
                      TDecodeCase{"u-law", 1, 8000, WAVE_FORMAT_MULAW},
                      TDecodeCase{"u-law", 2, 22050, WAVE_FORMAT_MULAW},
                      TDecodeCase{"ima-adpcm", 1, 8000, WAVE_FORMAT_IMA_ADPCM},
                      TDecodeCase{"ima-adpcm", 2, 22050, WAVE_FORMAT_IMA_ADPCM},
                      TDecodeCase{"ima-adpcm", 2, 44100, WAVE_FORMAT_IMA_ADPCM},
                      TDecodeCase{"ms-adpcm", 1, 11025, WAVE_FORMAT_ADPCM},
                      TDecodeCase{"ms-adpcm", 2, 22050, WAVE_FORMAT_ADPCM},
                      TDecodeCase{"ms-adpcm", 2, 44100, WAVE_FORMAT_ADPCM}),
    [](const ::testing::TestParamInfo<TDecodeCase>& I) {
      // gtest accepts no hyphens in test names, so "a-law" with 1 channel at 8000 becomes
      // "alaw_1ch_8000". Cases must differ in encoding, channels or rate to keep the names unique.
      std::string n = I.param.Encoding;
      n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
      return n + "_" + std::to_string(I.param.Channels) + "ch_" + std::to_string(I.param.Rate);
    });

// Every A-law and mu-law code against the G.711 reference values sox uses.
TEST(ACMDecodeG711, FullCodeTablesMatchSox) {
  if (!HaveProgram("sox")) {
    GTEST_SKIP() << "sox not installed";
  }
  TempDir dir;
  std::string codes(256, '\0');
  for (int i = 0; i < 256; ++i) {
    // Each byte equals its own index, so entry i of the sox output is the decoded value of code i.
    codes[static_cast<size_t>(i)] = static_cast<char>(i);
  }
  WriteFileBytes(dir.File("codes.raw"), codes);
  for (const char* enc : {"a-law", "u-law"}) {
    const std::string ref = dir.File("ref.raw");
    // Raw input has no header, so rate, channels and width must be given. Mono at 8 bits turns
    // each byte into one sample.
    ASSERT_EQ(RunShell(std::string("sox -D -t raw -r 8000 -c 1 -e ") + enc + " -b 8 " +
                       dir.File("codes.raw") + " -t raw -e signed -b 16 " + ref + " 2>&1"),
              0);
    const std::vector<int16_t> want = AsInt16(ReadFileBytes(ref));
    ASSERT_EQ(want.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      const int16_t got = enc[0] == 'a' ? audio::acm::ALawToLinear(static_cast<uint8_t>(i))
                                        : audio::acm::MuLawToLinear(static_cast<uint8_t>(i));
      EXPECT_EQ(got, want[static_cast<size_t>(i)]) << enc << " code " << i;
    }
  }
}

} // namespace
} // namespace brimla::test::acm
