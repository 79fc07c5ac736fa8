// Starting programs: command lines split by Windows quoting rules, started with
// posix_spawn (never through a shell) and waited for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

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

// Where a child's standard stream goes: ours, /dev/null, or a pipe whose
// read end (for standard input: write end) the caller gets.
enum class TChildStream { Inherit, Null, Pipe };

struct TSpawnOptions {
  TChildStream Input = TChildStream::Inherit;
  TChildStream Output = TChildStream::Inherit;
  TChildStream Errors = TChildStream::Inherit;
  std::string Program;     // the file to run; empty: Args[0]
  std::string WorkingDir;  // empty: ours
  bool SearchPath = false; // a program without "/" is looked for on PATH
};

struct TSpawned {
  pid_t Pid = -1;
  int Error = 0; // errno value when it did not start; then Pid is -1 and no pipe is open
  // Our ends of the pipes asked for, close-on-exec; the caller closes them.
  int Input = -1, Output = -1, Errors = -1;
};

// The one way this system starts a program: the program with Args, the streams as
// asked, and no other descriptor of ours (the child sees 0, 1 and 2 only, so
// it never holds a pipe or file of ours open). Every step is checked.
TSpawned SpawnProcess(const std::vector<std::string>& Args, const TSpawnOptions& Options = {});
// Waits for Pid to end: its exit status, 128+signal when killed, -1 when it
// cannot be waited for.
int WaitProcess(pid_t Pid);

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
