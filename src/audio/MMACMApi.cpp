/*
 * Answers questions about formats from a fixed table of tags and runs conversion streams behind
 * checked handles. ParseFormat and CanOpen decide both what is suggested and what can be opened,
 * so the two answers agree. A stream is opened, a header is prepared for it, converted as often as
 * needed and unprepared, and then the stream is closed. The header itself records which stream
 * prepared it and with what buffer lengths, and convert and unprepare check that record. Failures
 * come back as return codes, including exceptions thrown while a stream is being built.
 */
#include "audio/MMACMApi.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "audio/MMACMStream.h"

namespace brimla::audio {

using acm::TFormatInfo;

namespace {

struct TTagRow {
  uint16_t Tag;
  const char* Name;
  uint32_t FormatSize; // largest format block
  uint32_t Support;
  bool Enumerated; // has standard formats by index
};

// A row's position is the tag index that callers see, so reordering the rows renumbers the tags.
// The sizes are the 18-byte header plus the extra bytes, and for the ADPCM tags they must cover
// the cbSize that BuildIndexed writes (2 and 32).
constexpr TTagRow kTags[] = {
    {WAVE_FORMAT_PCM, "PCM", 18, ACMDRIVERDETAILS_SUPPORTF_CONVERTER, true},
    {WAVE_FORMAT_IEEE_FLOAT, "IEEE Float", 18, ACMDRIVERDETAILS_SUPPORTF_CONVERTER, true},
    {WAVE_FORMAT_ALAW, "CCITT A-Law", 18, ACMDRIVERDETAILS_SUPPORTF_CODEC, true},
    {WAVE_FORMAT_MULAW, "CCITT u-Law", 18, ACMDRIVERDETAILS_SUPPORTF_CODEC, true},
    {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", 20, ACMDRIVERDETAILS_SUPPORTF_CODEC, true},
    {WAVE_FORMAT_ADPCM, "Microsoft ADPCM", 18 + 32, ACMDRIVERDETAILS_SUPPORTF_CODEC, true},
    {WAVE_FORMAT_EXTENSIBLE, "Extensible", 18 + 22, ACMDRIVERDETAILS_SUPPORTF_CONVERTER, false},
};

// Returns nullptr for a tag outside the table, which the callers turn into ACMERR_NOTPOSSIBLE.
const TTagRow* FindTag(uint32_t Tag) {
  for (const auto& row : kTags) {
    if (row.Tag == Tag) {
      return &row;
    }
  }
  return nullptr;
}

// The standard formats offered by index: rate, then width, then channels.
constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000};
constexpr uint16_t kPcmBits[] = {8, 16, 24, 32};
// Seven pairs take 28 bytes; with the two 16-bit counts before them they make up the cbSize of 32
// written below.
constexpr int16_t kMsCoefs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                    {240, 0}, {460, -208}, {392, -232}};

// The 4 must equal the number of entries in kPcmBits, because BuildIndexed uses a remainder by
// this value to index that array.
uint32_t WidthsOf(uint16_t Tag) {
  return Tag == WAVE_FORMAT_PCM ? 4 : 1;
}
// PCM gives 5 rates x 4 widths x 2 channel counts = 40 formats, the other enumerated tags 5 x 1 x
// 2 = 10.
uint32_t FormatCount(const TTagRow& Row) {
  return Row.Enumerated ? static_cast<uint32_t>(std::size(kRates)) * WidthsOf(Row.Tag) * 2 : 0;
}

// Writes the low byte first, one byte at a time, so P needs no alignment and the host's byte order
// does not matter.
void Put16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}

// Derives the block and byte rate from the other fields: 16-bit stereo at 44100 gives a block of 4
// bytes and 176400 bytes per second. It does not judge the values; acmFormatSuggest passes the
// result through ParseFormat for that.
void MakeLinear(WAVEFORMATEX& F, uint16_t Tag, uint16_t Bits, uint16_t Channels, uint32_t Rate) {
  F.wFormatTag = Tag;
  F.nChannels = Channels;
  F.nSamplesPerSec = Rate;
  F.wBitsPerSample = Bits;
  F.nBlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
  F.nAvgBytesPerSec = F.nBlockAlign * Rate;
  F.cbSize = 0;
}

// Builds the Index-th standard format of Row into F (Room bytes); false when
// it does not exist or does not fit.
bool BuildIndexed(const TTagRow& Row, uint32_t Index, WAVEFORMATEX* F, uint32_t Room) {
  // Room is compared with the tag's largest block before the first write, so a refusal leaves F
  // untouched.
  if (Index >= FormatCount(Row) || Room < Row.FormatSize) {
    return false;
  }
  // The index is split like a number with mixed digits: channels change fastest, then width, then
  // rate. PCM index 23 gives 23 % 2 + 1 = 2 channels, 11 % 4 = 3 for 32 bits, and 11 / 4 = 2 for
  // 22050 Hz.
  const uint16_t channels = static_cast<uint16_t>(Index % 2 + 1);
  const uint32_t widths = WidthsOf(Row.Tag);
  const uint32_t width = Index / 2 % widths;
  const uint32_t rate = kRates[Index / 2 / widths];
  switch (Row.Tag) {
  case WAVE_FORMAT_PCM:
    MakeLinear(*F, Row.Tag, kPcmBits[width], channels, rate);
    return true;
  case WAVE_FORMAT_IEEE_FLOAT:
    MakeLinear(*F, Row.Tag, 32, channels, rate);
    return true;
  case WAVE_FORMAT_ALAW:
  case WAVE_FORMAT_MULAW:
    MakeLinear(*F, Row.Tag, 8, channels, rate);
    return true;
  default:
    break;
  }
  // ADPCM: the customary block of 256 bytes per channel at 11 kHz and below,
  // doubling with the rate.
  const uint16_t perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
  F->wFormatTag = Row.Tag;
  F->nChannels = channels;
  F->nSamplesPerSec = rate;
  F->wBitsPerSample = 4;
  F->nBlockAlign = static_cast<uint16_t>(perChannel * channels);
  uint32_t spb;
  if (Row.Tag == WAVE_FORMAT_IMA_ADPCM) {
    // After a 4-byte header per channel every byte holds two samples, and the header itself
    // supplies one more. A mono block of 256 bytes has (256 - 4) * 2 + 1 = 505 frames. ParseFormat
    // computes the same limit and refuses a larger count.
    spb = (F->nBlockAlign - 4u * channels) * 2 / channels + 1;
    F->cbSize = 2;
    Put16(F->Extra(), static_cast<uint16_t>(spb));
  } else {
    // The 7-byte header per channel carries two samples, so a mono block of 256 bytes has (256 -
    // 7) * 2 + 2 = 500 frames.
    spb = (F->nBlockAlign - 7u * channels) * 2 / channels + 2;
    F->cbSize = 32;
    uint8_t* x = F->Extra();
    Put16(x, static_cast<uint16_t>(spb));
    Put16(x + 2, 7);
    for (int i = 0; i < 7; ++i) {
      // Negative coefficients are stored as two's complement, so -256 becomes 0xFF00; ParseFormat
      // reads them back as signed from the same offsets.
      Put16(x + 4 + 4 * i, static_cast<uint16_t>(kMsCoefs[i][0]));
      Put16(x + 6 + 4 * i, static_cast<uint16_t>(kMsCoefs[i][1]));
    }
  }
  // Blocks per second times block size: IMA stereo at 44100 Hz gives 44100 * 2048 / 2041 = 44251,
  // rounded down.
  F->nAvgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(rate) * F->nBlockAlign / spb);
  return true;
}

// The rate is split into whole kHz and a three-digit remainder, so 11025 prints as "11.025" and
// 8000 as "8.000". Text longer than Size is cut and still terminated.
void Describe(const WAVEFORMATEX& F, char* Out, size_t Size) {
  const uint32_t r = F.nSamplesPerSec;
  if (F.nChannels == 1 || F.nChannels == 2) {
    std::snprintf(Out, Size, "%u.%03u kHz, %u Bit, %s", r / 1000, r % 1000, F.wBitsPerSample,
                  F.nChannels == 1 ? "Mono" : "Stereo");
  } else {
    std::snprintf(Out, Size, "%u.%03u kHz, %u Bit, %u Channels", r / 1000, r % 1000,
                  F.wBitsPerSample, F.nChannels);
  }
}

void CopyName(char* Dst, size_t Size, const char* Src) {
  std::snprintf(Dst, Size, "%s", Src);
}

// A handle is the stream's own address. Null or a wrong Magic yields nullptr, which the stream
// functions report as MMSYSERR_INVALHANDLE before they look at their other arguments.
TACMStream* Live(HACMSTREAM has) {
  return has && has->Magic == TACMStream::kMagic ? has : nullptr;
}

} // namespace

uint32_t acmGetVersion() {
  return kACMVersion;
}

MMRESULT acmFormatTagDetails(HACMDRIVER had, ACMFORMATTAGDETAILS* paftd, uint32_t fdwDetails) {
  if (had) {
    return MMSYSERR_INVALHANDLE;
  }
  // A structure smaller than the one declared here is refused before any field beyond cbStruct is
  // touched.
  if (!paftd || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILS)) {
    return MMSYSERR_INVALPARAM;
  }
  const TTagRow* row = nullptr;
  switch (fdwDetails) {
  case ACM_FORMATTAGDETAILSF_INDEX:
    if (paftd->dwFormatTagIndex < std::size(kTags)) {
      row = &kTags[paftd->dwFormatTagIndex];
    }
    break;
  case ACM_FORMATTAGDETAILSF_FORMATTAG:
    row = FindTag(paftd->dwFormatTag);
    break;
  case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
    if (paftd->dwFormatTag == WAVE_FORMAT_UNKNOWN) {
      for (const auto& r : kTags) {
        // The strict comparison keeps the first row among equals; with the present table the
        // 50-byte Microsoft ADPCM row wins.
        if (!row || r.FormatSize > row->FormatSize) {
          row = &r;
        }
      }
    } else {
      row = FindTag(paftd->dwFormatTag);
    }
    break;
  default:
    return MMSYSERR_INVALFLAG;
  }
  if (!row) {
    return ACMERR_NOTPOSSIBLE;
  }
  // The index and tag are both written back however the row was found, so a caller can go from a
  // tag to its index and the reverse.
  paftd->dwFormatTagIndex = static_cast<uint32_t>(row - kTags);
  paftd->dwFormatTag = row->Tag;
  paftd->cbFormatSize = row->FormatSize;
  paftd->fdwSupport = row->Support;
  paftd->cFormats = FormatCount(*row);
  CopyName(paftd->szFormatTag, sizeof paftd->szFormatTag, row->Name);
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetails(HACMDRIVER had, ACMFORMATDETAILS* pafd, uint32_t fdwDetails) {
  if (had) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!pafd || pafd->cbStruct < sizeof(ACMFORMATDETAILS) || !pafd->pwfx) {
    return MMSYSERR_INVALPARAM;
  }
  // A null row is not rejected yet, so that an unknown flag is still reported as
  // MMSYSERR_INVALFLAG.
  const TTagRow* row = FindTag(pafd->dwFormatTag);
  switch (fdwDetails) {
  case ACM_FORMATDETAILSF_FORMAT: {
    TFormatInfo info;
    // The size test has to come first, because the second test already reads through pwfx.
    if (pafd->cbwfx < sizeof(WAVEFORMATEX) || pafd->pwfx->wFormatTag != pafd->dwFormatTag) {
      return MMSYSERR_INVALPARAM;
    }
    if (!row || !acm::ParseFormat(pafd->pwfx, info)) {
      return ACMERR_NOTPOSSIBLE;
    }
    break;
  }
  case ACM_FORMATDETAILSF_INDEX:
    if (!row || !BuildIndexed(*row, pafd->dwFormatIndex, pafd->pwfx, pafd->cbwfx)) {
      return ACMERR_NOTPOSSIBLE;
    }
    break;
  default:
    return MMSYSERR_INVALFLAG;
  }
  // Both cases above return when row is null, so it can be dereferenced here.
  pafd->fdwSupport = row->Support;
  Describe(*pafd->pwfx, pafd->szFormat, sizeof pafd->szFormat);
  return MMSYSERR_NOERROR;
}

// Builds a candidate in a local variable and puts it through the same ParseFormat and CanOpen
// checks as acmStreamOpen. pwfxDst is both input and output: its fixed fields are read first, and
// it is overwritten only on success.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst,
                          uint32_t cbwfxDst, uint32_t fdwSuggest) {
  if (had) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwSuggest & ~ACM_FORMATSUGGESTF_TYPEMASK) {
    return MMSYSERR_INVALFLAG;
  }
  if (!pwfxSrc || !pwfxDst || cbwfxDst < sizeof(WAVEFORMATEX)) {
    return MMSYSERR_INVALPARAM;
  }
  TFormatInfo src;
  if (!acm::ParseFormat(pwfxSrc, src)) {
    return ACMERR_NOTPOSSIBLE;
  }
  uint16_t tag = WAVE_FORMAT_PCM;
  if (fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) {
    tag = pwfxDst->wFormatTag;
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
      return ACMERR_NOTPOSSIBLE;
    }
  }
  const uint16_t channels =
      (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels : src.Channels;
  const uint32_t rate =
      (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec : src.Rate;
  uint16_t bits;
  if (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) {
    bits = pwfxDst->wBitsPerSample;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    // Float is accepted in 32 bits only, so the source's width plays no part here.
    bits = 32;
  } else if (src.Kind == acm::TSampleKind::Int) {
    bits = src.Bits; // PCM, also out of an extensible wrapper, keeps its width
  } else {
    bits = 16;
  }
  WAVEFORMATEX out{};
  MakeLinear(out, tag, bits, channels, rate);
  TFormatInfo dst;
  // This also catches fixed fields that make no valid format, such as a width of 12 bits or float
  // with 16.
  if (!acm::ParseFormat(&out, dst) || !acm::CanOpen(src, dst)) {
    return ACMERR_NOTPOSSIBLE;
  }
  std::memcpy(pwfxDst, &out, sizeof out);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
                       const WAVEFORMATEX* pwfxDst, const WAVEFILTER* pwfltr, uintptr_t dwCallback,
                       uintptr_t dwInstance, uint32_t fdwOpen) {
  (void)dwCallback;
  (void)dwInstance;
  const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
  // Cleared before any check, so a failed open leaves a null handle rather than an old one. A
  // query leaves *phas alone.
  if (phas && !query) {
    *phas = nullptr;
  }
  if (had) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME)) {
    return MMSYSERR_INVALFLAG;
  }
  if (!pwfxSrc || !pwfxDst || (!phas && !query)) {
    return MMSYSERR_INVALPARAM;
  }
  TFormatInfo src;
  TFormatInfo dst;
  // A query runs through the same tests as a real open and differs only in stopping before the
  // stream is built.
  if (pwfltr || (fdwOpen & ACM_STREAMOPENF_ASYNC) || !acm::ParseFormat(pwfxSrc, src) ||
      !acm::ParseFormat(pwfxDst, dst) || !acm::CanOpen(src, dst)) {
    return ACMERR_NOTPOSSIBLE;
  }
  if (query) {
    return MMSYSERR_NOERROR;
  }
  // Exceptions must not leave this function, whose callers expect return codes. If construction
  // throws, *phas keeps the null set above.
  try {
    *phas = new TACMStream(src, dst, (fdwOpen & ACM_STREAMOPENF_NONREALTIME) != 0);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to be reached.
    return MMSYSERR_NOMEM;
  } catch (const std::exception&) {
    return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                       uint32_t fdwSize) {
  TACMStream* s = Live(has);
  if (!s) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!pdwOutputBytes) {
    return MMSYSERR_INVALPARAM;
  }
  // Held in 64 bits so that an answer too large for the caller's 32-bit result is refused below
  // instead of wrapping.
  uint64_t bytes;
  switch (fdwSize) {
  case ACM_STREAMSIZEF_SOURCE:
    bytes = s->DestinationFor(cbInput);
    break;
  case ACM_STREAMSIZEF_DESTINATION:
    bytes = s->SourceFor(cbInput);
    break;
  default:
    return MMSYSERR_INVALFLAG;
  }
  if (bytes > UINT32_MAX) {
    return ACMERR_NOTPOSSIBLE;
  }
  *pdwOutputBytes = static_cast<uint32_t>(bytes);
  return MMSYSERR_NOERROR;
}

namespace {
// Where a prepared header keeps what it was prepared with.
enum { kPrepStream0, kPrepStream1, kPrepSrcLength, kPrepDstLength };

// Joins the two stored halves into the owner's address. Both the flag and the owner must match, so
// a header prepared for another stream counts as unprepared here.
bool PreparedHere(HACMSTREAM has, const ACMSTREAMHEADER* pash) {
  uintptr_t owner = static_cast<uintptr_t>(pash->dwReservedDriver[kPrepStream0]) |
                    static_cast<uintptr_t>(pash->dwReservedDriver[kPrepStream1]) << 32;
  return (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) &&
         owner == reinterpret_cast<uintptr_t>(has);
}
} // namespace

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwPrepare) {
  if (!Live(has)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwPrepare != 0) {
    return MMSYSERR_INVALFLAG;
  }
  // A null buffer is acceptable only together with a length of zero.
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER) || (!pash->pbSrc && pash->cbSrcLength) ||
      (!pash->pbDst && pash->cbDstLength)) {
    return MMSYSERR_INVALPARAM;
  }
  // The address is kept as two 32-bit slots: 0x00007F1234567890 is stored as 0x34567890 and
  // 0x00007F12.
  const auto owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(has));
  pash->dwReservedDriver[kPrepStream0] = static_cast<uint32_t>(owner);
  pash->dwReservedDriver[kPrepStream1] = static_cast<uint32_t>(owner >> 32);
  // These copies are the upper limits acmStreamConvert enforces, since the caller may change the
  // public length fields afterwards.
  pash->dwReservedDriver[kPrepSrcLength] = pash->cbSrcLength;
  pash->dwReservedDriver[kPrepDstLength] = pash->cbDstLength;
  // Assigned rather than or-ed in, so a done flag left from earlier use disappears.
  pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  pash->cbSrcLengthUsed = 0;
  pash->cbDstLengthUsed = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwUnprepare) {
  if (!Live(has)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwUnprepare != 0) {
    return MMSYSERR_INVALFLAG;
  }
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) {
    return MMSYSERR_INVALPARAM;
  }
  if (!PreparedHere(has, pash)) {
    return ACMERR_UNPREPARED;
  }
  pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
  // Wiping the owner along with the flag makes a second unprepare return ACMERR_UNPREPARED.
  std::memset(pash->dwReservedDriver, 0, sizeof pash->dwReservedDriver);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert) {
  TACMStream* s = Live(has);
  if (!s) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwConvert &
      ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END)) {
    return MMSYSERR_INVALFLAG;
  }
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) {
    return MMSYSERR_INVALPARAM;
  }
  // This has to precede the length test, which relies on the values stored at preparation.
  if (!PreparedHere(has, pash)) {
    return ACMERR_UNPREPARED;
  }
  // The buffer pointers are not recorded, so they may differ from those at preparation; the
  // lengths may shrink but not grow past the recorded ones.
  if (pash->cbSrcLength > pash->dwReservedDriver[kPrepSrcLength] ||
      pash->cbDstLength > pash->dwReservedDriver[kPrepDstLength] ||
      (!pash->pbSrc && pash->cbSrcLength) || (!pash->pbDst && pash->cbDstLength)) {
    return MMSYSERR_INVALPARAM;
  }
  // The done flag is dropped first, so a header reused from an earlier call does not show as done
  // while this conversion is running.
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  s->Convert(*pash, fdwConvert);
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamReset(HACMSTREAM has, uint32_t fdwReset) {
  TACMStream* s = Live(has);
  if (!s) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwReset != 0) {
    return MMSYSERR_INVALFLAG;
  }
  s->ResetState();
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) {
  TACMStream* s = Live(has);
  if (!s) {
    return MMSYSERR_INVALHANDLE;
  }
  if (fdwClose != 0) {
    return MMSYSERR_INVALFLAG;
  }
  // Closing does not look for headers that are still prepared. Unprepare them first, because
  // acmStreamUnprepareHeader needs a live handle.
  delete s;
  return MMSYSERR_NOERROR;
}

} // namespace brimla::audio
