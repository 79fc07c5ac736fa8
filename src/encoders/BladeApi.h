// The C interface of the BladeEnc-style encoder libraries (bladeenc.so, and
// lame_enc.so, which extends it): error codes, the version record and the
// entry points as the encoder components bind them by name. The settings
// records themselves live with the encoder settings record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/EncoderSettings.h"

namespace brimla::encoders {

// Result of every stream call; 0 is success.
using BE_ERR = std::uint32_t;
inline constexpr BE_ERR BE_ERR_SUCCESSFUL = 0x00000000;
inline constexpr BE_ERR BE_ERR_INVALID_FORMAT = 0x00000001;            // dwConfig unknown
inline constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 0x00000002; // a field out of range
inline constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 0x00000003;
inline constexpr BE_ERR BE_ERR_INVALID_HANDLE = 0x00000004;
inline constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 0x00000005;

// Stream handles are 32-bit numbers handed out by the library; 0 is none.
using HBE_STREAM = std::uint32_t;

// byMode / nMode values.
inline constexpr std::int32_t BE_MP3_MODE_STEREO = 0;
inline constexpr std::int32_t BE_MP3_MODE_JSTEREO = 1;
inline constexpr std::int32_t BE_MP3_MODE_DUALCHANNEL = 2;
inline constexpr std::int32_t BE_MP3_MODE_MONO = 3;

// dwConfig, the first field of every settings record: which layout follows.
inline constexpr std::uint32_t BE_CONFIG_MP3 = formats::kBeConfigMp3;   // 0, BladeEnc's
inline constexpr std::uint32_t BE_CONFIG_LAME = formats::kBeConfigLame; // 256, LAME's

// The BladeEnc MP3 layout is formats::BladeMp3Config; a library reads only its
// first kBladeMp3ConfigBytes bytes.
using formats::BladeMp3Config;
inline constexpr std::size_t kBladeMp3ConfigBytes = 27;

inline constexpr std::size_t BE_MAX_HOMEPAGE = 128;

#pragma pack(push, 1)
struct BE_VERSION {
  std::uint8_t byDLLMajorVersion; // interface version
  std::uint8_t byDLLMinorVersion;
  std::uint8_t byMajorVersion; // engine version
  std::uint8_t byMinorVersion;
  std::uint8_t byDay; // release date of the library
  std::uint8_t byMonth;
  std::uint16_t wYear;
  char zHomepage[BE_MAX_HOMEPAGE + 1];
  std::uint8_t byAlphaLevel;
  std::uint8_t byBetaLevel;
  std::uint8_t byMMXEnabled;
  std::uint8_t btReserved[125];
};
#pragma pack(pop)
static_assert(sizeof(BE_VERSION) == 265);
static_assert(offsetof(BE_VERSION, wYear) == 6);
static_assert(offsetof(BE_VERSION, zHomepage) == 8);
static_assert(offsetof(BE_VERSION, byAlphaLevel) == 137);
static_assert(offsetof(BE_VERSION, btReserved) == 140);

// Entry points, looked up by these names. The settings pointer addresses a
// record in the layout its dwConfig names (BladeMp3Config or EncoderSettings);
// both start with dwConfig. Sample counts cover all channels (16-bit,
// interleaved).
inline constexpr const char* TEXT_BEINITSTREAM = "beInitStream";
inline constexpr const char* TEXT_BEENCODECHUNK = "beEncodeChunk";
inline constexpr const char* TEXT_BEDEINITSTREAM = "beDeinitStream";
inline constexpr const char* TEXT_BECLOSESTREAM = "beCloseStream";
inline constexpr const char* TEXT_BEVERSION = "beVersion";
// Optional: writes the LAME info frame of an ended stream into the finished
// file, in place of the stream's first frame (before beCloseStream).
inline constexpr const char* TEXT_BEWRITEINFOTAG = "beWriteInfoTag";

extern "C" {
using BEINITSTREAM = BE_ERR (*)(void* pbeConfig, std::uint32_t* dwSamples,
                                std::uint32_t* dwBufferSize, HBE_STREAM* phbeStream);
using BEENCODECHUNK = BE_ERR (*)(HBE_STREAM hbeStream, std::uint32_t nSamples,
                                 std::int16_t* pSamples, std::uint8_t* pOutput,
                                 std::uint32_t* pdwOutput);
using BEDEINITSTREAM = BE_ERR (*)(HBE_STREAM hbeStream, std::uint8_t* pOutput,
                                  std::uint32_t* pdwOutput);
using BECLOSESTREAM = BE_ERR (*)(HBE_STREAM hbeStream);
using BEVERSION = void (*)(BE_VERSION* pbeVersion);
using BEWRITEINFOTAG = BE_ERR (*)(HBE_STREAM hbeStream, const char* lpszFileName);
}

} // namespace brimla::encoders
