/*
 * Turns the texts and switches of an MP3 options dialog into an encoder settings record and back,
 * and keeps both in the settings store. On activation the stored values fill a record, the record
 * fills the controls, and the encoder choice is then matched to the libraries found. On OK the
 * path runs the other way: the controls fill a fresh record, which is saved with the format texts
 * and the encoder choice. The format travels as text such as "44100 Hz - Stereo - 128 kbps", so
 * the code that builds these entries and the code that splits them into words must agree on word
 * positions.
 */
#include "encoders/FhgOptions.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "encoders/MMBrim.h"
#include "encoders/MMEncoderFrame.h"
#include "platform/Registry.h"

namespace brimla::encoders {

using formats::EncoderSettings;
using platform::Registry;

namespace {

// Parallel to InFormatItems: InputRateOfInFormat uses one index for both, so an entry added,
// removed or moved in one must change the other too.
constexpr int kInputRates[] = {48000, 44100, 32000, 24000, 22050, 16000};
constexpr int kStereoBitrates[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
constexpr int kMonoBitrates[] = {160, 128, 112, 96, 80, 64, 56, 48, 40, 32};

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t i = 0; i < A.size(); ++i) {
    // The casts matter because std::tolower is undefined for a negative char other than EOF, which
    // a byte above 127 can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[i]))) {
      return false;
    }
  }
  return true;
}

// A whole word as a decimal number, or an exception as a failed conversion.
int32_t WordToInt(const std::vector<std::string>& Words, size_t Index) {
  if (Index >= Words.size()) {
    throw std::invalid_argument("missing word");
  }
  const std::string& w = Words[Index];
  const char* first = w.data();
  const char* last = w.data() + w.size();
  // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
  if (first != last && *first == '+') {
    ++first;
  }
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Trailing characters and values beyond int32_t fail as well as non-numbers: "128" gives 128,
  // while "128k" stops before the end and throws. The single exception type lets
  // RecordFromControls catch a bad format text apart from other failures.
  if (ec != std::errc() || ptr != last || first == last) {
    throw std::invalid_argument("not a number: " + w);
  }
  return value;
}

int32_t Flag(bool On) {
  return On ? formats::kBeTrue : formats::kBeFalse;
}
// The reserved bytes have their own "on" value, and RecordToControls tests for exactly that value,
// so another non-zero byte reads back as off.
uint8_t ByteFlag(bool On) {
  return On ? formats::kReservedOn : 0;
}

// Reads a flag of the record; the record keeps its own value when the store
// agrees with it, so a 1 read back as true stays 1.
void ReadFlag(Registry& Reg, const std::string& Key, const char* Name, int32_t& Field) {
  const bool stored = Reg.ReadBool(Key, Name, Field != 0);
  if (stored != (Field != 0)) {
    Field = Flag(stored);
  }
}

void ReadUInt(Registry& Reg, const std::string& Key, const char* Name, uint32_t& Field) {
  // The store holds signed integers. A value above the int32_t maximum passes through as a
  // negative number and comes back with the same bits, as SaveToRegistry casts the same way.
  Field = static_cast<uint32_t>(Reg.ReadInteger(Key, Name, static_cast<int32_t>(Field)));
}

void ReadInt(Registry& Reg, const std::string& Key, const char* Name, int32_t& Field) {
  Field = Reg.ReadInteger(Key, Name, Field);
}

// The position in this array is the index into btReserved, for loading and saving alike; a changed
// order would attach stored values to other switches.
const char* const kReservedNames[] = {"btReserved0", "btReserved1", "btReserved2", "btReserved3"};

} // namespace

const std::vector<std::string>& InFormatItems() {
  static const std::vector<std::string> items = {
      "48000 Hz - Stereo - 182 kbps", "44100 Hz - Stereo - 172 kbps",
      "32000 Hz - Stereo - 125 kbps", "24000 Hz - Stereo - 93 kbps",
      "22050 Hz - Stereo - 86 kbps",  "16000 Hz - Stereo - 62 kbps"};
  return items;
}

int InputRateOfInFormat(const std::string& InFormat) {
  const auto& items = InFormatItems();
  for (size_t i = 0; i < items.size(); ++i) {
    // The case-insensitive match covers the whole text, bit rate included, so "44100 Hz - Stereo"
    // alone matches nothing and takes the fallback below.
    if (SameText(items[i], InFormat)) {
      return kInputRates[i];
    }
  }
  return 44100;
}

// Each list starts with the input rate itself and goes down from there, so no offered rate is
// above the input. The first rate also decides the preselected Out Format, through
// RebuildOutFormatList.
std::vector<int> OutFormatRates(int InputRate) {
  // 36000 and 22500 are the table's own values; 32000 and 22050 inputs get nothing.
  switch (InputRate) {
  case 48000:
    return {48000, 36000, 24000, 16000};
  case 44100:
    return {44100, 22500};
  case 36000:
    return {36000, 24000, 16000};
  case 24000:
    return {24000, 16000};
  case 22500:
    return {22500};
  case 16000:
    return {16000};
  default:
    return {};
  }
}

// RecordFromControls reads words 0, 3 and 5 of these entries as rate, channel mode and bit rate,
// so the spacing and the dashes are part of the format. Both bit rate tables run downward, which
// puts stereo at 320 kbps first.
std::vector<std::string> OutFormatEntries(int Rate) {
  std::vector<std::string> out;
  const std::string r = std::to_string(Rate);
  for (int kbps : kStereoBitrates) {
    out.push_back(r + " Hz - Stereo - " + std::to_string(kbps) + " kbps");
  }
  for (int kbps : kMonoBitrates) {
    out.push_back(r + " Hz - Mono - " + std::to_string(kbps) + " kbps");
  }
  return out;
}

// "44100 Hz - Stereo - 128 kbps" gives "44100", "Hz", "-", "Stereo", "-", "128": a dash counts as
// a word, which puts the bit rate at index 5. "Invalid Format" gives just "Invalid", and an empty
// text gives no words.
std::vector<std::string> FormatWords(const std::string& Text) {
  std::vector<std::string> words;
  std::string word;
  // The last character ends the scan, so the final word is never pushed.
  for (size_t i = 0; i + 1 < Text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (std::isalnum(c) || c == ',' || c == '-' || c == '.') {
      word += static_cast<char>(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  return words;
}

const std::vector<std::string>& TFhgOptionsModel::VBRItems() {
  static const std::vector<std::string> items = {"0", "1", "2", "3", "4", "5",
                                                 "6", "7", "8", "9", "10"};
  return items;
}

TFhgOptionsModel::TFhgOptionsModel(std::string RegistryKey) : FKey(std::move(RegistryKey)) {
  // Fraunhofer starts as the checked, visible radio; the other two stay hidden until
  // LoadFromRegistry or CheckLibraryPresence shows them.
  Radio(TBMMP3EncoderType::bmetFraunhofer) = {true, true};
  Radio(TBMMP3EncoderType::bmetLameEnc) = {false, false};
  Radio(TBMMP3EncoderType::bmetBladeEnc) = {false, false};
  // Besides filling the list, this replaces the default Out Format with the first entry, so a new
  // model holds "44100 Hz - Stereo - 320 kbps" until stored settings are loaded.
  RebuildOutFormatList();
}

TFhgOptionsModel::TRadio& TFhgOptionsModel::Radio(TBMMP3EncoderType R) {
  // The enum value is the array index, so the enumerators must stay numbered from 0 and match the
  // size of FRadios.
  return FRadios[static_cast<int>(R)];
}

const TFhgOptionsModel::TRadio& TFhgOptionsModel::Radio(TBMMP3EncoderType R) const {
  return FRadios[static_cast<int>(R)];
}

void TFhgOptionsModel::SetInFormat(const std::string& Text) {
  // An unchanged text returns early, which keeps the user's Out Format; a rebuild would reset it
  // to the first entry. This comparison is case-sensitive, unlike the lookup of the rate.
  if (Text == FInFormat) {
    return;
  }
  FInFormat = Text;
  RebuildOutFormatList();
}

// Each rate adds 24 entries, so a 48000 input with its four rates gives 96 and a 44100 input gives
// 48. A 32000 input has no rates: the list stays empty and the Out Format becomes kInvalidFormat,
// which RecordFromControls later answers with its fallback format.
void TFhgOptionsModel::RebuildOutFormatList() {
  FOutFormatList.clear();
  for (int rate : OutFormatRates(InputRateOfInFormat(FInFormat))) {
    auto entries = OutFormatEntries(rate);
    FOutFormatList.insert(FOutFormatList.end(), entries.begin(), entries.end());
  }
  FOutFormat = FOutFormatList.empty() ? std::string(kInvalidFormat) : FOutFormatList.front();
}

bool TFhgOptionsModel::RadioChecked(TBMMP3EncoderType R) const {
  return Radio(R).Checked;
}

void TFhgOptionsModel::SetRadioChecked(TBMMP3EncoderType R, bool Checked) {
  // Clearing the others first keeps at most one radio checked, which EncoderType and
  // EncoderDescription rely on. Passing false touches just the given radio and may leave none
  // checked.
  if (Checked) {
    for (auto& r : FRadios) {
      r.Checked = false;
    }
  }
  Radio(R).Checked = Checked;
}

bool TFhgOptionsModel::RadioVisible(TBMMP3EncoderType R) const {
  return Radio(R).Visible;
}

void TFhgOptionsModel::SetRadioVisible(TBMMP3EncoderType R, bool Visible) {
  Radio(R).Visible = Visible;
}

// With no radio checked this still answers Fraunhofer, while EncoderDescription reports that there
// is no encoder.
TBMMP3EncoderType TFhgOptionsModel::EncoderType() const {
  if (LameEncChosen()) {
    return TBMMP3EncoderType::bmetLameEnc;
  }
  if (BladeEncChosen()) {
    return TBMMP3EncoderType::bmetBladeEnc;
  }
  return TBMMP3EncoderType::bmetFraunhofer;
}

void TFhgOptionsModel::SetEncoderType(TBMMP3EncoderType Value) {
  switch (Value) {
  case TBMMP3EncoderType::bmetLameEnc:
  case TBMMP3EncoderType::bmetBladeEnc:
    SetRadioChecked(Value, true);
    break;
  default:
    SetRadioChecked(TBMMP3EncoderType::bmetFraunhofer, true);
    break;
  }
}

std::string TFhgOptionsModel::EncoderDescription() const {
  std::string text;
  if (FraunhoferChosen()) {
    text = kFraunhoferDescription;
  } else if (LameEncChosen()) {
    text = kLameDescription;
  } else if (BladeEncChosen()) {
    // Blade returns without a mode suffix, in line with QualityControlsEnabled, which is false for
    // it.
    return kBladeDescription;
  } else {
    return kNoEncoderDescription;
  }
  switch (Quality) {
  case TQualityRadio::rbModeFast:
    return text + ", Fast Mode";
  case TQualityRadio::rbModeNormal:
    return text + ", Normal Mode";
  case TQualityRadio::rbModeHigh:
    return text + ", High Quality Mode";
  }
  return text;
}

// An unreadable format text is handled inside with fixed values and still counts as success; an
// unreadable VBR quality reaches the outer handler, which reports it and returns false.
bool TFhgOptionsModel::RecordFromControls(EncoderSettings& R) {
  try {
    R.dwConfig = formats::kBeConfigLame;
    try {
      const auto out = FormatWords(FOutFormat);
      const auto in = FormatWords(FInFormat);
      const int32_t rate = WordToInt(out, 0);
      const int32_t bitrate = WordToInt(out, 5);
      const int32_t resample = WordToInt(in, 0);
      R.dwSampleRate = static_cast<uint32_t>(rate);
      R.dwBitrate = static_cast<uint32_t>(bitrate);
      R.dwReSampleRate = static_cast<uint32_t>(resample);
      // Reading index 3 needs no check of its own: WordToInt has already thrown if index 5 was
      // missing.
      if (out[3] == "Stereo") {
        R.nMode = cbMidside ? formats::kModeJointStereo : formats::kModeStereo;
      } else {
        R.nMode = formats::kModeMono;
      }
    } catch (const std::invalid_argument&) {
      // All four format fields are set together, so the record does not mix a parsed value with a
      // fallback one.
      R.dwSampleRate = 44100;
      R.nMode = formats::kModeStereo;
      R.dwBitrate = 320;
      R.dwReSampleRate = 44100;
    }
    switch (Quality) {
    case TQualityRadio::rbModeFast:
      R.nPreset = formats::kQualityFast;
      break;
    case TQualityRadio::rbModeNormal:
      R.nPreset = formats::kQualityNormal;
      break;
    case TQualityRadio::rbModeHigh:
      R.nPreset = formats::kQualityHigh;
      break;
    }
    switch (Padding) {
    case TPaddingRadio::rbPaddingISO:
      R.dwPsyModel = formats::kPaddingISO;
      break;
    case TPaddingRadio::rbPaddingNever:
      R.dwPsyModel = formats::kPaddingNever;
      break;
    case TPaddingRadio::rbPaddingAlways:
      R.dwPsyModel = formats::kPaddingAlways;
      break;
    }
    R.bCopyright = Flag(cbCopyright);
    R.bPrivate = Flag(cbPrivate);
    R.bCRC = Flag(cbCRC);
    R.bOriginal = Flag(cbOriginal);
    R.bEnableVBR = Flag(cbVBROn);
    // Text such as "5" converts, but an empty or non-numeric one throws to the outer handler. The
    // fields above are then already changed, while nVBRQuality and the reserved bytes keep their
    // earlier values.
    R.nVBRQuality = WordToInt({cbVBR}, 0);
    R.btReserved[formats::kReservedIntensity] = ByteFlag(cbIntensity);
    // Midside is kept here as well as in nMode because a mono format has no joint stereo mode to
    // carry it; RecordToControls restores the checkbox from this byte.
    R.btReserved[formats::kReservedMidside] = ByteFlag(cbMidside);
    R.btReserved[formats::kReservedDownmix] = ByteFlag(cbDownmix);
    R.btReserved[formats::kReservedVBROn] = ByteFlag(cbVBROn);
    return true;
  } catch (const std::exception&) {
    Error(SFhgSetParamsError);
    return false;
  }
}

bool TFhgOptionsModel::RecordToControls(const EncoderSettings& R) {
  try {
    // A preset that is neither fast nor normal shows as high quality, and in the same way an
    // unknown padding value below shows as always, so some radio is selected for every record.
    Quality = R.nPreset == formats::kQualityFast     ? TQualityRadio::rbModeFast
              : R.nPreset == formats::kQualityNormal ? TQualityRadio::rbModeNormal
                                                     : TQualityRadio::rbModeHigh;
    Padding = R.dwPsyModel == formats::kPaddingISO     ? TPaddingRadio::rbPaddingISO
              : R.dwPsyModel == formats::kPaddingNever ? TPaddingRadio::rbPaddingNever
                                                       : TPaddingRadio::rbPaddingAlways;
    cbPrivate = R.bPrivate != 0;
    cbCRC = R.bCRC != 0;
    cbCopyright = R.bCopyright != 0;
    cbOriginal = R.bOriginal != 0;
    cbVBROn = R.bEnableVBR != 0;
    cbVBR = std::to_string(R.nVBRQuality);
    cbIntensity = R.btReserved[formats::kReservedIntensity] == formats::kReservedOn;
    cbMidside = R.btReserved[formats::kReservedMidside] == formats::kReservedOn;
    cbDownmix = R.btReserved[formats::kReservedDownmix] == formats::kReservedOn;
    // The reserved byte has the last word on cbVBROn: a record with bEnableVBR set but this byte
    // off shows VBR as off.
    cbVBROn = R.btReserved[formats::kReservedVBROn] == formats::kReservedOn;
    return true;
  } catch (const std::exception&) {
    Error(SFhgInitFormError);
    return false;
  }
}

// The values already in R serve as defaults for names absent from the store, apart from
// dwMpegVersion, which defaults to 1. If a read throws, the fields read up to that point stay
// changed in R and in the model.
bool TFhgOptionsModel::LoadFromRegistry(EncoderSettings& R) {
  try {
    Registry& reg = Registry::CurrentUser();
    FInFormat = reg.ReadString(FKey, "InFormat", kDefaultInFormat);
    FOutFormat = reg.ReadString(FKey, "OutFormat", kDefaultOutFormat);
    RebuildOutFormatList();
    // The stored Out Format wins over the rebuilt list's first entry.
    FOutFormat = reg.ReadString(FKey, "OutFormat", kDefaultOutFormat);

    ReadUInt(reg, FKey, "dwSampleRate", R.dwSampleRate);
    ReadUInt(reg, FKey, "dwReSampleRate", R.dwReSampleRate);
    ReadInt(reg, FKey, "nMode", R.nMode);
    ReadUInt(reg, FKey, "dwBitrate", R.dwBitrate);
    ReadInt(reg, FKey, "nPreset", R.nPreset);
    ReadUInt(reg, FKey, "dwPsyModel", R.dwPsyModel);
    ReadInt(reg, FKey, "nVBRQuality", R.nVBRQuality);
    R.dwMpegVersion = static_cast<uint32_t>(reg.ReadInteger(FKey, "dwMpegVersion", 1));
    for (size_t i = 0; i < 4; ++i) {
      R.btReserved[i] =
          static_cast<uint8_t>(reg.ReadInteger(FKey, kReservedNames[i], R.btReserved[i]));
    }
    ReadFlag(reg, FKey, "bPrivate", R.bPrivate);
    ReadFlag(reg, FKey, "bCRC", R.bCRC);
    ReadFlag(reg, FKey, "bCopyright", R.bCopyright);
    ReadFlag(reg, FKey, "bOriginal", R.bOriginal);
    ReadFlag(reg, FKey, "bWriteVBRHeader", R.bWriteVBRHeader);
    ReadFlag(reg, FKey, "bEnableVBR", R.bEnableVBR);

    using T = TBMMP3EncoderType;
    // The order counts when several radios are stored as true: each check clears the earlier ones,
    // so LAME wins over Blade and Blade over Fraunhofer. With nothing stored, each radio keeps its
    // present state.
    SetRadioChecked(T::bmetFraunhofer,
                    reg.ReadBool(FKey, "rbFraunhofer", RadioChecked(T::bmetFraunhofer)));
    SetRadioChecked(T::bmetBladeEnc,
                    reg.ReadBool(FKey, "rbBladeEnc", RadioChecked(T::bmetBladeEnc)));
    SetRadioChecked(T::bmetLameEnc, reg.ReadBool(FKey, "rbLameEnc", RadioChecked(T::bmetLameEnc)));
    SetRadioVisible(T::bmetBladeEnc,
                    reg.ReadBool(FKey, "UseBladeEnc", RadioVisible(T::bmetBladeEnc)));
    SetRadioVisible(T::bmetLameEnc, reg.ReadBool(FKey, "UseLameEnc", RadioVisible(T::bmetLameEnc)));
    cbId3v2 = reg.ReadBool(FKey, "Id3v2Tags", cbId3v2);

    RecordToControls(R);
    // This must follow the radio reads, since it may move the stored choice to an encoder whose
    // library is present.
    CheckLibraryPresence();
    return true;
  } catch (const std::exception&) {
    Error(SFhgRegistryReadError);
    return false;
  }
}

// The format texts, the encoder choice and the ID3v2 switch come from the model, the rest from R,
// so R should be made from the same controls just before the call.
void TFhgOptionsModel::SaveToRegistry(const EncoderSettings& R) {
  try {
    platform::RegistryBatch reg; // one write of the store for the whole record
    reg.WriteString(FKey, "InFormat", FInFormat);
    reg.WriteString(FKey, "OutFormat", FOutFormat);
    reg.WriteInteger(FKey, "dwSampleRate", static_cast<int32_t>(R.dwSampleRate));
    reg.WriteInteger(FKey, "dwReSampleRate", static_cast<int32_t>(R.dwReSampleRate));
    reg.WriteInteger(FKey, "nMode", R.nMode);
    reg.WriteInteger(FKey, "dwBitrate", static_cast<int32_t>(R.dwBitrate));
    reg.WriteInteger(FKey, "nPreset", R.nPreset);
    reg.WriteInteger(FKey, "dwPsyModel", static_cast<int32_t>(R.dwPsyModel));
    reg.WriteInteger(FKey, "nVBRQuality", R.nVBRQuality);
    reg.WriteInteger(FKey, "dwMpegVersion", static_cast<int32_t>(R.dwMpegVersion));
    for (size_t i = 0; i < 4; ++i) {
      reg.WriteInteger(FKey, kReservedNames[i], R.btReserved[i]);
    }
    reg.WriteBool(FKey, "bPrivate", R.bPrivate != 0);
    reg.WriteBool(FKey, "bCRC", R.bCRC != 0);
    reg.WriteBool(FKey, "bCopyright", R.bCopyright != 0);
    reg.WriteBool(FKey, "bOriginal", R.bOriginal != 0);
    reg.WriteBool(FKey, "bWriteVBRHeader", R.bWriteVBRHeader != 0);
    reg.WriteBool(FKey, "bEnableVBR", R.bEnableVBR != 0);
    reg.WriteBool(FKey, "rbFraunhofer", FraunhoferChosen());
    reg.WriteBool(FKey, "rbBladeEnc", BladeEncChosen());
    reg.WriteBool(FKey, "rbLameEnc", LameEncChosen());
    reg.WriteBool(FKey, "Id3v2Tags", cbId3v2);
    Registry::CurrentUser().Write(reg);
  } catch (const std::exception&) {
    // A settings store that cannot be written costs only the remembered choice.
  }
}

void TFhgOptionsModel::Error(const char* Text) const {
  // Without a handler the message is dropped and the caller carries on with its own return value.
  if (OnError) {
    OnError(Text);
  }
}

void TFhgOptionsModel::CheckLibraryPresence() {
  using T = TBMMP3EncoderType;
  // The plug-in radio stands for the library the plug-in encoder binds.
  SetRadioVisible(T::bmetFraunhofer, EncoderLibraryPresent(FhgEncoderLibraryName()));
  SetRadioVisible(T::bmetBladeEnc, EncoderLibraryPresent(kBladeEncLibrary));
  SetRadioVisible(T::bmetLameEnc, EncoderLibraryPresent(kLameEncLibrary));
  // Each move requires a visible target, so the three steps cannot pass the choice back and forth.
  // With Blade chosen and just the LAME library present, the last step selects LAME; with all
  // three hidden the choice stays as it was.
  if (FraunhoferChosen() && !RadioVisible(T::bmetFraunhofer) && RadioVisible(T::bmetLameEnc)) {
    SetRadioChecked(T::bmetLameEnc, true);
  }
  if (LameEncChosen() && !RadioVisible(T::bmetLameEnc) && RadioVisible(T::bmetBladeEnc)) {
    SetRadioChecked(T::bmetBladeEnc, true);
  }
  if (BladeEncChosen() && !RadioVisible(T::bmetBladeEnc) && RadioVisible(T::bmetLameEnc)) {
    SetRadioChecked(T::bmetLameEnc, true);
  }
}

void TFhgOptionsModel::FormActivate() {
  EncoderSettings record{};
  LoadFromRegistry(record);
  // If the load stopped on an exception, this still fills the controls from whatever the record
  // holds. It leaves the radios alone, so the choice made by CheckLibraryPresence stands.
  RecordToControls(record);
}

void TFhgOptionsModel::pbOKClick() {
  // Set before the conversion, so Result() tells that OK was pressed, not that the settings were
  // converted or stored.
  FResult = true;
  EncoderSettings record{};
  RecordFromControls(record);
  SaveToRegistry(record);
}

// Leaves the store and the result flag untouched. A failed conversion goes to OnError, and the
// record is returned as far as it was filled.
EncoderSettings TFhgOptionsModel::CurrentRecord() {
  EncoderSettings record{};
  RecordFromControls(record);
  return record;
}

} // namespace brimla::encoders
