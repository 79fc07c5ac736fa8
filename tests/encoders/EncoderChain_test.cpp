// The encoder components in the shell's chain: WAV reader → pump → encoder,
// checked by decoding the MP3 with the lame program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "EncoderTestSupport.h"
#include "encoders/MMBlade.h"
#include "encoders/MMBrim.h"
#include "encoders/MMLame.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::audio;
using namespace brimla::encoders;
using namespace brimla::test;
using namespace std::chrono_literals;

namespace {

enum class TKind { Lame, Blade, Brim };

const char* KindName(TKind K) {
  return K == TKind::Lame ? "lame" : K == TKind::Blade ? "blade" : "brim";
}

// The settings record as the MP3 options give it; Mode 3 asks for mono.
formats::EncoderSettings Settings(int Rate, int Mode) {
  formats::EncoderSettings s{};
  s.dwConfig = formats::kBeConfigLame;
  s.dwStructSize = formats::kStructSize;
  s.dwSampleRate = static_cast<uint32_t>(Rate);
  s.dwReSampleRate = static_cast<uint32_t>(Rate);
  s.nMode = Mode;
  s.dwBitrate = 128;
  s.dwMpegVersion = 1;
  return s;
}

std::unique_ptr<TMMEncoderFrame> MakeEncoder(TKind Kind, int Rate, int Mode) {
  const formats::EncoderSettings s = Settings(Rate, Mode);
  switch (Kind) {
  case TKind::Lame: {
    auto e = std::make_unique<TMMLameEnc>();
    e->DLLFile = "lame_enc.dll";
    e->SetConfig(s);
    return e;
  }
  case TKind::Blade: {
    auto e = std::make_unique<TMMMP3Encoder>();
    e->SetConfig(s);
    if (Mode == 3) {
      e->ChannelMode = TMMChannelMode::cmMono;
    }
    return e;
  }
  case TKind::Brim:
    break;
  }
  auto e = std::make_unique<TMMBrimEnc>();
  e->DLLFile = "brim_enc.dll";
  e->SetConfig(s);
  return e;
}

// Decodes Mp3Path and compares it with Source: rate and channels; per channel
// a normalised cross-correlation above 0.95 after aligning; the decoded
// length is exactly the source's (the info frame names the encoder's delay
// and padding, which lame's decoder drops); and nothing loud follows.
void ExpectFaithful(const TPcm& Source, const std::string& Mp3Path, int Channels) {
  TPcm decoded;
  ASSERT_TRUE(DecodeWithLame(Mp3Path, Mp3Path + ".wav", decoded));
  EXPECT_EQ(decoded.Rate, Source.Rate);
  ASSERT_EQ(decoded.Channels, Channels);
  EXPECT_EQ(decoded.Frames(), Source.Frames());
  long lag = 0;
  for (int ch = 0; ch < Channels; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    TMatch m = Align(Source, decoded, ch);
    EXPECT_GT(m.Correlation, 0.95);
    EXPECT_LT(m.Lag, 16);
    lag = m.Lag;
  }
  // Old samples repeated behind the source would be as loud as the source.
  const std::size_t end = static_cast<std::size_t>(lag) + Source.Frames() + 64;
  EXPECT_LT(TailRms(decoded, end), 0.05 * Rms(Source));
}

struct TCase {
  TKind Kind;
  int Rate;
  int Channels;
  int Mode;        // nMode of the settings (3 mono)
  int OutChannels; // channels of the MP3
};

} // namespace

TEST(EncoderChainThreaded, EncodesEveryRateAndChannelCountFaithfully) {
  std::vector<TCase> cases;
  for (TKind k : {TKind::Lame, TKind::Blade, TKind::Brim}) {
    for (int rate : {44100, 48000, 32000}) {
      for (int ch : {1, 2}) {
        cases.push_back({k, rate, ch, 0, ch});
      }
    }
  }
  // Mono settings with a stereo source: LAME mixes down, the plug-in writes
  // one channel, BladeEnc keeps stereo.
  cases.push_back({TKind::Lame, 44100, 2, 3, 1});
  cases.push_back({TKind::Brim, 44100, 2, 3, 1});
  cases.push_back({TKind::Blade, 44100, 2, 3, 2});

  TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << KindName(c.Kind) << " " << c.Rate << " Hz, " << c.Channels
                                    << " ch, mode " << c.Mode);
    // 1.3 s: not a whole number of pump buffers or chunks.
    const TPcm source = MakeSweep(c.Rate, c.Channels, 1.3);
    const std::string wav = dir.File("src.wav"), mp3 = dir.File("out.mp3");
    WriteWav(wav, source);
    auto enc = MakeEncoder(c.Kind, c.Rate, c.Mode);
    enc->SetFileName(mp3);
    {
      TChainRig rig(enc.get(), wav);
      ASSERT_TRUE(rig.Run());
      EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
      EXPECT_EQ(rig.Pump.Position(), static_cast<int32_t>(source.Samples.size() * 2));
    }
    EXPECT_FALSE(enc->EncoderOpened());
    const TFrameWalk w = WalkFrames(ReadFileBytes(mp3));
    EXPECT_TRUE(w.Exact) << "the file is not a plain run of MPEG frames";
    EXPECT_EQ(w.Rate, c.Rate);
    EXPECT_EQ(w.Bitrate, 128);
    EXPECT_EQ(w.Mode == 3 ? 1 : 2, c.OutChannels);
    ExpectFaithful(source, mp3, c.OutChannels);
  }
}

// Stop and Close arrive while the worker is inside a step: both wait for the
// step, the stream is flushed once, and the MP3 holds what was pushed.
TEST(EncoderChainThreaded, StopAndCloseDuringAStepLeaveAShorterValidFile) {
  TempDir dir;
  for (TKind k : {TKind::Lame, TKind::Blade, TKind::Brim}) {
    SCOPED_TRACE(KindName(k));
    const TPcm source = MakeSweep(44100, 2, 3.0);
    const std::string wav = dir.File("src.wav"), mp3 = dir.File("out.mp3");
    WriteWav(wav, source);
    auto enc = MakeEncoder(k, 44100, 0);
    enc->SetFileName(mp3);
    std::atomic<int> buffers{0};
    std::atomic<bool> entered{false}, release{false};
    enc->OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
      if (++buffers == 60) {
        entered = true;
        while (!release) {
          std::this_thread::sleep_for(1ms);
        }
      }
    };
    int32_t pushed = 0;
    {
      TChainRig rig(enc.get(), wav);
      rig.Pump.Start();
      ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return entered.load(); }, 30s));
      rig.Pump.Stop();
      rig.Pump.Close();
      EXPECT_TRUE(rig.Pump.IsOpened()) << "the close must wait for the step";
      EXPECT_TRUE(rig.Events.empty() || rig.Events.back() == "start");
      release = true;
      ASSERT_TRUE(rig.WaitClosed());
      EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
      pushed = rig.Pump.Position();
    }
    enc->OnBufferReady = nullptr;
    EXPECT_EQ(buffers, 60);
    EXPECT_EQ(pushed, 60 * 2304);
    EXPECT_TRUE(WalkFrames(ReadFileBytes(mp3)).Exact);
    TPcm head = source;
    head.Samples.resize(static_cast<std::size_t>(pushed) / 2);
    ExpectFaithful(head, mp3, 2);
  }
}

namespace {

// A tmpfs of a few pages, mounted for the test's lifetime (needs root).
class TTinyDisk {
public:
  explicit TTinyDisk(const std::string& Path) : FPath(Path) {
    std::filesystem::create_directories(Path);
    FMounted = RunShell("mount -t tmpfs -o size=64k tmpfs '" + Path + "' 2>/dev/null") == 0;
  }
  ~TTinyDisk() {
    if (FMounted) {
      RunShell("umount '" + FPath + "'");
    }
  }
  bool Mounted() const { return FMounted; }

private:
  std::string FPath;
  bool FMounted = false;
};

} // namespace

TEST(EncoderChainThreaded, FullDiskClosesTheEncoderWithWhatWasWritten) {
  TempDir dir;
  TTinyDisk disk(dir.File("disk"));
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  for (TKind k : {TKind::Lame, TKind::Blade, TKind::Brim}) {
    SCOPED_TRACE(KindName(k));
    // 8 s at 128 kbit/s is 128 kB: twice the disk.
    const TPcm source = MakeSweep(44100, 2, 8.0);
    const std::string wav = dir.File("src.wav"), mp3 = dir.File("disk/out.mp3");
    WriteWav(wav, source);
    auto enc = MakeEncoder(k, 44100, 0);
    enc->SetFileName(mp3);
    std::atomic<int> passedOn{0};
    enc->OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) { ++passedOn; };
    int32_t pushed = 0;
    {
      TChainRig rig(enc.get(), wav);
      ASSERT_TRUE(rig.Run());
      EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
      pushed = rig.Pump.Position();
    }
    enc->OnBufferReady = nullptr;
    // The pump pushed the whole source; the buffer whose write failed was
    // not passed on, the later ones went through the closed encoder.
    EXPECT_EQ(pushed, static_cast<int32_t>(source.Samples.size() * 2));
    EXPECT_EQ(passedOn, (pushed + 2303) / 2304 - 1);
    EXPECT_FALSE(enc->EncoderOpened());
    const std::string bytes = ReadFileBytes(mp3);
    EXPECT_GT(bytes.size(), 20000u);
    EXPECT_LE(bytes.size() + kEncoderFreeSpaceMargin, 64u * 1024);
    // Whole frames up to the last write; the library may hand out the start
    // of a frame whose end would have come with the next chunk.
    const TFrameWalk w = WalkFrames(bytes);
    EXPECT_GT(w.Frames, 40u);
    EXPECT_LT(bytes.size() - w.End, 418u);
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(mp3, dir.File("check.wav"), decoded));
    EXPECT_GT(decoded.Frames(), 44100u);
    EXPECT_LT(decoded.Frames(), source.Frames() / 2);
    std::filesystem::remove(mp3);
  }
}

// A library that cannot be bound fails the pump's start with the component's
// text and leaves both closed.
TEST(EncoderChainThreaded, MissingLibraryFailsTheStart) {
  TempDir dir;
  const TPcm source = MakeSweep(44100, 2, 0.2);
  const std::string wav = dir.File("src.wav"), mp3 = dir.File("out.mp3");
  WriteWav(wav, source);
  std::vector<std::string> notices, boxes, shown;
  auto oldNotice = OnMissingLibraryNotice;
  OnMissingLibraryNotice = [&](const std::string& Topic) { notices.push_back(Topic); };
  auto oldHook = platform::SetMessageHook([&](const platform::TMessageRequest& R) {
    shown.push_back(R.Text);
    return platform::TModalResult::mrOk;
  });
  auto expectFailure = [&](TMMEncoderFrame& Enc, const std::string& Text) {
    Enc.SetFileName(mp3);
    TChainRig rig(&Enc, wav);
    try {
      rig.Pump.Start();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), Text);
    }
    EXPECT_FALSE(rig.Pump.IsOpened());
    EXPECT_FALSE(Enc.EncoderOpened());
  };

  {
    SCOPED_TRACE("lame");
    TMMLameEnc::Library().Release();
    TMMLameEnc lame;
    lame.DLLFile = "no_such_lame.dll";
    expectFailure(lame, "You must restart the program!");
    EXPECT_EQ(notices, std::vector<std::string>{"Download Lame Encoder/Decoder"});
    EXPECT_FALSE(std::filesystem::exists(mp3));
    TMMLameEnc::Library().Release();
  }
  {
    SCOPED_TRACE("blade");
    TMMMP3Encoder::Library().Release();
    ScopedEnv sys("BRIMLA_SYSTEM_DIR", dir.Path());
    TMMMP3Encoder blade;
    expectFailure(blade, std::string("Unable to load Blade Encoder DLL\n\rYou can download the "
                                     "BladeEncoder at:\n\r") +
                             TMMMP3Encoder::DownloadAddress);
    EXPECT_FALSE(std::filesystem::exists(mp3));
  }
  auto& reg = platform::Registry::CurrentUser();
  {
    SCOPED_TRACE("plug-in library missing");
    ReleaseFhgEncoderLibrary();
    ASSERT_TRUE(reg.WriteString(kBrimRegistryKey, kFhgEncoderValue, "no_such_fhg.dll"));
    boxes.clear();
    TMMBrimEnc brim; // binds again while there is no binding
    EXPECT_EQ(brim.LibraryError(), "") << "a library that is not there is not reported";
    EXPECT_FALSE(FhgEncoderLibraryBound());
    brim.DLLFile = "brim_enc.dll";
    brim.OnLibraryMissing = [&](const std::string& Text) { boxes.push_back(Text); };
    expectFailure(brim, "Unable to init Brimla MP3 Plug In.");
    EXPECT_EQ(boxes, std::vector<std::string>{"Can not find the dll file brim_enc.dll"});
  }
  {
    SCOPED_TRACE("plug-in library without its entry points");
    ASSERT_TRUE(reg.WriteString(kBrimRegistryKey, kFhgEncoderValue, "bladeenc.dll"));
    const std::string text = "Brimla MP3 Encoder failed to load the file bladeenc.dll.\n\rPlease "
                             "reinstall Brimla MP3 Encoder.";
    TMMBrimEnc brim;
    EXPECT_FALSE(FhgEncoderLibraryBound());
    EXPECT_EQ(brim.LibraryError(), text);
    std::string why;
    EXPECT_FALSE(BindFhgEncoderLibrary(&why));
    EXPECT_EQ(why, text);
  }
  EXPECT_TRUE(shown.empty()) << "the owner shows the messages";
  reg.DeleteValue(kBrimRegistryKey, kFhgEncoderValue);
  EXPECT_TRUE(BindFhgEncoderLibrary());
  platform::SetMessageHook(oldHook);
  OnMissingLibraryNotice = oldNotice;
}
