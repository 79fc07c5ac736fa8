// Starting programs: command lines split by Windows quoting rules, started with
// posix_spawn (never through a shell) and waited for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimla::platform {

// Splits a command line into arguments the way Windows programs parse theirs:
// white space separates, "..." groups, \" is a quote, 2n backslashes before a
// quote are n backslashes, other backslashes are literal, "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(std::string_view CommandLine);

struct TProcessResult {
  bool Started = false;
  int ExitCode = -1;       // exit status; 128+signal when killed
  std::string Error;       // why it could not be started
  std::string ErrorOutput; // the end of what it wrote to its standard error (CaptureErrors)
};

// Runs Args[0] (searched on PATH when it holds no "/") with the arguments,
// waits for it to end and fills ExitCode. CaptureErrors keeps the last
// kErrorOutputKeep bytes of its standard error in ErrorOutput instead of
// passing them to ours.
inline constexpr size_t kErrorOutputKeep = 4096;
TProcessResult RunProcess(const std::vector<std::string>& Args, const std::string& WorkingDir = {},
                          bool CaptureErrors = false);

// Reads Fd until its writer closes it (or a read fails), handing on each piece.
void ReadUntilClosed(int Fd, const std::function<void(std::string_view)>& Piece);
// Reads Fd until its writer closes it; the last Keep bytes of what came.
std::string ReadTail(int Fd, size_t Keep);

// Finds an executable: a path as given, else on PATH. Empty when not found.
std::string FindExecutable(const std::string& Name);

} // namespace brimla::platform
