/*
 * Splits command lines, finds programs on PATH, starts them with posix_spawn and collects exit
 * status and error output. RunProcess ties the steps together: FindExecutable gives the file,
 * SpawnProcess sets up the streams and starts it, ReadTail drains the error pipe and WaitProcess
 * reaps the child. Draining comes before waiting, since a child blocked on a full pipe would never
 * end. Start failures travel as errno values until RunProcess turns them into text.
 */
#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brimla::platform {

std::vector<std::string> SplitCommandLine(std::string_view S) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = S.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (;;) {
    while (i < n && space(S[i])) {
      ++i;
    }
    if (i >= n) {
      break;
    }
    // Reached only on a non-space character, so a bare "" still yields an empty argument. A quote
    // left open runs to the end of the text.
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !space(S[i]))) {
      if (S[i] == '\\') {
        size_t slashes = 0;
        while (i < n && S[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && S[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two give one
          // backslash and leave the quote for the next turn to interpret.
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"'; // an escaped quote
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (S[i] == '"') {
        // The pair leaves quoted on, so "a""b" is the single argument a"b.
        if (quoted && i + 1 < n && S[i + 1] == '"') {
          arg += '"'; // "" inside quotes
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += S[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

void ReadUntilClosed(int Fd, const std::function<void(std::string_view)>& Piece) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    Piece(std::string_view(buf, static_cast<size_t>(n)));
  }
}

std::string ReadTail(int Fd, size_t Keep) {
  std::string text;
  ReadUntilClosed(Fd, [&](std::string_view Piece) {
    text.append(Piece);
    // Cutting only beyond twice Keep avoids moving the tail at every piece: with Keep 4096, up to
    // 8192 bytes gather before the text shrinks to 4096.
    if (text.size() > 2 * Keep) {
      text.erase(0, text.size() - Keep);
    }
  });
  if (text.size() > Keep) {
    text.erase(0, text.size() - Keep);
  }
  return text;
}

std::string FindExecutable(const std::string& Name) {
  if (Name.empty()) {
    return {};
  }
  if (Name.find('/') != std::string::npos) {
    return access(Name.c_str(), X_OK) == 0 ? Name : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With <= the empty element after a trailing colon counts too: for "/bin:" start reaches 5, the
  // size, and the current folder is tried.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) {
      end = p.size();
    }
    // An empty PATH element means the current folder.
    std::string full = (end > start ? p.substr(start, end - start) : std::string(".")) + "/" + Name;
    std::error_code ec;
    // X_OK also holds for folders that may be entered, hence the second test; ec keeps it from
    // throwing.
    if (access(full.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(full, ec)) {
      return full;
    }
    start = end + 1;
  }
  return {};
}

namespace {

// Opens the pipe of one stream: Ours gets our end, Child the child's end.
int OpenStream(TChildStream Stream, bool ChildReads, int& Ours, int& Child) {
  if (Stream != TChildStream::Pipe) {
    return 0;
  }
  int fds[2];
  // Close-on-exec, so that no child started meanwhile by another thread keeps it open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return errno;
  }
  Ours = ChildReads ? fds[1] : fds[0];
  Child = ChildReads ? fds[0] : fds[1];
  return 0;
}

int AddStream(posix_spawn_file_actions_t& Actions, TChildStream Stream, int Target, int ChildEnd) {
  switch (Stream) {
  case TChildStream::Inherit:
    return 0;
  case TChildStream::Null:
    return posix_spawn_file_actions_addopen(&Actions, Target, "/dev/null",
                                            Target == 0 ? O_RDONLY : O_WRONLY, 0);
  case TChildStream::Pipe:
    // The duplicate does not carry close-on-exec, so it stays open in the started program.
    return posix_spawn_file_actions_adddup2(&Actions, ChildEnd, Target);
  }
  return EINVAL;
}

void CloseIfOpen(int& F) {
  if (F >= 0) {
    ::close(F);
    F = -1;
  }
}

} // namespace

TSpawned SpawnProcess(const std::vector<std::string>& Args, const TSpawnOptions& Options) {
  TSpawned s;
  if (Args.empty()) {
    s.Error = EINVAL;
    return s;
  }
  const std::string& program = Options.Program.empty() ? Args[0] : Options.Program;
  if (program.empty()) {
    s.Error = ENOENT;
    return s;
  }
  // The pointers refer into Args, which must stay unchanged until the spawn returns. argv[0] is
  // Args[0] even when Options.Program names another file.
  std::vector<char*> argv;
  for (const auto& a : Args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  const TChildStream streams[3] = {Options.Input, Options.Output, Options.Errors};
  int* ours[3] = {&s.Input, &s.Output, &s.Errors};
  int child[3] = {-1, -1, -1};
  // Holds the first failure: later setup steps are skipped once it is nonzero, while the cleanup
  // at the end still runs.
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    rc = OpenStream(streams[i], i == 0, *ours[i], child[i]);
  }
  posix_spawn_file_actions_t actions;
  bool haveActions = false;
  if (rc == 0) {
    rc = posix_spawn_file_actions_init(&actions);
    haveActions = rc == 0;
  }
  for (int i = 0; i < 3 && rc == 0; ++i) {
    rc = AddStream(actions, streams[i], i, child[i]);
  }
  if (rc == 0 && !Options.WorkingDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, Options.WorkingDir.c_str());
  }
  // After the dup2s: whatever else is open in this process stays here.
  if (rc == 0) {
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  if (rc == 0) {
    pid_t pid = -1;
    rc = Options.SearchPath
             ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
             : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    if (rc == 0) {
      s.Pid = pid;
    }
  }
  if (haveActions) {
    posix_spawn_file_actions_destroy(&actions);
  }
  // Closed on success too: while we held a write end, reading that pipe would never reach its end.
  for (int& c : child) {
    CloseIfOpen(c);
  }
  if (rc != 0) {
    s.Error = rc;
    for (int* o : ours) {
      CloseIfOpen(*o);
    }
  }
  return s;
}

int WaitProcess(pid_t Pid) {
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // A child killed by signal 9 gives 137, the same as one that exits with 137 itself.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

TProcessResult RunProcess(const std::vector<std::string>& Args, const std::string& WorkingDir,
                          bool CaptureErrors) {
  TProcessResult r;
  if (Args.empty() || Args[0].empty()) {
    r.Error = "no program given";
    return r;
  }
  // Resolved here, so a missing program gets its own message and SpawnProcess receives a path with
  // a "/", needing no SearchPath.
  std::string exe = FindExecutable(Args[0]);
  if (exe.empty()) {
    r.Error = Args[0] + ": program not found";
    return r;
  }
  TSpawnOptions options;
  options.Program = exe;
  // Children never read our standard input.
  options.Input = TChildStream::Null;
  options.Errors = CaptureErrors ? TChildStream::Pipe : TChildStream::Inherit;
  options.WorkingDir = WorkingDir;
  const TSpawned s = SpawnProcess(Args, options);
  if (s.Error != 0) {
    r.Error = Args[0] + ": " + std::strerror(s.Error);
    return r;
  }
  r.Started = true;
  if (s.Errors >= 0) {
    r.ErrorOutput = ReadTail(s.Errors, kErrorOutputKeep);
    ::close(s.Errors);
  }
  r.ExitCode = WaitProcess(s.Pid);
  // Started stays true, which tells a failed wait from a failed start.
  if (r.ExitCode < 0) {
    r.Error = std::strerror(errno);
  }
  return r;
}

} // namespace brimla::platform
