// File system steps of the settings store: the advisory lock, whole-file
// reads and the temp-file-and-rename replacement. POSIX only; no exceptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/Fd.h"

namespace brimla::platform::regfile {

// What identifies one version of the store file. A replaced file has another
// inode; the reader keeps the file it parsed open, so that inode number cannot
// be handed to a newer file while the cache refers to it.
struct FileStamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec MTime{};
  timespec CTime{};
  mode_t Mode = 0;
};

FileStamp StampOf(const struct stat& St);
bool SameStamp(const FileStamp& A, const FileStamp& B);

// Exclusive flock on Path (created when missing), held for the object's life.
class FileLock {
public:
  explicit FileLock(const std::string& Path);
  bool Locked() const { return static_cast<bool>(FFd); }

private:
  Fd FFd;
};

enum class ReadResult { Ok, Missing, TooBig, Failed };

// Opens and reads the whole regular file at Path (up to MaxSize bytes). On Ok
// the descriptor stays open in Out and Stamp describes what was read.
ReadResult ReadWholeFile(const std::string& Path, size_t MaxSize, std::string& Text, Fd& Out,
                         FileStamp& Stamp);

// The folder part of Path ("." when there is none).
std::string DirOf(const std::string& Path);
// Creates Dir and its missing parents (mode 0700).
bool MakeDirs(const std::string& Dir);

// Writes Text to a new temp file next to Path, flushes it to disk and renames
// it over Path, then flushes the folder. Mode is given to the new file. On
// success Out holds the new file open and Stamp describes it.
bool ReplaceFile(const std::string& Path, std::string_view Text, mode_t Mode, Fd& Out,
                 FileStamp& Stamp);

// Removes temp files that a writer killed halfway left next to Path. Only
// under the store's lock, when no other writer can own one.
void RemoveStaleTemps(const std::string& Path);

} // namespace brimla::platform::regfile
