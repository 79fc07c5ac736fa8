/*
 * Splits command lines into arguments, finds programs on PATH and runs them to completion.
 * RunProcess resolves the program first, spawns it with its input taken from /dev/null, drains the
 * captured error pipe to its end and only then collects the exit status. Failures are reported in
 * the result, not thrown.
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
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !space(S[i]))) {
      if (S[i] == '\\') {
        size_t slashes = 0;
        while (i < n && S[i] == '\\') {
          ++slashes;
          ++i;
        }
        // Three backslashes and a quote give one backslash and a literal quote. Two and a quote
        // give one backslash, and the quote is left for the next round, where it opens or closes a
        // group.
        if (i < n && S[i] == '"') {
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
    // Pushed even when empty, so a bare "" on the line still yields an argument.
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
    // Trimming only past twice Keep avoids shifting the text for each piece: with Keep 4096 it
    // grows beyond 8192 before it is cut back to 4096.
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
  // The bound is inclusive so that a trailing colon still yields its empty last element.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) {
      end = p.size();
    }
    // An empty PATH element means the current folder.
    std::string full = (end > start ? p.substr(start, end - start) : std::string(".")) + "/" + Name;
    std::error_code ec;
    // Folders can pass the X_OK test too, hence the check for a regular file.
    if (access(full.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(full, ec)) {
      return full;
    }
    start = end + 1;
  }
  return {};
}

TProcessResult RunProcess(const std::vector<std::string>& Args, const std::string& WorkingDir,
                          bool CaptureErrors) {
  TProcessResult r;
  if (Args.empty() || Args[0].empty()) {
    r.Error = "no program given";
    return r;
  }
  std::string exe = FindExecutable(Args[0]);
  if (exe.empty()) {
    r.Error = Args[0] + ": program not found";
    return r;
  }
  // The pointers borrow from Args, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (const auto& a : Args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Children never read our standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!WorkingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, WorkingDir.c_str());
  }
  int errPipe[2] = {-1, -1};
  if (CaptureErrors && pipe2(errPipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before reading, or the pipe would never report its end.
  if (errPipe[1] >= 0) {
    ::close(errPipe[1]);
  }
  if (rc != 0) {
    if (errPipe[0] >= 0) {
      ::close(errPipe[0]);
    }
    r.Error = Args[0] + ": " + std::strerror(rc);
    return r;
  }
  r.Started = true;
  if (errPipe[0] >= 0) {
    // Read before waiting: a child that fills the pipe would block on its write and never exit.
    r.ErrorOutput = ReadTail(errPipe[0], kErrorOutputKeep);
    ::close(errPipe[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      r.Error = std::strerror(errno);
      return r;
    }
  }
  if (WIFEXITED(status)) {
    r.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by SIGKILL, signal 9, gives 137.
    r.ExitCode = 128 + WTERMSIG(status);
  }
  return r;
}

} // namespace brimla::platform
