// The MP3 options without their dialog: which encoder library to use and the
// MP3 format, turned into the encoder settings record and kept in the settings
// store. The dialog (TFormFhgOptions) shows this model and forwards the
// user's changes to it; the model's failures go to OnError.
#pragma once

#include <string>
#include <vector>

#include "encoders/ErrorEvent.h"
#include "formats/EncoderSettings.h"
#include "platform/Registry.h"

namespace brimla::encoders {

enum class TBMMP3EncoderType { bmetFraunhofer, bmetLameEnc, bmetBladeEnc };

// The radios of the "Quality Mode" and "Padding Mode" panels.
enum class TQualityRadio { rbModeFast, rbModeNormal, rbModeHigh };
enum class TPaddingRadio { rbPaddingISO, rbPaddingAlways, rbPaddingNever };

inline const std::string kFhgOptionsKey = "\\" + platform::kEncoderSettingsKey;
inline constexpr const char* kFhgOptionsCaption = "Brimla MP3 Encoder Options ";
inline constexpr int kFhgOptionsHelpContext = 13400;
inline constexpr const char* kFhgOptionsHelpTopic = "::/MP3Encoder.htm";
inline constexpr const char* kFhgOptionsHelpButtonTopic = "::/MP3Options.htm";

inline constexpr const char* kDefaultInFormat = "44100 Hz - Stereo - 172 kbps";
inline constexpr const char* kDefaultOutFormat = "44100 Hz - Stereo - 128 kbps";
inline constexpr const char* kInvalidFormat = "Invalid Format";
inline constexpr const char* kDefaultVBRText = "5";

inline constexpr const char* SFhgSetParamsError =
    "Error setting parameters for Brimla MP3 Encoder.";
inline constexpr const char* SFhgInitFormError = "Error Initialising MP3 Encoder Options Form.";
inline constexpr const char* SFhgRegistryReadError = "Error reading from the Registry!";
inline constexpr const char* SFhgEditOptionsError =
    "Unable to edit the options for the Lame Encoder!";

inline constexpr const char* kFraunhoferDescription = "Fraunhofer MP3 Encoder";
inline constexpr const char* kLameDescription = "Lame MP3 Encoder";
inline constexpr const char* kBladeDescription = "Blade MP3 Encoder";
inline constexpr const char* kNoEncoderDescription = "No MP3 Encoder to use";

// The library files the presence check looks for in the system folder.
inline constexpr const char* kLameEncLibrary = "lame_enc.dll";
inline constexpr const char* kBladeEncLibrary = "bladeenc.dll";

// The In Format texts, in list order, and the input rate each stands for.
const std::vector<std::string>& InFormatItems();
// The input rate of an In Format text: by its place in the list; a text not
// in the list counts as 44100.
int InputRateOfInFormat(const std::string& InFormat);
// The Out Format rates offered for an input rate (empty for one not in the table).
std::vector<int> OutFormatRates(int InputRate);
// The Out Format entries of one rate: fourteen stereo, then ten mono.
std::vector<std::string> OutFormatEntries(int Rate);
// The words of a format text that the record is read from: separated by every
// character other than a letter, a digit, ',', '-' or '.'; the final word is
// never taken.
std::vector<std::string> FormatWords(const std::string& Text);

class TFhgOptionsModel {
public:
  explicit TFhgOptionsModel(std::string RegistryKey = kFhgOptionsKey);

  const std::string& RegistryKey() const { return FKey; }

  // Format panel. Setting the In Format text rebuilds the Out Format list.
  const std::vector<std::string>& InFormatList() const { return InFormatItems(); }
  const std::string& InFormat() const { return FInFormat; }
  void SetInFormat(const std::string& Text);
  const std::vector<std::string>& OutFormatList() const { return FOutFormatList; }
  const std::string& OutFormat() const { return FOutFormat; }
  void SetOutFormat(const std::string& Text) { FOutFormat = Text; }
  void RebuildOutFormatList();

  // Encoder radios: checking one unchecks the others; unchecking leaves none.
  bool RadioChecked(TBMMP3EncoderType Radio) const;
  void SetRadioChecked(TBMMP3EncoderType Radio, bool Checked);
  bool RadioVisible(TBMMP3EncoderType Radio) const;
  void SetRadioVisible(TBMMP3EncoderType Radio, bool Visible);

  TBMMP3EncoderType EncoderType() const;
  void SetEncoderType(TBMMP3EncoderType Value);
  bool FraunhoferChosen() const { return RadioChecked(TBMMP3EncoderType::bmetFraunhofer); }
  bool LameEncChosen() const { return RadioChecked(TBMMP3EncoderType::bmetLameEnc); }
  bool BladeEncChosen() const { return RadioChecked(TBMMP3EncoderType::bmetBladeEnc); }
  std::string EncoderDescription() const;

  // What the dialog enables after an encoder radio is clicked: the padding
  // panel, Intensity and Downmix only for Fraunhofer; the quality panel and
  // the VBR controls for Fraunhofer and LAME. Midside stays enabled.
  bool PaddingControlsEnabled() const { return FraunhoferChosen(); }
  bool QualityControlsEnabled() const { return FraunhoferChosen() || LameEncChosen(); }

  TQualityRadio Quality = TQualityRadio::rbModeFast;
  TPaddingRadio Padding = TPaddingRadio::rbPaddingISO;
  bool cbPrivate = false;
  bool cbCRC = false;
  bool cbCopyright = false;
  bool cbOriginal = false;
  bool cbIntensity = false;
  bool cbMidside = false;
  bool cbDownmix = false;
  bool cbVBROn = false;
  // The shell's tags: an ID3v2.4 tag beside the ID3v1 tag. Stored as
  // "Id3v2Tags", outside the settings record; off unless chosen.
  bool cbId3v2 = false;
  std::string cbVBR = kDefaultVBRText; // the text shown under "VBR &Quality"
  static const std::vector<std::string>& VBRItems();

  // The dialog's result flag: true after OK.
  bool Result() const { return FResult; }

  // A failure of the calls below, as it happens: the text of the error box
  // the owner shows. The call then goes on as the failure allows.
  TErrorEvent OnError;

  // The record from the controls. Fields the dialog does not own are left
  // as they are. Returns false after giving OnError the message.
  bool RecordFromControls(formats::EncoderSettings& Record);
  bool RecordToControls(const formats::EncoderSettings& Record);
  bool LoadFromRegistry(formats::EncoderSettings& Record);
  void SaveToRegistry(const formats::EncoderSettings& Record);
  // Shows each encoder radio only when its library lies in the system folder,
  // then moves the choice off a hidden radio.
  void CheckLibraryPresence();

  // The dialog's events.
  void BeginExecute() { FResult = false; } // Execute, before showing
  void FormActivate();                     // load the stored settings
  void pbOKClick();                        // result, record, store
  void pbCancelClick() { FResult = false; }

  // A zero-filled record made from the controls: what the shell takes
  // after the dialog.
  formats::EncoderSettings CurrentRecord();

private:
  struct TRadio {
    bool Checked = false;
    bool Visible = true;
  };
  TRadio& Radio(TBMMP3EncoderType R);
  const TRadio& Radio(TBMMP3EncoderType R) const;
  void Error(const char* Text) const;

  std::string FKey;
  std::string FInFormat = kDefaultInFormat;
  std::string FOutFormat = kDefaultOutFormat;
  std::vector<std::string> FOutFormatList;
  TRadio FRadios[3];
  bool FResult = false;
};

} // namespace brimla::encoders
