// The shell's whole chain with the PCM converter in it: files that are not
// 16-bit PCM reach the encoder as 16-bit PCM and come out as faithful MP3s.
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "audio/MMACMCvt.h"
#include "encoders/MMLame.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::audio;
using namespace brimla::encoders;
using namespace brimla::test;

// A sweep is written as 16-bit PCM, rewritten by sox in the case's format, then sent through
// reader, pump, converter and encoder. The decoded MP3 is compared with the 16-bit sweep, not with
// sox's file, so losses in sox's rewrite count as well.
TEST(EncoderConverterThreaded, WideAndCompressedFilesAreConvertedOnTheWay) {
  if (!HaveProgram("sox") || !HaveProgram("lame")) {
    GTEST_SKIP() << "sox or lame missing";
  }
  struct Case {
    const char* What;
    const char* SoxArgs; // how sox rewrites the 16-bit source
    // Lower for IMA ADPCM because that format is itself lossy: the sound is degraded before the
    // MP3 encoder sees it.
    double MinCorrelation;
  };
  const Case cases[] = {
      {"24-bit PCM", "-b 24", 0.95},
      {"32-bit float", "-e floating-point -b 32", 0.95},
      {"IMA ADPCM", "-D -e ima-adpcm", 0.9},
  };
  TempDir dir;
  const TPcm source = MakeSweep(44100, 2, 1.3);
  const std::string plain = dir.File("plain.wav");
  WriteWav(plain, source);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = std::to_string(&c - cases);
    const std::string wav = dir.File("src" + name + ".wav"), mp3 = dir.File("out" + name + ".mp3");
    ASSERT_EQ(RunShell("sox " + plain + " " + c.SoxArgs + " " + wav + " 2>&1"), 0);

    TMMWaveFile reader;
    TMMTrigger pump;
    TMMPCMConverter converter;
    TMMLameEnc encoder;
    // The converter as the shell sets it up.
    converter.SetQuality(TMMConvertQuality::cqHigh);
    converter.SetSampleRate(44100);
    converter.SetBitLength(TMMBits::b16Bit);
    converter.SetMode(1);
    converter.SetRequired(kAllRequired);
    encoder.DLLFile = "lame_enc.dll";
    formats::EncoderSettings s{};
    s.dwConfig = formats::kBeConfigLame;
    s.dwStructSize = formats::kStructSize;
    s.dwSampleRate = s.dwReSampleRate = 44100;
    s.dwBitrate = 128;
    s.dwMpegVersion = 1;
    encoder.SetConfig(s);
    encoder.SetFileName(mp3);

    reader.Wave().SetFileName(wav);
    pump.SetInput(&reader);
    pump.SetBufferSize(2304);
    pump.SetOutput(&converter);
    converter.SetOutput(&encoder);
    // The components must be linked before this, since the converter's work depends on the format
    // of the file behind the pump. An ASSERT, because the pointer is dereferenced below.
    ASSERT_NE(converter.GetWaveFormat(), nullptr);
    EXPECT_TRUE(converter.ConversionNeeded());
    EXPECT_EQ(converter.GetWaveFormat()->wBitsPerSample, 16);
    EXPECT_EQ(converter.GetWaveFormat()->wFormatTag, WAVE_FORMAT_PCM);

    // Closing from OnStop is what ends the wait below, which watches IsOpened, so the handler has
    // to be in place before Start.
    pump.OnStop = [&](TMMDSPComponent*) { pump.Close(); };
    pump.Start();
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return !pump.IsOpened(); },
                                                std::chrono::seconds(60)));
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(mp3, mp3 + ".wav", decoded));
    ASSERT_EQ(decoded.Channels, 2);
    for (int ch = 0; ch < 2; ++ch) {
      TMatch m = Align(source, decoded, ch);
      EXPECT_GT(m.Correlation, c.MinCorrelation)
          << "channel " << ch << ", lag " << m.Lag << ", decoded frames " << decoded.Frames();
      // Decoded frames left over once the aligned source has ended. With 57330 source frames, a
      // lag of 10 and 57400 decoded frames this is 60. Less than one MPEG frame of 1152 samples
      // may follow; a lost remainder makes the value negative.
      const long tail =
          static_cast<long>(decoded.Frames()) - m.Lag - static_cast<long>(source.Frames());
      EXPECT_GE(tail, -64) << "the end of the source is missing";
      EXPECT_LT(tail, 1152);
    }
  }
}
