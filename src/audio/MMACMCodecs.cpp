/*
 * Checks wave format headers, decodes compressed blocks to 16-bit samples and converts linear
 * samples to and from a normalised floating-point form. ParseFormat comes first: the decoders take
 * channel count, block size and coefficients from its TFormatInfo without checking them again.
 * Samples are interleaved by channel throughout. An ADPCM block carries its own starting state, so
 * blocks decode independently and nothing is kept between calls. Output buffers belong to the
 * caller, and a decoder needs room for FramesPerBlock frames of every channel.
 */
#include "audio/MMACMCodecs.h"

#include <algorithm>
#include <cstring>

namespace brimla::audio::acm {

namespace {

// Reads the low byte first from single bytes, so the result depends on neither alignment nor the
// host's byte order.
uint16_t Get16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
int16_t GetS16(const uint8_t* P) {
  return static_cast<int16_t>(Get16(P));
}

// The tail of the KSDATAFORMAT_SUBTYPE_* GUIDs; the first two bytes carry the tag.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Settles only the sample kind. ParseFormat goes on to apply its linear width and block checks to
// the container, as it does for plain PCM and float.
bool ParseExtensible(const WAVEFORMATEX* F, TFormatInfo& Info) {
  // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
  // subformat GUID, which is why the GUID starts at offset 6.
  if (F->cbSize < 22) {
    return false;
  }
  const uint8_t* x = F->Extra();
  uint16_t valid = Get16(x);
  const uint8_t* guid = x + 6;
  if (std::memcmp(guid + 2, kSubtypeTail, sizeof kSubtypeTail) != 0) {
    return false;
  }
  uint16_t sub = Get16(guid);
  if (valid > F->wBitsPerSample) {
    return false;
  }
  // Samples sit left-justified in their container, so the container width
  // is what we convert; the valid-bits count only says how many are used.
  if (sub == WAVE_FORMAT_PCM) {
    Info.Kind = TSampleKind::Int;
  } else if (sub == WAVE_FORMAT_IEEE_FLOAT) {
    Info.Kind = TSampleKind::Float;
  } else {
    return false;
  }
  return true;
}

} // namespace

// Info is reset and partly filled before the checks, so its contents count only when the result is
// true. Compressed tags return from inside the switch, while linear ones break out to the shared
// checks at the end.
bool ParseFormat(const WAVEFORMATEX* F, TFormatInfo& Info) {
  if (!F) {
    return false;
  }
  Info = TFormatInfo{};
  Info.Tag = F->wFormatTag;
  Info.Channels = F->nChannels;
  Info.Rate = F->nSamplesPerSec;
  Info.BlockAlign = F->nBlockAlign;
  Info.Bits = F->wBitsPerSample;
  if (F->nChannels < 1 || F->nChannels > kMaxChannels || F->nSamplesPerSec < kMinRate ||
      F->nSamplesPerSec > kMaxRate || F->nBlockAlign == 0) {
    return false;
  }
  const uint32_t ch = F->nChannels;
  switch (F->wFormatTag) {
  case WAVE_FORMAT_PCM:
    Info.Kind = TSampleKind::Int;
    break;
  case WAVE_FORMAT_IEEE_FLOAT:
    Info.Kind = TSampleKind::Float;
    break;
  case WAVE_FORMAT_EXTENSIBLE:
    if (!ParseExtensible(F, Info)) {
      return false;
    }
    break;
  case WAVE_FORMAT_ALAW:
  case WAVE_FORMAT_MULAW:
    Info.Kind = F->wFormatTag == WAVE_FORMAT_ALAW ? TSampleKind::ALaw : TSampleKind::MuLaw;
    return F->wBitsPerSample == 8 && F->nBlockAlign == ch;
  case WAVE_FORMAT_IMA_ADPCM: {
    Info.Kind = TSampleKind::ImaAdpcm;
    // Per channel a 4-byte header, then groups of 4 bytes (8 samples) per channel.
    const uint32_t head = 4 * ch;
    // Requires at least one group and no partial one. A stereo block of 2048 bytes has a head of 8
    // and 2040 bytes of data, which is 255 whole groups and 2041 frames.
    if (F->wBitsPerSample != 4 || F->nBlockAlign <= head || (F->nBlockAlign - head) % head != 0) {
      return false;
    }
    const uint32_t most = (F->nBlockAlign - head) * 2 / ch + 1;
    Info.FramesPerBlock = most;
    // The header may state fewer frames than the block holds but not more; without the field a
    // full block is assumed.
    if (F->cbSize >= 2) {
      uint32_t spb = Get16(F->Extra());
      if (spb < 1 || spb > most) {
        return false;
      }
      Info.FramesPerBlock = spb;
    }
    return true;
  }
  case WAVE_FORMAT_ADPCM: {
    Info.Kind = TSampleKind::MsAdpcm;
    // Per channel: predictor index, delta and two history samples (7 bytes).
    const uint32_t head = 7 * ch;
    // cbSize must cover the two 16-bit counts before they are read below.
    if (F->wBitsPerSample != 4 || F->nBlockAlign < head || F->cbSize < 4) {
      return false;
    }
    const uint8_t* x = F->Extra();
    uint32_t spb = Get16(x);
    uint32_t ncoef = Get16(x + 2);
    const uint32_t most = (F->nBlockAlign - head) * 2 / ch + 2;
    // Two frames come from the block header, so fewer is impossible. The coefficient count is
    // tested against cbSize before the table is read: 7 pairs need 4 + 28 = 32 bytes.
    if (spb < 2 || spb > most || ncoef < 1 || 4 + 4 * ncoef > F->cbSize) {
      return false;
    }
    Info.FramesPerBlock = spb;
    // Pairs beyond the table's capacity are dropped, and DecodeMsAdpcmBlock checks predictor
    // indexes against this reduced count.
    Info.NumCoef = static_cast<uint16_t>(std::min<uint32_t>(ncoef, kMaxMsAdpcmCoefs));
    for (uint32_t i = 0; i < Info.NumCoef; ++i) {
      Info.Coef[i][0] = GetS16(x + 4 + 4 * i);
      Info.Coef[i][1] = GetS16(x + 6 + 4 * i);
    }
    return true;
  }
  default:
    return false;
  }
  // Linear formats.
  const uint16_t bits = F->wBitsPerSample;
  if (Info.Kind == TSampleKind::Int) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
      return false;
    }
  } else if (bits != 32) {
    return false;
  }
  // The block must be packed exactly: 24-bit stereo needs 6 bytes, so 24-bit samples in 4-byte
  // slots are refused.
  return F->nBlockAlign == ch * bits / 8;
}

// The XOR undoes the inversion of alternate bits in the transmitted code. Segment 0 is linear,
// while higher segments add a leading bit and shift. Code 0xD5 becomes 0x80 and gives 8, the
// smallest positive value; 0xAA becomes 0xFF and gives (240 + 264) << 6 = 32256.
int16_t ALawToLinear(uint8_t Code) {
  int a = Code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t = (t + 0x108) << (seg - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Codes are stored inverted, and the bias of 0x84 added before the shift is taken off again after
// it. Code 0xFF gives 132 - 132 = 0, and code 0x00 gives 132 - (252 << 7) = -32124.
int16_t MuLawToLinear(uint8_t Code) {
  int u = ~Code & 0xFF;
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

namespace {

constexpr int16_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole nibble. The sign bit makes no difference, so both halves are equal: small
// magnitudes shrink the step and large ones grow it.
constexpr int8_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct TImaState {
  int Pred;
  int Index;
  // Adds the shifted parts of the step one by one, because each shift rounds down and a single
  // multiplication could give another result. From Pred 0 and Index 0, nibble 7 adds 0 + 7 + 3 + 1
  // = 11 and moves Index to 8. The clamp on Index keeps the next table lookup in range.
  int16_t Next(int Nibble) {
    const int step = kImaStep[Index];
    int diff = step >> 3;
    if (Nibble & 4) {
      diff += step;
    }
    if (Nibble & 2) {
      diff += step >> 1;
    }
    if (Nibble & 1) {
      diff += step >> 2;
    }
    Pred = std::clamp((Nibble & 8) ? Pred - diff : Pred + diff, -32768, 32767);
    Index = std::clamp(Index + kImaIndex[Nibble], 0, 88);
    return static_cast<int16_t>(Pred);
  }
};

// Factors in 1/256, indexed by the raw two's complement nibble: 230 shrinks the step, and 768 at
// nibble 8 (-8) triples it.
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                              768, 614, 512, 409, 307, 230, 230, 230};

} // namespace

uint32_t DecodeImaBlock(const TFormatInfo& Info, const uint8_t* Block, uint32_t Bytes,
                        int16_t* Out) {
  const uint32_t ch = Info.Channels;
  const uint32_t head = 4 * ch;
  if (Bytes < head) {
    return 0;
  }
  Bytes = std::min<uint32_t>(Bytes, Info.BlockAlign);
  // A partial group at the end is dropped. A mono block cut to 100 bytes has 24 groups and so
  // yields at most 193 frames.
  const uint32_t groups = (Bytes - head) / head; // 8 samples of every channel each
  const uint32_t frames = std::min(Info.FramesPerBlock, 1 + groups * 8);
  TImaState st[kMaxChannels];
  for (uint32_t c = 0; c < ch; ++c) {
    st[c].Pred = GetS16(Block + 4 * c);
    // A step index past the table is corrupt; the nearest valid one keeps going.
    st[c].Index = std::min<int>(Block[4 * c + 2], 88);
    // The header's predictor is itself the first frame, which is why the groups start at frame 1.
    Out[c] = static_cast<int16_t>(st[c].Pred);
  }
  const uint8_t* data = Block + head;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t base = 1 + g * 8; // frame of the group's first sample
    for (uint32_t c = 0; c < ch; ++c) {
      // Channels alternate in 4-byte runs: in stereo, group 1 of channel 1 starts at byte (1 * 2 +
      // 1) * 4 = 12.
      const uint8_t* p = data + (g * ch + c) * 4;
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t frame = base + k;
        // FramesPerBlock may be smaller than the groups allow, and this keeps writes within the
        // frames being returned.
        if (frame >= frames) {
          break;
        }
        // The low nibble comes first here, the reverse of the Microsoft format below.
        const int nib = (k & 1) ? (p[k >> 1] >> 4) : (p[k >> 1] & 0x0F);
        Out[frame * ch + c] = st[c].Next(nib);
      }
    }
  }
  return frames;
}

uint32_t DecodeMsAdpcmBlock(const TFormatInfo& Info, const uint8_t* Block, uint32_t Bytes,
                            int16_t* Out) {
  const uint32_t ch = Info.Channels;
  const uint32_t head = 7 * ch;
  if (Bytes < head) {
    return 0;
  }
  Bytes = std::min<uint32_t>(Bytes, Info.BlockAlign);
  // A short block yields what its bytes hold: 20 bytes of stereo give 2 + 6 * 2 / 2 = 8 frames.
  const uint32_t frames = std::min(Info.FramesPerBlock, 2 + (Bytes - head) * 2 / ch);
  int64_t c1[kMaxChannels], c2[kMaxChannels], delta[kMaxChannels], s1[kMaxChannels],
      s2[kMaxChannels];
  for (uint32_t c = 0; c < ch; ++c) {
    uint32_t pred = Block[c];
    // An index past the table is corrupt; predictor 0 keeps the block decodable.
    if (pred >= Info.NumCoef) {
      pred = 0;
    }
    c1[c] = Info.Coef[pred][0];
    c2[c] = Info.Coef[pred][1];
    // Header fields are grouped by kind, then by channel. In stereo the predictors are bytes 0-1,
    // the deltas 2-5, the newer samples 6-9 and the older ones 10-13.
    delta[c] = GetS16(Block + ch + 2 * c);
    s1[c] = GetS16(Block + 3 * ch + 2 * c);
    s2[c] = GetS16(Block + 5 * ch + 2 * c);
    // The header stores the newer sample first, so s2 goes out as frame 0 and s1 as frame 1.
    Out[c] = static_cast<int16_t>(s2[c]);
    Out[ch + c] = static_cast<int16_t>(s1[c]);
  }
  const uint8_t* data = Block + head;
  const uint32_t total = (frames - 2) * ch; // nibbles to decode
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t c = i % ch;
    const int nib = (i & 1) ? (data[i >> 1] & 0x0F) : (data[i >> 1] >> 4);
    // The nibble is scaled by the step from before adaptation, so the old value is saved before
    // delta changes.
    const int64_t step = delta[c];
    // A hostile block can make delta grow without end; the cap only bites
    // far beyond anything an encoder produces.
    delta[c] = std::clamp<int64_t>((kMsAdapt[nib] * step) >> 8, 16, int64_t{1} << 24);
    // Coefficients are in 1/256. The pair {512, -256} continues a straight line: samples 90 then
    // 100 predict 110.
    const int64_t predicted = (s1[c] * c1[c] + s2[c] * c2[c]) >> 8;
    // Turns nibbles 8 to 15 into -8 to -1; 15 becomes 15 - 16 = -1.
    const int64_t signedNib = nib - ((nib & 8) << 1);
    const int64_t s = std::clamp<int64_t>(predicted + signedNib * step, -32768, 32767);
    s2[c] = s1[c];
    s1[c] = s;
    Out[2 * ch + i] = static_cast<int16_t>(s);
  }
  return frames;
}

// Divides integers by their full scale, giving -1 up to just below 1. Float input is passed on
// without clipping, so it may lie outside that range.
template <class T>
void LinearToNormal(const TFormatInfo& Info, const uint8_t* Src, uint32_t Samples, T* Out) {
  if (Info.Kind == TSampleKind::Float) {
    for (uint32_t i = 0; i < Samples; ++i) {
      float f;
      std::memcpy(&f, Src + 4 * i, 4);
      Out[i] = static_cast<T>(f);
    }
    return;
  }
  switch (Info.Bits) {
  case 8:
    for (uint32_t i = 0; i < Samples; ++i) {
      // 8-bit samples are unsigned with silence at 128, so 0 becomes -1 and 255 becomes 127/128.
      Out[i] = static_cast<T>(static_cast<int>(Src[i]) - 128) * static_cast<T>(1.0 / 128);
    }
    break;
  case 16:
    for (uint32_t i = 0; i < Samples; ++i) {
      Out[i] = static_cast<T>(GetS16(Src + 2 * i)) * static_cast<T>(1.0 / 32768);
    }
    break;
  case 24:
    for (uint32_t i = 0; i < Samples; ++i) {
      const uint8_t* p = Src + 3 * i;
      // The three bytes are placed at the top of a 32-bit word and shifted back down, which
      // spreads the sign: bytes 00 00 80 give -8388608, or -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                             static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >>
                        8;
      Out[i] = static_cast<T>(v) * static_cast<T>(1.0 / 8388608);
    }
    break;
  default:
    for (uint32_t i = 0; i < Samples; ++i) {
      int32_t v;
      std::memcpy(&v, Src + 4 * i, 4);
      // Scaled in double, which holds all 32 bits exactly, so rounding happens only in the final
      // cast to T.
      Out[i] = static_cast<T>(static_cast<double>(v) * (1.0 / 2147483648.0));
    }
    break;
  }
}

namespace {

// floor(x * Scale + 0.5) clipped to the signed range of the width, computed
// through an offset so that truncation equals flooring.
template <class T, class W>
inline int64_t Quantise(T X, W Scale) {
  // With Scale 128, an input of 0.5 gives 64 + 128 + 0.5 = 192.5, cut to 192, and the result is
  // 64.
  W v = static_cast<W>(X) * Scale + Scale + static_cast<W>(0.5);
  // NaN fails both range tests below and would reach the integer cast, whose result would then be
  // undefined.
  if (v != v) {
    return 0; // NaN carries no signal
  }
  if (v < 0) {
    return -static_cast<int64_t>(Scale);
  }
  // Full scale has no positive counterpart in the integer range: 1.0 with Scale 128 gives 256.5
  // and is clipped to 127.
  if (v >= 2 * Scale) {
    return static_cast<int64_t>(Scale) - 1;
  }
  return static_cast<int64_t>(v) - static_cast<int64_t>(Scale);
}

} // namespace

template <class T>
void NormalToLinear(const T* In, uint32_t Samples, TSampleKind Kind, uint16_t Bits, uint8_t* Dst) {
  if (Kind == TSampleKind::Float) {
    for (uint32_t i = 0; i < Samples; ++i) {
      const float f = static_cast<float>(In[i]);
      std::memcpy(Dst + 4 * i, &f, 4);
    }
    return;
  }
  switch (Bits) {
  case 8:
    for (uint32_t i = 0; i < Samples; ++i) {
      // Adding 128 restores the unsigned form, so silence is stored as 128.
      Dst[i] = static_cast<uint8_t>(Quantise(In[i], T(128)) + 128);
    }
    break;
  case 16:
    for (uint32_t i = 0; i < Samples; ++i) {
      const auto v = static_cast<uint16_t>(Quantise(In[i], T(32768)));
      Dst[2 * i] = static_cast<uint8_t>(v);
      Dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    break;
  case 24:
    for (uint32_t i = 0; i < Samples; ++i) {
      // The scale is a double even for float input: the offset sum reaches 2^24 plus a half, more
      // than a float's 24-bit mantissa can hold.
      const auto v = static_cast<uint32_t>(Quantise(In[i], 8388608.0));
      Dst[3 * i] = static_cast<uint8_t>(v);
      Dst[3 * i + 1] = static_cast<uint8_t>(v >> 8);
      Dst[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
    break;
  default:
    for (uint32_t i = 0; i < Samples; ++i) {
      const auto v = static_cast<int32_t>(Quantise(In[i], 2147483648.0));
      std::memcpy(Dst + 4 * i, &v, 4);
    }
    break;
  }
}

// The template bodies live in this file, so a further sample type needs its own line here or its
// callers will not link.
template void LinearToNormal<float>(const TFormatInfo&, const uint8_t*, uint32_t, float*);
template void LinearToNormal<double>(const TFormatInfo&, const uint8_t*, uint32_t, double*);
template void NormalToLinear<float>(const float*, uint32_t, TSampleKind, uint16_t, uint8_t*);
template void NormalToLinear<double>(const double*, uint32_t, TSampleKind, uint16_t, uint8_t*);

} // namespace brimla::audio::acm
