#include "formats/Id3v2Tag.h"

#include <cctype>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "formats/M3UData.h"
#include "formats/TextCodec.h"

namespace brimla::formats {

namespace {

// TagLib drops a text that is not UTF-8 whole; a stray byte (from a file
// name) costs only itself.
TagLib::String Utf8(const std::string& Text) {
  return TagLib::String(ValidUtf8(Text), TagLib::String::UTF8);
}

void SetText(TagLib::ID3v2::Tag& Tag, const char* Id, const std::string& Text) {
  Tag.removeFrames(Id);
  if (Text.empty()) {
    return;
  }
  // UTF-8 frames: ID3v2.4 allows them, and no character is lost.
  auto* f =
      new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(Id), TagLib::String::UTF8);
  f->setText(Utf8(Text));
  Tag.addFrame(f);
}

std::string Trimmed(const std::string& S) {
  const size_t b = S.find_first_not_of(' ');
  if (b == std::string::npos) {
    return {};
  }
  return S.substr(b, S.find_last_not_of(' ') + 1 - b);
}

} // namespace

TId3v2Fields Id3v2FieldsOf(const TM3UData& Entry, int Track) {
  TId3v2Fields f;
  f.Title = Entry.Name();
  f.Artist = Entry.Artist();
  f.Album = Entry.Album();
  // The ID3v1 tag puts a stand-in year where none is known; this tag says nothing.
  const std::string year = Trimmed(Entry.Year());
  if (!year.empty() && year != "0" && std::isdigit(static_cast<unsigned char>(year[0]))) {
    f.Year = year;
  }
  f.Genre = Entry.Genre();
  f.Track = Track;
  return f;
}

bool WriteId3v2Tag(const std::string& FileName, const TId3v2Fields& Fields, std::string& Why) {
  TagLib::MPEG::File file(FileName.c_str(), false);
  if (!file.isValid() || file.readOnly()) {
    Why = "cannot open the MP3 to tag it";
    return false;
  }
  TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
  SetText(tag, "TIT2", Fields.Title);
  SetText(tag, "TPE1", Fields.Artist);
  SetText(tag, "TALB", Fields.Album);
  SetText(tag, "TDRC", Fields.Year);
  SetText(tag, "TCON", Fields.Genre);
  SetText(tag, "TRCK", Fields.Track > 0 ? std::to_string(Fields.Track) : std::string());
  for (const auto& [description, value] : Fields.UserTexts) {
    // One frame per description: a second write replaces, never doubles.
    if (auto* old = TagLib::ID3v2::UserTextIdentificationFrame::find(&tag, Utf8(description))) {
      tag.removeFrame(old);
    }
    auto* f = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    f->setDescription(Utf8(description));
    f->setText(Utf8(value));
    tag.addFrame(f);
  }
  // Only the ID3v2 tag is written: the ID3v1 tag stays byte for byte.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                 TagLib::File::DoNotDuplicate)) {
    Why = "cannot write the ID3v2 tag";
    return false;
  }
  return true;
}

} // namespace brimla::formats
