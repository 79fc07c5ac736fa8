// The codec manager's query functions: version, details, suggestions, which
// streams open, stream sizes and the header protocol.
#include <cstring>

#include <gtest/gtest.h>

#include "ACMTestUtil.h"

namespace brimla::test::acm {
namespace {

using namespace brimla::audio;

// Builds an IMA ADPCM format whose two extra bytes hold the samples per block. A block starts with
// 4 header bytes per channel, which carry one sample, and the rest holds two 4-bit samples per
// byte. Mono with 256 bytes gives (256 - 4) * 2 + 1 = 505; stereo with 2048 gives 2040 * 2 / 2 + 1
// = 2041. BlockAlign is not checked, so the tests can also ask for impossible blocks.
TFormatBytes Ima(uint16_t Channels, uint32_t Rate, uint16_t BlockAlign) {
  TFormatBytes f(sizeof(WAVEFORMATEX) + 2);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = Rate;
  w->nBlockAlign = BlockAlign;
  w->wBitsPerSample = 4;
  w->cbSize = 2;
  const uint16_t spb = static_cast<uint16_t>((BlockAlign - 4 * Channels) * 2 / Channels + 1);
  std::memcpy(w->Extra(), &spb, 2);
  return f;
}

// Builds a Microsoft ADPCM format with its 32 extra bytes: samples per block, the number of
// coefficient pairs (7), then the 7 pairs. The block header takes 7 bytes per channel and carries
// two samples, so mono with 256 bytes gives (256 - 7) * 2 + 2 = 500. The malformed cases below
// patch these extra bytes by offset, so their order matters.
TFormatBytes MsAdpcm(uint16_t Channels, uint32_t Rate, uint16_t BlockAlign) {
  TFormatBytes f(sizeof(WAVEFORMATEX) + 32);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_ADPCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = Rate;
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

// A-law and mu-law store one byte per sample, so the layout of 8-bit PCM fits and just the tag has
// to change.
TFormatBytes Law(uint16_t Tag, uint16_t Channels, uint32_t Rate) {
  TFormatBytes f = Pcm(8, Channels, Rate);
  Fmt(f)->wFormatTag = Tag;
  return f;
}

// Asks whether a conversion is possible without opening it. The query flag is what permits the
// null handle pointer; extra flags are added to it, so flag errors can be tested the same way.
MMRESULT Query(const TFormatBytes& Src, const TFormatBytes& Dst, uint32_t Flags = 0) {
  return acmStreamOpen(nullptr, nullptr, Fmt(Src), Fmt(Dst), nullptr, 0, 0,
                       Flags | ACM_STREAMOPENF_QUERY);
}

TEST(ACMApi, VersionIsTwoPointZero) {
  // The high half holds the version, 0x0200 for 2.00; the exact check after it also requires the
  // low half to be zero.
  EXPECT_GE(acmGetVersion() >> 16, 0x0200u);
  EXPECT_EQ(acmGetVersion(), 0x02000000u);
}

TEST(ACMApi, FormatTagDetails) {
  ACMFORMATTAGDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = WAVE_FORMAT_IMA_ADPCM;
  ASSERT_EQ(acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
  EXPECT_STREQ(d.szFormatTag, "IMA ADPCM");
  // The 18 bytes of WAVEFORMATEX plus the 2 extra bytes that hold the samples per block.
  EXPECT_EQ(d.cbFormatSize, 20u);
  EXPECT_EQ(d.fdwSupport, ACMDRIVERDETAILS_SUPPORTF_CODEC);

  d.dwFormatTag = WAVE_FORMAT_MPEGLAYER3;
  EXPECT_EQ(acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), ACMERR_NOTPOSSIBLE);

  // With the unknown tag, the largest-size query covers the whole list of tags. Microsoft ADPCM
  // wins with 18 + 32 = 50 bytes, and the call must replace the tag in the structure with the
  // winner's.
  d.dwFormatTag = WAVE_FORMAT_UNKNOWN;
  ASSERT_EQ(acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_LARGESTSIZE), MMSYSERR_NOERROR);
  EXPECT_EQ(d.dwFormatTag, WAVE_FORMAT_ADPCM);
  EXPECT_EQ(d.cbFormatSize, 50u);
  EXPECT_STREQ(d.szFormatTag, "Microsoft ADPCM");

  // By index until the end; every tag listed is found again by its tag.
  uint32_t n = 0;
  for (;; ++n) {
    ACMFORMATTAGDETAILS e{};
    e.cbStruct = sizeof e;
    // The index is the sole input here; the tag stays zero and must be filled in by the call.
    e.dwFormatTagIndex = n;
    if (acmFormatTagDetails(nullptr, &e, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) {
      break;
    }
    ACMFORMATTAGDETAILS f{};
    f.cbStruct = sizeof f;
    f.dwFormatTag = e.dwFormatTag;
    ASSERT_EQ(acmFormatTagDetails(nullptr, &f, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    EXPECT_STREQ(f.szFormatTag, e.szFormatTag);
    // Getting the same index back shows that no two entries share a tag, since a lookup by tag
    // could return just one of them.
    EXPECT_EQ(f.dwFormatTagIndex, n);
  }
  // Indexes 0 to 6 answer and 7 is the first to fail. A codec added to the manager changes this
  // count.
  EXPECT_EQ(n, 7u);

  // One byte short of the full structure is enough for a refusal.
  d.cbStruct = sizeof d - 1;
  EXPECT_EQ(acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_INDEX), MMSYSERR_INVALPARAM);
  // The size is restored first, so that the bad flag value is the one thing left to refuse.
  d.cbStruct = sizeof d;
  EXPECT_EQ(acmFormatTagDetails(nullptr, &d, 7), MMSYSERR_INVALFLAG);
}

TEST(ACMApi, FormatDetailsDescribe) {
  struct TCase {
    TFormatBytes F;
    const char* Want;
  };
  // The rate is printed in kHz with three decimals, and channel counts other than one and two
  // appear as a number. Compressed formats show their coded width, so IMA says 4 Bit.
  const TCase cases[] = {
      {Pcm(16, 2, 44100), "44.100 kHz, 16 Bit, Stereo"},
      {Pcm(8, 1, 8000), "8.000 kHz, 8 Bit, Mono"},
      {Float(6, 48000), "48.000 kHz, 32 Bit, 6 Channels"},
      {Ima(1, 22050, 512), "22.050 kHz, 4 Bit, Mono"},
  };
  for (const auto& c : cases) {
    TFormatBytes f = c.F;
    ACMFORMATDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = Fmt(f)->wFormatTag;
    d.pwfx = Fmt(f);
    // The size covers the extra bytes too; for IMA that is 20, not the bare 18 of WAVEFORMATEX.
    d.cbwfx = static_cast<uint32_t>(f.size());
    ASSERT_EQ(acmFormatDetails(nullptr, &d, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_NOERROR);
    EXPECT_STREQ(d.szFormat, c.Want);
  }
  // A tag that does not match the format, and a format the manager cannot handle.
  TFormatBytes f = Pcm(16, 2, 44100);
  ACMFORMATDETAILS d{};
  d.cbStruct = sizeof d;
  d.pwfx = Fmt(f);
  d.cbwfx = static_cast<uint32_t>(f.size());
  // Tag and format contradict each other here, which is a bad parameter. Below they agree on PCM
  // but the width of 12 bits is unsupported, which is reported as not possible instead.
  d.dwFormatTag = WAVE_FORMAT_ALAW;
  EXPECT_EQ(acmFormatDetails(nullptr, &d, ACM_FORMATDETAILSF_FORMAT), MMSYSERR_INVALPARAM);
  Fmt(f)->wBitsPerSample = 12;
  d.dwFormatTag = WAVE_FORMAT_PCM;
  EXPECT_EQ(acmFormatDetails(nullptr, &d, ACM_FORMATDETAILSF_FORMAT), ACMERR_NOTPOSSIBLE);
}

// Every standard format listed by index is well formed, described, and
// decodes (or converts) to its suggested PCM form.
TEST(ACMApi, IndexedFormatsOpenToTheirSuggestion) {
  for (uint32_t t = 0;; ++t) {
    ACMFORMATTAGDETAILS td{};
    td.cbStruct = sizeof td;
    td.dwFormatTagIndex = t;
    if (acmFormatTagDetails(nullptr, &td, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) {
      break;
    }
    // The counter outlives its loop because the number of formats found is compared with the tag's
    // own cFormats afterwards.
    uint32_t i = 0;
    for (;; ++i) {
      // The buffer has exactly the size that the tag details promised, so a format that needed
      // more would not fit.
      TFormatBytes f(td.cbFormatSize);
      ACMFORMATDETAILS d{};
      d.cbStruct = sizeof d;
      d.dwFormatTag = td.dwFormatTag;
      d.dwFormatIndex = i;
      d.pwfx = Fmt(f);
      d.cbwfx = static_cast<uint32_t>(f.size());
      if (acmFormatDetails(nullptr, &d, ACM_FORMATDETAILSF_INDEX) != MMSYSERR_NOERROR) {
        break;
      }
      EXPECT_EQ(Fmt(f)->wFormatTag, td.dwFormatTag);
      EXPECT_NE(std::strstr(d.szFormat, " kHz, "), nullptr) << d.szFormat;
      TFormatBytes pcm(sizeof(WAVEFORMATEX));
      // No flags are passed, so the zeroed destination fixes nothing and the manager chooses the
      // whole format. The query that follows proves that the choice can really be opened.
      ASSERT_EQ(acmFormatSuggest(nullptr, Fmt(f), Fmt(pcm), sizeof(WAVEFORMATEX), 0),
                MMSYSERR_NOERROR)
          << td.szFormatTag << " " << d.szFormat;
      EXPECT_EQ(Query(f, pcm), MMSYSERR_NOERROR) << td.szFormatTag << " " << d.szFormat;
    }
    EXPECT_EQ(i, td.cFormats) << td.szFormatTag;
  }
}

// One call to acmFormatSuggest. Fixed is what the destination buffer holds beforehand, and Expect
// is what it must hold afterwards; refused cases leave Expect empty because it is not compared.
struct TSuggestCase {
  const char* Name;
  TFormatBytes Src;
  uint32_t Flags;
  TFormatBytes Fixed; // fields read for the flags
  MMRESULT Want;
  TFormatBytes Expect; // the suggestion when Want is success
};

TEST(ACMApi, SuggestKeepsFixedFieldsAndChoosesTheRest) {
  constexpr uint32_t TAG = ACM_FORMATSUGGESTF_WFORMATTAG;
  constexpr uint32_t CH = ACM_FORMATSUGGESTF_NCHANNELS;
  constexpr uint32_t RATE = ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
  constexpr uint32_t BITS = ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  // A blank format for rows that use nothing from the destination.
  const TFormatBytes none(sizeof(WAVEFORMATEX));
  // Fixed often holds values that its flags do not select, to show that they are ignored. In "ima,
  // pcm tag fixed" the buffer says 8 bit, mono, 8000 Hz, but with just the tag fixed the answer
  // follows the source: 16 bit, stereo, 22050 Hz. In "pcm keeps its width" channels and rate come
  // from the buffer while the 24 bits come from the source. Compressed sources refuse a fixed
  // channel count or rate that differs from their own.
  const std::vector<TSuggestCase> cases = {
      {"ima to its pcm form", Ima(2, 22050, 1024), 0, none, MMSYSERR_NOERROR, Pcm(16, 2, 22050)},
      {"ima, pcm tag fixed", Ima(2, 22050, 1024), TAG, Pcm(8, 1, 8000), MMSYSERR_NOERROR,
       Pcm(16, 2, 22050)},
      {"ima, 8 bits fixed", Ima(1, 8000, 256), TAG | BITS, Pcm(8, 2, 44100), MMSYSERR_NOERROR,
       Pcm(8, 1, 8000)},
      {"ima cannot change channels",
       Ima(2, 22050, 1024),
       TAG | CH | RATE,
       Pcm(16, 1, 22050),
       ACMERR_NOTPOSSIBLE,
       {}},
      {"ms adpcm cannot change rate",
       MsAdpcm(1, 22050, 512),
       TAG | CH | RATE,
       Pcm(16, 1, 44100),
       ACMERR_NOTPOSSIBLE,
       {}},
      {"a-law same channels and rate", Law(WAVE_FORMAT_ALAW, 1, 8000), TAG | CH | RATE,
       Pcm(8, 1, 8000), MMSYSERR_NOERROR, Pcm(16, 1, 8000)},
      {"pcm keeps its width", Pcm(24, 2, 96000), CH | RATE, Pcm(16, 1, 44100), MMSYSERR_NOERROR,
       Pcm(24, 1, 44100)},
      {"pcm all fixed", Pcm(16, 2, 44100), TAG | CH | RATE | BITS, Pcm(8, 1, 11025),
       MMSYSERR_NOERROR, Pcm(8, 1, 11025)},
      {"float to pcm", Float(2, 48000), 0, none, MMSYSERR_NOERROR, Pcm(16, 2, 48000)},
      {"float tag fixed", Pcm(16, 1, 8000), TAG, Float(2, 44100), MMSYSERR_NOERROR, Float(1, 8000)},
      {"extensible 24", Extensible(WAVE_FORMAT_PCM, 24, 2, 48000), 0, none, MMSYSERR_NOERROR,
       Pcm(24, 2, 48000)},
      {"compressed tag asked",
       Pcm(16, 1, 8000),
       TAG,
       Law(WAVE_FORMAT_MULAW, 1, 8000),
       ACMERR_NOTPOSSIBLE,
       {}},
      {"odd width asked", Pcm(16, 1, 8000), BITS, Pcm(12, 1, 8000), ACMERR_NOTPOSSIBLE, {}},
      {"6 to 2 channels", Pcm(16, 6, 48000), CH, Pcm(16, 2, 48000), MMSYSERR_NOERROR,
       Pcm(16, 2, 48000)},
      {"absurd rate asked", Pcm(16, 1, 8000), RATE, Pcm(16, 1, 4000000), ACMERR_NOTPOSSIBLE, {}},
      {"unknown flag", Pcm(16, 1, 8000), 0x1, none, MMSYSERR_INVALFLAG, {}},
  };
  for (const auto& c : cases) {
    // The call writes its answer over this buffer, so it works on a copy of the case.
    TFormatBytes dst = c.Fixed;
    EXPECT_EQ(acmFormatSuggest(nullptr, Fmt(c.Src), Fmt(dst), sizeof(WAVEFORMATEX), c.Flags),
              c.Want)
        << c.Name;
    if (c.Want == MMSYSERR_NOERROR) {
      // The whole format is compared byte by byte, so leftovers from Fixed and wrong derived
      // fields, such as the block size, fail as well.
      EXPECT_EQ(dst, c.Expect) << c.Name;
    }
  }
  TFormatBytes dst(sizeof(WAVEFORMATEX));
  // 16 bytes are too few for an 18-byte WAVEFORMATEX. The temporary source format lives until the
  // end of this statement, which is long enough for the call.
  EXPECT_EQ(acmFormatSuggest(nullptr, Fmt(Pcm(16, 1, 8000)), Fmt(dst), 16, 0), MMSYSERR_INVALPARAM);
}

TEST(ACMApi, WhichStreamsOpen) {
  struct TCase {
    const char* Name;
    TFormatBytes Src;
    TFormatBytes Dst;
    MMRESULT Want;
  };
  // Linear sources may change width, type, rate and channels in one stream, though not from 6
  // channels to 4. Compressed sources decode to PCM or float at their own rate and channel count;
  // "ima decode and resample" fails on 22050 to 44100 Hz alone. Compressed and extensible formats
  // are refused as destinations.
  const std::vector<TCase> cases = {
      {"pcm everything at once", Pcm(8, 1, 11025), Pcm(24, 2, 96000), MMSYSERR_NOERROR},
      {"float to pcm with rate", Float(2, 48000), Pcm(16, 1, 44100), MMSYSERR_NOERROR},
      {"extensible to float", Extensible(WAVE_FORMAT_PCM, 32, 2, 8000), Float(2, 8000),
       MMSYSERR_NOERROR},
      {"ima decode", Ima(2, 22050, 1024), Pcm(16, 2, 22050), MMSYSERR_NOERROR},
      {"ima decode to float", Ima(1, 8000, 256), Float(1, 8000), MMSYSERR_NOERROR},
      {"ima decode and resample", Ima(2, 22050, 1024), Pcm(16, 2, 44100), ACMERR_NOTPOSSIBLE},
      {"ms adpcm decode and mix", MsAdpcm(2, 22050, 1024), Pcm(16, 1, 22050), ACMERR_NOTPOSSIBLE},
      {"mu-law decode", Law(WAVE_FORMAT_MULAW, 2, 8000), Pcm(8, 2, 8000), MMSYSERR_NOERROR},
      {"no encoding", Pcm(16, 1, 8000), Law(WAVE_FORMAT_ALAW, 1, 8000), ACMERR_NOTPOSSIBLE},
      {"no adpcm to adpcm", Ima(1, 8000, 256), Ima(1, 8000, 256), ACMERR_NOTPOSSIBLE},
      {"no extensible destination", Pcm(16, 2, 8000), Extensible(WAVE_FORMAT_PCM, 16, 2, 8000),
       ACMERR_NOTPOSSIBLE},
      {"6 channels pass", Pcm(16, 6, 48000), Float(6, 44100), MMSYSERR_NOERROR},
      {"6 to 2 channels", Pcm(16, 6, 48000), Pcm(16, 2, 48000), MMSYSERR_NOERROR},
      {"6 to 4 channels", Pcm(16, 6, 48000), Pcm(16, 4, 48000), ACMERR_NOTPOSSIBLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Query(c.Src, c.Dst), c.Want) << c.Name;
  }
  // A filter, asynchronous operation, a missing handle pointer, unknown flags.
  const TFormatBytes a = Pcm(16, 1, 8000);
  // This pair converts when asked plainly, so the refusals below come from the one argument that
  // is changed.
  const TFormatBytes b = Pcm(8, 1, 8000);
  // Lends a non-null address for the filter argument; it is not a real WAVEFILTER.
  int filter = 0;
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Fmt(a), Fmt(b), reinterpret_cast<WAVEFILTER*>(&filter),
                          0, 0, ACM_STREAMOPENF_QUERY),
            ACMERR_NOTPOSSIBLE);
  // The asynchronous flag is known but not supported, hence a different error from the unknown
  // flag 0x100 below.
  EXPECT_EQ(Query(a, b, ACM_STREAMOPENF_ASYNC), ACMERR_NOTPOSSIBLE);
  // Without the query flag a null handle pointer is an error, since the new stream could not be
  // handed back.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Fmt(a), Fmt(b), nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(Query(a, b, 0x100), MMSYSERR_INVALFLAG);
}

// Malformed formats are refused at the door, whatever their destination.
TEST(ACMApi, MalformedFormatsAreRefused) {
  // Takes the format by value, changes the copy and returns it, so a row starts from a good format
  // and shows just its own defect.
  auto with = [](TFormatBytes F, auto Change) {
    Change(Fmt(F));
    return F;
  };
  // Some defects need the numbers. A stereo IMA block of 8 bytes is all header, and 258 mono bytes
  // leave 254, which is not a multiple of the 4-byte groups. Mono IMA with 256 bytes holds 505
  // samples (0x01F9), so 0xFF in the low byte claims 511. For Microsoft ADPCM 500 is 0x01F4, and
  // 0x10 in the high byte claims 4340; byte 2 is the coefficient count. In an extensible format
  // bytes 0 and 1 are the valid bits, and byte 6 begins the subformat.
  const std::vector<std::pair<const char*, TFormatBytes>> cases = {
      {"no channels", with(Pcm(16, 1, 8000), [](WAVEFORMATEX* w) { w->nChannels = 0; })},
      {"255 channels", with(Pcm(16, 1, 8000),
                            [](WAVEFORMATEX* w) {
                              w->nChannels = 255;
                              // 255 channels of 2 bytes, so the block size agrees and the channel
                              // count remains the sole defect.
                              w->nBlockAlign = 510;
                            })},
      {"rate 0", with(Pcm(16, 1, 8000), [](WAVEFORMATEX* w) { w->nSamplesPerSec = 0; })},
      {"rate 4e9", with(Pcm(16, 1, 8000), [](WAVEFORMATEX* w) { w->nSamplesPerSec = 4000000000; })},
      {"block align 0", with(Pcm(16, 1, 8000), [](WAVEFORMATEX* w) { w->nBlockAlign = 0; })},
      {"block align wrong", with(Pcm(16, 2, 8000), [](WAVEFORMATEX* w) { w->nBlockAlign = 3; })},
      {"pcm 12 bit", with(Pcm(16, 1, 8000), [](WAVEFORMATEX* w) { w->wBitsPerSample = 12; })},
      {"float 64",
       with(Pcm(64, 1, 8000), [](WAVEFORMATEX* w) { w->wFormatTag = WAVE_FORMAT_IEEE_FLOAT; })},
      {"ima block of header only", Ima(2, 8000, 8)},
      {"ima block not whole groups", Ima(1, 8000, 258)},
      {"ima samples per block too many",
       with(Ima(1, 8000, 256), [](WAVEFORMATEX* w) { w->Extra()[0] = 0xFF; })},
      {"ima 3 bit", with(Ima(1, 8000, 256), [](WAVEFORMATEX* w) { w->wBitsPerSample = 3; })},
      {"ms adpcm coefficients missing",
       with(MsAdpcm(1, 8000, 256), [](WAVEFORMATEX* w) { w->cbSize = 20; })},
      {"ms adpcm no coefficients",
       with(MsAdpcm(1, 8000, 256), [](WAVEFORMATEX* w) { w->Extra()[2] = 0; })},
      {"ms adpcm block shorter than header", MsAdpcm(2, 8000, 13)},
      {"ms adpcm samples per block too many",
       with(MsAdpcm(1, 8000, 256), [](WAVEFORMATEX* w) { w->Extra()[1] = 0x10; })},
      {"a-law 16 bit",
       with(Law(WAVE_FORMAT_ALAW, 1, 8000), [](WAVEFORMATEX* w) { w->wBitsPerSample = 16; })},
      {"extensible without its extra",
       with(Extensible(WAVE_FORMAT_PCM, 16, 2, 8000), [](WAVEFORMATEX* w) { w->cbSize = 0; })},
      {"extensible unknown subformat", with(Extensible(WAVE_FORMAT_PCM, 16, 2, 8000),
                                            [](WAVEFORMATEX* w) { w->Extra()[6] = 0x55; })},
      {"extensible valid bits past container",
       with(Extensible(WAVE_FORMAT_PCM, 16, 2, 8000), [](WAVEFORMATEX* w) { w->Extra()[0] = 24; })},
  };
  const TFormatBytes pcm = Pcm(16, 1, 8000);
  for (const auto& [name, f] : cases) {
    const uint16_t ch = Fmt(f)->nChannels;
    // The destination copies the source's rate and, from 1 to 8, its channel count, so a refusal
    // cannot be put down to mixing or resampling. For 0 and 255 channels it falls back to mono.
    const TFormatBytes dst = Pcm(16, ch >= 1 && ch <= 8 ? ch : 1, Fmt(f)->nSamplesPerSec);
    EXPECT_EQ(Query(f, dst), ACMERR_NOTPOSSIBLE) << name;
    // A non-null marker that is not used as a stream; a failed open must overwrite it with null.
    HACMSTREAM has = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, Fmt(f), Fmt(dst), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
        << name;
    EXPECT_EQ(has, nullptr) << name;
    TFormatBytes s(sizeof(WAVEFORMATEX));
    EXPECT_EQ(acmFormatSuggest(nullptr, Fmt(f), Fmt(s), sizeof(WAVEFORMATEX), 0),
              ACMERR_NOTPOSSIBLE)
        << name;
    // Compressed and extensible formats are refused as destinations even when well formed, so
    // trying them here would prove nothing.
    if (Fmt(f)->wFormatTag == WAVE_FORMAT_PCM) {
      EXPECT_EQ(Query(pcm, f), ACMERR_NOTPOSSIBLE) << name << " as destination";
    }
  }
}

TEST(ACMApi, StreamSizes) {
  struct TCase {
    const char* Name;
    TFormatBytes Src;
    TFormatBytes Dst;
    uint32_t Flags;
    uint32_t In;
    uint32_t Want;
  };
  // Linear sizes count whole frames: 8192 bytes are 2048 frames of 4, or 12288 bytes at 6 per
  // frame, and 8191 bytes hold just 2047. Block sources round up going forward, so byte 4097
  // starts a third block. Backward they round down: a destination one byte short of three decoded
  // blocks asks for two. The resampler's reserve is added forward only, so 4096 destination bytes,
  // or 1024 frames, map to 2048 source frames, or 8192 bytes.
  const std::vector<TCase> cases = {
      {"pcm widen", Pcm(16, 2, 44100), Pcm(24, 2, 44100), ACM_STREAMSIZEF_SOURCE, 8192, 12288},
      {"pcm part frame", Pcm(16, 2, 44100), Pcm(8, 1, 44100), ACM_STREAMSIZEF_SOURCE, 8191, 2047},
      {"pcm reverse", Pcm(16, 2, 44100), Pcm(8, 1, 44100), ACM_STREAMSIZEF_DESTINATION, 2048, 8192},
      // 2 blocks of 2041 stereo frames; a started block counts whole.
      {"ima blocks", Ima(2, 44100, 2048), Pcm(16, 2, 44100), ACM_STREAMSIZEF_SOURCE, 4096,
       2 * 2041 * 4},
      {"ima part block", Ima(2, 44100, 2048), Pcm(16, 2, 44100), ACM_STREAMSIZEF_SOURCE, 4097,
       3 * 2041 * 4},
      {"ima reverse", Ima(2, 44100, 2048), Pcm(16, 2, 44100), ACM_STREAMSIZEF_DESTINATION,
       3 * 2041 * 4 - 1, 2 * 2048},
      // Half the frames, plus the resampler's reserve of 64 frames.
      {"halve the rate", Pcm(16, 2, 44100), Pcm(16, 2, 22050), ACM_STREAMSIZEF_SOURCE, 8192,
       (1024 + 64) * 4},
      {"halve the rate reverse", Pcm(16, 2, 44100), Pcm(16, 2, 22050), ACM_STREAMSIZEF_DESTINATION,
       4096, 8192},
  };
  for (const auto& c : cases) {
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, Fmt(c.Src), Fmt(c.Dst), nullptr, 0, 0, 0),
              MMSYSERR_NOERROR)
        << c.Name;
    uint32_t out = 0;
    EXPECT_EQ(acmStreamSize(has, c.In, &out, c.Flags), MMSYSERR_NOERROR) << c.Name;
    EXPECT_EQ(out, c.Want) << c.Name;
    // The valid directions are 0 for source and 1 for destination, so 2 is an unknown flag.
    EXPECT_EQ(acmStreamSize(has, c.In, &out, 2), MMSYSERR_INVALFLAG) << c.Name;
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  }
  // An answer beyond 32 bits is refused rather than cut.
  HACMSTREAM has = nullptr;
  // One input byte grows to 384 times the frames at 8 bytes each, 3072 bytes in all, so the
  // largest 32-bit length would need about 13 * 10^12.
  ASSERT_EQ(
      acmStreamOpen(&has, nullptr, Fmt(Pcm(8, 1, 1000)), Fmt(Pcm(32, 2, 384000)), nullptr, 0, 0, 0),
      MMSYSERR_NOERROR);
  uint32_t out = 0;
  EXPECT_EQ(acmStreamSize(has, 0xFFFFFFFF, &out, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  // The null handle is what gets reported here, although the remaining arguments are usable.
  EXPECT_EQ(acmStreamSize(nullptr, 1, &out, 0), MMSYSERR_INVALHANDLE);
}

TEST(ACMApi, HeaderProtocol) {
  HACMSTREAM has = nullptr;
  // A twin with the same formats, which shows that a prepared header belongs to one stream and not
  // to a pair of formats.
  HACMSTREAM other = nullptr;
  const TFormatBytes a = Pcm(16, 1, 8000);
  const TFormatBytes b = Pcm(8, 1, 8000);
  ASSERT_EQ(acmStreamOpen(&has, nullptr, Fmt(a), Fmt(b), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(acmStreamOpen(&other, nullptr, Fmt(a), Fmt(b), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  // 64 source bytes are 32 samples of 16 bits, which fill the 32 destination bytes exactly.
  uint8_t src[64] = {};
  uint8_t dst[32] = {};
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = src;
  h.cbSrcLength = sizeof src;
  h.pbDst = dst;
  h.cbDstLength = sizeof dst;
  EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(other, &h, 0), ACMERR_UNPREPARED);
  // The header is prepared for this stream, so nothing but the unknown flag can cause the error.
  EXPECT_EQ(acmStreamConvert(has, &h, 0x1000), MMSYSERR_INVALFLAG);
  // Room for all 32 samples; then a destination of 10 takes 10 of them.
  ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(h.cbSrcLengthUsed, 64u);
  EXPECT_EQ(h.cbDstLengthUsed, 32u);
  // Lengths may shrink after preparation. Ten destination samples use 20 source bytes; the other
  // 44 are reported as unused and stay with the caller.
  h.cbDstLength = 10;
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 20u);
  EXPECT_EQ(h.cbDstLengthUsed, 10u);
  // Never more than prepared.
  h.cbSrcLength = sizeof src + 1;
  EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_INVALPARAM);
  // The source length returns to its prepared value before unpreparing. The destination length is
  // still 10, and the call must succeed all the same.
  h.cbSrcLength = sizeof src;
  // A refusal by the wrong stream must leave the header prepared, or the owner's call on the next
  // line would fail.
  EXPECT_EQ(acmStreamUnprepareHeader(other, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(other, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

} // namespace
} // namespace brimla::test::acm
