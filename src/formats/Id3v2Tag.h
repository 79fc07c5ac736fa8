// The ID3v2.4 tag written beside the ID3v1 tag: full-length UTF-8 texts,
// the track number and user texts (TXXX, as ReplayGain values travel),
// through TagLib. The ID3v1 tag at the end of the file is left as it is.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brimla::formats {

class TM3UData;

struct TId3v2Fields {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string Year;  // empty: none
  std::string Genre; // the genre's name; empty: none
  int Track = 0;     // 0: none
  // TXXX frames: description and value.
  std::vector<std::pair<std::string, std::string>> UserTexts;
};

// The fields a track entry gives: its name as title, artist, album, year
// (none for an empty or zero year) and genre, and Track.
TId3v2Fields Id3v2FieldsOf(const TM3UData& Entry, int Track);

// Writes Fields as the ID3v2.4 tag at the front of FileName, replacing one
// that is there. Empty texts are left out. Returns false with the reason in
// Why when the file cannot be tagged. Safe on several threads for different files.
bool WriteId3v2Tag(const std::string& FileName, const TId3v2Fields& Fields, std::string& Why);

} // namespace brimla::formats
