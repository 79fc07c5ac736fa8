/*
 * Holds one track's texts, flags, encoder settings and tag object, and turns them into an ID3v1
 * tag or a copy of the entry. The bare name has no field of its own: Name and FName both work on
 * FFName, so setting one changes the other. WriteTag, Clone and AssignFrom go through the virtual
 * readers, so an override takes part in them. ParseFormat fills the caller's record from text and
 * leaves the entry's own settings alone.
 */
#include "formats/M3UData.h"

#include "formats/FileInfo.h"

#include <cstring>
#include <string_view>

namespace brimla::formats {

TM3UData::TM3UData() : FAudio(std::make_unique<TMPEGAudio>()) {}

TM3UData::TM3UData(const std::string& Artist, const std::string& Album, const std::string& Path,
                   const std::string& Name, bool Played, const std::string& Year,
                   const std::string& Format, const std::string& Encoder, const std::string& Genre,
                   const std::string& FName, bool RelativePath)
    : TM3UData() {
  SetArtist(Artist);
  SetAlbum(Album);
  SetPath(Path);
  SetName(Name);
  SetPlayed(Played);
  SetYear(Year);
  SetFormat(Format);
  SetEncoder(Encoder);
  SetGenre(Genre);
  SetFName(FName);
  SetRelativePath(RelativePath);
}

TM3UData::~TM3UData() = default;

std::string TM3UData::Artist() const {
  return FArtist;
}
std::string TM3UData::Album() const {
  return FAlbum;
}
std::string TM3UData::Path() const {
  return FPath;
}
std::string TM3UData::Name() const {
  return TFileInfo::ExtractName(FFName);
}
bool TM3UData::Played() const {
  return FPlayed;
}
std::string TM3UData::Year() const {
  return FYear;
}
std::string TM3UData::Format() const {
  return FFormat;
}
std::string TM3UData::Encoder() const {
  return FEncoder;
}
std::string TM3UData::Genre() const {
  return FGenre;
}
std::string TM3UData::FName() const {
  return FFName;
}
std::string TM3UData::Comment() const {
  return FComment;
}
bool TM3UData::RelativePath() const {
  return FRelativePath;
}
// The method is const but the object behind it isn't, so callers can change the tag data through
// this reference.
TMPEGAudio& TM3UData::Audio() const {
  return *FAudio;
}

void TM3UData::SetArtist(const std::string& Value) {
  FArtist = Value;
}
void TM3UData::SetAlbum(const std::string& Value) {
  FAlbum = Value;
}
void TM3UData::SetPath(const std::string& Value) {
  FPath = Value;
}
// A folder held in FFName is lost: after SetFName("/m/a.mp3"), SetName("b.mp3") leaves just
// "b.mp3".
void TM3UData::SetName(const std::string& Value) {
  FFName = TFileInfo::ExtractName(Value);
}
void TM3UData::SetPlayed(bool Value) {
  FPlayed = Value;
}
void TM3UData::SetYear(const std::string& Value) {
  FYear = Value;
}
void TM3UData::SetFormat(const std::string& Value) {
  FFormat = Value;
}
void TM3UData::SetEncoder(const std::string& Value) {
  FEncoder = Value;
}
void TM3UData::SetGenre(const std::string& Value) {
  FGenre = Value;
}
void TM3UData::SetFName(const std::string& Value) {
  FFName = Value;
}
void TM3UData::SetComment(const std::string& Value) {
  FComment = Value;
}
void TM3UData::SetRelativePath(bool Value) {
  FRelativePath = Value;
}
// Assigns into the existing object, so references obtained from Audio stay valid.
void TM3UData::SetAudio(const TMPEGAudio& Value) {
  *FAudio = Value;
}

void TM3UData::WriteTag(const std::string& FileName) {
  try {
    TMPEGAudio& A = *FAudio;
    A.SetFileName(FileName);
    A.SetArtist(Artist());
    A.SetAlbum(Album());
    A.SetTitle(Name());
    const std::string Y = Year();
    // An empty year and "0" both count as unknown and are written as 2003.
    A.SetYear(Y.empty() || Y == "0" ? std::string("2003") : Y);
    if (!Genre().empty())
      A.SetGenre(GenreNumber(Genre()));
    A.WriteTag(); // -1 for a missing file: nothing is written
  } catch (...) {
    // A tag is a courtesy; failing to write one never stops the caller.
  }
}

std::unique_ptr<TM3UData> TM3UData::Clone() const {
  return std::make_unique<TM3UData>(Artist(), Album(), Path(), Name(), Played(), Year(), Format(),
                                    Encoder(), Genre(), FName(), RelativePath());
}

void TM3UData::Assign(const TM3UData& Source) {
  AssignFrom(Source, true);
}

// Played, Comment, the settings and Audio stay as they were in either case; with KeepFileName,
// which Assign uses, FFName does too.
void TM3UData::AssignFrom(const TM3UData& Source, bool KeepFileName) {
  if (!KeepFileName) {
    SetName(TFileInfo::ExtractName(Source.Name()));
    // Comes after SetName because both write FFName; this order keeps the source's full path.
    SetFName(Source.FName());
  }
  SetArtist(Source.Artist());
  SetAlbum(Source.Album());
  SetYear(Source.Year());
  SetFormat(Source.Format());
  SetEncoder(Source.Encoder());
  SetGenre(Source.Genre());
  SetPath(Source.Path());
  SetRelativePath(Source.RelativePath());
}

void TM3UData::ParseFormat(EncoderSettings& Settings, const std::string& Format) const {
  const std::string_view Text = std::string_view(Format).substr(0, 260);
  auto Has = [&Text](const char* S) { return Text.find(S) != std::string_view::npos; };

  static constexpr struct {
    const char* Text;
    std::uint32_t Rate;
  } kRates[] = {{"48000 Hz", 48000},
                {"16000 Hz", 16000},
                {"32000 Hz", 32000},
                {"24000 Hz", 24000},
                {"22050 Hz", 22050}};
  // 44100 isn't in the table because it is the fallback for text that names no listed rate.
  Settings.dwSampleRate = 44100;
  for (const auto& R : kRates) {
    if (Has(R.Text)) {
      Settings.dwSampleRate = R.Rate;
      break;
    }
  }

  // The order matters because the search also finds parts of numbers: "256 kbps" contains "56
  // kbps", so 256 has to be tried before 56.
  static constexpr std::uint32_t kKbps[] = {320, 256, 224, 192, 160, 128, 112,
                                            96,  80,  64,  56,  48,  40,  32};
  Settings.dwBitrate = 128;
  for (const std::uint32_t K : kKbps) {
    if (Has((std::to_string(K) + " kbps").c_str())) {
      Settings.dwBitrate = K;
      break;
    }
  }

  // Text without "Mono", spelled in exactly this case, gives stereo, joint stereo included.
  Settings.nMode = Has("Mono") ? kModeMono : kModeStereo;
}

namespace {

// Skips the 4 bytes of dwConfig and copies the other 328, so the target's layout mark survives.
void CopyAfterFirstWord(EncoderSettings& Target, const EncoderSettings& Source) {
  constexpr std::size_t kSkip = sizeof(Target.dwConfig);
  std::memcpy(reinterpret_cast<unsigned char*>(&Target) + kSkip,
              reinterpret_cast<const unsigned char*>(&Source) + kSkip, sizeof(Target) - kSkip);
}

} // namespace

void TM3UData::GetSettings(EncoderSettings& Target) const {
  CopyAfterFirstWord(Target, FSettings);
}

// FSettings.dwConfig therefore stays 0, whatever layout the source is in.
void TM3UData::SetSettings(const EncoderSettings& Source) {
  CopyAfterFirstWord(FSettings, Source);
}

} // namespace brimla::formats
