// The C interface of lame_enc.so: the BladeEnc entry points plus
// beWriteVBRHeader, over the LAME layout of the settings record
// (formats::EncoderSettings, dwConfig 256). A record in the BladeEnc MP3
// layout (dwConfig 0) is accepted too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoders/BladeApi.h"
#include "formats/EncoderSettings.h"

namespace brimla::encoders {

// The LAME layout is the encoder settings record; the library reads at most
// dwStructSize bytes of it (the LAME component sends 331). As LAME reads it,
// dwSampleRate is the input rate and dwReSampleRate the output rate; a
// dwReSampleRate of 0 takes the rate of dwMpegVersion in the input's family
// (MPEG1: 32000/44100/48000, MPEG2: half that). Both must be MPEG rates
// (8000 to 48000). Other fields as in LAME's interface: dwBitrate is the CBR
// rate or the VBR minimum, dwMaxBitrate the VBR maximum, nPreset a
// LAME_QUALITY_PRESET, bEnableVBR with nVbrMethod and nVBRQuality (0 best .. 9)
// selects VBR, bWriteVBRHeader reserves the tag frame for beWriteVBRHeader.
using formats::EncoderSettings;

// LAME fields that sit in the record's btReserved area (this system leaves
// them 0; another caller may set them).
inline constexpr std::size_t kLameNoResOffset = 84;     // BOOL bNoRes
inline constexpr std::size_t kLameStrictIsoOffset = 88; // BOOL bStrictIso
inline constexpr std::size_t kLameQualityOffset = 92;   // WORD nQuality: low byte the
                                                        // quality 0..9, high byte its complement
inline constexpr std::size_t kLameRecordBytes = 331;
static_assert(kLameNoResOffset == formats::kReservedOffset);

// dwMpegVersion
inline constexpr std::uint32_t MPEG2 = formats::kMpegVersion2; // 0
inline constexpr std::uint32_t MPEG1 = formats::kMpegVersion1; // 1

// nPreset
enum LAME_QUALITY_PRESET : std::int32_t {
  LQP_NOPRESET = -1,
  LQP_NORMAL_QUALITY = 0,
  LQP_LOW_QUALITY = 1,
  LQP_HIGH_QUALITY = 2,
  LQP_VOICE_QUALITY = 3,
  LQP_R3MIX = 4,
  LQP_VERYHIGH_QUALITY = 5,
  LQP_STANDARD = 6,
  LQP_FAST_STANDARD = 7,
  LQP_EXTREME = 8,
  LQP_FAST_EXTREME = 9,
  LQP_INSANE = 10,
  LQP_ABR = 11,
  LQP_CBR = 12,
  LQP_MEDIUM = 13,
  LQP_FAST_MEDIUM = 14,
};

// nVbrMethod (used when bEnableVBR is set)
enum VBRMETHOD : std::int32_t {
  VBR_METHOD_NONE = -1,
  VBR_METHOD_DEFAULT = 0,
  VBR_METHOD_OLD = 1,
  VBR_METHOD_NEW = 2,
  VBR_METHOD_MTRH = 3,
  VBR_METHOD_ABR = 4, // mean bit rate from dwVbrAbr_bps (bits per second)
};

inline constexpr const char* TEXT_BEWRITEVBRHEADER = "beWriteVBRHeader";

extern "C" {
// Writes the VBR (Xing/LAME) tag of the last stream that ended with
// bWriteVBRHeader set into the first frame of that stream's file.
using BEWRITEVBRHEADER = BE_ERR (*)(const char* lpszFileName);
}

} // namespace brimla::encoders
