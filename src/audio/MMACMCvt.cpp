/*
 * Plans, opens and runs chains of codec manager streams, and drives them from components that sit
 * in a data chain. A plan is a list of source and destination pairs; each becomes a stage whose
 * output buffer feeds the next. The components recompute whether conversion is needed and possible
 * when a format or property changes, open the chain in Open, and afterwards convert either data
 * pushed into them or data they pull from their input. Both directions share the chain's read
 * position and its left-over bytes, so draining and resetting must go through the same chain
 * object.
 */
#include "audio/MMACMCvt.h"

#include <algorithm>
#include <cstring>

namespace brimla::audio {
namespace {

const char* const kCannotConvert = "Unable to convert to destination format";
constexpr int kMaxStages = 6; // a plan never needs more; guards the recursion

// High quality adds the non-realtime flag, which lets the manager use conversions that cannot keep
// up with playback. Queries and the real open must use the same flags, or a plan could name a step
// that then fails to open.
uint32_t OpenFlags(TMMConvertQuality Q) {
  return Q == TMMConvertQuality::cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0;
}

// The query flag makes the manager only answer whether the conversion exists; no stream is opened,
// so there is nothing to close.
bool Query(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, uint32_t Flags) {
  return acmStreamOpen(nullptr, nullptr, Src, Dst, nullptr, 0, 0, Flags | ACM_STREAMOPENF_QUERY) ==
         MMSYSERR_NOERROR;
}

// A linear format block large enough for any suggestion.
TWaveFormatPtr NewFormat() {
  // The zero fill matters: a record nobody fills in keeps tag 0, which callers read as "no
  // format".
  auto* f = static_cast<WAVEFORMATEX*>(std::calloc(1, 64));
  if (!f) {
    throw std::bad_alloc();
  }
  return TWaveFormatPtr(f);
}

// The 64 passed as the size of Dst is what NewFormat allocates, so Dst has to come from there.
bool Suggest(const WAVEFORMATEX* Src, WAVEFORMATEX* Dst, uint32_t Flags) {
  return acmFormatSuggest(nullptr, Src, Dst, 64, Flags) == MMSYSERR_NOERROR;
}

using TPlan = std::vector<std::pair<TWaveFormatPtr, TWaveFormatPtr>>;

// Tries a direct conversion first and otherwise inserts one PCM step and recurses from it. For
// example, 44100 Hz stereo PCM to a compressed 8000 Hz mono format first goes to 8000 Hz mono PCM,
// then to the codec. Steps may hold a partial plan when this returns false, so it is usable only
// on true.
bool Plan(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, uint32_t Flags, TPlan& Steps) {
  // Equal formats need no step. At the top level this gives an empty plan that still counts as
  // success.
  if (!FormatsDiffer(Src, Dst)) {
    return true;
  }
  // FormatsDiffer reports a missing format as different, so a null Src or Dst ends here.
  if (!Src || !Dst || static_cast<int>(Steps.size()) >= kMaxStages) {
    return false;
  }
  if (Query(Src, Dst, Flags)) {
    Steps.emplace_back(CopyFormat(Src), CopyFormat(Dst));
    return true;
  }
  TWaveFormatPtr mid = NewFormat();
  mid->wFormatTag = WAVE_FORMAT_PCM;
  mid->nChannels = Dst->nChannels;
  mid->nSamplesPerSec = Dst->nSamplesPerSec;
  constexpr uint32_t kFixed = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                              ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
  if (Src->wFormatTag == WAVE_FORMAT_PCM) {
    // The PCM step exists to settle channels and rate. When both already match, it has nothing to
    // change, and going on could recurse without progress.
    if (Src->nChannels == Dst->nChannels && Src->nSamplesPerSec == Dst->nSamplesPerSec) {
      return false;
    }
    if (!Suggest(Src, mid.get(), kFixed)) {
      return false;
    }
    if (!Query(mid.get(), Dst, Flags)) {
      // The target codec refused the suggested sample width, so the other one is tried: 16 becomes
      // 8, anything else becomes 16. The width now has to be fixed in the flags, or the manager
      // could suggest the refused one again.
      mid->wBitsPerSample = mid->wBitsPerSample == 16 ? 8 : 16;
      mid->wFormatTag = WAVE_FORMAT_PCM;
      mid->nChannels = Dst->nChannels;
      mid->nSamplesPerSec = Dst->nSamplesPerSec;
      if (!Suggest(Src, mid.get(), kFixed | ACM_FORMATSUGGESTF_WBITSPERSAMPLE)) {
        return false;
      }
    }
  } else if (!Suggest(Src, mid.get(), kFixed)) {
    // No decoder gives PCM at the target's channels and rate, so only the tag is fixed and the
    // manager picks the rest. The recursion then starts from PCM and adjusts channels and rate in
    // a separate step.
    std::memset(mid.get(), 0, 18);
    mid->wFormatTag = WAVE_FORMAT_PCM;
    if (!Suggest(Src, mid.get(), ACM_FORMATSUGGESTF_WFORMATTAG)) {
      return false;
    }
  }
  if (!Query(Src, mid.get(), Flags)) {
    return false;
  }
  // The step gets copies because mid is still needed as the source of the recursive call.
  Steps.emplace_back(CopyFormat(Src), CopyFormat(mid.get()));
  if (FormatsDiffer(mid.get(), Dst)) {
    return Plan(mid.get(), Dst, Flags, Steps);
  }
  return true;
}

// Runs one pass through the stages and returns the bytes the last one produced. Input beyond
// BlockSize is cut off. With no stages, Output is the input buffer itself.
uint32_t RunStages(TACMChain& Chain, uint32_t Bytes, bool End) {
  const uint8_t* in = Chain.Input.data();
  uint32_t n = std::min(Bytes, Chain.BlockSize);
  Chain.Consumed = 0;
  for (auto& s : Chain.Stages) {
    uint32_t total = s->Leftover + n;
    if (n) {
      // New bytes go behind what the previous call left over, so a block split between two calls
      // reaches the codec whole.
      std::memmove(s->SrcBuf.data() + s->Leftover, in, n);
    }
    ACMSTREAMHEADER& h = s->Header;
    h.pbSrc = s->SrcBuf.data();
    h.cbSrcLength = total;
    h.cbSrcLengthUsed = 0;
    h.pbDst = s->DstBuf.data();
    h.cbDstLength = static_cast<uint32_t>(s->DstBuf.size());
    h.cbDstLengthUsed = 0;
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | (End ? ACM_STREAMCONVERTF_END : 0);
    // At the end of the stream the codec is called even without input, because that call is what
    // makes it release data it still holds.
    if (total == 0 && !End) {
      s->Produced = 0;
    } else if (acmStreamConvert(s->Stream, &h, flags) != MMSYSERR_NOERROR) {
      // A failed conversion drops this stage's pending bytes, and later stages get no new input.
      // If it is the first stage, Consumed stays 0, which callers take as a sign of a stall.
      s->Produced = 0;
      s->Leftover = 0;
    } else {
      // The manager's streams are synchronous: the header is done on return.
      uint32_t used = std::min(h.cbSrcLengthUsed, total);
      if (s == Chain.Stages.front()) {
        Chain.Consumed = used;
      }
      s->Leftover = total - used;
      // Unused bytes move to the front for the next call: of 100 bytes with 72 used, the last 28
      // move to offset 0. When nothing was used they are already there.
      if (s->Leftover && used) {
        std::memmove(s->SrcBuf.data(), s->SrcBuf.data() + used, s->Leftover);
      }
      s->Produced = h.cbDstLengthUsed;
    }
    in = s->DstBuf.data();
    n = s->Produced;
  }
  // Output points into a stage's buffer and is not a copy, so it holds only until the next pass
  // overwrites it.
  Chain.Output = in;
  Chain.OutFill = n;
  Chain.ReadPos = 0;
  return n;
}

} // namespace

bool TACMChain::HasLeftovers() const {
  return std::any_of(Stages.begin(), Stages.end(), [](const auto& s) { return s->Leftover > 0; });
}

// Block alignment and extra bytes do not take part, so formats that differ only there count as
// equal.
bool FormatsDiffer(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
  return !A || !B || A->wFormatTag != B->wFormatTag || A->wBitsPerSample != B->wBitsPerSample ||
         A->nChannels != B->nChannels || A->nSamplesPerSec != B->nSamplesPerSec;
}

TWaveFormatPtr SuggestPCM(const WAVEFORMATEX* F) {
  TWaveFormatPtr out = NewFormat();
  if (!F) {
    return out;
  }
  if (IsValidPCM(F)) {
    std::memcpy(out.get(), F, sizeof(WAVEFORMATEX));
    // Only the fixed header was copied, so the record must not announce extra bytes behind it.
    out->cbSize = 0;
    return out;
  }
  out->wFormatTag = WAVE_FORMAT_PCM;
  uint32_t flags = ACM_FORMATSUGGESTF_WFORMATTAG;
  // Wider or floating samples come back as 16-bit PCM, which every consumer takes.
  if (F->wFormatTag != WAVE_FORMAT_ALAW && F->wFormatTag != WAVE_FORMAT_MULAW &&
      F->wBitsPerSample > 16) {
    out->wBitsPerSample = 16;
    flags |= ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  }
  // A suggestion alone is not enough; the conversion must also be openable. Otherwise the record
  // is wiped back to tag 0.
  if (!Suggest(F, out.get(), flags) || !Query(F, out.get(), 0)) {
    std::memset(out.get(), 0, 18);
  }
  return out;
}

bool CanConvert(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality) {
  TPlan steps;
  return Plan(Src, Dst, OpenFlags(Quality), steps);
}

// Rounds 8192 down to whole source blocks: an alignment of 6 gives 8190. A missing format or zero
// alignment counts as 1, and a block of 8192 bytes or more is used as it is.
uint32_t ConversionBlockSize(const WAVEFORMATEX* Src) {
  uint32_t ba = Src && Src->nBlockAlign ? Src->nBlockAlign : 1;
  return ba >= 8192 ? ba : 8192 - 8192 % ba;
}

std::unique_ptr<TACMChain> OpenStages(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst,
                                      TMMConvertQuality Quality, uint32_t BlockSize) {
  TPlan steps;
  if (!Plan(Src, Dst, OpenFlags(Quality), steps)) {
    return nullptr;
  }
  auto chain = std::make_unique<TACMChain>();
  chain->BlockSize = BlockSize;
  chain->Input.resize(BlockSize);
  uint32_t inCapacity = BlockSize;
  for (auto& [src, dst] : steps) {
    auto s = std::make_unique<TACMStage>();
    if (acmStreamOpen(&s->Stream, nullptr, src.get(), dst.get(), nullptr, 0, 0,
                      OpenFlags(Quality)) != MMSYSERR_NOERROR) {
      // CloseStages reaches only stages already in the chain. The failure paths below therefore
      // close the current stream themselves first; here it never opened.
      CloseStages(chain);
      return nullptr;
    }
    // Room for a left-over block in front of a full input.
    uint32_t srcCap = inCapacity + std::max<uint32_t>(src->nBlockAlign, 1) * 2;
    // The manager is asked for the output size of a completely full source buffer; an answer of 0
    // is treated as failure.
    uint32_t dstCap = 0;
    if (acmStreamSize(s->Stream, srcCap, &dstCap, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        dstCap == 0) {
      acmStreamClose(s->Stream, 0);
      CloseStages(chain);
      return nullptr;
    }
    s->SrcBuf.resize(srcCap);
    s->DstBuf.resize(dstCap);
    s->Header.cbStruct = sizeof(ACMSTREAMHEADER);
    s->Header.pbSrc = s->SrcBuf.data();
    s->Header.cbSrcLength = srcCap;
    s->Header.pbDst = s->DstBuf.data();
    s->Header.cbDstLength = dstCap;
    if (acmStreamPrepareHeader(s->Stream, &s->Header, 0) != MMSYSERR_NOERROR) {
      acmStreamClose(s->Stream, 0);
      CloseStages(chain);
      return nullptr;
    }
    s->Src = std::move(src);
    s->Dst = std::move(dst);
    // The next stage must be able to take everything this one can produce in one call.
    inCapacity = dstCap;
    chain->Stages.push_back(std::move(s));
  }
  return chain;
}

uint32_t Convert(TACMChain& Chain, uint32_t Bytes) {
  return RunStages(Chain, Bytes, false);
}
uint32_t ConvertEnd(TACMChain& Chain, uint32_t Bytes) {
  return RunStages(Chain, Bytes, true);
}

// Streams and buffers stay open for reuse; only codec state, left-over bytes and unread output are
// discarded.
void ResetStages(TACMChain& Chain) {
  for (auto& s : Chain.Stages) {
    acmStreamReset(s->Stream, 0);
    s->Leftover = 0;
    s->Produced = 0;
  }
  Chain.OutFill = 0;
  Chain.ReadPos = 0;
}

// Headers are unprepared before their stream closes, as the manager requires. The pointer is null
// afterwards, so a second call does nothing.
void CloseStages(std::unique_ptr<TACMChain>& Chain) {
  if (!Chain) {
    return;
  }
  for (auto& s : Chain->Stages) {
    if (s->Stream) {
      acmStreamUnprepareHeader(s->Stream, &s->Header, 0);
      acmStreamClose(s->Stream, 0);
    }
  }
  Chain.reset();
}

// --- TMMACMConverter --------------------------------------------------------

TMMACMConverter::TMMACMConverter(std::string Name) : TMMDSPComponent(std::move(Name)) {}

TMMACMConverter::~TMMACMConverter() {
  FDestroying = true;
  CloseStages(FChain);
}

TWaveFormatPtr TMMACMConverter::ComputeDestination() {
  return FEnabled ? CopyFormat(FWanted.get()) : nullptr;
}

// A missing destination counts as needed but not possible: the input format is passed on, and Open
// then raises the error.
void TMMACMConverter::Update() {
  FNeeded = false;
  FPossible = false;
  if (FInputFormat && FEnabled) {
    TWaveFormatPtr dest = ComputeDestination();
    if (dest && dest->wFormatTag == 0) {
      dest.reset();
    }
    if (FormatsDiffer(FInputFormat.get(), dest.get())) {
      FNeeded = true;
      if (CanConvert(FInputFormat.get(), dest.get(), FQuality)) {
        FPossible = true;
        // This must be the base method. The class's own SetWaveFormat stores a new wanted format
        // and calls Update, which would recurse.
        TMMDSPComponent::SetWaveFormat(dest.get());
        return;
      }
    }
  }
  TMMDSPComponent::SetWaveFormat(FInputFormat.get());
}

void TMMACMConverter::InputFormatChanged(const WAVEFORMATEX* Format) {
  if (Format != FInputFormat.get()) {
    FInputFormat = CopyFormat(Format);
  }
  Update();
}

void TMMACMConverter::SetWaveFormat(const WAVEFORMATEX* Format) {
  if (!Format || Loading()) {
    return;
  }
  FWanted = CopyFormat(Format);
  Update();
}

void TMMACMConverter::Loaded() {
  TMMDSPComponent::Loaded();
  Update();
}

void TMMACMConverter::SetEnabled(bool Value) {
  if (Value != FEnabled) {
    FEnabled = Value;
    Update();
  }
}

void TMMACMConverter::SetQuality(TMMConvertQuality Value) {
  if (Value != FQuality) {
    FQuality = Value;
    Update();
  }
}

// Clearing FPossible makes the next Open fail at once until Update finds a conversion again.
[[noreturn]] void TMMACMConverter::ConvertError() {
  FPossible = false;
  throw EMMConverterError(kCannotConvert);
}

// Throws before FPrepared is set and before the base opens. When no conversion is needed the
// component is prepared without a chain; when disabled it stays unprepared, and the data methods
// pass buffers through in both cases.
void TMMACMConverter::Open() {
  if (!FPrepared && FEnabled) {
    if (FNeeded) {
      if (FPossible) {
        FBlockSize = ConversionBlockSize(FInputFormat.get());
        FChain = OpenStages(FInputFormat.get(), GetWaveFormat(), FQuality, FBlockSize);
      }
      if (!FPossible || !FChain) {
        ConvertError();
      }
    }
    FPrepared = true;
  }
  TMMDSPComponent::Open();
}

// Stop comes first because it drains the chain that is freed here.
void TMMACMConverter::Close() {
  Stop();
  FPrepared = false;
  CloseStages(FChain);
  TMMDSPComponent::Close();
}

void TMMACMConverter::Start() {
  TMMDSPComponent::Start();
  if (FPrepared && !FRunning) {
    FRunning = true;
    FMoreData = false;
    FEndOfInput = false;
  }
}

void TMMACMConverter::Stop() {
  if (FRunning) {
    // What the codecs still hold belongs to the end of the stream: pushed
    // data is drained into the output before it stops, not dropped.
    if (FNeeded && FChain && FOutput) {
      try {
        // Each pass may release only part of what is held, so draining repeats until a pass gives
        // nothing.
        while (ConvertEnd(*FChain, 0) > 0) {
          PushConverted();
        }
      } catch (...) {
        // The stop goes on; a failing neighbour reports through its own path.
      }
    }
    FRunning = false;
    if (FChain) {
      FChain->OutFill = FChain->ReadPos = 0;
    }
  }
  TMMDSPComponent::Stop();
}

void TMMACMConverter::Reset() {
  TMMDSPComponent::Reset();
  if (FChain) {
    ResetStages(*FChain);
  }
  FEndOfInput = false;
}

void TMMACMConverter::PushConverted() {
  // At least one byte per piece, so the loop advances even when the buffer size is zero or
  // negative. With 4096, 10000 bytes go out as 4096, 4096 and 1808.
  uint32_t piece = static_cast<uint32_t>(std::max<int32_t>(GetBufferSize(), 1));
  while (FChain->ReadPos < FChain->OutFill) {
    uint32_t n = std::min(FChain->OutFill - FChain->ReadPos, piece);
    std::memset(&FHeader, 0, sizeof FHeader);
    FHeader.lpData =
        reinterpret_cast<char*>(const_cast<uint8_t*>(FChain->Output)) + FChain->ReadPos;
    FHeader.dwBufferLength = FHeader.dwBytesRecorded = n;
    // The position moves before the call, so a piece is not sent twice if the receiver throws.
    FChain->ReadPos += n;
    TMMDSPComponent::BufferReady(&FHeader);
  }
}

void TMMACMConverter::BufferReady(ChainHeader* H) {
  if (!FPrepared || !FRunning || !FNeeded) {
    TMMDSPComponent::BufferReady(H);
    return;
  }
  if (!FOutput || !FChain) {
    return;
  }
  uint32_t done = 0;
  // FRunning is checked again each round because the receiver may stop the component while
  // handling a piece.
  while (done < H->dwBytesRecorded && FRunning) {
    uint32_t n = std::min(H->dwBytesRecorded - done, FChain->BlockSize);
    std::memcpy(FChain->Input.data(), H->lpData + done, n);
    done += n;
    if (Convert(*FChain, n) == 0) {
      // No output is normal while the codec takes input or a partial block waits. Only a call that
      // neither takes nor keeps anything is an error.
      if (!FChain->HasLeftovers() && FChain->Consumed == 0) {
        ConvertError();
      }
      continue;
    }
    PushConverted();
  }
}

// Fills H by alternating between handing out converted bytes and fetching and converting another
// input block. Once the input ends, empty end passes drain the codecs until they give nothing.
void TMMACMConverter::BufferLoad(ChainHeader* H, bool& MoreBuffers) {
  if (!FPrepared || !FRunning || !FNeeded) {
    TMMDSPComponent::BufferLoad(H, MoreBuffers);
    return;
  }
  if (!FInput || !FChain) {
    return;
  }
  TACMChain& c = *FChain;
  // Signed and 64 bits wide, so a header already filled past its length gives a negative number
  // instead of wrapping round.
  int64_t want = static_cast<int64_t>(H->dwBufferLength) - H->dwBytesRecorded;
  int stalls = 0;
  for (;;) {
    uint32_t pending = c.OutFill - c.ReadPos;
    uint32_t k = static_cast<uint32_t>(std::min<int64_t>(pending, std::max<int64_t>(want, 0)));
    if (k) {
      std::memcpy(H->lpData + H->dwBytesRecorded, c.Output + c.ReadPos, k);
      c.ReadPos += k;
      H->dwBytesRecorded += k;
      want -= k;
    }
    if (H->LoopedMarker || !FRunning || want < 1) {
      break;
    }
    uint32_t got = 0;
    if (!FEndOfInput) {
      std::memset(&FHeader, 0, sizeof FHeader);
      FHeader.lpData = reinterpret_cast<char*>(c.Input.data());
      FHeader.dwBufferLength = c.BlockSize;
      // Loop state travels to the input with the request and back into H afterwards, so looping
      // works as if the converter were not in between.
      FHeader.Looping = H->Looping;
      FHeader.LoopCount = H->LoopCount;
      FHeader.LoopsRemaining = H->LoopsRemaining;
      FHeader.LoopedMarker = H->LoopedMarker;
      bool more = false;
      FInput->BufferLoad(&FHeader, more);
      H->Looping = FHeader.Looping;
      H->LoopCount = FHeader.LoopCount;
      H->LoopsRemaining = FHeader.LoopsRemaining;
      H->LoopedMarker = FHeader.LoopedMarker;
      FMoreData = more;
      got = std::min(FHeader.dwBytesRecorded, c.BlockSize);
      // Bytes delivered with the last buffer are still converted below; the flag only stops
      // further requests.
      if (!more || got == 0) {
        FEndOfInput = true;
      }
    }
    if (got > 0) {
      if (Convert(c, got) > 0 || c.Consumed > 0) {
        stalls = 0;
        continue;
      }
      // Five fruitless rounds in a row are tolerated, the sixth raises the error. Any output or
      // consumed input resets the count.
      if (!FEndOfInput && ++stalls > 5) {
        ConvertError();
      }
    } else if (ConvertEnd(c, 0) == 0) {
      break;
    }
  }
  MoreBuffers = FMoreData || c.ReadPos < c.OutFill || c.HasLeftovers();
}

// --- TMMPCMConverter --------------------------------------------------------

TMMPCMConverter::TMMPCMConverter(std::string Name) : TMMACMConverter(std::move(Name)) {}

// Without an input format the properties alone decide. Otherwise the suggested PCM form is the
// base, and only parameters marked as required replace its values: 16-bit stereo at 44100 Hz with
// only the bits required as 8 becomes 8-bit stereo at 44100 Hz.
TWaveFormatPtr TMMPCMConverter::ComputeDestination() {
  if (!FEnabled) {
    return nullptr;
  }
  // The enum ordinals carry the numbers: 0 gives 8 bits, 1 gives 16; for the mode, 0 gives one
  // channel and 1 gives two.
  int bits = (static_cast<int>(FBitLength) + 1) * 8;
  int channels = static_cast<int>(FMode) + 1;
  TWaveFormatPtr out;
  if (!FInputFormat) {
    out = NewFormat();
    MakePCMFormat(*out, bits, channels, FSampleRate);
    return out;
  }
  out = SuggestPCM(FInputFormat.get());
  if (FAutoConvert || out->wFormatTag == 0) {
    return out;
  }
  if (!(FRequired & RequiredBit(TMMRequiredParam::rpBits))) {
    bits = out->wBitsPerSample;
  }
  if (!(FRequired & RequiredBit(TMMRequiredParam::rpChannels))) {
    channels = out->nChannels;
  }
  int rate = (FRequired & RequiredBit(TMMRequiredParam::rpSampleRate))
                 ? FSampleRate
                 : static_cast<int>(out->nSamplesPerSec);
  MakePCMFormat(*out, bits, channels, rate);
  return out;
}

void TMMPCMConverter::SetWaveFormat(const WAVEFORMATEX* Format) {
  // Checked before the PCM test, so a call during loading is ignored rather than raising an error.
  if (!Format || Loading()) {
    return;
  }
  if (!IsValidPCM(Format)) {
    throw EMMConverterError("Invalid WaveFormat");
  }
  TMMACMConverter::SetWaveFormat(Format);
}

void TMMPCMConverter::SetAutoConvert(bool Value) {
  FAutoConvert = Value;
  Update();
}

void TMMPCMConverter::SetSampleRate(int32_t Value) {
  // Values outside the range are pulled to its edge: 4000 becomes 8000 and 96000 becomes 88200.
  FSampleRate = std::clamp<int32_t>(Value, 8000, 88200);
  Update();
}

void TMMPCMConverter::SetBitLength(TMMBits Value) {
  FBitLength = Value;
  Update();
}

void TMMPCMConverter::SetMode(int Value) {
  // Only 0 and 1 are accepted; other values leave the mode unchanged and raise nothing.
  if (Value < 0 || Value >= 2) {
    return;
  }
  FMode = static_cast<TMMMode>(Value);
  Update();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams Value) {
  FRequired = Value;
  Update();
}

} // namespace brimla::audio
