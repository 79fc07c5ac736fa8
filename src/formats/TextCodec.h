// UTF-8 in memory, ISO-8859-1 on disk for the ID3v1 tag.
#pragma once

#include <cstddef>
#include <string>

namespace brimla::formats {

// Latin-1 bytes to UTF-8.
std::string Latin1ToUtf8(const std::string& Latin1);
// UTF-8 to Latin-1: characters above U+00FF become "?", and so does every byte
// that is not part of a well-formed UTF-8 sequence.
std::string Utf8ToLatin1(const std::string& Utf8);
// The first MaxChars characters of a UTF-8 text, never cutting a sequence; a
// stray byte counts as one character.
std::string CutUtf8(const std::string& Utf8, std::size_t MaxChars);
// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, for formats that must hold valid UTF-8 (a file name
// on Linux need not be).
std::string ValidUtf8(const std::string& Text);

} // namespace brimla::formats
