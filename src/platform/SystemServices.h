// Small services of the operating system the engine needs: the system folder
// where encoder libraries and the lame program live, free disk space, binding
// libraries by file name.
#pragma once

#include <cstdint>
#include <string>

namespace brimla::platform {

// $BRIMLA_SYSTEM_DIR if set; else the encoder-library folder beside the running
// program (<prefix>/lib/brimla, or the build's library folder); else the one
// configured at build time. Never ends with "/".
std::string SystemFolder();

// Whether Path names an existing folder (false for an empty path).
bool FolderExists(const std::string& Path);
// Creates Path with its missing parents; true when the folder exists afterwards.
bool CreateFolders(const std::string& Path);

// Bytes available to the caller on the volume holding Path (statvfs
// f_bavail * f_frsize); -1 when it cannot be told.
int64_t FreeDiskSpace(const std::string& Path);

// The free-space check before every write of a long stream of small writes:
// the volume is asked again once a slice has been written since its last
// answer, and before every write once less than a slice would be left, so a
// filling disk is seen exactly while a roomy one costs one query per slice.
class TFreeSpaceCheck {
public:
  static constexpr int64_t kSlice = 1 << 20;
  using TQuery = int64_t (*)(const std::string& Path);

  explicit TFreeSpaceCheck(TQuery Query = FreeDiskSpace) : FQuery(Query) {}
  // A new folder forgets what was known.
  void SetFolder(const std::string& Folder);
  // True when Bytes plus Margin fit on the volume; counts them as written.
  bool Room(int64_t Bytes, int64_t Margin);

private:
  TQuery FQuery;
  std::string FFolder;
  int64_t FKnownFree = -1;
  int64_t FSince = 0; // bytes allowed since the volume's last answer
};

// A library bound at run time by file name; entry points looked up by name.
// A bare file name is looked for in the system folder first.
class TLibrary {
public:
  TLibrary() = default;
  ~TLibrary() { Release(); }
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  bool Load(const std::string& FileName);
  bool Loaded() const { return FHandle != nullptr; }
  void* Symbol(const char* Name) const;
  template <class Fn>
  Fn Entry(const char* Name) const {
    return reinterpret_cast<Fn>(Symbol(Name));
  }
  void Release();
  const std::string& Error() const { return FError; }
  const std::string& LoadedPath() const { return FPath; }

private:
  void* FHandle = nullptr;
  std::string FError;
  std::string FPath;
};

// Resolves a bare file name against the system folder: the full path when the
// file is there, else an empty string.
std::string FindInSystemFolder(const std::string& FileName);

} // namespace brimla::platform
