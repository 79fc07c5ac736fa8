// The LAME encoder component over lame_enc: the frame's stream calls go to the
// library's BladeEnc-style interface with a settings record in LAME's layout.
#pragma once

#include <stdexcept>
#include <string>

#include "encoders/MMEncoderFrame.h"
#include "formats/EncoderSettings.h"

namespace brimla::encoders {

class ELameEncError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* SLameMustRestart = "You must restart the program!";
inline constexpr const char* SLameUnableInit = "Unable to init lame_enc.dll";
inline constexpr const char* SLameNoticeTopic = "Download Lame Encoder/Decoder";

class TMMLameEnc : public TMMEncoderFrame {
public:
  explicit TMMLameEnc(std::string Name = "FLameEnc");
  ~TMMLameEnc() override;

  // The process-wide binding of lame_enc. The shell binds it at start; a
  // component binds it at Open only when no binding exists yet.
  static TEncoderLibrary& Library();
  static bool BindLibrary(const std::string& FileName);

  // Copies the settings record into the component's LAME record.
  virtual void SetConfig(const formats::EncoderSettings& Config);
  const formats::EncoderSettings& Config() const { return FConfig; }

  void Open() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;

  std::string DLLFile;
  // Stored only: the stream takes these from the settings record.
  TMMChannelMode ChannelMode = TMMChannelMode::cmStereo;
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
  // Whether buffers reaching the component are mixed down to one channel.
  bool DownmixInput() const;

  formats::EncoderSettings FConfig;
  bool FLibraryBound = false;
};

} // namespace brimla::encoders
