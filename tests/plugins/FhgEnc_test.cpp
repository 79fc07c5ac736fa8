#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "PluginTestSupport.h"
#include "encoders/FhgApi.h"
#include "support/TestSupport.h"

namespace brimla::test {
namespace {

using namespace brimla::encoders;

struct TFhgApi {
  ENCOPEN Open;
  ENCSETOUTPUTFORMAT SetOutputFormat;
  ENCGETCURRENTCONFIGURATION GetConfiguration;
  ENCSETCONFIGURATION SetConfiguration;
  ENCENCODE Encode;
  ENCCLOSE Close;
  ENCGETSUPPORTEDFORMATLIST FormatList;
  ENCGETVBRINDEXTABLE VBRTable;
  ENCWRITEINFOTAG WriteInfoTag;

  explicit TFhgApi(const TPluginLibrary& L)
      : Open(L.Entry<ENCOPEN>(TEXT_ENCOPEN)),
        SetOutputFormat(L.Entry<ENCSETOUTPUTFORMAT>(TEXT_ENCSETOUTPUTFORMAT)),
        GetConfiguration(L.Entry<ENCGETCURRENTCONFIGURATION>(TEXT_ENCGETCURRENTCONFIGURATION)),
        SetConfiguration(L.Entry<ENCSETCONFIGURATION>(TEXT_ENCSETCONFIGURATION)),
        Encode(L.Entry<ENCENCODE>(TEXT_ENCENCODE)), Close(L.Entry<ENCCLOSE>(TEXT_ENCCLOSE)),
        FormatList(L.Entry<ENCGETSUPPORTEDFORMATLIST>(TEXT_ENCGETSUPPORTEDFORMATLIST)),
        VBRTable(L.Entry<ENCGETVBRINDEXTABLE>(TEXT_ENCGETVBRINDEXTABLE)),
        WriteInfoTag(L.Entry<ENCWRITEINFOTAG>(TEXT_ENCWRITEINFOTAG)) {}
};

struct TFhgJob {
  std::uint32_t InRate = 44100;
  std::uint32_t Quality = FHG_QUALITY_NORMAL;
  FHG_OUTPUT_FORMAT Output{44100, 2, 128000};
  std::function<void(FHG_CONFIG&)> Configure = [](FHG_CONFIG&) {};
  std::size_t Piece = 2304; // bytes offered per call: one chunk of the translation
  std::uint32_t Capacity = 8192;
  // When set, the stream is written there and, before the encoder is closed,
  // the library writes its info frame into it (the result in TagResult).
  std::string File;
  mutable std::int32_t TagResult = -2;
};

class FhgEnc : public ::testing::Test {
protected:
  TPluginLibrary Lib{"bmfhgenct.so"};
  TFhgApi Api{Lib};
  TempDir Dir;

  void SetUp() override {
    ASSERT_TRUE(Lib.Loaded()) << Lib.Error();
    ASSERT_TRUE(Api.Open && Api.SetOutputFormat && Api.GetConfiguration && Api.SetConfiguration &&
                Api.Encode && Api.Close && Api.FormatList && Api.VBRTable);
  }

  // The plug-in translation's sequence: open with two input channels, set
  // the output format, read-modify-write the configuration, encode every
  // piece until it is consumed, then end the stream and collect the rest.
  std::string Run(const TFhgJob& J, const std::vector<std::int16_t>& Pcm) {
    HFHG_ENCODER h = Api.Open(J.InRate, 2, J.Quality);
    EXPECT_NE(h, 0u);
    if (h == 0) {
      return "";
    }
    EXPECT_EQ(Api.SetOutputFormat(h, &J.Output), 0);
    FHG_CONFIG* c = Api.GetConfiguration(h);
    EXPECT_NE(c, nullptr);
    if (c) {
      J.Configure(*c);
      EXPECT_EQ(Api.SetConfiguration(h, c), 0);
    }
    std::string mp3;
    std::vector<std::uint8_t> out(J.Capacity);
    const std::uint8_t ancillary[15] = "Ancillary Data";
    std::uint32_t ancillaryLeft = 14;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Pcm.data());
    const std::size_t total = Pcm.size() * 2;
    for (std::size_t at = 0; at < total;) {
      const std::size_t n = std::min(J.Piece, total - at);
      std::uint32_t consumed = 0;
      std::vector<std::int16_t> piece((n + 1) / 2);
      std::memcpy(piece.data(), bytes + at, n);
      const std::int32_t r = Api.Encode(h, piece.data(), static_cast<std::uint32_t>(n), &consumed,
                                        out.data(), J.Capacity, ancillary, &ancillaryLeft);
      EXPECT_GE(r, 0);
      if (r < 0) {
        break;
      }
      EXPECT_EQ(consumed, n);
      mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(r));
      at += n;
    }
    for (int guard = 0; guard < 100000; ++guard) {
      std::uint32_t consumed = 7;
      const std::int32_t r =
          Api.Encode(h, nullptr, 0, &consumed, out.data(), J.Capacity, ancillary, &ancillaryLeft);
      EXPECT_GE(r, 0);
      EXPECT_EQ(consumed, 0u);
      if (r <= 0) {
        break;
      }
      mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(r));
    }
    if (!J.File.empty()) {
      WriteFileBytes(J.File, mp3);
      J.TagResult = Api.WriteInfoTag ? Api.WriteInfoTag(h, J.File.c_str()) : -2;
    }
    EXPECT_EQ(Api.Close(h), 0);
    return mp3;
  }
};

TEST_F(FhgEnc, RoundTripKeepsLengthAndSignal) {
  struct Case {
    std::uint32_t Rate, Channels, Bitrate;
    int Mode; // frame mode, -1: stereo or joint
  };
  const Case cases[] = {
      {44100, 2, 128000, -1},
      {48000, 1, 64000, 3},
      {32000, 2, 192000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Channels << " ch");
    TPcm source{static_cast<int>(c.Rate), 2, MakeSweep(c.Rate, 2, 2.3)};
    TFhgJob job;
    job.InRate = c.Rate;
    job.Output = {c.Rate, c.Channels, c.Bitrate};
    const std::string mp3 = Run(job, source.Samples);
    std::size_t end = 0;
    const std::vector<TFrame> frames = WalkFrames(mp3, 0, &end);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(end, mp3.size());
    for (const TFrame& f : frames) {
      ASSERT_EQ(f.Rate, static_cast<int>(c.Rate));
      ASSERT_EQ(f.Bitrate * 1000u, c.Bitrate);
      if (c.Mode >= 0) {
        ASSERT_EQ(f.Mode, c.Mode);
      } else {
        ASSERT_LT(f.Mode, 2);
      }
    }
    ExpectFaithful(source, mp3, Dir.Path(), static_cast<int>(c.Rate), static_cast<int>(c.Channels));
  }
}

// The info frame goes into the first frame's place once the stream has
// ended, for CBR and VBR: lame's decoder then gives back the source's length,
// and a VBR file carries its Xing frame count.
TEST_F(FhgEnc, InfoFrameIsWrittenWhenTheStreamHasEnded) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  TPcm source{44100, 2, MakeSweep(44100, 2, 8.0)};
  for (std::uint32_t vbr : {0u, 60u}) {
    SCOPED_TRACE(vbr);
    TFhgJob job;
    job.Configure = [vbr](FHG_CONFIG& C) { C.dwVBR = vbr; };
    job.File = Dir.File("tagged.mp3");
    const std::string mp3 = Run(job, source.Samples);
    ASSERT_EQ(job.TagResult, 0);
    const std::string tagged = ReadFileBytes(job.File);
    const std::vector<TFrame> frames = WalkFrames(mp3);
    ASSERT_GT(frames.size(), 300u);
    ASSERT_EQ(tagged.size(), mp3.size());
    const std::string first = tagged.substr(0, frames[0].Length);
    EXPECT_NE(first.find(vbr ? "Xing" : "Info"), std::string::npos);
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(job.File, Dir.File("decoded.wav"), decoded));
    EXPECT_EQ(decoded.Frames(), source.Frames());
  }
  // Before the end there is no info frame to write.
  HFHG_ENCODER h = Api.Open(44100, 2, FHG_QUALITY_NORMAL);
  std::vector<std::uint8_t> out(8192);
  std::uint32_t consumed = 0, ancillary = 0;
  ASSERT_GE(
      Api.Encode(h, source.Samples.data(), 4608, &consumed, out.data(), 8192, nullptr, &ancillary),
      0);
  EXPECT_EQ(Api.WriteInfoTag(h, Dir.File("tagged.mp3").c_str()), -1);
  EXPECT_EQ(Api.Close(h), 0);
}

TEST_F(FhgEnc, UnavailableOutputFormatsGetTheNearest) {
  // The MP3 options offer 22500 and 36000 Hz; MPEG has 22050 and 32000.
  struct Case {
    FHG_OUTPUT_FORMAT Asked;
    int Rate, Version, Bitrate, Channels;
  };
  const Case cases[] = {
      {{22500, 2, 128000}, 22050, 20, 128, 2},
      {{36000, 1, 96000}, 32000, 10, 96, 1},
      {{22500, 2, 320000}, 22050, 20, 160, 2}, // MPEG-2 tops out at 160 kbit/s
      {{16000, 7, 64000}, 16000, 20, 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked.dwSampleRate);
    // A 96 kHz source is resampled too.
    const std::uint32_t inRate = c.Asked.dwSampleRate == 16000 ? 96000 : 48000;
    const auto pcm = MakeSweep(static_cast<int>(inRate), 2, 2.0);
    TFhgJob job;
    job.InRate = inRate;
    job.Output = c.Asked;
    const std::string mp3 = Run(job, pcm);
    const std::vector<TFrame> frames = WalkFrames(mp3);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].Rate, c.Rate);
    EXPECT_EQ(frames[0].Version, c.Version);
    EXPECT_EQ(frames[0].Bitrate, c.Bitrate);
    const std::string path = Dir.File("near.mp3");
    WriteFileBytes(path, mp3);
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(path, Dir.File("near.wav"), decoded));
    EXPECT_EQ(decoded.Rate, c.Rate);
    EXPECT_EQ(decoded.Channels, c.Channels);
    // Two seconds, give or take the delay and the last frame.
    EXPECT_NEAR(static_cast<double>(decoded.Frames()), 2.0 * c.Rate, 2 * 1152);
  }
}

TEST_F(FhgEnc, ConfigurationRecordIsHonoured) {
  const auto pcm = MakeSweep(44100, 2, 2.0);
  auto frames = [&](std::function<void(FHG_CONFIG&)> Configure, FHG_OUTPUT_FORMAT Output) {
    TFhgJob job;
    job.Output = Output;
    job.Configure = std::move(Configure);
    return WalkFrames(Run(job, pcm));
  };
  const FHG_OUTPUT_FORMAT stereo128{44100, 2, 128000}, stereo48{44100, 2, 48000};

  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    const auto f = frames(
        [on](FHG_CONFIG& c) { c.bCRC = c.bPrivate = c.bCopyright = c.bOriginal = on ? -1 : 0; },
        stereo128);
    ASSERT_FALSE(f.empty());
    for (const TFrame& x : f) {
      ASSERT_EQ(x.Protected, on == 1);
      ASSERT_EQ(x.Private, on == 1);
      ASSERT_EQ(x.Copyright, on == 1);
      ASSERT_EQ(x.Original, on == 1);
    }
  }

  // Mid/side allowed: joint stereo frames; not allowed: plain stereo only.
  std::set<int> modes;
  for (const TFrame& x : frames([](FHG_CONFIG& c) { c.bMidSide = -1; }, stereo128)) {
    modes.insert(x.Mode);
  }
  EXPECT_TRUE(modes.count(1)) << "joint stereo";
  modes.clear();
  for (const TFrame& x : frames([](FHG_CONFIG& c) { c.bMidSide = 0; }, stereo128)) {
    modes.insert(x.Mode);
  }
  EXPECT_EQ(modes, std::set<int>{0});

  // Downmix: a thin stereo format becomes mono only when allowed.
  EXPECT_EQ(frames([](FHG_CONFIG& c) { c.bDownmix = -1; }, stereo48).at(0).Mode, 3);
  EXPECT_NE(frames([](FHG_CONFIG& c) { c.bDownmix = 0; }, stereo48).at(0).Mode, 3);
  EXPECT_NE(frames([](FHG_CONFIG& c) { c.bDownmix = -1; }, stereo128).at(0).Mode, 3);

  // VBR: 0 keeps the bit rate constant, anything else lets it vary.
  for (std::uint32_t vbr : {0u, 70u}) {
    SCOPED_TRACE(vbr);
    std::set<int> rates;
    for (const TFrame& x : frames([vbr](FHG_CONFIG& c) { c.dwVBR = vbr; }, stereo128)) {
      rates.insert(x.Bitrate);
    }
    EXPECT_EQ(rates.size() > 1, vbr != 0);
  }
  // Higher VBR settings are better quality: bigger files.
  TFhgJob high, low;
  high.Configure = [](FHG_CONFIG& c) { c.dwVBR = 90; };
  low.Configure = [](FHG_CONFIG& c) { c.dwVBR = 10; };
  EXPECT_GT(Run(high, pcm).size(), Run(low, pcm).size());
}

TEST_F(FhgEnc, OutputDoesNotDependOnHowItIsCut) {
  // Odd pieces (a sample frame split across calls) and an output area far
  // smaller than a frame give the same stream as whole chunks.
  const auto pcm = MakeSweep(44100, 2, 1.5);
  TFhgJob whole;
  const std::string reference = Run(whole, pcm);
  ASSERT_FALSE(reference.empty());
  TFhgJob odd;
  odd.Piece = 1001;
  odd.Capacity = 100;
  EXPECT_TRUE(Run(odd, pcm) == reference);
}

TEST_F(FhgEnc, RefusesBadCallsAndLateChanges) {
  EXPECT_EQ(Api.Open(44100, 3, FHG_QUALITY_NORMAL), 0u);
  EXPECT_EQ(Api.Open(44100, 2, 3), 0u);
  EXPECT_EQ(Api.Open(0, 2, FHG_QUALITY_HIGH), 0u);

  const HFHG_ENCODER h = Api.Open(44100, 2, FHG_QUALITY_FAST);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Api.GetConfiguration(h + 1), nullptr);
  FHG_CONFIG c = *Api.GetConfiguration(h);
  c.dwVBR = 101;
  EXPECT_EQ(Api.SetConfiguration(h, &c), -1);
  c.dwVBR = 0;
  EXPECT_EQ(Api.SetConfiguration(h, &c), 0);

  std::vector<std::int16_t> pcm(1152 * 2, 100);
  std::vector<std::uint8_t> out(8192);
  std::uint32_t consumed = 0, ancillary = 14;
  EXPECT_EQ(Api.Encode(h + 1, pcm.data(), 4608, &consumed, out.data(), 8192, nullptr, &ancillary),
            -1);
  ASSERT_GE(Api.Encode(h, pcm.data(), 4608, &consumed, out.data(), 8192, nullptr, &ancillary), 0);
  EXPECT_EQ(ancillary, 14u) << "no ancillary data is placed in the frames";
  // The encoder has started: its format and configuration are fixed.
  const FHG_OUTPUT_FORMAT f{44100, 1, 64000};
  EXPECT_EQ(Api.SetOutputFormat(h, &f), -1);
  EXPECT_EQ(Api.SetConfiguration(h, &c), -1);
  // After the end of the stream, no more samples.
  while (Api.Encode(h, nullptr, 0, &consumed, out.data(), 8192, nullptr, &ancillary) > 0) {
  }
  EXPECT_EQ(Api.Encode(h, pcm.data(), 4608, &consumed, out.data(), 8192, nullptr, &ancillary), -1);
  EXPECT_EQ(Api.Close(h), 0);
  EXPECT_EQ(Api.Close(h), -1);
}

TEST_F(FhgEnc, ListsFormatsAndVbrSteps) {
  const HFHG_ENCODER h = Api.Open(44100, 2, FHG_QUALITY_NORMAL);
  ASSERT_NE(h, 0u);
  const std::int32_t count = Api.FormatList(h, nullptr, 0);
  ASSERT_EQ(count, 9 * 2 * 14); // nine MPEG rates, two channel counts, 14 bit rates each
  std::vector<FHG_OUTPUT_FORMAT> formats(static_cast<std::size_t>(count));
  EXPECT_EQ(Api.FormatList(h, formats.data(), static_cast<std::uint32_t>(count)), count);
  // Every listed format is written as listed.
  const auto pcm = MakeSweep(44100, 2, 0.5);
  for (std::size_t i : {std::size_t{0}, std::size_t{40}, formats.size() - 1}) {
    SCOPED_TRACE(i);
    TFhgJob job;
    job.Output = formats[i];
    const std::vector<TFrame> frames = WalkFrames(Run(job, pcm));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(frames[0].Rate), formats[i].dwSampleRate);
    EXPECT_EQ(frames[0].Bitrate * 1000u, formats[i].dwBitrate);
    EXPECT_EQ(frames[0].Mode == 3, formats[i].dwChannels == 1);
  }
  std::uint32_t table[12] = {};
  EXPECT_EQ(Api.VBRTable(h, table, 12), 10);
  EXPECT_EQ(table[0], 100u);
  EXPECT_EQ(table[9], 10u);
  EXPECT_EQ(Api.VBRTable(h + 1, table, 12), -1);
  EXPECT_EQ(Api.Close(h), 0);
}

} // namespace
} // namespace brimla::test
