// Shared test helpers: temporary folders, environment overrides, files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimla::test {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// Sets (or with Unset, removes) an environment variable for its lifetime.
class ScopedEnv {
public:
  ScopedEnv(const char* Name, const std::string& Value);
  ~ScopedEnv();

private:
  std::string FName;
  bool FHad = false;
  std::string FOld;
};

std::string ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);
// Runs a shell command of the test's own, returns its exit status and output.
int RunShell(const std::string& Command, std::string* Output = nullptr);
// True when the program is on PATH.
bool HaveProgram(const std::string& Name);
// The pages an HTML text links to in its own folder tree: every href that is
// not a web or mail address, without its #fragment.
std::vector<std::string> LocalLinks(const std::string& Html);

} // namespace brimla::test
