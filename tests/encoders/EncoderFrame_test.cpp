// The encoder frame and the LAME and BladeEnc components, driven directly:
// chunking with the carry against a recording library, the settings records,
// the output sinks and the format checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <tuple>

#include "encoders/MMBlade.h"
#include "encoders/MMLame.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::audio;
using namespace brimla::encoders;
using namespace brimla::test;

namespace {

// A chain input that only carries a format.
class TFormatSource : public TMMDSPComponent {
public:
  TFormatSource(int Bits, int Channels, int Rate) { SetFormat(Bits, Channels, Rate); }
  // Tests call this again between two opens to give the same encoder a different input format.
  void SetFormat(int Bits, int Channels, int Rate) {
    WAVEFORMATEX f{};
    MakePCMFormat(f, Bits, Channels, Rate);
    SetWaveFormat(&f);
  }
  TMMLinkInfo LinkInfo() const override { return {false, true}; }
};

// One chain buffer of Bytes bytes holding 16-bit samples First, First+1, ...
class TBuffer {
public:
  // Header and samples share one block, with four spare bytes behind the samples. Bytes counts
  // bytes, so 12 with First 0 gives the six samples 0 to 5. Numbered samples let a test see loss,
  // repetition or reordering in what reaches the library.
  TBuffer(uint32_t Bytes, int16_t First) : FBlock(sizeof(ChainHeader) + Bytes + 4) {
    H = reinterpret_cast<ChainHeader*>(FBlock.data());
    H->lpData = HeaderData(H);
    H->dwBufferLength = Bytes;
    H->dwBytesRecorded = Bytes;
    int16_t* s = reinterpret_cast<int16_t*>(H->lpData);
    std::iota(s, s + Bytes / 2, First);
  }
  // Points into FBlock, so it is valid only while this object lives. It is declared before FBlock
  // and therefore set in the constructor's body, when the block already exists.
  ChainHeader* H;

private:
  std::vector<char> FBlock;
};

// A BladeEnc-style library that records what it is given: chunks of 8
// samples; every odd call yields no bytes, every even one two bytes holding
// the call's sample count and first sample; the end of stream yields "END".
struct TRecordingLibrary {
  // The entry points are plain functions without a context pointer, so the record has to be
  // static. All bindings share it, and Entries() resets it.
  static inline std::vector<std::vector<int16_t>> Calls;
  static inline std::vector<uint8_t> InitRecord;
  static inline int Closed = 0;
  static inline BE_ERR EncodeResult = BE_ERR_SUCCESSFUL;
  static inline BE_ERR DeinitResult = BE_ERR_SUCCESSFUL;
  // The chunk size, in 16-bit samples, that Init reports. Tests set it to 0 to make an open fail
  // although Init itself returns success.
  static inline uint32_t Samples = 8;

  static BE_ERR Init(void* Config, uint32_t* S, uint32_t* B, HBE_STREAM* H) {
    const auto* p = static_cast<const uint8_t*>(Config);
    // Copied at once, so tests can inspect the bytes after the call has returned. The full
    // settings size is taken for both components, even where the BladeEnc fields fill just the
    // start.
    InitRecord.assign(p, p + formats::kEncoderSettingsSize);
    *S = Samples;
    *B = 64;
    *H = 7;
    return BE_ERR_SUCCESSFUL;
  }
  static BE_ERR Encode(HBE_STREAM H, uint32_t N, int16_t* P, uint8_t* Out, uint32_t* Bytes) {
    if (H != 7) {
      return BE_ERR_INVALID_HANDLE;
    }
    // Recorded before the result is returned, so a call that is made to fail still counts. A call
    // with the wrong handle is not recorded.
    Calls.emplace_back(P, P + N);
    *Bytes = 0;
    // The call has already been added, so the size is its number counted from one. If call 2
    // brings samples 8 to 15, it yields the bytes 8 (count) and 8 (first sample).
    if (Calls.size() % 2 == 0) {
      Out[0] = static_cast<uint8_t>(N);
      Out[1] = static_cast<uint8_t>(P[0]);
      *Bytes = 2;
    }
    return EncodeResult;
  }
  static BE_ERR Deinit(HBE_STREAM, uint8_t* Out, uint32_t* Bytes) {
    std::memcpy(Out, "END", 3);
    *Bytes = 3;
    return DeinitResult;
  }
  static BE_ERR Close(HBE_STREAM) {
    ++Closed;
    return BE_ERR_SUCCESSFUL;
  }
  // Besides filling the table this puts the shared state back to its defaults, so results or chunk
  // sizes forced by an earlier test do not leak into the next one.
  static TBeEntries Entries() {
    Calls.clear();
    InitRecord.clear();
    Closed = 0;
    EncodeResult = DeinitResult = BE_ERR_SUCCESSFUL;
    Samples = 8;
    TBeEntries e;
    e.InitStream = Init;
    e.EncodeChunk = Encode;
    e.DeinitStream = Deinit;
    e.CloseStream = Close;
    return e;
  }
};

// Installs the recording library as the process-wide binding and frees it again.
class TRecordingBinding {
public:
  explicit TRecordingBinding(TEncoderLibrary& L) : FLibrary(L) {
    FLibrary.Install(TRecordingLibrary::Entries());
  }
  // The library object outlives the test. Without the release, a later test that binds the real
  // library would still find the recorder, because an existing binding is kept.
  ~TRecordingBinding() { FLibrary.Release(); }

private:
  TEncoderLibrary& FLibrary;
};

// Reads a field by its byte offset, independent of the struct declarations. The memcpy is needed
// because the BladeEnc record has fields at odd offsets such as 9 and 11. There is no bounds
// check, so tests first assert the record's size.
template <class T>
T FieldAt(const std::vector<uint8_t>& Record, std::size_t Offset) {
  T v;
  std::memcpy(&v, Record.data() + Offset, sizeof v);
  return v;
}

} // namespace

TEST(EncoderFrame, LibraryNamesMapToOurBuilds) {
  // The extension is matched without regard to case and the file name is lowered, but the
  // directory keeps its case. A name that does not end in .dll, such as /opt/Lame.so, comes back
  // untouched.
  EXPECT_EQ(LibraryFileName("lame_enc.dll"), "lame_enc.so");
  EXPECT_EQ(LibraryFileName("BLADEENC.DLL"), "bladeenc.so");
  EXPECT_EQ(LibraryFileName("/Opt/Enc/BmFhgEncT.Dll"), "/Opt/Enc/bmfhgenct.so");
  EXPECT_EQ(LibraryFileName("/opt/Lame.so"), "/opt/Lame.so");
  EXPECT_EQ(LibraryFileName(".dll"), ".so");
  EXPECT_EQ(LibraryFileName("dll"), "dll");
  ScopedEnv sys("BRIMLA_SYSTEM_DIR", BRIMLA_LIB_DIR);
  EXPECT_TRUE(EncoderLibraryPresent("bmfhgenct.dll"));
  EXPECT_FALSE(EncoderLibraryPresent("bmfhgencr.dll"));
}

TEST(EncoderFrame, MP3WaveFormatRecord) {
  TWaveFormatPtr f = MakeMP3WaveFormat(44100, 128000, 2);
  ASSERT_EQ(FormatSize(f.get()), 30u);
  EXPECT_EQ(f->wFormatTag, 0x55);
  EXPECT_EQ(f->nChannels, 2);
  EXPECT_EQ(f->nSamplesPerSec, 44100u);
  // The average comes from the frame length before truncation. 144 × 128000 / 44100 is 417.96,
  // stored as 417 in the extra bytes; computing from 417 would give 417 × 44100 / 1152 = 15963
  // instead of 16000.
  EXPECT_EQ(f->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(f->nBlockAlign, 1);
  EXPECT_EQ(f->wBitsPerSample, 0);
  const uint8_t extra[12] = {1, 0, 2, 0, 0, 0, 417 & 0xFF, 417 >> 8, 1, 0, 1393 & 0xFF, 1393 >> 8};
  EXPECT_EQ(std::memcmp(f->Extra(), extra, 12), 0);
  // 144 × 32000 / 32000 = 144 bytes a frame; 144 × 32000 / 1152 = 4000 exactly.
  EXPECT_EQ(MakeMP3WaveFormat(32000, 32000, 1)->nAvgBytesPerSec, 4000u);
  // f × rate / 1152 = 1000 × 144 / 1152 = 125 for any rate.
  EXPECT_EQ(MakeMP3WaveFormat(48000, 1000, 1)->nAvgBytesPerSec, 125u);
}

TEST(EncoderFrame, DownmixAveragesTowardZero) {
  // 4608 bytes are 1152 stereo frames, which become 1152 mono samples or 2304 bytes. The mix is
  // done in place, so the results are read through the same pointer.
  TBuffer b(4608, 0);
  int16_t* s = reinterpret_cast<int16_t*>(b.H->lpData);
  // An odd negative sum shows the rounding: -3 / 2 is -1, whereas an arithmetic shift would give
  // -2. The pair of 32767 needs a sum wider than 16 bits, as 65534 does not fit.
  s[0] = -3, s[1] = 0;          // -1.5 → -1
  s[2] = 3, s[3] = 0;           // 1.5 → 1
  s[4] = 32767, s[5] = 32767;   // no overflow
  s[6] = -32768, s[7] = -32767; // -32767.5 → -32767
  DownmixToMono(b.H);
  EXPECT_EQ(b.H->dwBytesRecorded, 2304u);
  EXPECT_EQ(s[0], -1);
  EXPECT_EQ(s[1], 1);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(s[3], -32767);
  EXPECT_EQ(s[4], (8 + 9) / 2); // frame 4 held 8 and 9
}

// Buffers are cut into the library's chunks: full chunks straight from the
// buffer, the rest carried into the next buffer, the last partial chunk
// encoded at Stop with its own sample count, empty encodes write nothing.
TEST(EncoderFrame, ChunksWithCarry) {
  TRecordingBinding binding(TMMLameEnc::Library());
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  struct TCase {
    std::vector<uint32_t> Buffers; // bytes pushed, one buffer each
    std::vector<std::size_t> Chunks;
  };
  const std::vector<TCase> cases = {
      {{12, 8, 40}, {8, 8, 8, 6}}, // carried, completed, chunk straight, rest at Stop
      {{4, 4, 4, 4}, {8}},         // buffers smaller than a chunk
      {{32}, {8, 8}},              // whole chunks only: nothing to encode at Stop
      {{16, 12}, {8, 6}},
      {{}, {}},
  };
  // The sample stream as the library saw it, and the file it wrote.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Buffers));
    // One binding serves all cases, so the calls are cleared here. This also restarts the odd and
    // even counting on which the expected file bytes depend.
    TRecordingLibrary::Calls.clear();
    TMMLameEnc enc;
    enc.DLLFile = "unused.dll"; // the installed binding holds
    enc.SetInput(&src);
    enc.SetFileName(dir.File("out.mp3"));
    enc.Open();
    enc.Start();
    ASSERT_TRUE(enc.EncoderStarted());
    EXPECT_EQ(enc.ChunkSize(), 16u);
    int16_t next = 0;
    for (uint32_t bytes : c.Buffers) {
      // The buffer is destroyed at the end of each pass, so carried samples must have been copied
      // by the encoder. The numbering runs on from one buffer to the next.
      TBuffer b(bytes, next);
      enc.BufferReady(b.H);
      next = static_cast<int16_t>(next + bytes / 2);
    }
    // The carry is counted in bytes. In the first case 30 samples are 60 bytes, and 60 % 16 leaves
    // 12.
    EXPECT_EQ(enc.CarryCount(), static_cast<int32_t>(next * 2 % 16));
    enc.Stop();
    enc.Close();
    EXPECT_EQ(TRecordingLibrary::Closed, 1);
    TRecordingLibrary::Closed = 0;
    std::vector<std::size_t> sizes;
    std::vector<int16_t> seen;
    std::string expected;
    for (std::size_t i = 0; i < TRecordingLibrary::Calls.size(); ++i) {
      const auto& call = TRecordingLibrary::Calls[i];
      sizes.push_back(call.size());
      seen.insert(seen.end(), call.begin(), call.end());
      // The index counts from zero, so odd indexes are the recorder's even calls, the ones that
      // yield bytes.
      if (i % 2 == 1) {
        expected += static_cast<char>(call.size());
        expected += static_cast<char>(call[0]);
      }
    }
    EXPECT_EQ(sizes, c.Chunks);
    std::vector<int16_t> all(static_cast<std::size_t>(next));
    std::iota(all.begin(), all.end(), int16_t{0});
    EXPECT_EQ(seen, all);
    // The closing bytes are expected even in the case without buffers: Stop ends the stream
    // although no chunk was ever encoded.
    EXPECT_EQ(ReadFileBytes(dir.File("out.mp3")), expected + "END");
  }
}

TEST(EncoderFrame, LameStreamRecord) {
  TRecordingBinding binding(TMMLameEnc::Library());
  TempDir dir;
  TFormatSource src(16, 2, 48000);
  TMMLameEnc enc;
  // The defaults after construction.
  const formats::EncoderSettings& d = enc.Config();
  EXPECT_EQ(d.dwConfig, 256u);
  EXPECT_EQ(d.dwStructSize, 332u);
  EXPECT_EQ(d.dwSampleRate, 44100u);
  EXPECT_EQ(d.dwBitrate, 128u);
  EXPECT_EQ(d.bPrivate, -1);
  EXPECT_EQ(d.bCRC, -1);
  EXPECT_EQ(d.nVBRQuality, 6);
  EXPECT_EQ(d.dwVbrAbr_bps, 128u);

  // Most values here differ from what the library should receive, which shows whether a field is
  // passed on or replaced. The bitrate 192 is kept, for example, while the maximum bitrate 320
  // becomes 0 and the struct size 332 becomes 331.
  formats::EncoderSettings s{};
  s.dwStructSize = 332;
  s.dwSampleRate = 22050;
  s.dwReSampleRate = 32000;
  s.nMode = 1;
  s.dwBitrate = 192;
  s.dwMaxBitrate = 320;
  s.nPreset = 2;
  s.dwMpegVersion = 0;
  s.dwPsyModel = 2;
  s.bPrivate = 0;
  s.bCRC = 0;
  s.bCopyright = -1;
  s.bOriginal = 0;
  s.bWriteVBRHeader = -1;
  s.bEnableVBR = -1;
  s.nVBRQuality = 3;
  s.nVbrMethod = 4;
  s.btReserved[0] = 255;
  enc.SetConfig(s);
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  enc.Open();
  const std::vector<uint8_t>& r = TRecordingLibrary::InitRecord;
  ASSERT_EQ(r.size(), 332u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 0), 256u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 4), 1u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 8), 331u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 12), 48000u); // the input's rate, no resampling
  EXPECT_EQ(FieldAt<uint32_t>(r, 16), 48000u);
  EXPECT_EQ(FieldAt<int32_t>(r, 20), 1);
  EXPECT_EQ(FieldAt<uint32_t>(r, 24), 192u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 28), 0u);
  EXPECT_EQ(FieldAt<int32_t>(r, 32), 2);
  EXPECT_EQ(FieldAt<uint32_t>(r, 36), 1u);
  EXPECT_EQ(FieldAt<uint32_t>(r, 40), 0u);
  EXPECT_EQ(FieldAt<int32_t>(r, 48), 0);
  EXPECT_EQ(FieldAt<int32_t>(r, 56), -1);
  EXPECT_EQ(FieldAt<int32_t>(r, 64), 0);
  EXPECT_EQ(FieldAt<int32_t>(r, 68), 0); // VBR is never taken from the caller
  EXPECT_EQ(FieldAt<int32_t>(r, 72), 3);
  // The bitrate appears a second time here, in place of the zero that the settings hold in
  // dwVbrAbr_bps.
  EXPECT_EQ(FieldAt<uint32_t>(r, 76), 192u);
  EXPECT_EQ(FieldAt<int32_t>(r, 80), 0);
  // The 255 put into the reserved bytes must not reach the library.
  EXPECT_TRUE(std::all_of(r.begin() + 84, r.end(), [](uint8_t b) { return b == 0; }));
  enc.Close();

  // A mono input is encoded as mono whatever the mode, and not mixed down.
  src.SetFormat(16, 1, 44100);
  enc.Open();
  // The mode is replaced in the stream record alone. The stored settings keep 1, so a later stereo
  // input would get its own mode back.
  EXPECT_EQ(FieldAt<int32_t>(TRecordingLibrary::InitRecord, 20), 3);
  EXPECT_EQ(enc.Config().nMode, 1);
  enc.Close();
}

TEST(EncoderFrame, LameMonoModeMixesStereoDown) {
  TRecordingBinding binding(TMMLameEnc::Library());
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  TMMLameEnc enc;
  formats::EncoderSettings s{};
  s.nMode = 3;
  s.dwBitrate = 128;
  enc.SetConfig(s);
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  enc.Open();
  enc.Start();
  TBuffer b(32, 0); // frames (0,1), (2,3), ... mix to 0, 2, 4, ...
  // 32 bytes are 8 stereo frames, and mixing leaves 16 bytes, exactly one chunk. The single call,
  // made without waiting for Stop, shows that the mix comes before the cutting into chunks.
  enc.BufferReady(b.H);
  EXPECT_EQ(b.H->dwBytesRecorded, 16u);
  ASSERT_EQ(TRecordingLibrary::Calls.size(), 1u);
  EXPECT_EQ(TRecordingLibrary::Calls[0], (std::vector<int16_t>{0, 2, 4, 6, 8, 10, 12, 14}));
  enc.Close();

  // A mono input passes unchanged.
  src.SetFormat(16, 1, 44100);
  enc.Open();
  enc.Start();
  TBuffer m(16, 0);
  enc.BufferReady(m.H);
  EXPECT_EQ(m.H->dwBytesRecorded, 16u);
  // The calls of the first stream are still in the record, hence the last one is looked at.
  EXPECT_EQ(TRecordingLibrary::Calls.back(), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  enc.Close();
}

TEST(EncoderFrame, LibraryFailuresRaiseTheirTexts) {
  TRecordingBinding binding(TMMLameEnc::Library());
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  TMMLameEnc enc;
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  enc.Open();
  enc.Start();
  TRecordingLibrary::EncodeResult = BE_ERR_INVALID_FORMAT_PARAMETERS;
  // Exactly one chunk. A smaller buffer would go into the carry, and the failing library would not
  // be called before Stop.
  TBuffer b(16, 0);
  try {
    enc.BufferReady(b.H);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to encode data");
  }
  // Encoding works again, so the error from Stop can come only from ending the stream. Close must
  // still bring the encoder down after that exception.
  TRecordingLibrary::EncodeResult = BE_ERR_SUCCESSFUL;
  TRecordingLibrary::DeinitResult = BE_ERR_INVALID_HANDLE;
  try {
    enc.Stop();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to deinitialize stream");
  }
  enc.Close();
  EXPECT_FALSE(enc.EncoderOpened());

  // Stream init refused: the empty file stays.
  TRecordingLibrary::Samples = 0;
  // Init succeeds but reports a chunk of 0 samples, which the component treats as a refusal. The
  // file is opened before the stream, so it exists with no bytes in it.
  try {
    enc.Open();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to init lame_enc.dll");
  }
  EXPECT_FALSE(enc.EncoderOpened());
  EXPECT_TRUE(std::filesystem::exists(dir.File("out.mp3")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("out.mp3")), 0u);
}

TEST(EncoderFrame, InputFormatsAndProperties) {
  TRecordingBinding lame(TMMLameEnc::Library());
  TRecordingBinding blade(TMMMP3Encoder::Library());
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  TMMLameEnc l;
  TMMMP3Encoder b;
  for (TMMEncoderFrame* enc :
       {static_cast<TMMEncoderFrame*>(&l), static_cast<TMMEncoderFrame*>(&b)}) {
    SCOPED_TRACE(enc->Name());
    enc->SetInput(&src);
    enc->SetFileName(dir.File("out.mp3"));
    // Each format breaks one rule, the rate or the sample width, and keeps the rest valid.
    for (auto [bits, ch, rate] : {std::tuple{16, 2, 22050}, {8, 2, 44100}, {16, 2, 11025}}) {
      src.SetFormat(bits, ch, rate);
      try {
        enc->Open();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported Input Format");
      }
      EXPECT_FALSE(enc->EncoderOpened());
      // Holds for the second encoder too, because the file is removed at the end of the first
      // pass.
      EXPECT_FALSE(std::filesystem::exists(dir.File("out.mp3"))) << "refused before the file";
    }
    src.SetFormat(16, 1, 44100);
    enc->Open();
    EXPECT_TRUE(enc->EncoderOpened());
    for (auto change : {std::function<void()>([&] { enc->SetFileName(dir.File("other.mp3")); }),
                        std::function<void()>([&] { enc->SetFileType(TMMFileType::ftWAV); })}) {
      try {
        change();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Change to property while device was open");
      }
    }
    // A refused change must leave the old values in place.
    EXPECT_EQ(enc->FileName(), dir.File("out.mp3"));
    EXPECT_EQ(enc->FileType(), TMMFileType::ftRAW);
    enc->SetFileName(dir.File("out.mp3")); // an equal value is no change
    enc->Close();
    std::filesystem::remove(dir.File("out.mp3"));
    // Without a file name nothing opens.
    enc->SetFileName("");
    enc->Open();
    EXPECT_FALSE(enc->EncoderOpened());
    enc->Close();
  }
}

TEST(EncoderFrame, BladeRecordAndBitrates) {
  EXPECT_EQ(BitrateFromKbps(64), TMMBitrates::br64);
  EXPECT_EQ(BitrateFromKbps(128), TMMBitrates::br128);
  // 100 is not an MPEG-1 layer III bitrate. It gives the default of 128, not one of its neighbours
  // 96 and 112.
  EXPECT_EQ(BitrateFromKbps(100), TMMBitrates::br128);
  EXPECT_EQ(BitrateFromKbps(320), TMMBitrates::br320);
  EXPECT_EQ(BitrateFromKbps(32), TMMBitrates::br32);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(BitrateFromKbps(BitrateKbps(static_cast<TMMBitrates>(i))),
              static_cast<TMMBitrates>(i));
  }

  TRecordingBinding binding(TMMMP3Encoder::Library());
  TempDir dir;
  TFormatSource src(16, 2, 32000);
  TMMMP3Encoder enc;
  formats::EncoderSettings s{};
  s.dwBitrate = 64;
  s.nMode = 3; // not taken
  s.bCopyright = -1;
  // A 1 here and the -1 above both count as set; in the library's record both come out as -1.
  s.bCRC = 1;
  enc.SetConfig(s);
  EXPECT_EQ(enc.Bitrate, TMMBitrates::br64);
  EXPECT_TRUE(enc.Copyright);
  EXPECT_TRUE(enc.CRC);
  EXPECT_FALSE(enc.Privat);
  EXPECT_FALSE(enc.Original);
  EXPECT_EQ(enc.ChannelMode, TMMChannelMode::cmStereo);
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  struct TCase {
    int Channels;
    TMMChannelMode Mode;
    // The mode byte expected in the record. A mono input gives 3 whatever ChannelMode says. cmMono
    // with a stereo input gives 0, since this component does not mix down and still delivers two
    // channels.
    int ByMode;
  };
  for (TCase c : {TCase{1, TMMChannelMode::cmStereo, 3}, TCase{2, TMMChannelMode::cmStereo, 0},
                  TCase{2, TMMChannelMode::cmMono, 0}, TCase{2, TMMChannelMode::cmDualChannel, 2},
                  TCase{1, TMMChannelMode::cmDualChannel, 3}}) {
    src.SetFormat(16, c.Channels, 32000);
    enc.ChannelMode = c.Mode;
    enc.Open();
    const std::vector<uint8_t>& r = TRecordingLibrary::InitRecord;
    ASSERT_EQ(r.size(), 332u);
    EXPECT_EQ(FieldAt<uint32_t>(r, 0), 0u);
    EXPECT_EQ(FieldAt<uint32_t>(r, 4), 32000u);
    // The mode takes a single byte, so the fields behind it are packed at odd offsets: the bitrate
    // at 9 and the four flags at 11, 15, 19 and 23.
    EXPECT_EQ(r[8], c.ByMode);
    EXPECT_EQ(FieldAt<uint16_t>(r, 9), 64);
    EXPECT_EQ(FieldAt<int32_t>(r, 11), 0);
    EXPECT_EQ(FieldAt<int32_t>(r, 15), -1);
    EXPECT_EQ(FieldAt<int32_t>(r, 19), -1);
    EXPECT_EQ(FieldAt<int32_t>(r, 23), 0);
    enc.Close();
  }
}

// The MP3 frames inside a WAVE file whose format record is the MP3 one.
TEST(EncoderFrame, WaveSinkHoldsTheFrames) {
  // Uses the real library, as the frames are parsed below. This works after the tests above
  // because their recording bindings were released.
  ASSERT_TRUE(TMMLameEnc::BindLibrary("lame_enc.dll"));
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  TMMLameEnc enc;
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.wav"));
  enc.SetFileType(TMMFileType::ftWAV);
  enc.Open();
  enc.Start();
  // One large buffer with 20 × 1152 stereo frames, the audio of 20 MPEG frames, so the chunk loop
  // runs many times within one call.
  std::vector<char> block(sizeof(ChainHeader) + 4608 * 20);
  ChainHeader* h = reinterpret_cast<ChainHeader*>(block.data());
  h->lpData = HeaderData(h);
  h->dwBytesRecorded = 4608 * 20;
  int16_t* s = reinterpret_cast<int16_t*>(h->lpData);
  for (int i = 0; i < 2304 * 20; ++i) {
    s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  }
  enc.BufferReady(h);
  enc.Stop();
  enc.Close();

  // Read with an independent walk over the chunks.
  const std::string file = ReadFileBytes(dir.File("out.wav"));
  ASSERT_GT(file.size(), 12u);
  EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(file.compare(8, 4, "WAVE"), 0);
  TWaveFormatPtr expected = MakeMP3WaveFormat(44100, 128000, 2);
  std::string fmt, data;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    uint32_t size;
    std::memcpy(&size, file.data() + at + 4, 4);
    const std::string body = file.substr(at + 8, size);
    if (file.compare(at, 4, "fmt ") == 0) {
      fmt = body;
    } else if (file.compare(at, 4, "data") == 0) {
      data = body;
    }
    // RIFF chunks start at even offsets: an odd size is followed by a pad byte that the size does
    // not count.
    at += 8 + size + (size & 1);
  }
  ASSERT_EQ(fmt.size(), 30u);
  EXPECT_EQ(std::memcmp(fmt.data(), expected.get(), 30), 0);
  // MPEG-1 layer 3 frames back to back, 128 kbit/s at 44.1 kHz.
  std::size_t at = 0, frames = 0;
  // The mask drops the lowest bit, which tells whether a CRC is present. The rest must read as
  // sync, MPEG-1 and layer III.
  while (at + 4 <= data.size() && static_cast<uint8_t>(data[at]) == 0xFF &&
         (static_cast<uint8_t>(data[at + 1]) & 0xFE) == 0xFA) {
    // 144 × 128000 / 44100 truncates to 417, and the padding bit in the third header byte adds
    // one. A wrong length would miss the next header and end the walk before the end of the data.
    at += 417 + ((static_cast<uint8_t>(data[at + 2]) >> 1) & 1);
    ++frames;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_GE(frames, 20u);
}

// Once bound, the binding holds for the process whatever name a component has.
TEST(EncoderFrame, BindingIsMadeOnce) {
  // The preceding test leaves the real library bound, so the binding is dropped to make the next
  // line load it afresh.
  TMMLameEnc::Library().Release();
  ASSERT_TRUE(TMMLameEnc::BindLibrary("lame_enc.dll"));
  EXPECT_TRUE(TMMLameEnc::BindLibrary("no_such_library.dll"));
  TempDir dir;
  TFormatSource src(16, 2, 44100);
  TMMLameEnc enc;
  enc.DLLFile = "no_such_library.dll";
  enc.SetInput(&src);
  enc.SetFileName(dir.File("out.mp3"));
  enc.Open();
  EXPECT_TRUE(enc.EncoderOpened());
  enc.Close();
}
