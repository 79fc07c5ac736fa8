// The codec manager: the audio compression manager's functions as the
// converters call them, with the manager's own codecs behind them.
//
// What one stream does. A stream converts in a single step:
//  - linear to linear: PCM 8 (unsigned), 16, 24, 32 bit, IEEE float 32 bit
//    and WAVE_FORMAT_EXTENSIBLE with a PCM or float subformat (source only),
//    changing any of sample type, channels and rate at once. Channels change
//    only between mono and stereo (down-mix averages, up-mix duplicates);
//    other counts up to 8 pass through. Rates change through libsoxr, high
//    quality when the stream is opened ACM_STREAMOPENF_NONREALTIME, low
//    quality otherwise.
//  - compressed to linear: A-law, mu-law, IMA ADPCM and Microsoft ADPCM are
//    decoded to PCM or float with the source's channels and rate. A decode
//    that also changes channels or rate is refused (ACMERR_NOTPOSSIBLE), and
//    so is a suggestion that asks for it: callers reach such a destination
//    through a PCM intermediate (decode, then a linear stream), the way
//    multi-stage conversion planners expect a codec driver to behave.
//  - nothing encodes: a compressed destination is never possible.
//
// Streams are synchronous; a converted header is done on return. Scratch
// memory is sized once at open, so conversion never allocates (the resampler
// keeps its own fixed-size state). Formats are checked at the door: anything
// malformed is refused with an error code, and corrupt data inside otherwise
// valid blocks is decoded as far as it makes sense, never trusted.
#pragma once

#include <cstdint>

#include "audio/MMSystem.h"
#include "platform/WaveDriver.h"

namespace brimla::audio {

// Return codes: the multimedia system's general ones (shared with the wave
// drivers, so that both headers can meet in one file), then the manager's.
using platform::MMRESULT;
using platform::MMSYSERR_ERROR;
using platform::MMSYSERR_INVALFLAG;
using platform::MMSYSERR_INVALHANDLE;
using platform::MMSYSERR_INVALPARAM;
using platform::MMSYSERR_NOERROR;
using platform::MMSYSERR_NOMEM;
using platform::MMSYSERR_NOTSUPPORTED;
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

struct TACMDriver; // there is one built-in driver; callers pass nullptr
struct TACMStream;
using HACMDRIVER = TACMDriver*;
using HACMSTREAM = TACMStream*;
struct WAVEFILTER; // filters are not offered

// Version 2.00, build 0, in the manager's 0xMMmmBBBB layout.
constexpr uint32_t kACMVersion = 0x02000000;
uint32_t acmGetVersion();

// --- Format tags and formats --------------------------------------------------

constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;

constexpr uint32_t ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
constexpr uint32_t ACMFORMATDETAILS_FORMAT_CHARS = 128;

struct ACMFORMATTAGDETAILS {
  uint32_t cbStruct;         // sizeof(ACMFORMATTAGDETAILS)
  uint32_t dwFormatTagIndex; // in for _INDEX
  uint32_t dwFormatTag;      // in for _FORMATTAG and _LARGESTSIZE (0: any tag)
  uint32_t cbFormatSize;     // largest WAVEFORMATEX block of the tag, extra bytes included
  uint32_t fdwSupport;       // ACMDRIVERDETAILS_SUPPORTF_*
  uint32_t cFormats;         // standard formats acmFormatDetails enumerates for the tag
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

constexpr uint32_t ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;
constexpr uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr uint32_t ACM_FORMATTAGDETAILSF_LARGESTSIZE = 0x00000002;

// The tags the manager knows, by index, by tag, or the one with the largest
// format block. ACMERR_NOTPOSSIBLE for an unknown tag or an index past the end.
MMRESULT acmFormatTagDetails(HACMDRIVER had, ACMFORMATTAGDETAILS* paftd, uint32_t fdwDetails);

struct ACMFORMATDETAILS {
  uint32_t cbStruct;      // sizeof(ACMFORMATDETAILS)
  uint32_t dwFormatIndex; // in for _INDEX
  uint32_t dwFormatTag;   // in; must match pwfx->wFormatTag for _FORMAT
  uint32_t fdwSupport;    // out
  WAVEFORMATEX* pwfx;     // in for _FORMAT, out for _INDEX
  uint32_t cbwfx;         // bytes at pwfx
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

constexpr uint32_t ACM_FORMATDETAILSF_INDEX = 0x00000000;
constexpr uint32_t ACM_FORMATDETAILSF_FORMAT = 0x00000001;

// _FORMAT: describes pwfx ("44.100 kHz, 16 Bit, Stereo"). _INDEX: writes the
// dwFormatIndex-th standard format of dwFormatTag into pwfx and describes it.
// ACMERR_NOTPOSSIBLE for formats the manager does not handle.
MMRESULT acmFormatDetails(HACMDRIVER had, ACMFORMATDETAILS* pafd, uint32_t fdwDetails);

constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr uint32_t ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

// Writes into pwfxDst (cbwfxDst >= 18 bytes) a linear format a stream from
// pwfxSrc can be opened to. The fields named by the flags are taken from
// pwfxDst as fixed; the others follow the source: same channels and rate;
// PCM bits of a PCM source are kept, anything else becomes 16-bit PCM (or
// 32-bit float when float is the fixed tag). ACMERR_NOTPOSSIBLE when the
// fixed fields cannot be met (a compressed destination tag; a compressed
// source with other channels or rate; an unsupported width).
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst,
                          uint32_t cbwfxDst, uint32_t fdwSuggest);

// --- Streams ----------------------------------------------------------------

constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;

// Opens a stream pwfxSrc -> pwfxDst into *phas. With ACM_STREAMOPENF_QUERY
// only answers whether it could (phas may be nullptr; nothing is opened).
// ACMERR_NOTPOSSIBLE when the conversion is not offered (see above), a
// format is malformed, a filter is given, or ASYNC is asked for.
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
                       const WAVEFORMATEX* pwfxDst, const WAVEFILTER* pwfltr, uintptr_t dwCallback,
                       uintptr_t dwInstance, uint32_t fdwOpen);

constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;

// _SOURCE: destination bytes enough for one call with cbInput source bytes.
// _DESTINATION: source bytes whose conversion fits into cbInput destination
// bytes (whole source blocks). ACMERR_NOTPOSSIBLE when the answer would not
// fit 32 bits.
MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                       uint32_t fdwSize);

constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

struct ACMSTREAMHEADER {
  uint32_t cbStruct; // sizeof(ACMSTREAMHEADER)
  uint32_t fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
  uintptr_t dwDstUser;
  uint32_t dwReservedDriver[15]; // the manager keeps the prepared lengths here
};

// Marks the header prepared for this stream and records its buffer lengths;
// later conversions may use shorter lengths, never longer ones.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwUnprepare);

constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x00000020;

// Converts pbSrc[0, cbSrcLength) into pbDst[0, cbDstLength) and reports
// cbSrcLengthUsed and cbDstLengthUsed; sets the done flag. Only whole source
// blocks are taken and only whole destination frames written (with or
// without _BLOCKALIGN), and input stops being taken once the destination is
// full: the caller keeps the unused rest for the next call. _START begins a
// new signal (clears codec and resampler history). _END marks the end of the
// input: a short final block of a block codec is decoded as far as it goes,
// and the resampler's tail is drained, over several calls if the destination
// is small; once a call with _END returns no bytes the stream is drained and
// ready for a new signal. A resampling stream has latency: a call may take
// input and give no output yet, so taken input counts as progress.
// ACMERR_UNPREPARED for a header not prepared here.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert);

// Drops everything the stream holds from earlier calls (a fresh signal).
MMRESULT acmStreamReset(HACMSTREAM has, uint32_t fdwReset);
MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose);

} // namespace brimla::audio
