// The chain base: link rules, format propagation, buffer sizes, data flow and
// the control walks of device components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/MMDSPObj.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace brimla::audio;

namespace {

// One log for all components, so the order between them can be compared. It outlives a test, so a
// test that reads it clears it first.
std::vector<std::string> GLog;

// A passive component that logs each control call before handing it to the base. An entry
// therefore marks when the call came in, ahead of whatever the base does.
class TProbe : public TMMDSPComponent {
public:
  explicit TProbe(std::string Name, TMMLinkInfo Links = {true, true})
      : TMMDSPComponent(std::move(Name)), FLinks(Links) {}
  TMMLinkInfo LinkInfo() const override { return FLinks; }
  void InputFormatChanged(const WAVEFORMATEX* F) override {
    // A missing format is noted as 0, so the list also shows that a component was told its input
    // format is gone.
    FormatCalls.push_back(F ? F->nSamplesPerSec : 0);
    TMMDSPComponent::InputFormatChanged(F);
  }
  void Open() override {
    Log("Open");
    TMMDSPComponent::Open();
  }
  void Close() override {
    Log("Close");
    TMMDSPComponent::Close();
  }
  void Start() override {
    Log("Start");
    TMMDSPComponent::Start();
  }
  void Stop() override {
    // A stop of an idle component leaves no entry. The exact lists below depend on this, as they
    // expect no Stop lines when the chain is closed after it was stopped.
    if (Started()) {
      Log("Stop");
    }
    TMMDSPComponent::Stop();
  }
  void Log(const char* Op) { GLog.push_back(Name() + "." + Op); }
  std::vector<uint32_t> FormatCalls;

private:
  TMMLinkInfo FLinks;
};

// A device component without a device: the property methods are empty and the control calls log
// and then go to the base, whose walk along the chain is under test. Unlike TProbe it logs Stop
// even when it is not started.
class TSound : public TMMCustomSoundComponent {
public:
  explicit TSound(std::string Name) : TMMCustomSoundComponent(std::move(Name)) {}
  void SetNumBuffers(int32_t) override {}
  int32_t GetNumBuffers() const override { return 0; }
  void SetDeviceID(TMMDeviceId) override {}
  TMMDeviceId GetDeviceID() const override { return 0; }
  void SetProductName(const std::string&) override {}
  std::string GetProductName() const override { return {}; }
  void SetCallBackMode(TMMCBMode) override {}
  TMMCBMode GetCallBackMode() const override { return TMMCBMode::cmWindow; }
  void Open() override {
    GLog.push_back(Name() + ".Open");
    TMMCustomSoundComponent::Open();
  }
  void Close() override {
    GLog.push_back(Name() + ".Close");
    TMMCustomSoundComponent::Close();
  }
  void Start() override {
    GLog.push_back(Name() + ".Start");
    TMMCustomSoundComponent::Start();
  }
  void Stop() override {
    GLog.push_back(Name() + ".Stop");
    TMMCustomSoundComponent::Stop();
  }
};

WAVEFORMATEX Pcm(int Bits, int Channels, int Rate) {
  WAVEFORMATEX f{};
  MakePCMFormat(f, Bits, Channels, Rate);
  return f;
}

} // namespace

TEST(DSPChain, RefusedLinksChangeNothing) {
  TProbe a("A"), b("B"), c("C");
  // The pair says whether the class has an Input and whether it has an Output, in that order.
  TProbe noOutput("N", {true, false});
  TProbe noInput("I", {false, true});
  a.SetOutput(&b);
  b.SetOutput(&c);

  struct Case {
    const char* What;
    TMMDSPComponent* Target;
    TMMDSPComponent* Value;
    bool AsInput;
  };
  // The cases share one chain and it is not rebuilt between them, which works because a refused
  // link must leave a -> b -> c as it was. In the loop rows, c already gets its data from a, so
  // feeding a from c, or c into a, would close a ring.
  const Case cases[] = {
      {"input to itself", &a, &a, true},
      {"input from a class without Output", &a, &noOutput, true},
      {"input from downstream (loop)", &a, &c, true},
      {"output to itself", &c, &c, false},
      {"output to a class without Input", &c, &noInput, false},
      {"output to upstream (loop)", &c, &a, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    if (k.AsInput) {
      k.Target->SetInput(k.Value);
    } else {
      k.Target->SetOutput(k.Value);
    }
    // Both ends of both links are looked at, so a link that was undone on one side only would
    // show.
    EXPECT_EQ(a.GetInput(), nullptr);
    EXPECT_EQ(a.GetOutput(), &b);
    EXPECT_EQ(b.GetOutput(), &c);
    EXPECT_EQ(c.GetInput(), &b);
    EXPECT_EQ(c.GetOutput(), nullptr);
  }
  // A class without Input is accepted once it says so.
  noInput.AcceptInputLink = true;
  // LinkInfo still reports no Input for this object; the flag alone makes the difference.
  c.SetOutput(&noInput);
  EXPECT_EQ(c.GetOutput(), &noInput);
  EXPECT_EQ(noInput.GetInput(), &c);
}

TEST(DSPChain, RelinkingTakesTheComponentAwayFromItsOldPeer) {
  TProbe a("A"), b("B"), c("C");
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  b.SetOutput(&c);
  b.SetWaveFormat(&f);
  ASSERT_NE(c.GetWaveFormat(), nullptr);
  // Drops the calls from linking and from setting the format, so that what follows comes from the
  // relinking.
  c.FormatCalls.clear();

  // A component has one output. Taking b as input of a must therefore cut b from c, tell c that
  // its format is gone, and pass b's format to a.
  a.SetInput(&b);
  EXPECT_EQ(b.GetOutput(), &a);
  EXPECT_EQ(a.GetInput(), &b);
  EXPECT_EQ(c.GetInput(), nullptr);
  ASSERT_FALSE(c.FormatCalls.empty());
  EXPECT_EQ(c.FormatCalls.back(), 0u); // InputFormatChanged(none)
  EXPECT_EQ(c.GetWaveFormat(), nullptr);
  ASSERT_NE(a.GetWaveFormat(), nullptr);
  EXPECT_EQ(a.GetWaveFormat()->nSamplesPerSec, 44100u);
  // Names the property at the other end of the link: a's input is held by b's Output, and the
  // reverse.
  EXPECT_EQ(a.InputPeerProp(), "Output");
  EXPECT_EQ(b.OutputPeerProp(), "Input");

  // And the mirror: giving C the output of A takes B's... A's output away from nobody else.
  TProbe d("D");
  // c lost its input above but can still feed d. When a then claims d, c is the one that must let
  // go.
  d.SetInput(&c);
  a.SetOutput(&d);
  EXPECT_EQ(c.GetOutput(), nullptr);
  EXPECT_EQ(d.GetInput(), &a);
}

TEST(DSPChain, DestroyingALinkedComponentLeavesEmptyLinks) {
  TProbe a("A"), c("C");
  {
    // Destroyed at the closing brace while linked on both sides. Its neighbours live on and must
    // not keep a pointer to it, and they are not joined to each other either.
    TProbe b("B");
    a.SetOutput(&b);
    b.SetOutput(&c);
  }
  EXPECT_EQ(a.GetOutput(), nullptr);
  EXPECT_EQ(c.GetInput(), nullptr);
}

TEST(DSPChain, FormatsAreCopiesAndFlowDownstream) {
  TProbe a("A"), b("B"), c("C");
  a.SetOutput(&b);
  b.SetOutput(&c);
  // Room for the 18 bytes of the structure and 22 extra bytes behind it, as cbSize claims below.
  std::vector<uint8_t> block(18 + 22);
  auto* f = reinterpret_cast<WAVEFORMATEX*>(block.data());
  MakePCMFormat(*f, 8, 1, 22050);
  f->cbSize = 22;
  a.SetWaveFormat(f);
  ASSERT_NE(c.GetWaveFormat(), nullptr);
  EXPECT_NE(c.GetWaveFormat(), f);
  EXPECT_EQ(c.GetWaveFormat()->nSamplesPerSec, 22050u);
  // PCM carries no extra bytes, so the copy drops the 22 that the caller's cbSize announces.
  EXPECT_EQ(c.GetWaveFormat()->cbSize, 0);

  TWaveFormatPtr copy = CopyFormat(f);
  EXPECT_EQ(FormatSize(copy.get()), 18u);
  EXPECT_EQ(copy->cbSize, 0);
  // The caller's block still says cbSize 22. Under a tag other than PCM the value counts, giving
  // 18 + 22 = 40.
  f->wFormatTag = WAVE_FORMAT_ADPCM;
  EXPECT_EQ(FormatSize(f), 40u);
}

TEST(DSPChain, BufferSizeIsWholeFramesWhileOpen) {
  struct Case {
    int32_t Requested;
    int Bits, Channels;
    int32_t Real;
  };
  // With 4-byte frames 4097 is cut to 1024 frames, 4096 bytes, while 3 is less than a frame and is
  // raised to one. With 2-byte frames 5 becomes 4.
  const Case cases[] = {{4097, 16, 2, 4096}, {3, 16, 2, 4}, {2048, 8, 1, 2048}, {5, 16, 1, 4}};
  for (const auto& k : cases) {
    TProbe a("A");
    WAVEFORMATEX f = Pcm(k.Bits, k.Channels, 44100);
    a.SetWaveFormat(&f);
    a.SetBufferSize(k.Requested);
    a.Open();
    EXPECT_EQ(a.GetBufferSize(), k.Real) << k.Requested;
    a.Close();
    // The rounding holds while the component is open; the requested value is kept and comes back
    // at Close.
    EXPECT_EQ(a.GetBufferSize(), k.Requested);
  }
  // Without a format there is no frame size to round to, so the odd request stands.
  TProbe noFormat("N");
  noFormat.SetBufferSize(4097);
  noFormat.Open();
  EXPECT_EQ(noFormat.GetBufferSize(), 4097);
}

TEST(DSPChain, ChangesStopAStartedComponent) {
  TProbe a("A"), b("B");
  a.Open();
  a.Start();
  a.SetBufferSize(1000);
  EXPECT_FALSE(a.Started());
  // Started again before each change, so that each of the three has a running component to stop.
  // None of them closes it.
  a.Start();
  WAVEFORMATEX f = Pcm(16, 1, 8000);
  a.SetWaveFormat(&f);
  EXPECT_FALSE(a.Started());
  a.Start();
  a.SetOutput(&b);
  EXPECT_FALSE(a.Started());
  EXPECT_TRUE(a.Opened());
}

TEST(DSPChain, PushAndPullReachEveryHandlerInOrder) {
  TProbe a("A"), b("B"), c("C");
  a.SetOutput(&b);
  b.SetOutput(&c);
  std::vector<std::string> seen;
  // Header and data share one block, and the alignment is needed because a char array alone does
  // not promise one fit for a ChainHeader.
  alignas(ChainHeader) char block[sizeof(ChainHeader) + 16] = {};
  auto* h = reinterpret_cast<ChainHeader*>(block);
  h->lpData = HeaderData(h);
  h->dwBufferLength = 16;

  a.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    seen.push_back("A");
    H->dwBytesRecorded = 8;
  };
  b.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    seen.push_back("B" + std::to_string(H->dwBytesRecorded));
    H->dwBytesRecorded = 4; // a handler may shorten the buffer
  };
  c.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    seen.push_back("C" + std::to_string(H->dwBytesRecorded));
  };
  a.BufferReady(h);
  // Each handler runs before the header moves on, so what it writes is what the next one reads: A
  // sets 8, B sees 8 and cuts to 4, C sees 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B8", "C4"}));

  // Pull: the consumer's handler sees the request before the upstream fill.
  seen.clear();
  h->dwBytesRecorded = 0;
  a.OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool& More) {
    seen.push_back("A");
    H->dwBytesRecorded = 16;
    More = true;
  };
  c.OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool&) {
    seen.push_back("C" + std::to_string(H->dwBytesRecorded));
  };
  bool more = false;
  // The request climbs from c through b, which has no load handler, to a. C0 shows that c's
  // handler ran while the buffer was still empty.
  c.BufferLoad(h, more);
  EXPECT_EQ(seen, (std::vector<std::string>{"C0", "A"}));
  EXPECT_TRUE(more);

  // Without input and with a handler that does nothing the header is untouched.
  TProbe lone("L");
  lone.OnBufferLoad = [](TMMDSPComponent*, ChainHeader*, bool&) {};
  h->dwBytesRecorded = 0;
  // Set beforehand so that a call which resets the flag would be noticed.
  more = true;
  lone.BufferLoad(h, more);
  EXPECT_EQ(h->dwBytesRecorded, 0u);
  EXPECT_TRUE(more);
}

TEST(DSPChain, SoundComponentsDriveTheirStretchOfChain) {
  // first -> S1 -> mid -> S2 -> tail
  TProbe first("first"), mid("mid"), tail("tail");
  TSound s1("S1"), s2("S2");
  first.SetOutput(&s1);
  s1.SetOutput(&mid);
  mid.SetOutput(&s2);
  s2.SetOutput(&tail);
  // Set on s1 alone; opening hands the size to mid. That one has no format, so 1000 is not
  // rounded.
  s1.SetBufferSize(1000);

  GLog.clear();
  s1.Open();
  // The whole list is compared, so it also proves that nothing is opened twice, although mid lies
  // between two devices.
  EXPECT_EQ(GLog, (std::vector<std::string>{"S1.Open", "first.Open", "mid.Open", "S2.Open",
                                            "tail.Open"}));
  // s1 has only a passive component before it, while s2 finds s1 upstream.
  EXPECT_FALSE(s1.UpstreamDevice());
  EXPECT_TRUE(s2.UpstreamDevice());
  EXPECT_EQ(mid.GetBufferSize(), 1000);
  EXPECT_TRUE(first.Opened() && mid.Opened() && s1.Opened());

  GLog.clear();
  s1.Start();
  EXPECT_EQ(GLog, (std::vector<std::string>{"S1.Start", "first.Start", "mid.Start", "S2.Start",
                                            "tail.Start"}));
  GLog.clear();
  s1.Stop();
  // Close and Stop reach the next device first, then the passive components.
  EXPECT_EQ(GLog, (std::vector<std::string>{"S1.Stop", "S2.Stop", "tail.Stop", "first.Stop",
                                            "mid.Stop"}));
  GLog.clear();
  s1.Close();
  EXPECT_EQ(GLog, (std::vector<std::string>{"S1.Close", "S2.Close", "tail.Close", "first.Close",
                                            "mid.Close"}));
  EXPECT_FALSE(first.Opened() || mid.Opened() || s1.Opened() || s2.Opened());
}

TEST(DSPChain, MulDivRoundAndUnitConversions) {
  // Halves go up: 2.5 gives 3, while 4 / 3 gives 1.
  EXPECT_EQ(MulDivRound(5, 1, 2), 3);
  EXPECT_EQ(MulDivRound(4, 1, 3), 1);
  EXPECT_EQ(MulDivRound(0x7FFFFFFF, 1000, 44100), 48695774); // needs the 64-bit product
  // A zero divisor gives 0 and no trap.
  EXPECT_EQ(MulDivRound(1, 1, 0), 0);

  WAVEFORMATEX f = Pcm(16, 2, 44100);
  EXPECT_EQ(wioBytesToSamples(&f, 176400), 44100);
  EXPECT_EQ(wioSamplesToBytes(&f, 3), 12);
  EXPECT_EQ(wioTimeToBytes(&f, 3), 532); // 529.2 rounds to 529, up to a whole frame
  EXPECT_EQ(wioBytesToTime(&f, 176400), 1000);
  EXPECT_EQ(wioSamplesToTime(&f, 22050), 500);
  EXPECT_EQ(wioTimeToSamples(&f, 500), 22050);
  // Thirty hours are 4762800000 samples, more than 32 bits can hold, so these lengths need the
  // 64-bit versions.
  EXPECT_EQ(wioSamplesToTime64(&f, 44100LL * 3600 * 30), 1000LL * 3600 * 30);
  EXPECT_EQ(wioSamplesToBytes64(&f, 44100LL * 3600 * 30), 176400LL * 3600 * 30);
}

TEST(DSPChain, IsValidPCMBounds) {
  struct Case {
    uint16_t Tag, Bits, Channels;
    uint32_t Rate;
    bool Valid;
  };
  // Both ends of the rate range, 4000 and 100000, are valid and the values just outside are not.
  // Each refused row breaks a single condition: sample size, channels, rate or tag.
  const Case cases[] = {
      {1, 16, 2, 44100, true},   {1, 8, 1, 4000, true},    {1, 16, 2, 100000, true},
      {1, 24, 2, 44100, false},  {1, 16, 3, 44100, false}, {1, 16, 2, 3999, false},
      {1, 16, 2, 100001, false}, {3, 16, 2, 44100, false},
  };
  for (const auto& k : cases) {
    WAVEFORMATEX f = Pcm(k.Bits, k.Channels, static_cast<int>(k.Rate));
    // Overwritten after the other fields are filled in, so the last row differs from good PCM in
    // its tag alone.
    f.wFormatTag = k.Tag;
    EXPECT_EQ(IsValidPCM(&f), k.Valid) << k.Bits << " " << k.Channels << " " << k.Rate;
  }
  EXPECT_FALSE(IsValidPCM(nullptr));
}

TEST(DSPChain, FormatNamesAndDescriptions) {
  WAVEFORMATEX f = Pcm(8, 1, 22050);
  EXPECT_EQ(FormatDescription(&f), "22.050 kHz, 8 Bit, Mono");
  f = Pcm(16, 2, 44100);
  EXPECT_EQ(FormatDescription(&f), "44.100 kHz, 16 Bit, Stereo");
  f = Pcm(16, 6, 48000);
  EXPECT_EQ(FormatDescription(&f), "48.000 kHz, 16 Bit, 6 Channels");
  EXPECT_EQ(FormatDescription(nullptr), "Unknown");
  // Zero rate and channels have no useful description, but asking for one must not throw.
  f.nSamplesPerSec = 0;
  f.nChannels = 0;
  EXPECT_NO_THROW(FormatDescription(&f));

  // The separators come from the user's regional settings.
  brimla::test::TempDir dir;
  brimla::test::ScopedEnv env("BRIMLA_REGISTRY", dir.File("reg.reg"));
  // Comes after the variable is set and before CurrentUser, so that the settings are written to
  // the temporary file.
  brimla::platform::Registry::Reset();
  auto& reg = brimla::platform::Registry::CurrentUser();
  ASSERT_TRUE(reg.WriteString("Control Panel\\International", "sDecimal", ","));
  ASSERT_TRUE(reg.WriteString("Control Panel\\International", "sList", ";"));
  f = Pcm(16, 2, 44100);
  // sDecimal replaces the point in the rate and sList the commas between the parts.
  EXPECT_EQ(FormatDescription(&f), "44,100 kHz; 16 Bit; Stereo");
  brimla::platform::Registry::Reset();

  struct Tag {
    uint16_t Value;
    const char* Name;
  };
  // An unlisted tag such as 0x1234 gets the same name as a missing format.
  for (const auto& t : {Tag{1, "PCM"}, Tag{0x55, "MPEG Layer-3"}, Tag{0x209, "Dolby AC2"},
                        Tag{0x1234, "Unknown"}, Tag{0xFFFF, "*DEVELOPMENT ONLY TAG*"}}) {
    f.wFormatTag = t.Value;
    EXPECT_EQ(FormatTagName(&f), t.Name);
  }
  EXPECT_EQ(FormatTagName(nullptr), "Unknown");
}

TEST(DSPChain, AllocatorReusesBlocks) {
  TMMAllocator pool;
  void* a = pool.Acquire(GHND, 100);
  void* b = pool.Acquire(GHND, 200);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<char*>(a)[99], 0);
  // Release takes the pointer by reference and clears it, so the address has to be kept aside to
  // recognise the block later.
  void* keepA = a;
  pool.Release(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(pool.Acquire(GHND, 100), keepA); // same size first
  void* keepB = b;
  pool.Release(b);
  EXPECT_EQ(pool.Acquire(GHND, 150), keepB); // then any that is large enough
  // Blocks in use count as well. Both requests were met from released blocks, so there are still
  // two.
  EXPECT_EQ(pool.BlockCount(), 2u);
  void* c = pool.Acquire(GHND, 50); // all in use: a new block
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(pool.BlockCount(), 3u);
  void* none = nullptr;
  // Releasing a null pointer is allowed and does nothing to the count.
  pool.Release(none);
  // Frees the three blocks although none was given back since it was last acquired, so the
  // pointers to them are dead from here on.
  pool.FreeAll();
  EXPECT_EQ(pool.BlockCount(), 0u);
}
