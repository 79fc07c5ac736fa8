// The encoder settings record: 332 bytes in the shape of LAME's BE_CONFIG
// (version 1 layout). Every track entry keeps one; the MP3 options fill it and
// each encoder component takes its settings from it. The layout is fixed because
// the record is handed byte for byte to the run-time encoder libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace brimla::formats {

inline constexpr std::size_t kEncoderSettingsSize = 332;

// dwConfig: which layout the record is in (names chosen not to clash with the
// libraries' own header macros).
inline constexpr std::uint32_t kBeConfigMp3 = 0;    // BladeEnc MP3 layout
inline constexpr std::uint32_t kBeConfigLame = 256; // LAME layout

inline constexpr std::uint32_t kStructVersion = 1;
inline constexpr std::uint32_t kStructSize = 332;
// The LAME component tells the library this size at stream init.
inline constexpr std::uint32_t kStreamInitStructSize = 331;

// nMode
inline constexpr std::int32_t kModeStereo = 0;
inline constexpr std::int32_t kModeJointStereo = 1;
inline constexpr std::int32_t kModeDualChannel = 2;
inline constexpr std::int32_t kModeMono = 3;

// nPreset as the MP3 options use it: the quality mode.
inline constexpr std::int32_t kQualityNormal = 0;
inline constexpr std::int32_t kQualityFast = 1;
inline constexpr std::int32_t kQualityHigh = 2;

// dwPsyModel as the MP3 options use it: the padding mode.
inline constexpr std::uint32_t kPaddingISO = 0;
inline constexpr std::uint32_t kPaddingNever = 1;
inline constexpr std::uint32_t kPaddingAlways = 2;

// dwMpegVersion
inline constexpr std::uint32_t kMpegVersion2 = 0;
inline constexpr std::uint32_t kMpegVersion1 = 1;

// 32-bit booleans of the record.
inline constexpr std::int32_t kBeTrue = -1;
inline constexpr std::int32_t kBeFalse = 0;

// btReserved[0..3]: option bytes of the MP3 options, 255 when ticked.
inline constexpr std::size_t kReservedIntensity = 0; // byte 84
inline constexpr std::size_t kReservedMidside = 1;   // byte 85
inline constexpr std::size_t kReservedDownmix = 2;   // byte 86
inline constexpr std::size_t kReservedVBROn = 3;     // byte 87
inline constexpr std::uint8_t kReservedOn = 255;

inline constexpr std::size_t kReservedOffset = 84;
inline constexpr std::size_t kReservedSize = kEncoderSettingsSize - kReservedOffset; // 248

// The LAME layout (dwConfig 256). Value-initialise (`EncoderSettings s{};`) for
// the zero-filled record every user starts from. LAME's bNoRes and later fields
// live in btReserved and are always left 0 by this system.
struct EncoderSettings {
  std::uint32_t dwConfig = 0;                  // 0
  std::uint32_t dwStructVersion = 0;           // 4
  std::uint32_t dwStructSize = 0;              // 8
  std::uint32_t dwSampleRate = 0;              // 12: output rate
  std::uint32_t dwReSampleRate = 0;            // 16: input rate
  std::int32_t nMode = 0;                      // 20
  std::uint32_t dwBitrate = 0;                 // 24: kbit/s
  std::uint32_t dwMaxBitrate = 0;              // 28
  std::int32_t nPreset = 0;                    // 32
  std::uint32_t dwMpegVersion = 0;             // 36
  std::uint32_t dwPsyModel = 0;                // 40
  std::uint32_t dwEmphasis = 0;                // 44
  std::int32_t bPrivate = 0;                   // 48
  std::int32_t bCRC = 0;                       // 52
  std::int32_t bCopyright = 0;                 // 56
  std::int32_t bOriginal = 0;                  // 60
  std::int32_t bWriteVBRHeader = 0;            // 64
  std::int32_t bEnableVBR = 0;                 // 68
  std::int32_t nVBRQuality = 0;                // 72
  std::uint32_t dwVbrAbr_bps = 0;              // 76
  std::int32_t nVbrMethod = 0;                 // 80
  std::uint8_t btReserved[kReservedSize] = {}; // 84 to 331

  friend bool operator==(const EncoderSettings& a, const EncoderSettings& b) {
    return std::memcmp(&a, &b, sizeof(EncoderSettings)) == 0;
  }
};

static_assert(std::is_standard_layout_v<EncoderSettings>);
static_assert(std::is_trivially_copyable_v<EncoderSettings>);
static_assert(sizeof(EncoderSettings) == kEncoderSettingsSize);
static_assert(offsetof(EncoderSettings, dwConfig) == 0);
static_assert(offsetof(EncoderSettings, dwStructVersion) == 4);
static_assert(offsetof(EncoderSettings, dwStructSize) == 8);
static_assert(offsetof(EncoderSettings, dwSampleRate) == 12);
static_assert(offsetof(EncoderSettings, dwReSampleRate) == 16);
static_assert(offsetof(EncoderSettings, nMode) == 20);
static_assert(offsetof(EncoderSettings, dwBitrate) == 24);
static_assert(offsetof(EncoderSettings, dwMaxBitrate) == 28);
static_assert(offsetof(EncoderSettings, nPreset) == 32);
static_assert(offsetof(EncoderSettings, dwMpegVersion) == 36);
static_assert(offsetof(EncoderSettings, dwPsyModel) == 40);
static_assert(offsetof(EncoderSettings, dwEmphasis) == 44);
static_assert(offsetof(EncoderSettings, bPrivate) == 48);
static_assert(offsetof(EncoderSettings, bCRC) == 52);
static_assert(offsetof(EncoderSettings, bCopyright) == 56);
static_assert(offsetof(EncoderSettings, bOriginal) == 60);
static_assert(offsetof(EncoderSettings, bWriteVBRHeader) == 64);
static_assert(offsetof(EncoderSettings, bEnableVBR) == 68);
static_assert(offsetof(EncoderSettings, nVBRQuality) == 72);
static_assert(offsetof(EncoderSettings, dwVbrAbr_bps) == 76);
static_assert(offsetof(EncoderSettings, nVbrMethod) == 80);
static_assert(offsetof(EncoderSettings, btReserved) == kReservedOffset);

// The same record as LAME's library sees it.
using LameConfig = EncoderSettings;

// BladeEnc's MP3 layout (dwConfig 0): byte-packed, so wBitrate and the flags
// sit at odd offsets. Padded to the full record size so a library that reads
// the whole BE_CONFIG never reads past it.
#pragma pack(push, 1)
struct BladeMp3Config {
  std::uint32_t dwConfig = kBeConfigMp3; // 0
  std::uint32_t dwSampleRate = 0;        // 4
  std::uint8_t byMode = 0;               // 8
  std::uint16_t wBitrate = 0;            // 9: kbit/s
  std::int32_t bPrivate = 0;             // 11
  std::int32_t bCRC = 0;                 // 15
  std::int32_t bCopyright = 0;           // 19
  std::int32_t bOriginal = 0;            // 23
  std::uint8_t btUnused[kEncoderSettingsSize - 27] = {};
};
#pragma pack(pop)

static_assert(std::is_standard_layout_v<BladeMp3Config>);
static_assert(std::is_trivially_copyable_v<BladeMp3Config>);
static_assert(sizeof(BladeMp3Config) == kEncoderSettingsSize);
static_assert(offsetof(BladeMp3Config, dwConfig) == 0);
static_assert(offsetof(BladeMp3Config, dwSampleRate) == 4);
static_assert(offsetof(BladeMp3Config, byMode) == 8);
static_assert(offsetof(BladeMp3Config, wBitrate) == 9);
static_assert(offsetof(BladeMp3Config, bPrivate) == 11);
static_assert(offsetof(BladeMp3Config, bCRC) == 15);
static_assert(offsetof(BladeMp3Config, bCopyright) == 19);
static_assert(offsetof(BladeMp3Config, bOriginal) == 23);

} // namespace brimla::formats
