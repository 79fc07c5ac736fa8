// Linear conversions (width, type, channels) and rate conversion of the
// codec manager's streams.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "ACMTestUtil.h"
#include "support/TestSupport.h"

namespace brimla::test::acm {
namespace {

using namespace brimla::audio;

// Packs values from 0 to 255 as unsigned 8-bit samples, where silence is 128.
std::string U8(std::initializer_list<int> V) {
  std::string s;
  for (int x : V) {
    s.push_back(static_cast<char>(x));
  }
  return s;
}
// Packs the low byte first, as WAVE data does. Negative values come out in two's complement: -129
// becomes 7F FF.
std::string S16(std::initializer_list<int> V) {
  std::string s;
  for (int x : V) {
    s.push_back(static_cast<char>(x & 0xFF));
    s.push_back(static_cast<char>((x >> 8) & 0xFF));
  }
  return s;
}
// Keeps the low three bytes, lowest first, so -256 becomes 00 FF FF.
std::string S24(std::initializer_list<int> V) {
  std::string s;
  for (int x : V) {
    for (int k = 0; k < 3; ++k) {
      s.push_back(static_cast<char>((x >> (8 * k)) & 0xFF));
    }
  }
  return s;
}
// Copies the bytes in host order, which agrees with S16 and S24 on a little-endian machine.
std::string S32(std::initializer_list<int64_t> V) {
  std::string s;
  for (int64_t x : V) {
    const auto v = static_cast<int32_t>(x);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  return s;
}
// Copies the bit patterns unchanged, so NaN and the infinities reach the converter as they are.
std::string F32(std::initializer_list<float> V) {
  std::string s;
  for (float x : V) {
    s.append(reinterpret_cast<const char*>(&x), 4);
  }
  return s;
}

// One conversion with its exact input and output as raw sample bytes.
struct TLinearCase {
  const char* Name;
  TFormatBytes Src;
  std::string In;
  TFormatBytes Dst;
  std::string Want;
};

// As 16-bit samples NaN must become silence, and the infinities must clip to the ends of the
// range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Narrowing rounds half up and clips; widening is exact; down-mix averages.
TEST(ACMConvertLinear, TableOfExactCases) {
  // Going from 16 to 8 bits, 127 is below half a step and gives 128, while 128 is exactly half and
  // gives 129; 32767 would round to 256 and clips to 255. Half up also holds below zero: the mean
  // of -100 and -201 is -150.5 and becomes -150. A stereo side made from 6 channels is divided by
  // 1 + 0.7071 + 0.7071, so 10000 in front gives 4142 and 10000 in the centre gives 2929 on both
  // sides, while the 30000 in the fourth channel vanishes.
  const std::vector<TLinearCase> cases = {
      {"16 to 8", Pcm(16, 1, 8000), S16({0, 127, 128, -32768, 32767, -129, -128, 255, 256}),
       Pcm(8, 1, 8000), U8({128, 128, 129, 0, 255, 127, 128, 129, 129})},
      {"8 to 16", Pcm(8, 1, 8000), U8({0, 128, 255, 1}), Pcm(16, 1, 8000),
       S16({-32768, 0, 32512, -32512})},
      {"16 to 24", Pcm(16, 1, 8000), S16({1, -1, 32767, -32768}), Pcm(24, 1, 8000),
       S24({256, -256, 8388352, -8388608})},
      {"24 to 16", Pcm(24, 1, 8000), S24({8388607, 128, -129, -8388608, 127}), Pcm(16, 1, 8000),
       S16({32767, 1, -1, -32768, 0})},
      {"16 to 32", Pcm(16, 1, 8000), S16({1, -32768, 32767}), Pcm(32, 1, 8000),
       S32({65536, INT32_MIN, 32767 * 65536})},
      {"32 to 16", Pcm(32, 1, 8000), S32({INT32_MAX, INT32_MIN, 32768, 32767, -32769}),
       Pcm(16, 1, 8000), S16({32767, -32768, 1, 0, -1})},
      {"16 to float", Pcm(16, 1, 8000), S16({-32768, 16384, 0, 1}), Float(1, 8000),
       F32({-1.0f, 0.5f, 0.0f, 1.0f / 32768})},
      {"float to 16", Float(1, 8000), F32({1.5f, -2.0f, kNaN, kInf, -kInf, 0.25f, -0.5f}),
       Pcm(16, 1, 8000), S16({32767, -32768, 0, 32767, -32768, 8192, -16384})},
      {"float to 24", Float(1, 8000), F32({0.5f, -1.0f}), Pcm(24, 1, 8000),
       S24({4194304, -8388608})},
      {"8 to float", Pcm(8, 1, 8000), U8({0, 64}), Float(1, 8000), F32({-1.0f, -0.5f})},
      {"stereo to mono", Pcm(16, 2, 8000),
       S16({100, 201, -100, -201, 32767, 32767, -32768, -32768}), Pcm(16, 1, 8000),
       S16({151, -150, 32767, -32768})},
      {"mono to stereo", Pcm(8, 1, 8000), U8({0, 200}), Pcm(8, 2, 8000), U8({0, 0, 200, 200})},
      {"stereo 16 to mono 8", Pcm(16, 2, 8000), S16({256, 512, -32768, 32767}), Pcm(8, 1, 8000),
       U8({130, 128})},
      {"mono float to stereo 32", Float(1, 8000), F32({0.5f}), Pcm(32, 2, 8000),
       S32({1073741824, 1073741824})},
      // 5.1 in WAVE order: centre and back at -3 dB to their side, no LFE.
      {"6 channels to stereo", Pcm(16, 6, 8000),
       S16({10000, 0, 0, 30000, 0, 0, 0, 0, 10000, 0, 0, 0}), Pcm(16, 2, 8000),
       S16({4142, 0, 2929, 2929})},
      {"6 channels to mono", Pcm(16, 6, 8000),
       S16({10000, 0, 0, 30000, 0, 0, 0, 0, 10000, 0, 0, 0}), Pcm(16, 1, 8000), S16({2071, 2929})},
      {"4 channels to stereo", Pcm(16, 4, 8000), S16({100, 200, 300, 400}), Pcm(16, 2, 8000),
       S16({200, 300})},
      {"6 channels 16 to 24", Pcm(16, 6, 8000), S16({1, 2, 3, 4, 5, 6}), Pcm(24, 6, 8000),
       S24({256, 512, 768, 1024, 1280, 1536})},
      {"extensible 24 to 16", Extensible(WAVE_FORMAT_PCM, 24, 1, 8000), S24({8388607, 128, -129}),
       Pcm(16, 1, 8000), S16({32767, 1, -1})},
      {"extensible float stereo to 16", Extensible(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 8000),
       F32({0.5f, -0.5f}), Pcm(16, 2, 8000), S16({16384, -16384})},
      {"identity", Pcm(16, 2, 8000), S16({1, -2, 3, -4}), Pcm(16, 2, 8000), S16({1, -2, 3, -4})},
  };
  for (const auto& c : cases) {
    // Bytes are compared, so there is no tolerance, not even for float output.
    EXPECT_EQ(ConvertAll(Fmt(c.Src), Fmt(c.Dst), c.In, 0, 4096), c.Want) << c.Name;
  }
}

// A trailing partial sample frame at the end of input is used up, not kept
// forever as a leftover; whole frames before it are converted.
TEST(ACMConvertLinear, PartialFrameAtEndIsConsumed) {
  const TFormatBytes src = Pcm(16, 2, 8000);
  const TFormatBytes dst = Pcm(8, 2, 8000);
  // Four bytes make one stereo frame and the fifth begins another. Just the first frame comes out:
  // 0 becomes 128, and 256 becomes 129.
  EXPECT_EQ(ConvertAll(Fmt(src), Fmt(dst), S16({0, 256}) + "\x01", 0, 4096), U8({128, 129}));
}

// --- Block codecs: short final blocks ------------------------------------------

TFormatBytes Ima(uint16_t Channels, uint16_t BlockAlign) {
  TFormatBytes f(sizeof(WAVEFORMATEX) + 2);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = 8000;
  w->nBlockAlign = BlockAlign;
  w->wBitsPerSample = 4;
  w->cbSize = 2;
  // One sample per channel sits in the 4-byte channel header and the rest are 4 bits each, so 256
  // mono bytes and 512 stereo bytes both give 505.
  const uint16_t spb = static_cast<uint16_t>((BlockAlign - 4 * Channels) * 2 / Channels + 1);
  std::memcpy(w->Extra(), &spb, 2);
  return f;
}

// The header is 7 bytes per channel and carries two samples, so 256 mono bytes and 512 stereo
// bytes both give 500 frames. The extra bytes are that count, the number of coefficient pairs and
// the 7 pairs.
TFormatBytes MsAdpcm(uint16_t Channels, uint16_t BlockAlign) {
  TFormatBytes f(sizeof(WAVEFORMATEX) + 32);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_ADPCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = 8000;
  w->nBlockAlign = BlockAlign;
  w->wBitsPerSample = 4;
  w->cbSize = 32;
  const int16_t x[16] = {static_cast<int16_t>((BlockAlign - 7 * Channels) * 2 / Channels + 2),
                         7,
                         256,
                         0,
                         512,
                         -256,
                         0,
                         0,
                         192,
                         64,
                         240,
                         0,
                         460,
                         -208,
                         392,
                         -232};
  std::memcpy(w->Extra(), x, 32);
  return f;
}

// One convert call and its outcome. WantUsed is in source bytes, but WantFrames is in sample
// frames, which RunCalls turns into bytes.
struct TBlockCall {
  uint32_t Bytes;
  uint32_t Flags;
  uint32_t WantUsed;
  uint32_t WantFrames;
};

// Feeds a prepared stream call by call and checks what each one takes and gives.
void RunCalls(const TFormatBytes& Src, const std::vector<TBlockCall>& Calls,
              uint32_t DstBytes = 65536) {
  // Rate and channels match the source, since the block codecs do not resample or mix while
  // decoding.
  const TFormatBytes dst = Pcm(16, Fmt(Src)->nChannels, 8000);
  HACMSTREAM has = nullptr;
  ASSERT_EQ(acmStreamOpen(&has, nullptr, Fmt(Src), Fmt(dst), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  std::vector<uint8_t> in(4096);
  for (size_t i = 0; i < in.size(); ++i) {
    // A fixed pattern makes runs repeatable. The tests look at lengths alone, so the decoded sound
    // does not matter.
    in[i] = static_cast<uint8_t>(i * 37 + 11); // arbitrary codes, headers included
  }
  std::vector<uint8_t> out(DstBytes);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = in.data();
  // The header is prepared for the full 4096 bytes because later calls may use less than the
  // prepared length but not more.
  h.cbSrcLength = static_cast<uint32_t>(in.size());
  h.pbDst = out.data();
  h.cbDstLength = static_cast<uint32_t>(out.size());
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  for (const auto& c : Calls) {
    // pbSrc stays where it is, so a call reads from the start of the buffer again; bytes left
    // unused by the call before are not carried over.
    h.cbSrcLength = c.Bytes;
    // Taking nothing still counts as success, so the used lengths are what tell a caller about
    // progress. A failure here ends RunCalls, but the test goes on to its next run.
    ASSERT_EQ(acmStreamConvert(has, &h, c.Flags), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, c.WantUsed) << c.Bytes << " bytes";
    // Output is 16 bit: 17 stereo frames make 17 * 2 * 2 = 68 bytes.
    EXPECT_EQ(h.cbDstLengthUsed, c.WantFrames * 2 * Fmt(Src)->nChannels) << c.Bytes << " bytes";
  }
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
}

TEST(ACMConvertBlocks, ShortFinalBlockDecodesOnlyAtEnd) {
  // With this flag alone a call takes whole blocks and leaves a shorter rest to the caller, so 356
  // bytes use 256.
  constexpr uint32_t BA = ACM_STREAMCONVERTF_BLOCKALIGN;
  // Marks the last input, so a short block is decoded as far as it goes: 100 mono IMA bytes give 1
  // + 96 * 2 = 193 samples. A rest too short for its header is used up but yields nothing. In the
  // final run one block needs 505 * 2 = 1010 bytes, more than the 1000 offered.
  constexpr uint32_t END = ACM_STREAMCONVERTF_END;
  // IMA mono, 256-byte blocks of 505 samples; 100 bytes = header + 24 groups of 8.
  RunCalls(Ima(1, 256), {{356, BA, 256, 505}, {100, BA, 0, 0}, {100, BA | END, 100, 193}});
  // IMA stereo, 512-byte blocks of 505 frames; a 5-byte rest lacks a full header.
  RunCalls(Ima(2, 512), {{512 + 8 + 16, BA | END, 536, 505 + 17}, {5, BA | END, 5, 0}});
  // MS ADPCM mono, 256-byte blocks of 500 samples; 7 + 50 bytes = 2 + 100 samples.
  RunCalls(MsAdpcm(1, 256), {{256 + 57, BA, 256, 500}, {57, BA | END, 57, 102}});
  // MS ADPCM stereo: 14 header bytes + 9 bytes = 2 + 9 frames.
  RunCalls(MsAdpcm(2, 512), {{23, BA | END, 23, 11}});
  // A destination too small for one block's output takes nothing.
  RunCalls(Ima(1, 256), {{256, BA, 0, 0}}, 1000);
}

// --- Rate conversion against sox ------------------------------------------------

struct TRateCase {
  uint32_t From;
  uint32_t To;
  uint16_t Channels;
  // Chosen together with SoxQuality, so that a stream is measured against a reference of
  // comparable quality.
  uint32_t OpenFlags;
  // sox's -v is its very high quality and -l its low one.
  const char* SoxQuality; // rate effect option
  uint32_t TopHz;         // sweep end, inside both pass bands
  // 60 dB means that the error has a millionth of the signal's power.
  double MinSnrDb;
};

// Empty, as it just carries the parameters; the reference files are made inside the test.
class ACMConvertRate : public ::testing::TestWithParam<TRateCase> {};

// SNR of Got against Want at the best alignment within a few frames, edges left out.
double AlignedSnr(const std::vector<int16_t>& Got, const std::vector<int16_t>& Want,
                  uint16_t Channels, int* Lag) {
  // Lower than a real result, so the first lag measured replaces it and sets *Lag. With 4000
  // frames or fewer nothing is compared, the ratio is not above this value, and *Lag stays as the
  // caller set it.
  double best = -1e9;
  const long frames = static_cast<long>(std::min(Got.size(), Want.size()) / Channels);
  // Leaves out the ends, where the filters run in and out. It also keeps f + lag inside the data
  // for lags up to 8 either way.
  const long edge = 2000;
  for (int lag = -8; lag <= 8; ++lag) {
    double sig = 0;
    double err = 0;
    for (long f = edge; f < frames - edge; ++f) {
      for (long c = 0; c < Channels; ++c) {
        const double w = Want[static_cast<size_t>(f * Channels + c)];
        // A positive lag means that Got runs late: with lag 2, its frame 102 is compared with
        // frame 100 of Want.
        const double g = Got[static_cast<size_t>((f + lag) * Channels + c)];
        sig += w * w;
        err += (g - w) * (g - w);
      }
    }
    // The floor on the error avoids a division by zero when both signals are identical.
    const double snr = 10 * std::log10(sig / std::max(err, 1e-9));
    if (snr > best) {
      best = snr;
      *Lag = lag;
    }
  }
  return best;
}

TEST_P(ACMConvertRate, SweepAgreesWithSox) {
  if (!HaveProgram("sox")) {
    GTEST_SKIP() << "sox not installed";
  }
  const TRateCase& c = GetParam();
  TempDir dir;
  // Raw files carry no header, so this description has to be repeated wherever sox reads or writes
  // one.
  const std::string raw = "-t raw -e signed -b 16 -c " + std::to_string(c.Channels);
  const std::string src = dir.File("sweep.raw");
  const std::string sweep = "sine 40-" + std::to_string(c.TopHz);
  // Three seconds of sweep, with the generator named once per channel. Dither is off so that no
  // noise enters the comparison, and the volume of 0.7 leaves headroom, so filter overshoot does
  // not clip.
  const std::string gen = "sox -D -n -r " + std::to_string(c.From) + " " + raw + " " + src +
                          " synth 3 " + sweep + (c.Channels == 2 ? " " + sweep : "") + " vol 0.7";
  ASSERT_EQ(RunShell(gen + " 2>&1"), 0) << gen;
  const std::string ref = dir.File("ref.raw");
  // The input rate must be spelled out because the raw file does not hold it. Dither is off here
  // as well, since it would raise the error measured.
  const std::string conv = "sox -D -r " + std::to_string(c.From) + " " + raw + " " + src + " " +
                           raw + " " + ref + " rate " + c.SoxQuality + " " + std::to_string(c.To);
  ASSERT_EQ(RunShell(conv + " 2>&1"), 0) << conv;
  const std::vector<int16_t> want = AsInt16(ReadFileBytes(ref));
  const std::string input = ReadFileBytes(src);

  const TFormatBytes from = Pcm(16, c.Channels, c.From);
  const TFormatBytes to = Pcm(16, c.Channels, c.To);
  const std::vector<int16_t> got =
      AsInt16(ConvertAll(Fmt(from), Fmt(to), input, c.OpenFlags, 8192));
  // Same length as sox within a frame or two: the tail is drained, nothing lost.
  EXPECT_NEAR(static_cast<double>(got.size()) / c.Channels,
              static_cast<double>(want.size()) / c.Channels, 2.0);
  int lag = 0;
  const double snr = AlignedSnr(got, want, c.Channels, &lag);
  EXPECT_GT(snr, c.MinSnrDb) << "lag " << lag;
  // The best match must be at zero shift, so the resampler has to make up for the delay of its own
  // filter.
  EXPECT_EQ(lag, 0);
  RecordProperty("snr_db", std::to_string(snr));
  std::printf("    %u -> %u Hz, %u ch, %s: SNR %.1f dB against sox\n", c.From, c.To, c.Channels,
              c.SoxQuality, snr);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ACMConvertRate,
    ::testing::Values(TRateCase{44100, 22050, 2, ACM_STREAMOPENF_NONREALTIME, "-v", 9000, 60},
                      TRateCase{8000, 44100, 1, ACM_STREAMOPENF_NONREALTIME, "-v", 3400, 60},
                      TRateCase{48000, 44100, 2, ACM_STREAMOPENF_NONREALTIME, "-v", 19000, 60},
                      TRateCase{11025, 192000, 1, ACM_STREAMOPENF_NONREALTIME, "-v", 4500, 60},
                      TRateCase{44100, 11025, 1, 0, "-l", 4000, 60}),
    [](const ::testing::TestParamInfo<TRateCase>& I) {
      // Test names may hold just letters, digits and underscores, and must differ within the
      // suite. The first row becomes 44100_to_22050_hq.
      return std::to_string(I.param.From) + "_to_" + std::to_string(I.param.To) + "_" +
             (I.param.OpenFlags ? "hq" : "lq");
    });

// The result does not depend on how the input is cut or how small the
// destination buffer is: streaming carries all state between calls.
TEST(ACMConvertRateStreaming, IndependentOfPieceAndDestinationSize) {
  std::vector<int16_t> in(2 * 30000);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    in[2 * i] = static_cast<int16_t>(12000 * std::sin(0.01 * static_cast<double>(i)));
    // The right channel rises in pitch while the left stays steady, so the two differ and the mono
    // mix depends on both.
    in[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(0.003 * static_cast<double>(i) * i / 3e4));
  }
  const std::string data = FromInt16(in);
  const TFormatBytes from = Pcm(16, 2, 44100);
  const TFormatBytes to = Pcm(16, 1, 32000); // rate and channels in one stream
  const std::string big = ConvertAll(Fmt(from), Fmt(to), data, ACM_STREAMOPENF_NONREALTIME, 8192);
  // 333 bytes are 83 stereo frames and one odd byte, so pieces do not end on frame borders. The
  // destination of 74 bytes holds 37 mono samples, which forces many small outputs.
  const std::string small =
      ConvertAll(Fmt(from), Fmt(to), data, ACM_STREAMOPENF_NONREALTIME, 333, 2 * 37);
  // 30000 frames at this ratio are about 21768.7, so the length may be off by one frame at most.
  EXPECT_NEAR(static_cast<double>(big.size()) / 2, 30000.0 * 32000 / 44100, 1.0);
  EXPECT_EQ(big, small);
}

// After a drained end, the same stream converts a new signal as a fresh one
// would; a START call also forgets the resampler's history.
TEST(ACMConvertRateStreaming, StreamIsReusableAfterEndAndReset) {
  // 8000 samples are one second at the source rate, or 16000 bytes.
  std::vector<int16_t> in(8000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>(10000 * std::sin(0.05 * static_cast<double>(i)));
  }
  const TFormatBytes from = Pcm(16, 1, 8000);
  const TFormatBytes to = Pcm(16, 1, 16000);
  HACMSTREAM has = nullptr;
  ASSERT_EQ(acmStreamOpen(&has, nullptr, Fmt(from), Fmt(to), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  uint32_t room = 0;
  // The stream names the size itself, so the buffer includes room for the resampler's reserve.
  ASSERT_EQ(acmStreamSize(has, 16000, &room, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  std::vector<uint8_t> out(room);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = reinterpret_cast<uint8_t*>(in.data());
  h.cbSrcLength = 16000;
  h.pbDst = out.data();
  h.cbDstLength = room;
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  // Converts the whole signal as the end of input and returns the complete output, tail included.
  // FirstFlags apply to the first call only, because START on a later one would throw away the
  // tail still to come.
  auto run = [&](uint32_t FirstFlags) {
    // Set again on entry, since the draining below leaves zero here and the test uses half lengths
    // between runs.
    h.cbSrcLength = 16000;
    EXPECT_EQ(acmStreamConvert(has, &h, FirstFlags | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 16000u);
    std::string got(reinterpret_cast<char*>(out.data()), h.cbDstLengthUsed);
    h.cbSrcLength = 0;
    // An empty input with the end flag asks for what the resampler still holds. The loop stops at
    // the first call that gives nothing, which is also the point where the stream counts as
    // drained.
    do {
      EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
      got.append(reinterpret_cast<char*>(out.data()), h.cbDstLengthUsed);
    } while (h.cbDstLengthUsed > 0);
    return got;
  };
  const std::string first = run(0);
  // Twice the rate gives 16000 samples, or 32000 bytes, with no extra tail.
  EXPECT_EQ(first.size(), 32000u);
  EXPECT_EQ(run(0), first);
  // Half a signal without end, then START: the half is forgotten.
  h.cbSrcLength = 8000;
  // No end flag here, so half a signal stays in the resampler's history and would spoil the next
  // run unless it is dropped.
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(run(ACM_STREAMCONVERTF_START), first);
  h.cbSrcLength = 8000;
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  // The same check with an explicit reset in place of the START flag.
  ASSERT_EQ(acmStreamReset(has, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(run(0), first);
  // The last run left zero here; the header goes back with the source length it was prepared with.
  h.cbSrcLength = 16000;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
}

} // namespace
} // namespace brimla::test::acm
