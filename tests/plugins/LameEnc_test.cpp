/*
 * Drives the encoder libraries through their C entry points and judges the MP3 bytes they produce.
 * The fixture loads lame_enc.so and binds its entry points anew for each test. Most tests then
 * fill a settings record, encode a sweep and walk the resulting frames, comparing header fields,
 * sizes or the decoded signal with what the record asked for. The info tag is a later step on a
 * finished file, so the tag tests compare the bytes before and after it. The refusal test calls
 * the entry points one by one, because it needs streams that are half finished or already closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "BeTestSupport.h"
#include "support/TestSupport.h"

namespace brimla::test {
namespace {

using namespace brimla::encoders;
using formats::EncoderSettings;

// The record as the LAME component hands it to the library at stream init.
EncoderSettings LameRecord(std::uint32_t Rate, std::int32_t Mode, std::uint32_t Bitrate) {
  // Fields not set below keep their brace-initialised values, so a test that wants VBR, a preset
  // or header bits has to set them itself.
  EncoderSettings s{};
  s.dwConfig = BE_CONFIG_LAME;
  s.dwStructVersion = 1;
  // Has to agree with the 331-byte buffers that the tests copy the record into.
  s.dwStructSize = 331;
  s.dwSampleRate = Rate;
  // Equal to the input rate, so the default record asks for no resampling.
  s.dwReSampleRate = Rate;
  s.nMode = Mode;
  s.dwBitrate = Bitrate;
  s.dwMpegVersion = MPEG1;
  s.nVBRQuality = 6;
  s.dwVbrAbr_bps = Bitrate;
  return s;
}

class LameEnc : public ::testing::Test {
protected:
  // Declared before Api because Api is built from it. Members are destroyed in reverse order, so
  // the library is still loaded for as long as Api exists.
  TPluginLibrary Lib{"lame_enc.so"};
  TBeApi Api{Lib};
  TempDir Dir;

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may call these entry
    // points without checking them for null. WriteInfoTag is not among them and is checked where
    // it is used.
    ASSERT_TRUE(Lib.Loaded()) << Lib.Error();
    ASSERT_TRUE(Api.Init && Api.Encode && Api.Deinit && Api.Close && Api.Version &&
                Api.WriteVBRHeader);
  }

  // Hands the library exactly the 331 bytes the size field announces, so a
  // read past them is caught by the address sanitizer.
  TBeResult Encode(const EncoderSettings& S, const std::vector<std::int16_t>& Pcm) {
    auto record = std::make_unique<std::uint8_t[]>(331);
    std::memcpy(record.get(), &S, 331);
    return EncodeWithBe(Api, record.get(), Pcm);
  }
};

// Covers 44100, 48000 and 32000 Hz, each once with two channels and once in mono, and checks the
// stream's structure first and its sound last.
TEST_F(LameEnc, RoundTripKeepsLengthAndSignal) {
  struct Case {
    std::uint32_t Rate;
    std::int32_t Mode;
    std::uint32_t Bitrate;
    // The mode expected in the frame headers. -1 stands for joint stereo input, where the choice
    // can differ from frame to frame and only a range is checked.
    int FrameMode;
  };
  const Case cases[] = {
      {44100, BE_MP3_MODE_STEREO, 128, 0},      {48000, BE_MP3_MODE_JSTEREO, 192, -1},
      {32000, BE_MP3_MODE_DUALCHANNEL, 128, 2}, {44100, BE_MP3_MODE_MONO, 64, 3},
      {48000, BE_MP3_MODE_MONO, 96, 3},         {32000, BE_MP3_MODE_MONO, 48, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, mode " << c.Mode);
    const int channels = c.Mode == BE_MP3_MODE_MONO ? 1 : 2;
    TPcm source{static_cast<int>(c.Rate), channels, MakeSweep(c.Rate, channels, 2.5)};
    TBeResult r = Encode(LameRecord(c.Rate, c.Mode, c.Bitrate), source.Samples);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    // Samples counts single 16-bit values over both channels, not sample frames: 2304 for stereo
    // and 1152 for mono. The output buffer then comes to 2304 * 5 / 4 + 7200 = 10080 bytes for
    // stereo and 8640 for mono.
    EXPECT_EQ(r.Samples, 1152u * channels);
    EXPECT_EQ(r.BufferSize, r.Samples * 5 / 4 + 7200);

    std::size_t end = 0;
    // The walk stops at the first byte that begins no complete frame, so an end equal to the
    // stream's size rules out stray bytes and a cut last frame.
    std::vector<TFrame> frames = WalkFrames(r.Mp3, 0, &end);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(end, r.Mp3.size()) << "nothing but frames";
    for (const TFrame& f : frames) {
      ASSERT_EQ(f.Version, 10);
      ASSERT_EQ(f.Rate, static_cast<int>(c.Rate));
      ASSERT_EQ(f.Bitrate, static_cast<int>(c.Bitrate));
      if (c.FrameMode >= 0) {
        ASSERT_EQ(f.Mode, c.FrameMode);
      } else {
        ASSERT_LT(f.Mode, 2); // joint stereo frames may be coded as plain stereo
      }
    }

    ExpectFaithful(source, r.Mp3, Dir.Path(), static_cast<int>(c.Rate), channels);
  }
}

TEST_F(LameEnc, BitrateDecidesTheSize) {
  // CBR: bytes = bit rate x playing time / 8, within 5 % (padding and the
  // last frame's rounding).
  const auto pcm = MakeSweep(44100, 2, 3.0);
  for (std::uint32_t kbps : {64u, 192u}) {
    SCOPED_TRACE(kbps);
    TBeResult r = Encode(LameRecord(44100, BE_MP3_MODE_JSTEREO, kbps), pcm);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    const std::vector<TFrame> frames = WalkFrames(r.Mp3);
    ASSERT_FALSE(frames.empty());
    // The playing time is taken from the frames found, not from the 3 seconds of input, so frames
    // added for delay and padding do not disturb the comparison. 100 frames last about 2.61 s,
    // which at 192 kbit/s makes about 62694 bytes with a tolerance of about 3135.
    const double seconds = frames.size() * 1152.0 / 44100;
    EXPECT_NEAR(static_cast<double>(r.Mp3.size()), kbps * 1000 * seconds / 8,
                kbps * 1000 * seconds / 8 * 0.05);
  }
}

TEST_F(LameEnc, HeaderBitsFollowTheRecord) {
  const auto pcm = MakeSweep(44100, 2, 1.0);
  // Both settings are run, so a library that ignored the record and wrote fixed bits would fail
  // one of the two passes.
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    EncoderSettings s = LameRecord(44100, BE_MP3_MODE_STEREO, 128);
    // On is written as -1, with all bits set, rather than 1.
    s.bCRC = s.bPrivate = s.bCopyright = s.bOriginal = on ? -1 : 0;
    TBeResult r = Encode(s, pcm);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    const std::vector<TFrame> frames = WalkFrames(r.Mp3);
    // One second holds 44100 / 1152, or about 38 frames, so 30 leaves a margin while still showing
    // that the whole input was coded.
    ASSERT_GT(frames.size(), 30u);
    for (const TFrame& f : frames) {
      ASSERT_EQ(f.Protected, on == 1);
      ASSERT_EQ(f.Private, on == 1);
      ASSERT_EQ(f.Copyright, on == 1);
      ASSERT_EQ(f.Original, on == 1);
    }
  }
}

TEST_F(LameEnc, ResampleRateAndMpegVersionChooseTheOutputRate) {
  struct Case {
    std::uint32_t ReSampleRate, MpegVersion;
    int Rate, Version;
    // The input size Init should report, over both channels. A frame at 22050 Hz holds 576 samples
    // per channel instead of 1152, so the count halves with the output rate.
    std::uint32_t Samples;
  };
  const Case cases[] = {
      {22050, MPEG1, 22050, 20, 576 * 2}, // an explicit rate wins
      {0, MPEG2, 22050, 20, 576 * 2},     // else the version picks the family's rate
      {0, MPEG1, 44100, 10, 1152 * 2},
  };
  const auto pcm = MakeSweep(44100, 2, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ReSampleRate << "/" << c.MpegVersion);
    EncoderSettings s = LameRecord(44100, BE_MP3_MODE_JSTEREO, 64);
    s.dwReSampleRate = c.ReSampleRate;
    s.dwMpegVersion = c.MpegVersion;
    TBeResult r = Encode(s, pcm);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    EXPECT_EQ(r.Samples, c.Samples);
    const std::vector<TFrame> frames = WalkFrames(r.Mp3);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].Rate, c.Rate);
    EXPECT_EQ(frames[0].Version, c.Version);
  }
}

// The Xing/LAME tag LAME reserved in the first frame, as far as this test
// reads it: 0 when the frame holds none.
std::string TagName(const std::string& Mp3, const TFrame& First) {
  // The tag follows the side information, which in an unprotected MPEG-1 frame takes 32 bytes
  // after the 4-byte header for two channels and 17 for mono. That puts it at offset 36 or 21. The
  // scan tries offsets 4 to 36, so the last four bytes it compares end at offset 40.
  for (std::size_t at = First.Offset + 4; at + 4 <= First.Offset + 40; ++at) {
    if (Mp3.compare(at, 4, "Xing") == 0 || Mp3.compare(at, 4, "Info") == 0) {
      return Mp3.substr(at, 4);
    }
  }
  return "";
}

TEST_F(LameEnc, VbrStreamGetsItsTagWrittenIntoTheFile) {
  const auto pcm = MakeSweep(44100, 2, 2.5);
  TPcm source{44100, 2, pcm};
  // 32 and 320 kbit/s are the two ends of the MPEG-1 Layer III bit rate table, which leaves the
  // encoder the full range to vary in.
  EncoderSettings s = LameRecord(44100, BE_MP3_MODE_JSTEREO, 32);
  s.dwMaxBitrate = 320;
  s.bEnableVBR = -1;
  s.nVbrMethod = VBR_METHOD_NEW;
  s.nVBRQuality = 2;
  s.bWriteVBRHeader = -1;
  TBeResult r = Encode(s, pcm);
  ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
  std::vector<TFrame> frames = WalkFrames(r.Mp3);
  ASSERT_GT(frames.size(), 10u);
  EXPECT_EQ(TagName(r.Mp3, frames[0]), "") << "only a placeholder before the file is finished";
  bool varies = false;
  for (const TFrame& f : frames) {
    varies = varies || f.Bitrate != frames[1].Bitrate;
  }
  EXPECT_TRUE(varies) << "VBR frames";

  const std::string mp3 = Dir.File("vbr.mp3");
  // The extra bytes belong to no frame. They show that writing the tag neither moves nor
  // overwrites what stands behind the stream.
  WriteFileBytes(mp3, r.Mp3 + std::string(128, 'T')); // the shell's tag follows
  ASSERT_EQ(Api.WriteVBRHeader(mp3.c_str()), BE_ERR_SUCCESSFUL);
  const std::string tagged = ReadFileBytes(mp3);
  ASSERT_EQ(tagged.size(), r.Mp3.size() + 128);
  EXPECT_TRUE(tagged.compare(frames[0].Length, std::string::npos,
                             r.Mp3.substr(frames[0].Length) + std::string(128, 'T')) == 0)
      << "only the first frame changes";
  // The file's bytes were read into tagged before this second call, so the checks below judge the
  // first write alone.
  EXPECT_NE(Api.WriteVBRHeader(mp3.c_str()), BE_ERR_SUCCESSFUL) << "the tag is in already";
  EXPECT_EQ(TagName(tagged, frames[0]), "Xing");
  // With the tag, lame's decoder drops the encoder delay and padding: the
  // decoded stream is the source's length.
  TPcm decoded;
  // Cuts the 128 trailing bytes off again, so that the decoder is given nothing but frames.
  WriteFileBytes(mp3, tagged.substr(0, r.Mp3.size()));
  ASSERT_TRUE(DecodeWithLame(mp3, Dir.File("vbr.wav"), decoded));
  EXPECT_EQ(decoded.Frames(), source.Frames());
  // Only lags up to 100 are searched. An encoder delay that the decoder had not removed, usually
  // about a thousand samples, would lie outside that range and spoil the correlation.
  EXPECT_GT(Align(source, decoded, 0, 100).Correlation, 0.95);

  // A file that does not begin with the place of a tag frame stays untouched.
  const std::string other = Dir.File("other.mp3");
  TBeResult cbr = Encode(LameRecord(44100, BE_MP3_MODE_JSTEREO, 128), pcm);
  // Leaves out the first frame, which holds the place of the tag, so the file starts with a frame
  // of real music that must not be overwritten.
  const std::string music = cbr.Mp3.substr(WalkFrames(cbr.Mp3)[0].Length);
  WriteFileBytes(other, music);
  EXPECT_NE(Api.WriteVBRHeader(other.c_str()), BE_ERR_SUCCESSFUL);
  EXPECT_TRUE(ReadFileBytes(other) == music);
  EXPECT_NE(Api.WriteVBRHeader(Dir.File("missing.mp3").c_str()), BE_ERR_SUCCESSFUL);
}

// Every stream begins with the place of its info frame, CBR as well as VBR
// and whatever bWriteVBRHeader says, as the lame program's files do. Written
// in once the stream has ended, it lets lame's decoder give back exactly the
// source's length; lame's own file of the same source does the same.
TEST_F(LameEnc, EveryStreamGetsItsInfoFrameAtTheEnd) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  TPcm source{44100, 2, MakeSweep(44100, 2, 8.0)};
  const std::string raw = Dir.File("source.pcm");
  TPcm lames;
  WriteFileBytes(raw, std::string(reinterpret_cast<const char*>(source.Samples.data()),
                                  source.Samples.size() * 2));
  // Raw PCM has no header, so rate, width, sign and byte order are spelled out here and must match
  // the samples just written. Those were dumped in the machine's own byte order, so the command
  // fits a little-endian host.
  ASSERT_EQ(RunShell("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian '" + raw +
                     "' '" + Dir.File("lame.mp3") + "'"),
            0);
  ASSERT_TRUE(DecodeWithLame(Dir.File("lame.mp3"), Dir.File("lame.wav"), lames));
  // Sets the yardstick: unless lame restores the exact length of its own file, the same demand on
  // the libraries below would prove nothing.
  ASSERT_EQ(lames.Frames(), source.Frames()) << "lame's own file";

  struct Case {
    const char* Library;
    bool Vbr;
    // By LAME's convention Info marks a constant bit rate stream and Xing a variable one.
    const char* Tag;
  };
  const Case cases[] = {{"lame_enc.so", false, "Info"},
                        {"lame_enc.so", true, "Xing"},
                        {"bladeenc.so", false, "Info"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Library << (c.Vbr ? " VBR" : " CBR"));
    // Each case loads its own library, since the fixture's Lib is bound to lame_enc.so alone.
    TPluginLibrary lib(c.Library);
    TBeApi api(lib);
    ASSERT_TRUE(api.WriteInfoTag);
    // The buffer starts zeroed. The Blade branch fills only the first kBladeMp3ConfigBytes of it
    // and leaves the rest at zero.
    auto record = std::make_unique<std::uint8_t[]>(331);
    if (std::string(c.Library) == "lame_enc.so") {
      EncoderSettings s = LameRecord(44100, BE_MP3_MODE_JSTEREO, 128);
      s.bEnableVBR = c.Vbr ? -1 : 0;
      s.nVbrMethod = c.Vbr ? VBR_METHOD_NEW : VBR_METHOD_NONE;
      std::memcpy(record.get(), &s, 331);
    } else {
      BladeMp3Config b;
      b.dwSampleRate = 44100;
      b.byMode = static_cast<std::uint8_t>(BE_MP3_MODE_STEREO);
      b.wBitrate = 128;
      std::memcpy(record.get(), &b, kBladeMp3ConfigBytes);
    }
    const std::string mp3 = Dir.File("stream.mp3");
    // With a path given, the stream also goes to that file and is tagged there, with the outcome
    // in TagError. r.Mp3 keeps the untagged bytes for the comparison below.
    TBeResult r = EncodeWithBe(api, record.get(), source.Samples, mp3);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    const std::vector<TFrame> frames = WalkFrames(r.Mp3);
    // Eight seconds are 352800 samples per channel, or 306.25 frames of 1152, so a complete stream
    // has more than 300.
    ASSERT_GT(frames.size(), 300u);
    EXPECT_EQ(TagName(r.Mp3, frames[0]), "") << "only its place while the stream runs";
    EXPECT_EQ(r.TagError, BE_ERR_SUCCESSFUL);
    const std::string tagged = ReadFileBytes(mp3);
    // The tag replaces bytes in place; a changed size would mean that the frames behind it had
    // moved.
    ASSERT_EQ(tagged.size(), r.Mp3.size());
    EXPECT_EQ(TagName(tagged, frames[0]), c.Tag);
    EXPECT_TRUE(
        tagged.compare(frames[0].Length, std::string::npos, r.Mp3.substr(frames[0].Length)) == 0)
        << "only the first frame changes";
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(mp3, Dir.File("decoded.wav"), decoded));
    EXPECT_EQ(decoded.Frames(), source.Frames());
    EXPECT_GT(Align(source, decoded, 0, 100).Correlation, 0.95);
  }
}

TEST_F(LameEnc, QualityPresetsAreLamesOwn) {
  const auto pcm = MakeSweep(44100, 2, 2.0);
  auto frames = [&](std::int32_t Preset) {
    EncoderSettings s = LameRecord(44100, BE_MP3_MODE_JSTEREO, 128);
    s.nPreset = Preset;
    TBeResult r = Encode(s, pcm);
    // EXPECT is needed here because ASSERT returns without a value, which does not compile in a
    // lambda that returns frames.
    EXPECT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    return WalkFrames(r.Mp3);
  };
  auto bitrates = [](const std::vector<TFrame>& F) {
    // A set reduces the stream to its distinct bit rates: one entry means constant, several mean
    // variable. The first frame counts as well, so in a constant stream it must carry the same
    // rate.
    std::set<int> rates;
    for (const TFrame& f : F) {
      rates.insert(f.Bitrate);
    }
    return rates;
  };
  // The quality modes keep the CBR bit rate.
  for (std::int32_t preset : {LQP_NORMAL_QUALITY, LQP_LOW_QUALITY, LQP_HIGH_QUALITY}) {
    SCOPED_TRACE(preset);
    EXPECT_EQ(bitrates(frames(preset)), std::set<int>{128});
  }
  // LAME's named presets are VBR.
  EXPECT_GT(bitrates(frames(LQP_STANDARD)).size(), 1u);
  // Voice: LAME mixes the two channels into one.
  const std::vector<TFrame> voice = frames(LQP_VOICE_QUALITY);
  ASSERT_FALSE(voice.empty());
  EXPECT_EQ(voice[0].Mode, 3);
}

TEST_F(LameEnc, TakesTheBladeLayoutToo) {
  // Allocated at exactly the size of the Blade layout, so a library that read it as the longer
  // LAME record would run past the end, where the address sanitizer notices.
  auto record = std::make_unique<std::uint8_t[]>(kBladeMp3ConfigBytes);
  BladeMp3Config c;
  c.dwSampleRate = 32000;
  c.byMode = static_cast<std::uint8_t>(BE_MP3_MODE_MONO);
  c.wBitrate = 80;
  std::memcpy(record.get(), &c, kBladeMp3ConfigBytes);
  const auto pcm = MakeSweep(32000, 1, 2.0);
  TBeResult r = EncodeWithBe(Api, record.get(), pcm);
  ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
  const std::vector<TFrame> frames = WalkFrames(r.Mp3);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].Mode, 3);
  EXPECT_EQ(frames[0].Bitrate, 80);
  ExpectFaithful(TPcm{32000, 1, pcm}, r.Mp3, Dir.Path(), 32000, 1);
}

TEST_F(LameEnc, RefusesBadRecordsAndHandles) {
  struct Case {
    const char* What;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // on the record passed in.
    void (*Change)(EncoderSettings&);
    BE_ERR Expected;
  };
  // 22000 narrowly misses the valid 22050, and 96000 lies above 48000, the highest MPEG audio
  // rate.
  const Case cases[] = {
      {"unknown layout", [](EncoderSettings& s) { s.dwConfig = 7; }, BE_ERR_INVALID_FORMAT},
      {"rate", [](EncoderSettings& s) { s.dwSampleRate = 22000; },
       BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"resample rate", [](EncoderSettings& s) { s.dwReSampleRate = 96000; },
       BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"mode", [](EncoderSettings& s) { s.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"VBR method",
       [](EncoderSettings& s) {
         s.bEnableVBR = -1;
         s.nVbrMethod = 9;
       },
       BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"ABR mean",
       [](EncoderSettings& s) {
         s.bEnableVBR = -1;
         s.nVbrMethod = VBR_METHOD_ABR;
         s.dwVbrAbr_bps = 128; // kbit/s where bits per second belong
       },
       BE_ERR_INVALID_FORMAT_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case spoils a fresh record that is otherwise valid, so the error can only come from
    // that one change.
    EncoderSettings s = LameRecord(44100, BE_MP3_MODE_STEREO, 128);
    c.Change(s);
    std::uint32_t samples = 99, size = 99;
    // A non-zero marker shows both a handle written by mistake and one reset to 0.
    HBE_STREAM stream = 99;
    EXPECT_EQ(Api.Init(&s, &samples, &size, &stream), c.Expected);
    EXPECT_EQ(stream, 99u) << "no stream on failure";
  }

  EncoderSettings s = LameRecord(44100, BE_MP3_MODE_STEREO, 128);
  std::uint32_t samples = 0, size = 0, produced = 0;
  HBE_STREAM stream = 0;
  ASSERT_EQ(Api.Init(&s, &samples, &size, &stream), BE_ERR_SUCCESSFUL);
  ASSERT_NE(stream, 0u);
  // Init's results size both buffers: size is in bytes, samples in 16-bit values over both
  // channels. The zeroed input is silence.
  std::vector<std::uint8_t> out(size);
  std::vector<std::int16_t> pcm(samples);
  // Only one stream is open in this test, so the next number belongs to none.
  EXPECT_EQ(Api.Encode(stream + 1, samples, pcm.data(), out.data(), &produced),
            BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(Api.Deinit(0, out.data(), &produced), BE_ERR_INVALID_HANDLE);
  // Deinit ends the encoding but keeps the handle, which is why Close still succeeds afterwards.
  // Only after Close is the handle itself invalid.
  EXPECT_EQ(Api.Deinit(stream, out.data(), &produced), BE_ERR_SUCCESSFUL);
  EXPECT_NE(Api.Encode(stream, samples, pcm.data(), out.data(), &produced), BE_ERR_SUCCESSFUL)
      << "the stream has ended";
  EXPECT_EQ(Api.Close(stream), BE_ERR_SUCCESSFUL);
  EXPECT_EQ(Api.Close(stream), BE_ERR_INVALID_HANDLE);
}

TEST_F(LameEnc, VersionNamesTheEngine) {
  BE_VERSION v;
  // Filling the record first exposes fields the library leaves unset: 0xAB is 171, which fails the
  // month's upper limit and the zero check on btReserved[0].
  std::memset(&v, 0xAB, sizeof v);
  Api.Version(&v);
  EXPECT_EQ(v.byDLLMajorVersion, 1);
  EXPECT_EQ(v.byMajorVersion, 3); // libmp3lame 3.x
  EXPECT_GE(v.byMinorVersion, 99);
  EXPECT_GE(v.byMonth, 1);
  EXPECT_LE(v.byMonth, 12);
  EXPECT_GE(v.wYear, 2024);
  EXPECT_NE(std::strlen(v.zHomepage), 0u);
  EXPECT_LT(std::strlen(v.zHomepage), sizeof v.zHomepage);
  EXPECT_EQ(v.btReserved[0], 0);
}

} // namespace
} // namespace brimla::test
