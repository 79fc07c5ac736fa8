/*
 * Loads the BladeEnc-style library and checks its streams, its refusals and its handles through
 * the exported functions alone. Most tests build a settings record, encode a generated sweep with
 * the fixture's Encode and walk the MP3 frames that come back. The refusal and interleaving tests
 * call the functions directly, since they need handles and errors that Encode keeps to itself. A
 * stream's calls must run Init, Encode, Deinit, Close.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BeTestSupport.h"
#include "support/TestSupport.h"

namespace brimla::test {
namespace {

using namespace brimla::encoders;

// Rate is in Hz and Bitrate in kbit/s. Values are passed on unchecked, so a test can also build a
// record that Init must refuse.
BladeMp3Config BladeRecord(std::uint32_t Rate, std::int32_t Mode, std::uint16_t Bitrate) {
  BladeMp3Config c;
  c.dwSampleRate = Rate;
  c.byMode = static_cast<std::uint8_t>(Mode);
  c.wBitrate = Bitrate;
  return c;
}

class BladeEnc : public ::testing::Test {
protected:
  // Lib must stay declared before Api: members are initialised in that order, and Api looks up its
  // pointers in the loaded library.
  TPluginLibrary Lib{"bladeenc.so"};
  TBeApi Api{Lib};
  TempDir Dir;

  void SetUp() override {
    ASSERT_TRUE(Lib.Loaded()) << Lib.Error();
    // WriteVBRHeader is left out because this library does not export it.
    ASSERT_TRUE(Api.Init && Api.Encode && Api.Deinit && Api.Close && Api.Version);
  }

  // Only the 27 bytes of the MP3 layout are handed over, so a read past them
  // is caught by the address sanitizer.
  TBeResult Encode(const BladeMp3Config& C, const std::vector<std::int16_t>& Pcm) {
    auto record = std::make_unique<std::uint8_t[]>(kBladeMp3ConfigBytes);
    std::memcpy(record.get(), &C, kBladeMp3ConfigBytes);
    return EncodeWithBe(Api, record.get(), Pcm);
  }
};

TEST_F(BladeEnc, RoundTripKeepsLengthAndSignal) {
  struct Case {
    std::uint32_t Rate;
    std::int32_t Mode;
    std::uint16_t Bitrate;
  };
  const Case cases[] = {
      {44100, BE_MP3_MODE_STEREO, 128},     {48000, BE_MP3_MODE_MONO, 64},
      {32000, BE_MP3_MODE_DUALCHANNEL, 96}, {32000, BE_MP3_MODE_MONO, 32},
      {48000, BE_MP3_MODE_STEREO, 320},     {44100, BE_MP3_MODE_MONO, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, mode " << c.Mode << ", " << c.Bitrate);
    const int channels = c.Mode == BE_MP3_MODE_MONO ? 1 : 2;
    TPcm source{static_cast<int>(c.Rate), channels, MakeSweep(c.Rate, channels, 2.2)};
    TBeResult r = Encode(BladeRecord(c.Rate, c.Mode, c.Bitrate), source.Samples);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    // The chunk size counts values, not sample frames: 1152 for mono, 2304 for stereo.
    EXPECT_EQ(r.Samples, 1152u * channels);
    std::size_t end = 0;
    const std::vector<TFrame> frames = WalkFrames(r.Mp3, 0, &end);
    ASSERT_FALSE(frames.empty());
    // The walk has to stop exactly at the end of the data, so stray bytes after the last frame
    // fail here.
    EXPECT_EQ(end, r.Mp3.size());
    for (const TFrame& f : frames) {
      ASSERT_EQ(f.Version, 10);
      ASSERT_EQ(f.Rate, static_cast<int>(c.Rate));
      ASSERT_EQ(f.Bitrate, c.Bitrate);
      ASSERT_EQ(f.Mode, c.Mode);
    }
    ExpectFaithful(source, r.Mp3, Dir.Path(), static_cast<int>(c.Rate), channels);
  }
}

TEST_F(BladeEnc, HeaderBitsAndSizeFollowTheRecord) {
  const auto pcm = MakeSweep(48000, 2, 3.0);
  struct Case {
    std::uint16_t Bitrate;
    bool On;
  };
  for (const Case& c : {Case{64, false}, Case{192, true}}) {
    SCOPED_TRACE(c.Bitrate);
    BladeMp3Config rec = BladeRecord(48000, BE_MP3_MODE_STEREO, c.Bitrate);
    // On is -1, all bits set, so the library has to test these fields for nonzero and not compare
    // them with 1.
    rec.bPrivate = rec.bCRC = rec.bCopyright = rec.bOriginal = c.On ? -1 : 0;
    TBeResult r = Encode(rec, pcm);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    const std::vector<TFrame> frames = WalkFrames(r.Mp3);
    // Three seconds at 48000 Hz make 125 frames of 1152 samples, so 100 leaves a margin and still
    // catches a stream that was cut short.
    ASSERT_GT(frames.size(), 100u);
    for (const TFrame& f : frames) {
      ASSERT_EQ(f.Protected, c.On);
      ASSERT_EQ(f.Private, c.On);
      ASSERT_EQ(f.Copyright, c.On);
      ASSERT_EQ(f.Original, c.On);
    }
    // CBR: bit rate x playing time / 8, within 5 %.
    const double expected = c.Bitrate * 1000.0 * frames.size() * 1152 / 48000 / 8;
    // One frame lasts 24 ms here, which gives 192 bytes at 64 kbit/s and 576 at 192 kbit/s.
    EXPECT_NEAR(static_cast<double>(r.Mp3.size()), expected, expected * 0.05);
  }
}

TEST_F(BladeEnc, RefusesWhatBladeEncCannotDo) {
  struct Case {
    const char* What;
    BladeMp3Config Record;
    BE_ERR Expected;
  };
  // Apart from dwConfig this record is a valid one, so the layout alone must cause the refusal,
  // and with a different error than bad parameters give.
  BladeMp3Config lame = BladeRecord(44100, BE_MP3_MODE_STEREO, 128);
  lame.dwConfig = BE_CONFIG_LAME;
  const Case cases[] = {
      {"LAME layout", lame, BE_ERR_INVALID_FORMAT},
      {"MPEG-2 rate", BladeRecord(22050, BE_MP3_MODE_STEREO, 64), BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"no rate", BladeRecord(0, BE_MP3_MODE_STEREO, 128), BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"bit rate", BladeRecord(44100, BE_MP3_MODE_STEREO, 100), BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"mode", BladeRecord(44100, 4, 128), BE_ERR_INVALID_FORMAT_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BladeMp3Config rec = c.Record;
    std::uint32_t samples = 0, size = 0;
    // 77 is a marker: a refused Init must leave the caller's handle as it was.
    HBE_STREAM stream = 77;
    EXPECT_EQ(Api.Init(&rec, &samples, &size, &stream), c.Expected);
    EXPECT_EQ(stream, 77u);
  }
  // Every Init above was refused, so no stream is open and 12345 cannot name one.
  std::uint32_t produced = 0;
  std::uint8_t out[16];
  EXPECT_EQ(Api.Deinit(12345, out, &produced), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(Api.Close(12345), BE_ERR_INVALID_HANDLE);
}

TEST_F(BladeEnc, StreamsAreIndependent) {
  // Two streams in one process, chunks interleaved: each file is what the
  // stream would have produced alone.
  const auto left = MakeSweep(44100, 2, 1.0), right = MakeSweep(32000, 1, 1.0);
  BladeMp3Config a = BladeRecord(44100, BE_MP3_MODE_STEREO, 128);
  BladeMp3Config b = BladeRecord(32000, BE_MP3_MODE_MONO, 64);
  // The references come first; each of these streams is closed again before the interleaved pair
  // is opened.
  const std::string aloneA = Encode(a, left).Mp3, aloneB = Encode(b, right).Mp3;

  std::uint32_t sa, sb, za, zb;
  HBE_STREAM ha = 0, hb = 0;
  ASSERT_EQ(Api.Init(&a, &sa, &za, &ha), BE_ERR_SUCCESSFUL);
  ASSERT_EQ(Api.Init(&b, &sb, &zb, &hb), BE_ERR_SUCCESSFUL);
  EXPECT_NE(ha, hb);
  std::vector<std::int16_t> pa(left), pb(right);
  std::vector<std::uint8_t> oa(za), ob(zb);
  std::string ma, mb;
  // The streams run out at different times. One second of stereo at 44100 Hz is 88200 values, or
  // 39 chunks of 2304, while mono at 32000 Hz needs 28 chunks of 1152, so the last rounds feed
  // only the first stream.
  for (std::size_t ia = 0, ib = 0; ia < pa.size() || ib < pb.size();) {
    std::uint32_t n = 0;
    if (ia < pa.size()) {
      const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(sa, pa.size() - ia));
      ASSERT_EQ(Api.Encode(ha, k, pa.data() + ia, oa.data(), &n), BE_ERR_SUCCESSFUL);
      ma.append(reinterpret_cast<char*>(oa.data()), n);
      ia += k;
    }
    if (ib < pb.size()) {
      const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(sb, pb.size() - ib));
      ASSERT_EQ(Api.Encode(hb, k, pb.data() + ib, ob.data(), &n), BE_ERR_SUCCESSFUL);
      mb.append(reinterpret_cast<char*>(ob.data()), n);
      ib += k;
    }
  }
  std::uint32_t n = 0;
  // Deinit hands out the bytes still held back; without them the result would be shorter than the
  // reference.
  ASSERT_EQ(Api.Deinit(ha, oa.data(), &n), BE_ERR_SUCCESSFUL);
  ma.append(reinterpret_cast<char*>(oa.data()), n);
  ASSERT_EQ(Api.Deinit(hb, ob.data(), &n), BE_ERR_SUCCESSFUL);
  mb.append(reinterpret_cast<char*>(ob.data()), n);
  EXPECT_EQ(Api.Close(ha), BE_ERR_SUCCESSFUL);
  EXPECT_EQ(Api.Close(hb), BE_ERR_SUCCESSFUL);
  // Compared as a plain condition, so a mismatch does not print whole MP3 streams.
  EXPECT_TRUE(ma == aloneA);
  EXPECT_TRUE(mb == aloneB);
}

} // namespace
} // namespace brimla::test
