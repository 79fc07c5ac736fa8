// The BladeEnc encoder component: the frame over the BladeEnc library, with
// BladeEnc's byte-packed MP3 settings record.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "encoders/MMEncoderFrame.h"
#include "formats/EncoderSettings.h"

namespace brimla::encoders {

class EBladeEncError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TMMBitrates {
  br32,
  br40,
  br48,
  br56,
  br64,
  br80,
  br96,
  br112,
  br128,
  br160,
  br192,
  br224,
  br256,
  br320
};

// kbit/s of a member.
uint32_t BitrateKbps(TMMBitrates Value);
// The member for kbit/s; unlisted values give br128.
TMMBitrates BitrateFromKbps(uint32_t Kbps);

inline constexpr const char* SBladeUnableLoad =
    "Unable to load Blade Encoder DLL\n\rYou can download the BladeEncoder at:\n\r";
inline constexpr const char* SBladeUnableInit = "Unable to initialize stream";

class TMMMP3Encoder : public TMMEncoderFrame {
public:
  static constexpr const char* kLibraryName = "BLADEENC.DLL";

  explicit TMMMP3Encoder(std::string Name = "FBladeEnc");
  ~TMMMP3Encoder() override;

  static TEncoderLibrary& Library();
  static bool BindLibrary();
  // Shown in the library error; a setting of the program.
  static std::string DownloadAddress;

  // Takes the bit rate and the four header bits; the channel mode stays.
  virtual void SetConfig(const formats::EncoderSettings& Config);
  // The record the next (or current) stream was initialised with.
  const formats::BladeMp3Config& StreamConfig() const { return FStreamConfig; }

  void Open() override;

  TMMChannelMode ChannelMode = TMMChannelMode::cmStereo;
  TMMBitrates Bitrate = TMMBitrates::br128;
  bool Copyright = false;
  bool Privat = false;
  bool CRC = false;
  bool Original = false;

protected:
  BE_ERR EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output, uint32_t* Bytes) override;
  BE_ERR DeinitStream(uint8_t* Output, uint32_t* Bytes) override;
  void CloseStream() override;
  void WriteInfoTag() override;

private:
  formats::BladeMp3Config FStreamConfig;
};

} // namespace brimla::encoders
