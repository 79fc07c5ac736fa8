// The plug-in encoder component. It keeps the frame's shape, but its stream
// calls go to TBMLameEncoder, which carries them out with the FhG plug-in
// library: open with an input format, set an output format, read-modify-write
// a configuration record, encode any number of bytes per call.
#pragma once

#include <cstdint>
#include <string>

#include "encoders/ErrorEvent.h"
#include "encoders/FhgApi.h"
#include "encoders/MMEncoderFrame.h"
#include "formats/EncoderSettings.h"
#include "platform/Registry.h"

namespace brimla::encoders {

inline constexpr const char* SBrimUnableInit = "Unable to init Brimla MP3 Plug In.";
inline constexpr const char* SBrimEngineError = "Unknoen exception in Brimla MP3 Engine.";
inline constexpr const char* SBrimCannotFindDll = "Can not find the dll file ";
inline const std::string& kBrimRegistryKey = platform::kEncoderSettingsKey;
inline constexpr const char* kFhgEncoderValue = "FhgEncoder";
inline constexpr const char* kFhgEncoderDefault = "bmfhgenct.dll";

// The plug-in library's entry points.
struct TFhgEntries {
  ENCOPEN EncOpen = nullptr;
  ENCENCODE EncEncode = nullptr;
  ENCGETSUPPORTEDFORMATLIST EncGetSupportedFormatList = nullptr;
  ENCSETOUTPUTFORMAT EncSetOutputFormat = nullptr;
  ENCGETCURRENTCONFIGURATION EncGetCurrentConfiguration = nullptr;
  ENCSETCONFIGURATION EncSetConfiguration = nullptr;
  ENCGETVBRINDEXTABLE EncGetVBRIndexTable = nullptr;
  ENCCLOSE EncClose = nullptr;
  ENCWRITEINFOTAG EncWriteInfoTag = nullptr; // optional
};

// The library's file name as the settings store names it (value FhgEncoder),
// "bmfhgenct.dll" when missing. The MP3 options look for this file too.
std::string FhgEncoderLibraryName();
// Binds the plug-in library once per process (the programs do it at start).
// A library that cannot be loaded leaves no binding and says nothing; for one
// that lacks an entry point *Why (when given) receives the message the user is
// to see. True when bound.
bool BindFhgEncoderLibrary(std::string* Why = nullptr);
bool FhgEncoderLibraryBound();
void ReleaseFhgEncoderLibrary();
// Binds to the given entry points without a library (tests).
void InstallFhgEntries(const TFhgEntries& Entries);

// The four BladeEnc-style stream operations over the plug-in library. One
// instance per process; one plug-in stream at a time.
class TBMLameEncoder {
public:
  static constexpr uint32_t kSamplesPerChunk = 1152;
  static constexpr uint32_t kOutputBufferSize = 65535;
  static constexpr uint32_t kOutputCapacity = 8192;

  static TBMLameEncoder& Instance();

  // Channels of the PCM the stream will get; the library must know them at open.
  void SetInputChannels(uint32_t Channels) { FInputChannels = Channels; }

  BE_ERR InitStream(const formats::EncoderSettings* Config, uint32_t* Samples, uint32_t* BufferSize,
                    HBE_STREAM* Handle);
  BE_ERR EncodeChunk(HBE_STREAM Handle, uint32_t Samples, int16_t* Data, uint8_t* Output,
                     uint32_t* Bytes);
  BE_ERR DeinitStream(HBE_STREAM Handle, uint8_t* Output, uint32_t* Bytes);
  BE_ERR CloseStream(HBE_STREAM Handle);
  // The library's info frame into the finished file, where it has that call.
  BE_ERR WriteInfoTag(HBE_STREAM Handle, const char* FileName);

  HFHG_ENCODER EncoderHandle() const { return FHandle; }
  uint32_t AncillaryLeft() const { return FAncillaryLeft; }

private:
  TBMLameEncoder() = default;
  const uint8_t* NextAncillary() const;

  HFHG_ENCODER FHandle = 0;
  uint32_t FInputChannels = 2;
  static constexpr uint8_t kAncillary[15] = "Ancillary Data";
  static constexpr uint32_t kAncillaryLength = 14;
  // Never reset: only the first plug-in stream of a process carries it.
  uint32_t FAncillaryLeft = kAncillaryLength;
};

// The process-wide record the component fills at Open for the translation.
formats::EncoderSettings& BrimStreamRecord();

class TMMBrimEnc : public TMMEncoderFrame {
public:
  explicit TMMBrimEnc(std::string Name = "FBrimEnc");
  ~TMMBrimEnc() override;

  virtual void SetConfig(const formats::EncoderSettings& Config);

  void Open() override;

  // Why the binding the constructor tried failed, for its owner to show;
  // empty when it did not fail or said nothing.
  const std::string& LibraryError() const { return FLibraryError; }
  // Open found no plug-in library: the message for the user, given just
  // before Open fails with "Unable to init Brimla MP3 Plug In.".
  TErrorEvent OnLibraryMissing;

  int32_t ChannelMode = 0; // nMode: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint32_t Bitrate = 128;  // kbit/s
  bool Copyright = false;
  bool Privat = false;
  bool CRC = false;
  bool Original = false;
  uint32_t PaddingMode = 0;
  std::string HelpFile;
  int32_t HelpContext = 0;
  std::string DLLFile;
  uint32_t InSamples = 0;
  uint32_t LameMode = 0; // quality: 1 fast, 0 normal, 2 high
  bool LameEnableVBR = false;
  uint32_t LameVBRQuality = 0;
  bool AllowIntensity = false;
  bool AllowMidside = false;
  bool AllowDownmix = false;
  std::string IniFile;
  uint32_t StructVersion = 0;
  uint32_t StructSize = 0;
  uint32_t ReSampleRate = 44100;
  uint32_t SampleRate = 44100;
  uint32_t MaxBitrate = 0;
  uint32_t Preset = 0;
  uint32_t MpegVersion = 0;
  uint32_t PsyModel = 0;
  uint32_t Emphasis = 0;
  bool WriteVBRHeader = false;
  bool VBROn = false;
  uint32_t VbrAbr_bps = 0;
  bool NoRes = false;

  // Second names of the same values.
  uint32_t Mode() const { return LameMode; }
  void SetMode(uint32_t Value) { LameMode = Value; }
  bool EnableVBR() const { return LameEnableVBR; }
  void SetEnableVBR(bool Value) { LameEnableVBR = Value; }
  int32_t VBRQuality() const { return static_cast<int32_t>(LameVBRQuality); }
  void SetVBRQuality(int32_t Value);

protected:
  BE_ERR EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output, uint32_t* Bytes) override;
  BE_ERR DeinitStream(uint8_t* Output, uint32_t* Bytes) override;
  void CloseStream() override;
  void WriteInfoTag() override;

private:
  std::string FLibraryError;
};

} // namespace brimla::encoders
