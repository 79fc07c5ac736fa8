// Drives the codec manager with arbitrary formats and data: the first bytes
// pick the source format (tag, channels, rate, block alignment, bits, extra
// bytes), the destination and the piece size; the rest is the audio data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/MMACMApi.h"

using namespace brimla::audio;

namespace {

struct TReader {
  const uint8_t* P;
  size_t N;
  uint8_t U8() {
    if (N == 0) {
      return 0;
    }
    --N;
    return *P++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | static_cast<uint32_t>(U16()) << 16); }
};

constexpr uint16_t kTags[] = {WAVE_FORMAT_PCM,       WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_ALAW,
                              WAVE_FORMAT_MULAW,     WAVE_FORMAT_IMA_ADPCM,  WAVE_FORMAT_ADPCM,
                              WAVE_FORMAT_EXTENSIBLE};
constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 1000, 384000, 7};

void Check(bool Ok) {
  if (!Ok) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TReader r{Data, Size};
  const uint8_t pick = r.U8();
  // Mostly known tags, sometimes any tag at all.
  const uint16_t tag = (pick & 0x80) ? r.U16() : kTags[pick % std::size(kTags)];
  const uint8_t chPick = r.U8();
  const uint16_t channels = (chPick & 0x80) ? chPick : static_cast<uint16_t>(chPick % 3);
  const uint8_t ratePick = r.U8();
  const uint32_t rate = (ratePick & 0x80) ? r.U32() : kRates[ratePick % std::size(kRates)];
  const uint16_t blockAlign = r.U16();
  const uint16_t bits = r.U8();
  const uint16_t cbSize = r.U16() % 600; // keeps the harness quick; lies are still possible
  std::vector<uint8_t> src(sizeof(WAVEFORMATEX) + cbSize, 0);
  auto* f = reinterpret_cast<WAVEFORMATEX*>(src.data());
  f->wFormatTag = tag;
  f->nChannels = channels;
  f->nSamplesPerSec = rate;
  f->nAvgBytesPerSec = r.U32();
  f->nBlockAlign = blockAlign;
  f->wBitsPerSample = bits;
  // The claimed extra size may exceed what the input carries: zeros follow.
  f->cbSize = r.U16();
  if (f->cbSize > cbSize) {
    f->cbSize = cbSize;
  }
  for (uint16_t i = 0; i < cbSize; ++i) {
    src[sizeof(WAVEFORMATEX) + i] = r.U8();
  }

  // Destination: PCM or float, same or other channels, rate and width.
  const uint8_t d = r.U8();
  WAVEFORMATEX dst{};
  dst.wFormatTag = (d & 1) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  dst.wBitsPerSample = (d & 1) ? 32 : static_cast<uint16_t>(8 * (1 + (d >> 1) % 4));
  dst.nChannels = (d & 8) ? static_cast<uint16_t>(1 + (d >> 4) % 2) : channels;
  dst.nSamplesPerSec = (d & 0x40) ? kRates[(d >> 3) % 5] : rate;
  dst.nBlockAlign = static_cast<uint16_t>(dst.nChannels * dst.wBitsPerSample / 8);
  dst.nAvgBytesPerSec = dst.nBlockAlign * dst.nSamplesPerSec;
  const uint32_t openFlags = (d & 0x80) ? ACM_STREAMOPENF_NONREALTIME : 0;
  const uint32_t piece = 1 + r.U16() % 9000;

  // The query functions must cope with anything.
  std::vector<uint8_t> suggestion(sizeof(WAVEFORMATEX));
  acmFormatSuggest(nullptr, f, reinterpret_cast<WAVEFORMATEX*>(suggestion.data()),
                   sizeof(WAVEFORMATEX), (r.U8() & 0x0F) << 16);
  ACMFORMATDETAILS fd{};
  fd.cbStruct = sizeof fd;
  fd.dwFormatTag = tag;
  fd.pwfx = f;
  fd.cbwfx = static_cast<uint32_t>(src.size());
  if (acmFormatDetails(nullptr, &fd, ACM_FORMATDETAILSF_FORMAT) == MMSYSERR_NOERROR) {
    Check(std::memchr(fd.szFormat, 0, sizeof fd.szFormat) != nullptr);
  }

  HACMSTREAM has = nullptr;
  if (acmStreamOpen(&has, nullptr, f, &dst, nullptr, 0, 0, openFlags) != MMSYSERR_NOERROR) {
    Check(has == nullptr);
    return 0;
  }
  Check(has != nullptr);
  const uint32_t srcRoom = 2 * piece + blockAlign;
  uint32_t dstRoom = 0;
  if (acmStreamSize(has, srcRoom, &dstRoom, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
      dstRoom > (64u << 20)) {
    acmStreamClose(has, 0);
    return 0;
  }
  std::vector<uint8_t> in(srcRoom);
  std::vector<uint8_t> out(dstRoom);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = in.data();
  h.cbSrcLength = srcRoom;
  h.pbDst = out.data();
  h.cbDstLength = dstRoom;
  Check(acmStreamPrepareHeader(has, &h, 0) == MMSYSERR_NOERROR);
  uint32_t held = 0;
  int idle = 0;
  for (int calls = 0;; ++calls) {
    const bool end = r.N == 0;
    const uint32_t take =
        static_cast<uint32_t>(std::min<size_t>({size_t{piece}, size_t{srcRoom - held}, r.N}));
    std::memcpy(in.data() + held, r.P, take);
    r.P += take;
    r.N -= take;
    h.cbSrcLength = held + take;
    Check(acmStreamConvert(has, &h,
                           ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0)) ==
          MMSYSERR_NOERROR);
    Check(h.cbSrcLengthUsed <= h.cbSrcLength && h.cbDstLengthUsed <= h.cbDstLength);
    Check(h.cbDstLengthUsed % dst.nBlockAlign == 0);
    held = h.cbSrcLength - h.cbSrcLengthUsed;
    std::memmove(in.data(), in.data() + h.cbSrcLengthUsed, held);
    const bool idleCall = h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0;
    if (end && idleCall) {
      break;
    }
    // A full source buffer that is neither taken nor turned into output, or
    // a drain that never ends, would hang a converter.
    idle = (idleCall && take == 0) ? idle + 1 : 0;
    Check(idle < 4 && calls < 1000000);
  }
  acmStreamReset(has, 0);
  Check(acmStreamUnprepareHeader(has, &h, 0) == MMSYSERR_NOERROR);
  Check(acmStreamClose(has, 0) == MMSYSERR_NOERROR);
  return 0;
}
