// MPEG audio header information and the ID3v1 tag of one MP3 file, the genre
// table, and the value parsing of the small numeric edit boxes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brimla::formats {

inline constexpr int kGenreCount = 126;
// Name of a genre number; "Unknown" above 125.
std::string GenreName(int Number);
// Number of the genre whose name equals Name exactly; 17 ("Rock") when none does.
std::uint8_t GenreNumber(const std::string& Name);

// One decoded 32-bit frame header (first file byte most significant).
struct TMPEGHeader {
  std::uint8_t Version = 0; // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 invalid
  std::uint8_t Layer = 0;   // 1..3, 0 invalid
  std::uint32_t SampleRate = 0;
  std::int32_t BitRate = 0; // kbit/s
  std::uint8_t Mode = 0;    // 0 stereo, 1 joint, 2 dual, 3 single channel
  bool Copyright = false;
  bool Original = false;
  bool ErrorProtection = false;
  bool Padding = false;
  std::uint16_t FrameLength = 0;
  std::uint16_t Duration = 0; // seconds, for a stream of FileLength bytes

  // Samples one frame of this stream carries.
  std::uint32_t SamplesPerFrame() const;
};

// Decodes Bits; Duration is derived from FileLength. Version 0 leaves the rest 0.
TMPEGHeader DecodeFrameHeader(std::uint32_t Bits, std::int64_t FileLength);
// The validity test of a decoded header within a file of FileLength bytes.
bool IsValidHeader(const TMPEGHeader& H, std::int64_t FileLength, bool HasTimeStamp);

class TMPEGAudio {
public:
  TMPEGAudio();

  // Stores the name and, with ReadOnSet, reads the file. 0 when a valid stream
  // was found (or nothing was read), -1 otherwise.
  int SetFileName(const std::string& Value);
  const std::string& FileName() const { return FFileName; }

  // Writes the object's tag into its file: 0, -1 when the file does not
  // exist, else the file error code (errno).
  int WriteTag();
  // Removes an existing tag from the file; same results.
  int RemoveTag();

  // Tag texts, UTF-8; setters cut to the tag's length in characters.
  const std::string& Header() const { return FHeader; }
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Album() const { return FAlbum; }
  const std::string& Year() const { return FYear; }
  const std::string& Comment() const { return FComment; }
  void SetTitle(const std::string& Value);
  void SetArtist(const std::string& Value);
  void SetAlbum(const std::string& Value);
  void SetYear(const std::string& Value);
  void SetComment(const std::string& Value);
  std::uint8_t Genre() const { return FGenre; }
  void SetGenre(std::uint8_t Value) { FGenre = Value; }
  std::uint8_t Track() const { return FTrack; }
  void SetTrack(std::uint8_t Value) { FTrack = Value; }
  // The readers for display: "Unknown Artist" / "Unknown Title" without a tag.
  std::string GetArtist() const;
  std::string GetTitle() const;

  std::uint16_t Duration() const { return FDuration; }
  std::int64_t FileLength() const { return FFileLength; }
  std::uint8_t Version() const { return FVersion; }
  std::uint8_t Layer() const { return FLayer; }
  std::uint32_t SampleRate() const { return FSampleRate; }
  std::int32_t BitRate() const { return FBitRate; }
  std::uint8_t Mode() const { return FMode; }
  bool Copyright() const { return FCopyright; }
  bool Original() const { return FOriginal; }
  bool ErrorProtection() const { return FErrorProtection; }
  bool Padding() const { return FPadding; }
  std::uint16_t FrameLength() const { return FFrameLength; }
  std::uint32_t FileDateTime() const { return FFileDateTime; }
  std::uint32_t FileAttr() const { return FFileAttr; }
  std::int64_t FirstFrame() const { return FFirstFrame; }
  std::int64_t SearchLimit() const { return FSearchLimit; }
  void SetSearchLimit(std::int64_t Value) { FSearchLimit = Value; }
  bool ReadOnSet() const { return FReadOnSet; }
  void SetReadOnSet(bool Value) { FReadOnSet = Value; }

private:
  void Reset();
  void ResetStream();
  void TakeHeader(const TMPEGHeader& H);
  int ReadFile();

  std::string FHeader;
  std::string FTitle, FArtist, FAlbum;
  std::string FYear;
  std::string FComment;
  std::uint8_t FGenre = 255;
  std::uint8_t FTrack = 0;
  std::uint16_t FDuration = 0;
  // 64-bit so files past 2 GiB keep their true size and offsets.
  std::int64_t FFileLength = 0;
  std::uint8_t FVersion = 0;
  std::uint8_t FLayer = 0;
  std::uint32_t FSampleRate = 0;
  std::int32_t FBitRate = 0;
  std::uint8_t FMode = 0;
  bool FCopyright = false, FOriginal = false, FErrorProtection = false, FPadding = false;
  std::uint16_t FFrameLength = 0;
  std::string FFileName;
  std::uint32_t FFileDateTime = 0;
  std::uint32_t FFileAttr = 0;
  std::int64_t FFirstFrame = 0;
  std::int64_t FSearchLimit = 0;
  bool FReadOnSet = true;
};

// Value parsing of TEditByte / TEditWord: decimal text to number.
class EEditValueError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// Throws EEditValueError "Value out of range" outside 0..255, and the
// conversion error text "'<text>' is not a valid integer value" for no number.
std::uint8_t EditByteValue(const std::string& Text);
// As EditByteValue for 0..65535; an empty text reads as 0.
std::uint16_t EditWordValue(const std::string& Text);
// The text either box shows for a value.
std::string EditValueText(unsigned Value);

} // namespace brimla::formats
