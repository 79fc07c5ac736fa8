/*
 * Builds wave formats as byte vectors, splits WAV files into format and data, and runs audio
 * through a codec-manager stream in memory. Audio travels as strings of raw bytes, so the result
 * of one conversion can be the input of the next or be read as 16-bit samples. Numbers are copied
 * in the machine's own byte order, which must be little-endian to match WAV data. Stream errors
 * are recorded as gtest failures rather than returned, so a caller may get partial output.
 */
#include "ACMTestUtil.h"

#include <cstring>

#include <gtest/gtest.h>

namespace brimla::test::acm {

using namespace brimla::audio;

namespace {
// Copying avoids a misaligned read, since a chunk header can start at an address that is no
// multiple of 4.
uint32_t Get32(const char* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
} // namespace

TFormatBytes Pcm(uint16_t Bits, uint16_t Channels, uint32_t Rate) {
  TFormatBytes f(sizeof(WAVEFORMATEX));
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = Channels;
  w->nSamplesPerSec = Rate;
  w->wBitsPerSample = Bits;
  // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes per frame, and at 44100 Hz 176400 bytes per
  // second.
  w->nBlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
  w->nAvgBytesPerSec = w->nBlockAlign * Rate;
  return f;
}

TFormatBytes Float(uint16_t Channels, uint32_t Rate) {
  TFormatBytes f = Pcm(32, Channels, Rate);
  Fmt(f)->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return f;
}

TFormatBytes Extensible(uint16_t SubTag, uint16_t Bits, uint16_t Channels, uint32_t Rate) {
  TFormatBytes f = Pcm(Bits, Channels, Rate);
  // Growing the vector can move its storage, so the pointer is taken only afterwards. The 22 bytes
  // are 2 for valid bits, 4 for the speaker mask and 16 for the subformat GUID.
  f.resize(sizeof(WAVEFORMATEX) + 22);
  WAVEFORMATEX* w = Fmt(f);
  w->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  w->cbSize = 22;
  uint8_t* x = w->Extra();
  x[0] = static_cast<uint8_t>(Bits);
  x[2] = Channels == 1 ? 4 : 3; // front centre, or front left + right
  static const uint8_t guid[16] = {0,    0,    0,    0,    0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(x + 6, guid, 16);
  // The GUID begins with the format tag, low byte first, so writing one byte is enough for tags
  // below 256.
  x[6] = static_cast<uint8_t>(SubTag);
  return f;
}

bool ParseWav(const std::string& Bytes, TWav& Out) {
  if (Bytes.size() < 12 || Bytes.compare(0, 4, "RIFF") != 0 || Bytes.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  size_t pos = 12;
  bool fmt = false;
  bool data = false;
  while (pos + 8 <= Bytes.size()) {
    const std::string id = Bytes.substr(pos, 4);
    const size_t size = Get32(Bytes.data() + pos + 4);
    const size_t body = pos + 8;
    // A chunk may claim more bytes than the file has, so its size is cut to what is there. The
    // loop condition keeps body within the file, so the subtraction cannot wrap.
    const size_t have = std::min(size, Bytes.size() - body);
    if (id == "fmt ") {
      Out.Format.assign(Bytes.begin() + static_cast<long>(body),
                        Bytes.begin() + static_cast<long>(body + have));
      // A plain PCM chunk may have only 16 bytes and lack cbSize. Zero padding makes the whole
      // structure readable, with no extra bytes declared.
      if (Out.Format.size() < sizeof(WAVEFORMATEX)) {
        Out.Format.resize(sizeof(WAVEFORMATEX), 0);
      }
      fmt = true;
    } else if (id == "data") {
      Out.Data = Bytes.substr(body, have);
      data = true;
    }
    // RIFF chunks start at even offsets, so a body of 5 bytes is followed by one pad byte that its
    // size leaves out.
    pos = body + size + (size & 1);
  }
  return fmt && data;
}

std::string ConvertAll(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::string& Data,
                       uint32_t OpenFlags, uint32_t Piece, uint32_t DstRoom) {
  std::string result;
  HACMSTREAM has = nullptr;
  MMRESULT rc = acmStreamOpen(&has, nullptr, Src, Dst, nullptr, 0, 0, OpenFlags);
  if (rc != MMSYSERR_NOERROR) {
    ADD_FAILURE() << "acmStreamOpen " << rc;
    return result;
  }
  // Room for the biggest piece plus what a previous call left over.
  const uint32_t srcRoom = 2 * Piece + Src->nBlockAlign;
  if (DstRoom == 0 && acmStreamSize(has, srcRoom, &DstRoom, ACM_STREAMSIZEF_SOURCE) != 0) {
    ADD_FAILURE() << "acmStreamSize";
  }
  std::vector<uint8_t> src(srcRoom);
  std::vector<uint8_t> dst(DstRoom);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  // The header keeps raw pointers into both vectors, so neither may be resized until it has been
  // unprepared.
  h.pbSrc = src.data();
  h.cbSrcLength = srcRoom;
  h.pbDst = dst.data();
  h.cbDstLength = DstRoom;
  EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  size_t fed = 0;
  uint32_t held = 0; // bytes at the front of src kept from the last call
  int idle = 0;
  for (;;) {
    // Tested before feeding, so the end flag goes out only on calls that add no new data. Empty
    // input gets it on the first call.
    const bool end = fed == Data.size();
    const uint32_t take =
        static_cast<uint32_t>(std::min<size_t>({Piece, srcRoom - held, Data.size() - fed}));
    std::memcpy(src.data() + held, Data.data() + fed, take);
    fed += take;
    h.cbSrcLength = held + take;
    h.cbDstLength = DstRoom;
    const uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0);
    EXPECT_EQ(acmStreamConvert(has, &h, flags), MMSYSERR_NOERROR);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
    EXPECT_LE(h.cbDstLengthUsed, h.cbDstLength);
    result.append(reinterpret_cast<char*>(dst.data()), h.cbDstLengthUsed);
    held = h.cbSrcLength - h.cbSrcLengthUsed;
    // The ranges may overlap, hence memmove. If a stream with 512-byte blocks takes one block out
    // of 1000 bytes, 488 move to the front and the next piece lands behind them.
    std::memmove(src.data(), src.data() + h.cbSrcLengthUsed, held);
    if (end) {
      // The end call is repeated because one call may not have room for all remaining output. Only
      // a call that neither takes nor gives anything ends the loop.
      if (h.cbDstLengthUsed == 0 && h.cbSrcLengthUsed == 0) {
        break;
      }
    }
    // A stream that takes nothing and gives nothing for long has stalled.
    idle = (h.cbDstLengthUsed == 0 && h.cbSrcLengthUsed == 0) ? idle + 1 : 0;
    if (idle > 10) {
      ADD_FAILURE() << "stream stalled";
      break;
    }
  }
  // Each call shortened these lengths, and unpreparing expects the ones the header was prepared
  // with.
  h.cbSrcLength = srcRoom;
  h.cbDstLength = DstRoom;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  return result;
}

std::vector<int16_t> AsInt16(const std::string& Bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> v(Bytes.size() / 2);
  std::memcpy(v.data(), Bytes.data(), v.size() * 2);
  return v;
}

std::string FromInt16(const std::vector<int16_t>& Samples) {
  return std::string(reinterpret_cast<const char*>(Samples.data()), Samples.size() * 2);
}

} // namespace brimla::test::acm
