// The plug-in encoder component and its translation, against a plug-in
// library of the test's own that records every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>

#include "encoders/MMBrim.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::audio;
using namespace brimla::encoders;
using namespace brimla::test;

namespace {

// An input that supplies only a wave format; the tests hand buffers to the encoder themselves.
class TFormatSource : public TMMDSPComponent {
public:
  TFormatSource() { SetFormat(1, 16, 2, 44100); }
  void SetFormat(uint16_t Tag, int Bits, int Channels, int Rate) {
    WAVEFORMATEX f{};
    MakePCMFormat(f, Bits, Channels, Rate);
    // Written after MakePCMFormat, so a test can offer a tag other than PCM with otherwise
    // ordinary fields.
    f.wFormatTag = Tag;
    SetWaveFormat(&f);
  }
  TMMLinkInfo LinkInfo() const override { return {false, true}; }
};

// Takes the place of the encoder library. Functions and records are static, so they fit the entry
// table without an object, but they are shared by all tests and have to be reset between them.
struct TFakeFhg {
  // ConsumeNothing reports success without taking a byte, Fail returns -1, and TakeAncillary works
  // like Normal but also marks the ancillary bytes as sent.
  enum class TMode { Normal, ConsumeNothing, Fail, TakeAncillary };
  struct TCall {
    std::vector<uint8_t> Data;
    // The count as it stood on entry, before TakeAncillary sets it to 0.
    uint32_t AncillaryLeft;
    std::string Ancillary;
  };
  static inline std::vector<std::array<uint32_t, 3>> Opens;
  static inline FHG_OUTPUT_FORMAT Output{};
  static inline FHG_CONFIG Config{};
  static inline FHG_CONFIG Given{};
  static inline std::vector<TCall> Calls;
  static inline TMode Mode = TMode::Normal;
  static inline int Flushes = 0;
  static inline int Closes = 0;

  static HFHG_ENCODER Open(uint32_t Rate, uint32_t Channels, uint32_t Quality) {
    Opens.push_back({Rate, Channels, Quality});
    // Any value but 0 will do, since a handle of 0 means that no encoder is open.
    return 5;
  }
  static int32_t SetOutput(HFHG_ENCODER, const FHG_OUTPUT_FORMAT* F) {
    Output = *F;
    return 0;
  }
  static FHG_CONFIG* Get(HFHG_ENCODER) {
    // Values of the library's own that the translation must overwrite.
    std::memset(&Config, 0x55, sizeof Config);
    return &Config;
  }
  static int32_t Set(HFHG_ENCODER, const FHG_CONFIG* C) {
    // Copied, so the checks can read it after the encoder is done with its own record.
    Given = *C;
    return 0;
  }
  // Takes at most 1000 bytes a call and returns one byte 'E' for each call;
  // at the end of the stream two bytes 'F', one a call.
  static int32_t Encode(HFHG_ENCODER, const int16_t* S, uint32_t Bytes, uint32_t* Consumed,
                        uint8_t* Out, uint32_t Capacity, const uint8_t* Anc, uint32_t* AncLeft) {
    *Consumed = 0;
    // A call without input means the end of the stream. The first two such calls give one 'F' each
    // and the third returns 0, which tells the caller that nothing is left.
    if (Bytes == 0) {
      if (++Flushes > 2) {
        return 0;
      }
      Out[0] = 'F';
      return 1;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(S);
    // A chunk of 2304 bytes is taken as 1000, 1000 and 304, so the caller has to advance by
    // Consumed and call again.
    const uint32_t take = std::min<uint32_t>(Bytes, 1000);
    // Recorded before the mode is looked at, so that refused and failed calls are counted too.
    Calls.push_back(
        {std::vector<uint8_t>(p, p + take), *AncLeft, std::string(Anc, Anc + *AncLeft)});
    switch (Mode) {
    case TMode::ConsumeNothing:
      // Consumed is still 0 here, so a caller that simply repeats the call would never end.
      return 0;
    case TMode::Fail:
      return -1;
    case TMode::TakeAncillary:
      *AncLeft = 0;
      break;
    case TMode::Normal:
      break;
    }
    *Consumed = take;
    if (Capacity == 0) {
      return 0;
    }
    Out[0] = 'E';
    return 1;
  }
  static int32_t Close(HFHG_ENCODER) {
    ++Closes;
    return 0;
  }
  static int32_t List(HFHG_ENCODER, FHG_OUTPUT_FORMAT*, uint32_t) { return 0; }
  static int32_t Vbr(HFHG_ENCODER, uint32_t*, uint32_t) { return 0; }
};

// Installs the fake as the process-wide binding; binds the real library again after.
class TFakeBinding {
public:
  // Clears the records before the fake goes in. Output and Given keep their old values, so they
  // mean something only after an Open in the same test.
  TFakeBinding() {
    TFakeFhg::Opens.clear();
    TFakeFhg::Calls.clear();
    TFakeFhg::Mode = TFakeFhg::TMode::Normal;
    TFakeFhg::Flushes = TFakeFhg::Closes = 0;
    TFhgEntries e;
    e.EncOpen = TFakeFhg::Open;
    e.EncEncode = TFakeFhg::Encode;
    e.EncGetSupportedFormatList = TFakeFhg::List;
    e.EncSetOutputFormat = TFakeFhg::SetOutput;
    e.EncGetCurrentConfiguration = TFakeFhg::Get;
    e.EncSetConfiguration = TFakeFhg::Set;
    e.EncGetVBRIndexTable = TFakeFhg::Vbr;
    e.EncClose = TFakeFhg::Close;
    InstallFhgEntries(e);
  }
  ~TFakeBinding() {
    // The fake is released before the real binding is made, so tests that run later in this
    // process do not meet it.
    ReleaseFhgEncoderLibrary();
    BindFhgEncoderLibrary();
  }
};

// Header and samples share one block, with room for Bytes behind the ChainHeader. H points into
// that block, so it is good only while the TBuffer lives, and a copy's H would still point into
// the original.
class TBuffer {
public:
  explicit TBuffer(uint32_t Bytes, uint8_t First) : FBlock(sizeof(ChainHeader) + Bytes) {
    H = reinterpret_cast<ChainHeader*>(FBlock.data());
    H->lpData = HeaderData(H);
    H->dwBytesRecorded = Bytes;
    // The bytes count up from First and wrap after 255, so each one shows its place in the stream.
    std::iota(H->lpData, H->lpData + Bytes, static_cast<char>(First));
  }
  ChainHeader* H;

private:
  std::vector<char> FBlock;
};

} // namespace

TEST(EncoderBrim, TranslatesSettingsForTheLibrary) {
  TFakeBinding fake;
  TempDir dir;
  TFormatSource src;
  struct TCase {
    const char* Name;
    std::function<void(TMMBrimEnc&)> Set;
    int InChannels;
    std::array<uint32_t, 3> Open; // rate, channels, quality
    uint32_t OutChannels;
    // May be empty, for cases where the rate, channels and quality say enough.
    std::function<void(const FHG_CONFIG&)> Check;
  };
  const std::vector<TCase> cases = {
      {"defaults",
       [](TMMBrimEnc&) {},
       2,
       {44100, 2, 1},
       2,
       [](const FHG_CONFIG& c) {
         EXPECT_EQ(c.dwReserved, 0u);
         EXPECT_EQ(c.dwPaddingMode, 0u);
         EXPECT_EQ(c.bIntensity, 0);
         EXPECT_EQ(c.bMidSide, 0);
         EXPECT_EQ(c.bDownmix, 0);
         EXPECT_EQ(c.bCRC, 0);
         EXPECT_EQ(c.dwVBR, 0u);
         EXPECT_EQ(c.bPrivate, 0);
         EXPECT_EQ(c.bCopyright, 0);
         EXPECT_EQ(c.bOriginal, 0);
       }},
      {"mono mode keeps two input channels",
       [](TMMBrimEnc& e) {
         // Mode 3 asks for mono output only: the library is still opened with the two channels of
         // the input, and the mixing down is left to it.
         e.ChannelMode = 3;
         e.LameMode = 1;
       },
       2,
       {44100, 2, 0},
       1,
       nullptr},
      {"a mono input opens with one channel",
       [](TMMBrimEnc& e) { e.LameMode = 2; },
       1,
       {44100, 1, 2},
       2,
       nullptr},
      {"padding 7 and VBR quality 3",
       [](TMMBrimEnc& e) {
         // Out of range, and expected to reach the library as 0, while the 2 used in a later case
         // passes unchanged.
         e.PaddingMode = 7;
         e.LameEnableVBR = true;
         e.LameVBRQuality = 3;
         e.LameMode = 3;
       },
       2,
       {44100, 2, 0},
       2,
       [](const FHG_CONFIG& c) {
         EXPECT_EQ(c.dwPaddingMode, 0u);
         // Quality 3 is translated to 70, whereas quality 0 below stays 0.
         EXPECT_EQ(c.dwVBR, 70u);
       }},
      {"VBR quality 0, padding always",
       [](TMMBrimEnc& e) {
         e.PaddingMode = 2;
         e.LameEnableVBR = true;
         e.LameVBRQuality = 0;
         // An unknown mode opens with quality 1, just as the default does.
         e.LameMode = 9;
       },
       2,
       {44100, 2, 1},
       2,
       [](const FHG_CONFIG& c) {
         EXPECT_EQ(c.dwPaddingMode, 2u);
         EXPECT_EQ(c.dwVBR, 0u);
       }},
      {"VBR off and every flag",
       [](TMMBrimEnc& e) {
         // Set without LameEnableVBR, so the library must still get 0.
         e.LameVBRQuality = 3;
         e.AllowIntensity = e.AllowMidside = e.AllowDownmix = true;
         e.CRC = e.Privat = e.Copyright = e.Original = true;
       },
       2,
       {44100, 2, 1},
       2,
       [](const FHG_CONFIG& c) {
         EXPECT_EQ(c.dwVBR, 0u);
         // A set flag goes to the library as -1, while the stream record checked at the end holds
         // 1.
         EXPECT_EQ(c.bIntensity, -1);
         EXPECT_EQ(c.bMidSide, -1);
         EXPECT_EQ(c.bDownmix, -1);
         EXPECT_EQ(c.bCRC, -1);
         EXPECT_EQ(c.bPrivate, -1);
         EXPECT_EQ(c.bCopyright, -1);
         EXPECT_EQ(c.bOriginal, -1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Leaves only this case's call to be counted, as the fake stays installed for the whole table.
    TFakeFhg::Opens.clear();
    src.SetFormat(1, 16, c.InChannels, 44100);
    TMMBrimEnc enc;
    // Differs from the source's 44100, so a mix-up shows: the library is opened with the input
    // rate and gets this one in its output format.
    enc.SampleRate = 32000;
    enc.Bitrate = 96;
    c.Set(enc);
    enc.SetInput(&src);
    enc.SetFileName(dir.File("out.mp3"));
    enc.Open();
    ASSERT_EQ(TFakeFhg::Opens.size(), 1u);
    EXPECT_EQ(TFakeFhg::Opens[0], c.Open);
    EXPECT_EQ(TFakeFhg::Output.dwSampleRate, 32000u);
    EXPECT_EQ(TFakeFhg::Output.dwChannels, c.OutChannels);
    // The component counts in kbit/s and the library in bit/s, so 96 becomes 96000.
    EXPECT_EQ(TFakeFhg::Output.dwBitrate, 96000u);
    EXPECT_EQ(enc.InSamples, 1152u);
    // 1152 samples of 2 bytes are 2304 bytes. Mono and stereo inputs give the same figure, so
    // samples are counted over all channels.
    EXPECT_EQ(enc.ChunkSize(), 2304u);
    if (c.Check) {
      c.Check(TFakeFhg::Given);
    }
    enc.Close();
    EXPECT_EQ(TBMLameEncoder::Instance().EncoderHandle(), 0u);
  }
  // The stream record's option bytes are 1 or 0.
  const formats::EncoderSettings& r = BrimStreamRecord();
  // The record was filled by the last case, the one with every flag set.
  EXPECT_EQ(r.btReserved[0], 1);
  EXPECT_EQ(r.btReserved[1], 1);
  EXPECT_EQ(r.btReserved[2], 1);
  EXPECT_EQ(r.btReserved[3], 0);
  // Here dwReSampleRate holds the rate of the input and dwSampleRate that of the encoded stream.
  EXPECT_EQ(r.dwReSampleRate, 44100u);
  EXPECT_EQ(r.dwSampleRate, 32000u);
}

TEST(EncoderBrim, SettingsRecordAndSecondNames) {
  TMMBrimEnc enc;
  formats::EncoderSettings s{};
  s.dwSampleRate = 22500;
  s.dwReSampleRate = 48000;
  s.dwBitrate = 192;
  s.nPreset = 2;
  // Ends up in PaddingMode, just as nPreset ends up in LameMode, which Mode() reads too.
  s.dwPsyModel = 1;
  s.nMode = 1;
  // Flags in the record count as set for -1 and 1 alike, and the reserved option byte for 255.
  s.bCopyright = -1;
  s.bOriginal = 1;
  s.bEnableVBR = -1;
  // SetConfig takes this over unchanged; only SetVBRQuality limits its value to 0 to 9.
  s.nVBRQuality = 12;
  s.btReserved[1] = 255;
  enc.SetConfig(s);
  EXPECT_EQ(enc.SampleRate, 22500u);
  EXPECT_EQ(enc.ReSampleRate, 48000u);
  EXPECT_EQ(enc.Bitrate, 192u);
  EXPECT_EQ(enc.LameMode, 2u);
  EXPECT_EQ(enc.Mode(), 2u);
  EXPECT_EQ(enc.PaddingMode, 1u);
  EXPECT_EQ(enc.ChannelMode, 1);
  EXPECT_TRUE(enc.Copyright);
  EXPECT_TRUE(enc.Original);
  EXPECT_FALSE(enc.Privat);
  EXPECT_FALSE(enc.CRC);
  EXPECT_TRUE(enc.EnableVBR());
  EXPECT_EQ(enc.LameVBRQuality, 12u);
  EXPECT_FALSE(enc.AllowIntensity);
  EXPECT_TRUE(enc.AllowMidside);
  EXPECT_FALSE(enc.AllowDownmix);
  enc.SetVBRQuality(12);
  EXPECT_EQ(enc.LameVBRQuality, 9u);
  enc.SetVBRQuality(-4);
  EXPECT_EQ(enc.VBRQuality(), 0);
}

// Every chunk call passes one whole chunk; the library's partial takes are
// followed up; the last partial chunk passes only the samples it holds (no
// padding, so the file is as long as its source); the end of the stream
// collects the library's last frames.
TEST(EncoderBrim, ChunksLastChunkAndEndOfStream) {
  TFakeBinding fake;
  TempDir dir;
  TFormatSource src;
  TMMBrimEnc enc;
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  enc.Open();
  enc.Start();
  // 3000 bytes: a chunk straight and 696 carried; 2000 more complete the carry
  // and leave 392, behind which the carry still holds the previous chunk.
  TBuffer a(3000, 0), b(2000, static_cast<uint8_t>(3000 % 256));
  enc.BufferReady(a.H);
  // The first 1608 bytes fill the carry, 696 + 1608 = 2304, and the remaining 2000 - 1608 = 392
  // are carried on.
  enc.BufferReady(b.H);
  EXPECT_EQ(enc.CarryCount(), 392);
  enc.Stop();
  enc.Close();
  std::vector<uint8_t> seen;
  for (const auto& c : TFakeFhg::Calls) {
    seen.insert(seen.end(), c.Data.begin(), c.Data.end());
  }
  // Checked before the pattern: 2304 is 9 times 256, so a chunk passed twice would still fit the
  // counting bytes and shows only in the length.
  ASSERT_EQ(seen.size(), 5000u);
  for (std::size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(seen[i], static_cast<uint8_t>(i)) << i;
  }
  // 3 calls a chunk (1000, 1000, 304 bytes), 1 for the last 392, 'E' each,
  // then the two flush bytes.
  EXPECT_EQ(TFakeFhg::Calls.size(), 7u);
  // The flush calls are missing from Calls, because Encode returns before recording them, but
  // their two bytes have to be in the file.
  EXPECT_EQ(ReadFileBytes(dir.File("out.mp3")), std::string(7, 'E') + "FF");
  EXPECT_EQ(TFakeFhg::Closes, 1);
}

TEST(EncoderBrim, LibraryErrorsEndTheChunk) {
  TFakeBinding fake;
  TempDir dir;
  TFormatSource src;
  // The text is compared character for character, so changing a message in the encoder means
  // changing it here.
  for (auto [mode, text] : {std::pair{TFakeFhg::TMode::ConsumeNothing, "Unable to encode data"},
                            {TFakeFhg::TMode::Fail, "Unknoen exception in Brimla MP3 Engine."}}) {
    SCOPED_TRACE(text);
    TFakeFhg::Mode = mode;
    TFakeFhg::Calls.clear();
    TMMBrimEnc enc;
    enc.SetInput(&src);
    enc.SetFileName(dir.File("out.mp3"));
    enc.Open();
    enc.Start();
    // Exactly one chunk, so BufferReady has to encode at once instead of carrying the bytes.
    TBuffer a(2304, 0);
    try {
      enc.BufferReady(a.H);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
    // One call only: the encoder neither tries the chunk again nor goes on after the error.
    EXPECT_EQ(TFakeFhg::Calls.size(), 1u);
    // Back to normal before Close, so that encoding done while closing does not meet the error
    // again.
    TFakeFhg::Mode = TFakeFhg::TMode::Normal;
    enc.Close();
  }
  // Only PCM of 16 bits; the rate is the library's business.
  TMMBrimEnc enc;
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  // Each pair is wrong in one respect: a tag other than PCM with 16 bits, then PCM with 8 bits.
  for (auto [tag, bits] : {std::pair{2, 16}, {1, 8}}) {
    src.SetFormat(static_cast<uint16_t>(tag), bits, 2, 44100);
    try {
      enc.Open();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported Input Format");
    }
    // A refused Open must leave the encoder closed, as the same object is opened again below.
    EXPECT_FALSE(enc.EncoderOpened());
  }
  src.SetFormat(1, 16, 2, 22050);
  enc.Open();
  EXPECT_TRUE(enc.EncoderOpened());
  enc.Close();
}

// The ancillary text goes to the first stream of the process only: the count
// of bytes still to send is never reset.
TEST(EncoderBrim, AncillaryDataOncePerProcess) {
  TFakeBinding fake;
  TempDir dir;
  TFormatSource src;
  // Read first, because a stream in an earlier test of this process may already have used up the
  // text.
  const uint32_t before = TBMLameEncoder::Instance().AncillaryLeft();
  auto stream = [&] {
    TFakeFhg::Calls.clear();
    TMMBrimEnc enc;
    enc.SetInput(&src);
    enc.SetFileName(dir.File("out.mp3"));
    enc.Open();
    enc.Start();
    TBuffer a(2304, 0);
    enc.BufferReady(a.H);
    enc.Close();
    // Returned as a copy, since the next stream clears the record.
    return TFakeFhg::Calls;
  };
  TFakeFhg::Mode = TFakeFhg::TMode::TakeAncillary;
  auto first = stream();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].AncillaryLeft, before);
  // 14 is the length of "Ancillary Data", so the whole text is still waiting to be sent.
  if (before == 14) { // no stream of this process has sent it yet
    EXPECT_EQ(first[0].Ancillary, "Ancillary Data");
  }
  EXPECT_EQ(TBMLameEncoder::Instance().AncillaryLeft(), 0u);
  // Normal mode leaves the count alone, so the zeros seen in the second stream come from the
  // encoder and not from the fake.
  TFakeFhg::Mode = TFakeFhg::TMode::Normal;
  auto second = stream();
  ASSERT_FALSE(second.empty());
  for (const auto& c : second) {
    EXPECT_EQ(c.AncillaryLeft, 0u);
  }
}
