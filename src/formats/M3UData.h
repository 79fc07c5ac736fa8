// The track entry: one track's descriptive fields, kept beside each line of a
// track list in both programs.
#pragma once

#include "formats/EncoderSettings.h"
#include "formats/MPGTools.h"

#include <memory>
#include <string>

namespace brimla::formats {

class TM3UData {
public:
  // All texts empty, flags false, settings zero.
  TM3UData();
  // Stores the values through the writers in this order, so FName wins over Name.
  TM3UData(const std::string& Artist, const std::string& Album, const std::string& Path,
           const std::string& Name, bool Played, const std::string& Year, const std::string& Format,
           const std::string& Encoder, const std::string& Genre, const std::string& FName,
           bool RelativePath);
  virtual ~TM3UData();
  TM3UData(const TM3UData&) = delete;
  TM3UData& operator=(const TM3UData&) = delete;

  // Readers.
  virtual std::string Artist() const;
  virtual std::string Album() const;
  virtual std::string Path() const;
  // The part of FName behind the last "/".
  virtual std::string Name() const;
  virtual bool Played() const;
  virtual std::string Year() const;
  virtual std::string Format() const;
  virtual std::string Encoder() const;
  virtual std::string Genre() const;
  virtual std::string FName() const;
  virtual std::string Comment() const;
  virtual bool RelativePath() const;
  virtual TMPEGAudio& Audio() const;

  // Writers.
  virtual void SetArtist(const std::string& Value);
  virtual void SetAlbum(const std::string& Value);
  virtual void SetPath(const std::string& Value);
  // Stores into FName only the part of Value behind its last "/".
  virtual void SetName(const std::string& Value);
  virtual void SetPlayed(bool Value);
  virtual void SetYear(const std::string& Value);
  virtual void SetFormat(const std::string& Value);
  virtual void SetEncoder(const std::string& Value);
  virtual void SetGenre(const std::string& Value);
  virtual void SetFName(const std::string& Value);
  virtual void SetComment(const std::string& Value);
  virtual void SetRelativePath(bool Value);
  // Copies the given object's state into this entry's own Audio.
  virtual void SetAudio(const TMPEGAudio& Value);

  // Writes Artist, Album, Name (as title), Year and Genre as the ID3v1 tag of
  // FileName. Errors are swallowed; a missing file is left alone.
  virtual void WriteTag(const std::string& FileName);
  // A new entry with this one's values; Comment and Settings start empty.
  virtual std::unique_ptr<TM3UData> Clone() const;
  virtual void Assign(const TM3UData& Source);
  virtual void AssignFrom(const TM3UData& Source, bool KeepFileName);
  // Reads a format text such as "44100 Hz - Stereo - 128 kbps" into the record's
  // sample rate, bit rate and mode; nothing else changes.
  virtual void ParseFormat(EncoderSettings& Settings, const std::string& Format) const;
  // Both copy every byte but the first 32-bit word, which keeps the target's value.
  virtual void GetSettings(EncoderSettings& Target) const;
  virtual void SetSettings(const EncoderSettings& Source);

private:
  std::string FArtist;
  std::string FAlbum;
  std::string FPath;
  std::string FFName;
  bool FPlayed = false;
  std::string FYear;
  std::string FFormat;
  std::string FEncoder;
  std::string FGenre;
  std::string FComment;
  bool FRelativePath = false;
  std::unique_ptr<TMPEGAudio> FAudio;
  EncoderSettings FSettings{};
};

} // namespace brimla::formats
