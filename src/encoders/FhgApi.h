// The C interface of the FhG plug-in encoder library (bmfhgenct.so) as the
// plug-in encoder's translation binds it by name: open with an input format,
// set an output format, read-modify-write a configuration record, encode any
// number of bytes per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimla::encoders {

// Encoder handles are 32-bit numbers handed out by the library; 0 is none.
using HFHG_ENCODER = std::uint32_t;

// EncOpen quality
inline constexpr std::uint32_t FHG_QUALITY_FAST = 0;
inline constexpr std::uint32_t FHG_QUALITY_NORMAL = 1;
inline constexpr std::uint32_t FHG_QUALITY_HIGH = 2;

// The wanted output format. A format the encoder cannot produce is mapped to
// the nearest one it can (nearest MPEG sample rate, nearest bit rate of that
// MPEG version, 1 or 2 channels).
struct FHG_OUTPUT_FORMAT {
  std::uint32_t dwSampleRate; // samples per second
  std::uint32_t dwChannels;   // 1 or 2
  std::uint32_t dwBitrate;    // bits per second
};
static_assert(sizeof(FHG_OUTPUT_FORMAT) == 12);
static_assert(offsetof(FHG_OUTPUT_FORMAT, dwChannels) == 4);
static_assert(offsetof(FHG_OUTPUT_FORMAT, dwBitrate) == 8);

// dwPaddingMode
inline constexpr std::uint32_t FHG_PADDING_ISO = 0;
inline constexpr std::uint32_t FHG_PADDING_NEVER = 1;
inline constexpr std::uint32_t FHG_PADDING_ALWAYS = 2;

// The library's configuration record, read with EncGetCurrentConfiguration,
// changed in place and given back with EncSetConfiguration before the first
// EncEncode. Booleans are 32-bit, non-zero true.
struct FHG_CONFIG {
  std::uint32_t dwReserved;    // 0: always 0
  std::uint32_t dwPaddingMode; // 4: FHG_PADDING_*; this encoder always pads by the ISO rule
  std::int32_t bIntensity;     // 8: intensity stereo allowed (this encoder has none)
  std::int32_t bMidSide;       // 12: mid/side (joint) stereo allowed
  std::int32_t bDownmix;       // 16: a thin stereo format may be encoded as mono
  std::int32_t bCRC;           // 20: CRC-protected frames
  std::uint32_t dwVBR;         // 24: 0 constant bit rate; 1..100 VBR quality, 100 best
  std::int32_t bPrivate;       // 28: header bits
  std::int32_t bCopyright;     // 32
  std::int32_t bOriginal;      // 36
};
static_assert(sizeof(FHG_CONFIG) == 40);
static_assert(offsetof(FHG_CONFIG, dwPaddingMode) == 4);
static_assert(offsetof(FHG_CONFIG, bIntensity) == 8);
static_assert(offsetof(FHG_CONFIG, bMidSide) == 12);
static_assert(offsetof(FHG_CONFIG, bDownmix) == 16);
static_assert(offsetof(FHG_CONFIG, bCRC) == 20);
static_assert(offsetof(FHG_CONFIG, dwVBR) == 24);
static_assert(offsetof(FHG_CONFIG, bPrivate) == 28);
static_assert(offsetof(FHG_CONFIG, bCopyright) == 32);
static_assert(offsetof(FHG_CONFIG, bOriginal) == 36);

// A two-channel output below this bit rate (bits per second) is encoded as
// mono when bDownmix is set.
inline constexpr std::uint32_t kFhgDownmixBelow = 64000;

inline constexpr const char* TEXT_ENCOPEN = "EncOpen";
inline constexpr const char* TEXT_ENCSETOUTPUTFORMAT = "EncSetOutputFormat";
inline constexpr const char* TEXT_ENCGETCURRENTCONFIGURATION = "EncGetCurrentConfiguration";
inline constexpr const char* TEXT_ENCSETCONFIGURATION = "EncSetConfiguration";
inline constexpr const char* TEXT_ENCENCODE = "EncEncode";
inline constexpr const char* TEXT_ENCCLOSE = "EncClose";
inline constexpr const char* TEXT_ENCGETSUPPORTEDFORMATLIST = "EncGetSupportedFormatList";
inline constexpr const char* TEXT_ENCGETVBRINDEXTABLE = "EncGetVBRIndexTable";
inline constexpr const char* TEXT_ENCWRITEINFOTAG = "EncWriteInfoTag";

extern "C" {
// Input: 16-bit PCM, interleaved, Channels 1 or 2, SampleRate 8000..192000;
// Quality FHG_QUALITY_*. Returns the handle, 0 on failure.
using ENCOPEN = HFHG_ENCODER (*)(std::uint32_t SampleRate, std::uint32_t Channels,
                                 std::uint32_t Quality);
// 0 on success; -1 for a bad handle or a stream that has begun encoding.
using ENCSETOUTPUTFORMAT = std::int32_t (*)(HFHG_ENCODER Handle, const FHG_OUTPUT_FORMAT* Format);
// The handle's own record (valid until EncClose), nullptr for a bad handle.
using ENCGETCURRENTCONFIGURATION = FHG_CONFIG* (*)(HFHG_ENCODER Handle);
// 0 on success; -1 for a bad handle, a bad record or a stream that has begun.
using ENCSETCONFIGURATION = std::int32_t (*)(HFHG_ENCODER Handle, const FHG_CONFIG* Config);
// Takes up to BytesIn bytes of samples (all of them: a partial sample frame is
// kept for the next call) and sets *BytesConsumed; writes at most
// OutputCapacity bytes of MP3 data to Output and returns their count, or a
// negative number on failure. MP3 data that does not fit is returned by later
// calls. BytesIn 0 ends the stream: the encoder's remaining frames follow,
// over as many calls as the capacity needs, until a call returns 0. Ancillary
// data cannot be placed in the frames by this encoder: *AncillaryLeft is left
// as it is.
using ENCENCODE = std::int32_t (*)(HFHG_ENCODER Handle, const std::int16_t* Samples,
                                   std::uint32_t BytesIn, std::uint32_t* BytesConsumed,
                                   std::uint8_t* Output, std::uint32_t OutputCapacity,
                                   const std::uint8_t* Ancillary, std::uint32_t* AncillaryLeft);
// 0, or -1 for a bad handle.
using ENCCLOSE = std::int32_t (*)(HFHG_ENCODER Handle);
// Writes up to Capacity of the output formats the encoder produces to Formats
// and returns how many there are in all (Formats may be nullptr to ask the
// count); -1 for a bad handle.
using ENCGETSUPPORTEDFORMATLIST = std::int32_t (*)(HFHG_ENCODER Handle, FHG_OUTPUT_FORMAT* Formats,
                                                   std::uint32_t Capacity);
// The dwVBR values of the encoder's VBR steps, best first (up to Capacity of
// them); returns how many there are in all, -1 for a bad handle.
using ENCGETVBRINDEXTABLE = std::int32_t (*)(HFHG_ENCODER Handle, std::uint32_t* Table,
                                             std::uint32_t Capacity);
// Optional: once the stream has ended, writes its LAME info frame into the
// finished file FileName in place of the stream's first frame. 0 on success.
using ENCWRITEINFOTAG = std::int32_t (*)(HFHG_ENCODER Handle, const char* FileName);
}

} // namespace brimla::encoders
