// The converter components: destination choice, pass-through without copies,
// push and pull conversion, stage planning through an intermediate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ACMTestUtil.h"
#include "audio/MMACMCvt.h"
#include "support/TestSupport.h"

using namespace brimla::audio;
namespace acm = brimla::test::acm;

namespace {

// Serves Data by pull, BufferSize-limited, announcing more while any is left.
class TSource : public TMMDSPComponent {
public:
  // The format is set at construction, so SetInput later hands the converter a known format and
  // the tests can check its choice before anything is opened.
  TSource(const acm::TFormatBytes& Format, std::string Data) : FData(std::move(Data)) {
    SetWaveFormat(acm::Fmt(Format));
  }
  TMMLinkInfo LinkInfo() const override { return {false, true}; }
  // Appends behind what the header already holds. With a 1000-byte buffer, 200 bytes recorded and
  // 500 left in FData, n is min(800, 500) = 500, dwBytesRecorded becomes 700 and More turns false.
  void BufferLoad(ChainHeader* H, bool& More) override {
    size_t n = std::min<size_t>(H->dwBufferLength - H->dwBytesRecorded, FData.size() - FPos);
    std::memcpy(H->lpData + H->dwBytesRecorded, FData.data() + FPos, n);
    FPos += n;
    H->dwBytesRecorded += static_cast<uint32_t>(n);
    // Turns false on the same call that hands out the last byte, so the caller must use this
    // buffer's data before it looks at More.
    More = FPos < FData.size();
  }
  // Pushes Data in pieces of Piece bytes.
  void PushAll(size_t Piece) {
    // One block, header first and data behind it, serves all pieces. A receiver has to take what
    // it needs during the call, and Pushed collects the same address again and again. After the
    // return those pointers dangle and are good for comparing only.
    std::vector<char> block(sizeof(ChainHeader) + Piece);
    auto* h = reinterpret_cast<ChainHeader*>(block.data());
    for (size_t pos = 0; pos < FData.size(); pos += Piece) {
      std::memset(h, 0, sizeof *h);
      h->lpData = HeaderData(h);
      // The last piece may be short: 0.1 s of 44100 Hz stereo is 17640 bytes, which makes four
      // pieces of 4096 and one of 1256.
      size_t n = std::min(Piece, FData.size() - pos);
      std::memcpy(h->lpData, FData.data() + pos, n);
      h->dwBufferLength = h->dwBytesRecorded = static_cast<uint32_t>(n);
      Pushed.push_back(h);
      TMMDSPComponent::BufferReady(h);
    }
  }
  std::vector<ChainHeader*> Pushed;

private:
  std::string FData;
  size_t FPos = 0;
};

class TSink : public TMMDSPComponent {
public:
  // Keeps the address to prove identity and copies the bytes, because the source overwrites its
  // block for the next piece. The base is not called, so the chain ends here.
  void BufferReady(ChainHeader* H) override {
    Headers.push_back(H);
    Data.append(H->lpData, H->dwBytesRecorded);
  }
  // Pulls until the chain has no more data.
  void PullAll(uint32_t Piece) {
    std::vector<char> block(sizeof(ChainHeader) + Piece);
    auto* h = reinterpret_cast<ChainHeader*>(block.data());
    // The bound keeps a chain that goes on announcing data from hanging the test. LastMore then
    // stays true, which the callers check for.
    for (int guard = 0; guard < 1000000; ++guard) {
      std::memset(h, 0, sizeof *h);
      h->lpData = HeaderData(h);
      h->dwBufferLength = Piece;
      bool more = false;
      FInput->BufferLoad(h, more);
      // Appended before more is looked at, since the call that ends the stream can still carry
      // data.
      Data.append(h->lpData, h->dwBytesRecorded);
      LastMore = more;
      if (!more) {
        break;
      }
    }
  }
  std::vector<ChainHeader*> Headers;
  std::string Data;
  bool LastMore = true;
};

// Interleaved 16-bit samples with the same value in each channel of a frame. The result depends on
// the arguments alone, so a test can build the expected signal again instead of keeping it. A
// fractional frame count is cut off.
std::string Sine(uint32_t Rate, int Channels, double Seconds, double Hz) {
  std::vector<int16_t> s;
  auto frames = static_cast<size_t>(Rate * Seconds);
  for (size_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * Hz * i / Rate));
    for (int c = 0; c < Channels; ++c) {
      s.push_back(v);
    }
  }
  return acm::FromInt16(s);
}

// Two passes, so that no component starts while another is still closed.
void OpenAndStart(TMMDSPComponent& A, TMMDSPComponent& B, TMMDSPComponent& C) {
  for (TMMDSPComponent* x : {&A, &B, &C}) {
    x->Open();
  }
  for (TMMDSPComponent* x : {&A, &B, &C}) {
    x->Start();
  }
}

} // namespace

TEST(Converter, ValidPCMPassesThroughUntouched) {
  auto fmt = acm::Pcm(16, 2, 44100);
  TSource src(fmt, Sine(44100, 2, 0.1, 440));
  TMMPCMConverter cvt;
  TSink sink;
  cvt.SetInput(&src);
  cvt.SetOutput(&sink);
  EXPECT_FALSE(cvt.ConversionNeeded());
  ASSERT_NE(cvt.GetWaveFormat(), nullptr);
  EXPECT_FALSE(FormatsDiffer(cvt.GetWaveFormat(), acm::Fmt(fmt)));
  OpenAndStart(src, cvt, sink);
  src.PushAll(4096);
  // The same headers arrive: nothing was copied on the way.
  ASSERT_FALSE(sink.Headers.empty());
  // Compares addresses, not contents: a converter that copied into buffers of its own would fail
  // here even with equal bytes.
  EXPECT_EQ(sink.Headers, src.Pushed);
  EXPECT_EQ(sink.Data, Sine(44100, 2, 0.1, 440));
}

TEST(Converter, DestinationFollowsTheProperties) {
  TMMPCMConverter cvt;
  // Values that are not offered are replaced instead of refused: 96000 becomes 88200 and 10
  // becomes 8000. Likewise mode 2 ends up as mono, while mode 1 gives the two channels expected in
  // the table below.
  cvt.SetSampleRate(96000);
  EXPECT_EQ(cvt.SampleRate(), 88200);
  cvt.SetSampleRate(10);
  EXPECT_EQ(cvt.SampleRate(), 8000);
  cvt.SetMode(2);
  EXPECT_EQ(cvt.Mode(), TMMMode::mMono);

  struct Case {
    const char* What;
    acm::TFormatBytes In;
    bool Auto;
    TMMRequiredParams Required;
    uint16_t Bits, Channels;
    uint32_t Rate;
  };
  // The properties are the same for all rows: 22050 Hz, 16 bits, stereo. With auto they are
  // ignored and the input keeps its rate and channels, with the samples brought to 16 bits.
  // Without auto, the required parameters come from the properties and the rest from the input, so
  // requiring the rate alone turns 44100 Hz stereo into 22050 Hz stereo.
  const Case cases[] = {
      {"valid PCM, auto", acm::Pcm(16, 2, 44100), true, kAllRequired, 16, 2, 44100},
      {"24-bit needs conversion", acm::Pcm(24, 2, 48000), true, kAllRequired, 16, 2, 48000},
      {"float needs conversion", acm::Float(1, 32000), true, kAllRequired, 16, 1, 32000},
      {"only the rate required", acm::Pcm(16, 2, 44100), false,
       RequiredBit(TMMRequiredParam::rpSampleRate), 16, 2, 22050},
      {"everything required", acm::Pcm(8, 1, 11025), false, kAllRequired, 16, 2, 22050},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TMMPCMConverter c;
    c.SetAutoConvert(k.Auto);
    c.SetRequired(k.Required);
    c.SetSampleRate(22050);
    c.SetBitLength(TMMBits::b16Bit);
    c.SetMode(1);
    // Called directly, as no source is linked in this test.
    c.InputFormatChanged(acm::Fmt(k.In));
    const WAVEFORMATEX* f = c.GetWaveFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->wBitsPerSample, k.Bits);
    EXPECT_EQ(f->nChannels, k.Channels);
    EXPECT_EQ(f->nSamplesPerSec, k.Rate);
    // The flag must agree with the formats themselves, and a needed conversion must also be a
    // possible one.
    EXPECT_EQ(c.ConversionNeeded(), FormatsDiffer(acm::Fmt(k.In), f));
    EXPECT_TRUE(!c.ConversionNeeded() || c.ConversionPossible());
  }

  auto bad = acm::Pcm(24, 2, 44100);
  // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the type.
  // Without the second throw the outer check would fail.
  EXPECT_THROW(
      {
        try {
          cvt.SetWaveFormat(acm::Fmt(bad));
        } catch (const EMMConverterError& e) {
          EXPECT_STREQ(e.what(), "Invalid WaveFormat");
          throw;
        }
      },
      EMMConverterError);
}

TEST(Converter, PushAndPullResampleTheWholeSignal) {
  auto fmt = acm::Pcm(16, 2, 44100);
  const std::string signal = Sine(44100, 2, 1.0, 440);
  for (bool pull : {false, true}) {
    SCOPED_TRACE(pull ? "pull" : "push");
    TSource src(fmt, signal);
    TMMPCMConverter cvt;
    cvt.SetAutoConvert(false);
    // With the rate alone required, sample size and channels stay those of the input, and the
    // frame remains 4 bytes on both sides.
    cvt.SetRequired(RequiredBit(TMMRequiredParam::rpSampleRate));
    cvt.SetSampleRate(22050);
    cvt.SetQuality(TMMConvertQuality::cqHigh);
    TSink sink;
    cvt.SetInput(&src);
    cvt.SetOutput(&sink);
    ASSERT_TRUE(cvt.ConversionNeeded());
    ASSERT_TRUE(cvt.ConversionPossible());
    OpenAndStart(src, cvt, sink);
    if (pull) {
      sink.PullAll(3000);
      EXPECT_FALSE(sink.LastMore);
    } else {
      src.PushAll(2304);
      cvt.Stop(); // drains the resampler into the sink
    }
    // Half the frames, give or take the resampler's edges.
    EXPECT_NEAR(static_cast<double>(sink.Data.size()), 88200.0, 400.0);
    // Whole stereo frames only, even after the drain at the end.
    EXPECT_EQ(sink.Data.size() % 4, 0u);
    // Still a 440 Hz sine: compare against one made at the new rate, past the edges.
    auto got = acm::AsInt16(sink.Data);
    auto want = acm::AsInt16(Sine(22050, 2, 1.0, 440));
    double err = 0, ref = 0;
    // Starts 2000 frames in, about 90 ms, and ends before the 44100 values of want run out. The
    // second condition protects against a short result.
    for (size_t i = 4000; i < 40000 && i < got.size(); ++i) {
      err += std::pow(got[i] - want[i], 2);
      ref += std::pow(want[i], 2);
    }
    // More than 30 dB means the error energy is below a thousandth of the signal's. The comparison
    // is sample by sample, so phase counts too: a shift of one frame at 440 Hz and 22050 Hz would
    // already drop it to about 18 dB. The lower limit of 1.0 avoids a division by zero on a
    // perfect match.
    EXPECT_GT(10 * std::log10(ref / std::max(err, 1.0)), 30.0);
    cvt.Close();
  }
}

TEST(Converter, CompressedInputGoesThroughAnIntermediate) {
  if (!brimla::test::HaveProgram("sox")) {
    GTEST_SKIP() << "sox missing";
  }
  brimla::test::TempDir dir;
  std::string wav = dir.File("ima.wav");
  ASSERT_EQ(brimla::test::RunShell("sox -n -r 22050 -c 1 -e ima-adpcm " + wav +
                                   " synth 0.77 sine 300 2>&1"),
            0);
  acm::TWav in;
  ASSERT_TRUE(acm::ParseWav(brimla::test::ReadFileBytes(wav), in));
  // Straight from the manager: decode only, at the source's rate.
  std::string decoded =
      acm::ConvertAll(acm::Fmt(in.Format), acm::Fmt(acm::Pcm(16, 1, 22050)), in.Data, 0, 4096);

  auto dst = acm::Pcm(16, 2, 44100);
  EXPECT_TRUE(CanConvert(acm::Fmt(in.Format), acm::Fmt(dst), TMMConvertQuality::cqHigh));
  auto chain = OpenStages(acm::Fmt(in.Format), acm::Fmt(dst), TMMConvertQuality::cqHigh,
                          ConversionBlockSize(acm::Fmt(in.Format)));
  // Checked with ASSERT because the next lines use the chain.
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->Stages.size(), 2u); // decode, then rate and channels
  CloseStages(chain);

  // The input ends mid-block: what the last partial block holds still comes out.
  TSource src(in.Format, in.Data.substr(0, in.Data.size() - 100));
  // Left at its defaults, the converter has to arrive at the source's own rate and channel count,
  // or the comparison with the direct decode below would fail.
  TMMPCMConverter cvt;
  TSink sink;
  cvt.SetInput(&src);
  cvt.SetOutput(&sink);
  ASSERT_TRUE(cvt.ConversionNeeded());
  OpenAndStart(src, cvt, sink);
  sink.PullAll(1000);
  EXPECT_FALSE(sink.LastMore);
  size_t blockAlign = acm::Fmt(in.Format)->nBlockAlign;
  // A 4-bit sample decodes to two bytes, so 2 * 2 * blockAlign is about one decoded block. No more
  // than that may be missing after the 100 bytes cut off.
  EXPECT_GT(sink.Data.size(), decoded.size() - 2 * 2 * blockAlign);
  // An exact prefix of the direct decode. Output longer than decoded fails as well, since substr
  // cannot return more than there is.
  EXPECT_EQ(sink.Data, decoded.substr(0, sink.Data.size()));
}

TEST(Converter, ImpossibleConversionsFailAtOpen) {
  auto fmt = acm::Pcm(16, 2, 44100);
  TSource src(fmt, Sine(44100, 2, 0.1, 440));
  TMMACMConverter cvt;
  cvt.SetInput(&src);
  WAVEFORMATEX mp3{};
  mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  mp3.nChannels = 2;
  mp3.nSamplesPerSec = 44100;
  mp3.nAvgBytesPerSec = 16000;
  mp3.nBlockAlign = 1;
  cvt.SetWaveFormat(&mp3);
  // Needed and possible are separate answers: the wish is remembered although no conversion can
  // serve it, and the failure comes at Open.
  EXPECT_TRUE(cvt.ConversionNeeded());
  EXPECT_FALSE(cvt.ConversionPossible());
  EXPECT_FALSE(FormatsDiffer(cvt.GetWaveFormat(), acm::Fmt(fmt))); // passes through meanwhile
  try {
    cvt.Open();
    // FAIL returns from the test, so the check of Opened below runs only after the exception.
    FAIL() << "opened";
  } catch (const EMMConverterError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert to destination format");
  }
  EXPECT_FALSE(cvt.Opened());
}
