/*
 * Links audio components into chains, and supplies the format arithmetic, buffer pool and worker
 * threads that go with them. Each component registers in a locked list, through which a link
 * change reaches the old neighbour so that both ends stay in step. Formats and ready buffers
 * travel from input to output, load requests from output to input. A sound component drives its
 * chain: it applies an operation to the components around it, as far as the next sound component,
 * and to itself last. Open must come before Start, which does nothing on a closed component.
 */
#include "audio/MMDSPObj.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/MainThread.h"
#include "platform/Registry.h"

namespace brimla::audio {
namespace {

// Live components; linking runs on the main thread, but components may be
// created and destroyed on others, so the list itself is locked.
std::mutex GComponentsLock;
// Built on first use, so a component with static lifetime in another file can register early; the
// list then also outlives that component, whose destructor still needs it.
std::vector<TMMDSPComponent*>& Components() {
  static std::vector<TMMDSPComponent*> list;
  return list;
}

std::mutex GThreadsLock;
std::vector<TMMDSPThread*>& Threads() {
  static std::vector<TMMDSPThread*> list;
  return list;
}

constexpr int kMaxChainWalk = 100000; // links cannot loop; a guard all the same

} // namespace

// --- TMMDSPComponent -----------------------------------------------------

TMMDSPComponent::TMMDSPComponent(std::string Name) : FName(std::move(Name)) {
  std::lock_guard<std::mutex> g(GComponentsLock);
  Components().push_back(this);
}

// Unlinks while still registered, so that neighbours drop their pointers to this object. The calls
// name the base class because the derived part is already gone. The lock is taken only afterwards,
// as Broadcast locks the same non-recursive mutex.
TMMDSPComponent::~TMMDSPComponent() {
  FDestroying = true;
  TMMDSPComponent::SetInput(nullptr);
  TMMDSPComponent::SetOutput(nullptr);
  TMMDSPComponent::SetWaveFormat(nullptr);
  std::lock_guard<std::mutex> g(GComponentsLock);
  auto& list = Components();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TMMDSPComponent* TMMDSPComponent::LinkProperty(const std::string& Prop) const {
  TMMLinkInfo info = LinkInfo();
  if (Prop == "Input") {
    return info.HasInput ? GetInput() : nullptr;
  }
  if (Prop == "Output") {
    return info.HasOutput ? GetOutput() : nullptr;
  }
  return nullptr;
}

void TMMDSPComponent::Broadcast(TMMDSPComponent* Sender, bool OutputSide,
                                const std::string& PropName) {
  // Notifies from a copy with the lock released: a reaction to the change may create or destroy
  // components, which takes the same lock and would deadlock.
  std::vector<TMMDSPComponent*> snapshot;
  {
    std::lock_guard<std::mutex> g(GComponentsLock);
    snapshot = Components();
  }
  for (TMMDSPComponent* c : snapshot) {
    c->NotifyLinkChange(Sender, OutputSide, PropName);
  }
}

// With an input, its format is taken over and by default passed on to the output; without one, the
// component's own format is pushed downstream. Loaded makes up for what is held back here.
void TMMDSPComponent::PropagateFormat() {
  if (Loading()) {
    return;
  }
  if (FInput) {
    InputFormatChanged(FInput->GetWaveFormat());
  } else if (FOutput) {
    FOutput->InputFormatChanged(FPWaveFormat.get());
  }
}

// Drops the link to Sender when Sender's property PropName is about to change. Sender must still
// point back here at that moment, so callers broadcast before they overwrite their own link.
void TMMDSPComponent::NotifyLinkChange(TMMDSPComponent* Sender, bool OutputSide,
                                       const std::string& PropName) {
  if (OutputSide) {
    if (Sender == FInput && FInputPeerProp == PropName && Sender->LinkProperty(PropName) == this) {
      StoreInputLink(nullptr, "");
      // A component that loses its input learns that no format comes in.
      InputFormatChanged(nullptr);
    }
  } else {
    if (Sender == FOutput && FOutputPeerProp == PropName &&
        Sender->LinkProperty(PropName) == this) {
      StoreOutputLink(nullptr, "");
    }
  }
}

// Stops first, while the old chain is still linked, then frees this input and V's present output
// before storing both ends. With A feeding B, C.SetInput(A) makes B drop A and lose its format,
// then joins A to C, which takes over A's format. A refused V leaves the old link untouched.
void TMMDSPComponent::SetInput(TMMDSPComponent* V) {
  if (V == FInput || (V && !CanConnectInput(V))) {
    return;
  }
  Stop();
  if (FInput) {
    Broadcast(this, false, "Input");
    StoreInputLink(nullptr, "");
    InputFormatChanged(nullptr);
  }
  if (!V) {
    return;
  }
  Broadcast(V, true, "Output");
  StoreInputLink(V, "Output");
  V->StoreOutputLink(this, "Input");
  PropagateFormat();
}

// Mirror image of SetInput, except that the old output loses its format rather than this
// component. The broadcast for V makes V's former source let go, so no two components name V as
// their output.
void TMMDSPComponent::SetOutput(TMMDSPComponent* V) {
  if (V == FOutput || (V && !CanConnectOutput(V))) {
    return;
  }
  Stop();
  if (FOutput) {
    TMMDSPComponent* old = FOutput;
    Broadcast(this, true, "Output");
    old->InputFormatChanged(nullptr);
    StoreOutputLink(nullptr, "");
  }
  if (!V) {
    return;
  }
  Broadcast(V, false, "Input");
  StoreOutputLink(V, "Input");
  V->StoreInputLink(this, "Output");
  PropagateFormat();
}

void TMMDSPComponent::SetWaveFormat(const WAVEFORMATEX* Format) {
  // Compares pointers, not contents: another record is copied even if equal, and stops a running
  // component. Passing the component's own record, as Loaded does, merely announces it to the
  // output again.
  if (Format != FPWaveFormat.get()) {
    if (FStarted) {
      Stop();
    }
    FPWaveFormat = CopyFormat(Format);
  }
  if (!Loading() && FOutput) {
    FOutput->InputFormatChanged(FPWaveFormat.get());
  }
}

int32_t TMMDSPComponent::GetBufferSize() const {
  return FOpened ? static_cast<int32_t>(FRealBufferSize) : FBufferSize;
}

void TMMDSPComponent::SetBufferSize(int32_t Size) {
  if (Size == FBufferSize) {
    return;
  }
  if (FStarted) {
    Stop();
  }
  FBufferSize = Size;
}

void TMMDSPComponent::InputFormatChanged(const WAVEFORMATEX* Format) {
  SetWaveFormat(Format);
}

// Rounds down to whole blocks but never below one: with blocks of 4 bytes, 1003 gives 1000 and 3
// gives 4. A negative request counts as 0, so it also becomes one block if there is a format.
void TMMDSPComponent::ComputeRealBufferSize() {
  uint32_t n = static_cast<uint32_t>(std::max<int32_t>(FBufferSize, 0));
  const WAVEFORMATEX* f = FPWaveFormat.get();
  if (f && f->nBlockAlign > 0) {
    uint32_t ba = f->nBlockAlign;
    n = std::max(n - n % ba, ba);
  }
  FRealBufferSize = n;
}

void TMMDSPComponent::Open() {
  if (FOpened) {
    return;
  }
  ComputeRealBufferSize();
  FOpened = true;
  FStarted = false;
  FPaused = false;
}

void TMMDSPComponent::Close() {
  FOpened = false;
}

void TMMDSPComponent::Start() {
  if (FOpened && !FStarted) {
    FStarted = true;
  }
}

void TMMDSPComponent::Pause() {
  FPaused = true;
}
void TMMDSPComponent::Restart() {
  FPaused = false;
}

void TMMDSPComponent::Stop() {
  if (FStarted) {
    FStarted = false;
    FPaused = false;
  }
}

void TMMDSPComponent::Reset() {}
void TMMDSPComponent::Looped() {}

void TMMDSPComponent::BufferReady(ChainHeader* lpWaveHdr) {
  if (OnBufferReady) {
    OnBufferReady(this, lpWaveHdr);
  }
  if (FOutput) {
    FOutput->BufferReady(lpWaveHdr);
  }
}

// Runs against the signal, from output to input. The whole chain shares the caller's MoreBuffers,
// so a component further upstream can overrule what a handler set.
void TMMDSPComponent::BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers) {
  if (OnBufferLoad) {
    OnBufferLoad(this, lpWaveHdr, MoreBuffers);
  }
  if (FInput) {
    FInput->BufferLoad(lpWaveHdr, MoreBuffers);
  }
}

void TMMDSPComponent::StoreInputLink(TMMDSPComponent* C, const std::string& PeerProp) {
  FInput = C;
  FInputPeerProp = PeerProp.substr(0, 20);
}

void TMMDSPComponent::StoreOutputLink(TMMDSPComponent* C, const std::string& PeerProp) {
  FOutput = C;
  FOutputPeerProp = PeerProp.substr(0, 20);
}

// Passes the question on downstream, so C is refused if it already sits below this component. In a
// chain A, B, C, the call A.SetInput(C) gets past A and B and fails at C, which is how loops are
// prevented.
bool TMMDSPComponent::CanConnectInput(TMMDSPComponent* C) {
  if (!C || C == this || !C->LinkInfo().HasOutput) {
    return false;
  }
  return FOutput ? FOutput->CanConnectInput(C) : true;
}

bool TMMDSPComponent::CanConnectOutput(TMMDSPComponent* C) {
  if (!C || C == this || (!C->LinkInfo().HasInput && !C->AcceptInputLink)) {
    return false;
  }
  return FInput ? FInput->CanConnectOutput(C) : true;
}

void TMMDSPComponent::Loaded() {
  SetWaveFormat(FPWaveFormat.get());
}

// --- TMMCustomSoundComponent -----------------------------------------------

TMMDSPComponent* TMMCustomSoundComponent::ChainStartPoint(bool MarkUpstream) {
  // The walk downstream begins at the farthest component upstream, or at this one if another sound
  // component is met first, because that one handles the components in between.
  TMMDSPComponent* first = this;
  TMMDSPComponent* c = GetInput();
  for (int guard = 0; c && guard < kMaxChainWalk; ++guard) {
    if (c->IsSoundComponent()) {
      if (MarkUpstream) {
        FUpstreamDevice = true;
      }
      return this;
    }
    first = c;
    c = c->GetInput();
  }
  return first;
}

void TMMCustomSoundComponent::CallOp(TMMDSPComponent* C, TChainOp Op) {
  switch (Op) {
  case TChainOp::Open:
    C->Open();
    break;
  case TChainOp::Close:
    C->Close();
    break;
  case TChainOp::Start:
    C->Start();
    break;
  case TChainOp::Pause:
    C->Pause();
    break;
  case TChainOp::Restart:
    C->Restart();
    break;
  case TChainOp::Stop:
    C->Stop();
    break;
  case TChainOp::Reset:
    C->Reset();
    break;
  case TChainOp::Looped:
    C->Looped();
    break;
  }
}

// Runs just the base step for this component. Calling Open, Start and the others without the class
// name would lead back into OpenChain or CloseChain and recurse without end.
void TMMCustomSoundComponent::BaseOp(TChainOp Op) {
  switch (Op) {
  case TChainOp::Open:
    TMMDSPComponent::Open();
    break;
  case TChainOp::Close:
    TMMDSPComponent::Close();
    break;
  case TChainOp::Start:
    TMMDSPComponent::Start();
    break;
  case TChainOp::Pause:
    TMMDSPComponent::Pause();
    break;
  case TChainOp::Restart:
    TMMDSPComponent::Restart();
    break;
  case TChainOp::Stop:
    TMMDSPComponent::Stop();
    break;
  case TChainOp::Reset:
    TMMDSPComponent::Reset();
    break;
  case TChainOp::Looped:
    TMMDSPComponent::Looped();
    break;
  }
}

// Walks from the chain start to the next sound component, which is included, and serves this
// component last. With device D1, filter F and device D2 in a row, D1.Open opens F, then D2 along
// with its own chain, then D1; D2.Open begins at D2 and leaves F alone.
void TMMCustomSoundComponent::OpenChain(TChainOp Op) {
  if (Op == TChainOp::Open) {
    FUpstreamDevice = false;
  }
  TMMDSPComponent* c = ChainStartPoint(Op == TChainOp::Open);
  for (int guard = 0; c && guard < kMaxChainWalk; ++guard, c = c->GetOutput()) {
    if (c == this) {
      continue;
    }
    if (Op == TChainOp::Open) {
      // Must precede the call below, since Open derives the real buffer size from this value.
      c->SetBufferSize(GetBufferSize());
    }
    CallOp(c, Op);
    if (c->IsSoundComponent()) {
      break;
    }
  }
  BaseOp(Op);
}

// Serves the next sound component downstream first, so it is stopped or closed before the
// components that feed it. The second walk covers those and ends in front of it; this component
// again comes last.
void TMMCustomSoundComponent::CloseChain(TChainOp Op) {
  TMMDSPComponent* c = GetOutput();
  for (int guard = 0; c && !c->IsSoundComponent() && guard < kMaxChainWalk; ++guard) {
    c = c->GetOutput();
  }
  if (c) {
    CallOp(c, Op);
  }
  c = ChainStartPoint(false);
  for (int guard = 0; c && guard < kMaxChainWalk; ++guard, c = c->GetOutput()) {
    if (c == this) {
      continue;
    }
    if (c->IsSoundComponent()) {
      break;
    }
    CallOp(c, Op);
  }
  BaseOp(Op);
}

void TMMCustomSoundComponent::Open() {
  OpenChain(TChainOp::Open);
}
void TMMCustomSoundComponent::Close() {
  CloseChain(TChainOp::Close);
}
void TMMCustomSoundComponent::Start() {
  OpenChain(TChainOp::Start);
}
void TMMCustomSoundComponent::Pause() {
  OpenChain(TChainOp::Pause);
}
void TMMCustomSoundComponent::Restart() {
  OpenChain(TChainOp::Restart);
}
void TMMCustomSoundComponent::Stop() {
  CloseChain(TChainOp::Stop);
}
void TMMCustomSoundComponent::Reset() {
  OpenChain(TChainOp::Reset);
}
void TMMCustomSoundComponent::Looped() {
  OpenChain(TChainOp::Looped);
}

// --- Wave-format helpers ----------------------------------------------------

bool IsValidPCM(const WAVEFORMATEX* F) {
  return F && F->wFormatTag == WAVE_FORMAT_PCM &&
         (F->wBitsPerSample == 8 || F->wBitsPerSample == 16) &&
         (F->nChannels == 1 || F->nChannels == 2) && F->nSamplesPerSec >= 4000 &&
         F->nSamplesPerSec <= 100000;
}

void MakePCMFormat(WAVEFORMATEX& F, int Bits, int Channels, int Rate) {
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = static_cast<uint16_t>(Channels);
  F.nSamplesPerSec = static_cast<uint32_t>(Rate);
  F.wBitsPerSample = static_cast<uint16_t>(Bits);
  F.nBlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
  F.nAvgBytesPerSec = static_cast<uint32_t>(F.nBlockAlign) * static_cast<uint32_t>(Rate);
  F.cbSize = 0;
}

int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0) {
    return 0; // a format without a rate: nothing to scale by
  }
  // 128-bit product and remainder: byte counts of large files times a rate
  // must not overflow.
  __int128 p = static_cast<__int128>(a) * b;
  __int128 q = p / c;
  __int128 r = p % c;
  // Rounds to nearest, halves away from zero: 5 / 2 has q = 2 and r = 1, and 2 / 2 adds 1 to give
  // 3. The remainder has the sign of the product, so -5 / 2 gives -3.
  return static_cast<int64_t>(q + (2 * r) / c);
}

uint32_t FormatSize(const WAVEFORMATEX* F) {
  if (!F) {
    return 0;
  }
  return F->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX)
                                          : static_cast<uint32_t>(sizeof(WAVEFORMATEX)) + F->cbSize;
}

TWaveFormatPtr CopyFormat(const WAVEFORMATEX* F) {
  if (!F) {
    return nullptr;
  }
  uint32_t size = FormatSize(F);
  auto* copy = static_cast<WAVEFORMATEX*>(std::malloc(size));
  if (!copy) {
    throw std::bad_alloc();
  }
  std::memcpy(copy, F, size);
  if (copy->wFormatTag == WAVE_FORMAT_PCM) {
    copy->cbSize = 0;
  }
  return TWaveFormatPtr(copy);
}

bool SameFormat(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
  if (!A || !B) {
    return A == B;
  }
  uint32_t sa = FormatSize(A);
  if (sa != FormatSize(B)) {
    return false;
  }
  // cbSize of PCM is not part of the format.
  if (A->wFormatTag == WAVE_FORMAT_PCM) {
    // The tag lies within the compared bytes, so a B with another tag and no extra bytes still
    // differs, although its FormatSize equals that of A.
    return std::memcmp(A, B, offsetof(WAVEFORMATEX, cbSize)) == 0;
  }
  return std::memcmp(A, B, sa) == 0;
}

namespace {
// Raises a count to the next whole block: with blocks of 4, 10 becomes 12 and 12 stays. Testing ba
// > 1 also keeps a block size of 0 out of the remainder.
int64_t RoundUpToBlock(const WAVEFORMATEX* F, int64_t Bytes) {
  int64_t ba = F->nBlockAlign;
  if (ba > 1 && Bytes % ba) {
    Bytes += ba - Bytes % ba;
  }
  return Bytes;
}
} // namespace

int64_t wioBytesToSamples(const WAVEFORMATEX* F, int64_t Bytes) {
  return MulDivRound(Bytes, F->nSamplesPerSec, F->nAvgBytesPerSec);
}

int64_t wioSamplesToBytes(const WAVEFORMATEX* F, int64_t Samples) {
  return RoundUpToBlock(F, MulDivRound(Samples, F->nAvgBytesPerSec, F->nSamplesPerSec));
}

int64_t wioSamplesToTime(const WAVEFORMATEX* F, int64_t Samples) {
  return MulDivRound(Samples, 1000, F->nSamplesPerSec);
}

int64_t wioTimeToSamples(const WAVEFORMATEX* F, int64_t Ms) {
  return MulDivRound(Ms, F->nSamplesPerSec, 1000);
}

int64_t wioBytesToTime(const WAVEFORMATEX* F, int64_t Bytes) {
  return MulDivRound(Bytes, 1000, F->nAvgBytesPerSec);
}

int64_t wioTimeToBytes(const WAVEFORMATEX* F, int64_t Ms) {
  // At 44100 bytes per second and blocks of 4, 5 ms are 220.5 bytes, rounded to 221 and then
  // raised to 224.
  return RoundUpToBlock(F, MulDivRound(Ms, F->nAvgBytesPerSec, 1000));
}

// Cuts the fraction off where wioSamplesToTime rounds: 200 samples at 44100 Hz are about 4.54 ms,
// here 4 and there 5. A rate of 0 is caught first, as the floating-point quotient would have no
// valid integer value.
int64_t wioSamplesToTime64(const WAVEFORMATEX* F, int64_t Samples) {
  if (F->nSamplesPerSec == 0) {
    return 0;
  }
  return static_cast<int64_t>(static_cast<long double>(Samples) * 1000.0L / F->nSamplesPerSec);
}

int64_t wioSamplesToBytes64(const WAVEFORMATEX* F, int64_t Samples) {
  if (F->nSamplesPerSec == 0) {
    return 0;
  }
  auto bytes = static_cast<int64_t>(static_cast<long double>(Samples) * F->nAvgBytesPerSec /
                                    F->nSamplesPerSec);
  return RoundUpToBlock(F, bytes);
}

std::string FormatTagName(const WAVEFORMATEX* F) {
  struct TagName {
    uint16_t Tag;
    const char* Name;
  };
  static constexpr TagName kTags[] = {
      {0x0000, "Unknown"},
      {0x0001, "PCM"},
      {0x020C, "PCM 32"},
      {0x0002, "Microsoft ADPCM"},
      {0x0003, "Mediavision's ADPCM"},
      {0x0005, "IBM CVSD"},
      {0x0006, "CCITT A-Law"},
      {0x0007, "CCITT mu-Law"},
      {0x0010, "OKI ADPCM"},
      {0x0011, "IMA ADPCM"},
      {0x0012, "Mediaspace's ADPCM"},
      {0x0013, "Sierra's ADPCM"},
      {0x0014, "CCITT G.723 ADPCM"},
      {0x0015, "Digisound DIGISTD"},
      {0x0016, "Digisound DIGIFIX"},
      {0x0017, "Dialogic OKI ADPCM"},
      {0x0020, "Yamaha ADPCM"},
      {0x0021, "Sonarc"},
      {0x0022, "DSP Group's Truespeech"},
      {0x0023, "Echo SC1"},
      {0x0024, "Audiofile AF36"},
      {0x0025, "Audio Processing Technology"},
      {0x0026, "Audiofile AF10"},
      {0x0030, "Dolby AC2"},
      {0x0209, "Dolby AC2"},
      {0x0031, "GSM 6.10"},
      {0x0033, "Antex ADPCME"},
      {0x0039, "CS IMA ADPCM"},
      {0x0040, "CCITT G.721 ADPCM"},
      {0x0050, "MPEG 1"},
      {0x0055, "MPEG Layer-3"},
      {0x0200, "Creative's ADPCM"},
      {0x1001, "Olivetti's ADPCM"},
      {0x0204, "CDI-C"},
      {0x0205, "CDI-B"},
      {0x0206, "Antex-DVI-OKI ADPCME"},
      {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
  };
  if (!F) {
    return "Unknown";
  }
  for (const auto& t : kTags) {
    if (t.Tag == F->wFormatTag) {
      return t.Name;
    }
  }
  return "Unknown";
}

// Gives text such as 44.100 kHz, 16 Bit, Stereo with the platform's separators. The depth comes
// from the average byte rate, 176400 * 8 / 44100 / 2 = 16, so a compressed format shows its mean
// bits per sample.
std::string FormatDescription(const WAVEFORMATEX* F) {
  if (!F) {
    return "Unknown";
  }
  const std::string dec(1, platform::DecimalSeparator());
  const std::string list(1, platform::ListSeparator());
  // A record without a rate or channels has no bit depth to tell.
  unsigned bits = (F->nSamplesPerSec && F->nChannels)
                      ? static_cast<unsigned>(static_cast<uint64_t>(F->nAvgBytesPerSec) * 8 /
                                              F->nSamplesPerSec / F->nChannels)
                      : 0;
  char buf[160];
  if (F->nChannels == 1 || F->nChannels == 2) {
    std::snprintf(buf, sizeof buf, "%d%s%.03d kHz%s %d Bit%s %s",
                  static_cast<int>(F->nSamplesPerSec / 1000), dec.c_str(),
                  static_cast<int>(F->nSamplesPerSec % 1000), list.c_str(), bits, list.c_str(),
                  F->nChannels == 1 ? "Mono" : "Stereo");
  } else {
    std::snprintf(buf, sizeof buf, "%d%s%.03d kHz%s %d Bit%s %d Channels",
                  static_cast<int>(F->nSamplesPerSec / 1000), dec.c_str(),
                  static_cast<int>(F->nSamplesPerSec % 1000), list.c_str(), bits, list.c_str(),
                  static_cast<int>(F->nChannels));
  }
  return buf;
}

// --- TMMAllocator -----------------------------------------------------------

void* TMMAllocator::Acquire(uint32_t Flags, uint32_t Bytes) {
  std::lock_guard<std::mutex> g(FLock);
  // An exact fit goes first, so that a small request does not occupy a large block while one of
  // its own size is free.
  for (auto& e : FEntries) {
    if (e.InUse == 0 && e.Size == Bytes) {
      e.InUse = 1;
      return e.Block;
    }
  }
  for (auto& e : FEntries) {
    if (e.InUse == 0 && e.Size >= Bytes) {
      e.InUse = 1;
      return e.Block;
    }
  }
  void* block = (Flags & GHND) ? std::calloc(1, Bytes ? Bytes : 1) : std::malloc(Bytes ? Bytes : 1);
  if (!block) {
    return nullptr;
  }
  FEntries.push_back({block, Bytes, 1});
  return block;
}

// Keeps the memory for a later Acquire and clears the caller's pointer, so a second Release
// through the same variable does nothing.
void TMMAllocator::Release(void*& P) {
  if (!P) {
    return;
  }
  std::lock_guard<std::mutex> g(FLock);
  for (auto& e : FEntries) {
    if (e.Block == P) {
      --e.InUse;
      break;
    }
  }
  P = nullptr;
}

// Frees blocks still marked in use as well, so no pointer from Acquire may be used afterwards.
void TMMAllocator::FreeAll() {
  std::lock_guard<std::mutex> g(FLock);
  while (!FEntries.empty()) {
    std::free(FEntries.back().Block);
    FEntries.pop_back();
  }
}

size_t TMMAllocator::BlockCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FEntries.size();
}

// --- TMMDSPThread -----------------------------------------------------------

TMMDSPThread::TMMDSPThread(TMMCustomSoundComponent* Owner) : FOwner(Owner) {
  std::lock_guard<std::mutex> g(GThreadsLock);
  Threads().push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
  if (FThread.joinable()) {
    WaitFor();
  }
  std::lock_guard<std::mutex> g(GThreadsLock);
  auto& list = Threads();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TMMDSPThread::Resume() {
  if (FThread.joinable()) {
    return;
  }
  // Cleared before the thread exists; done later, it could wipe out the end of a very short run.
  FFinished = false;
  FThread = std::thread([this] {
    pthread_setname_np(pthread_self(), "brimla-dsp");
    {
      std::lock_guard<std::mutex> g(GThreadsLock);
      FId = std::this_thread::get_id();
    }
    Execute();
    {
      // Thread ids are reused: an ended thread must not be taken for a new one.
      std::lock_guard<std::mutex> g(GThreadsLock);
      FId = std::thread::id();
    }
    FFinished = true;
    platform::MainThread::Wake();
  });
}

void TMMDSPThread::WaitFor() {
  if (!FThread.joinable()) {
    return;
  }
  if (FThread.get_id() == std::this_thread::get_id()) {
    return; // a thread cannot wait for itself
  }
  // The worker may still need the main thread for a Synchronize call, and a plain join would then
  // block both. So the main thread waits until FFinished is set, and the join has just the
  // thread's last steps left to wait for.
  if (platform::MainThread::IsMainThread()) {
    while (!platform::MainThread::WaitUntil([this] { return FFinished.load(); },
                                            std::chrono::milliseconds(1000))) {
    }
  }
  FThread.join();
}

void TMMDSPThread::Synchronize(const std::function<void()>& Proc) {
  platform::MainThread::Invoke(Proc);
}

// Null on a thread that is not running a TMMDSPThread. Objects not started or already ended hold
// the empty id, which no running thread has.
TMMDSPThread* TMMDSPThread::Current() {
  std::lock_guard<std::mutex> g(GThreadsLock);
  auto id = std::this_thread::get_id();
  for (TMMDSPThread* t : Threads()) {
    if (t->FId == id) {
      return t;
    }
  }
  return nullptr;
}

// On the main thread Proc runs at once, and from a DSP thread it goes through Synchronize. Any
// other thread runs it in place, without a switch to the main thread.
void RunSynchronized(const std::function<void()>& Proc, TMMDSPComponent* /*Component*/) {
  if (!platform::MainThread::IsMainThread()) {
    if (TMMDSPThread* t = TMMDSPThread::Current()) {
      t->Synchronize(Proc);
      return;
    }
  }
  Proc();
}

} // namespace brimla::audio
