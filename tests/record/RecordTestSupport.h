// Shared by brimla-record's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace brimla::test {

inline const std::string kRecordProgram = std::string(BRIMLA_BIN_DIR) + "/brimla-record";

inline bool Has(const std::string& S, const std::string& Part) {
  return S.find(Part) != std::string::npos;
}
// A --json line of the given kind ("track-started").
inline bool IsEvent(const std::string& Line, const char* Kind) {
  return Has(Line, std::string("{\"event\":\"") + Kind + "\"");
}
// A text field of a --json line ("" when it has none).
inline std::string JsonText(const std::string& Line, const std::string& Key) {
  const std::string tag = "\"" + Key + "\":\"";
  const size_t at = Line.find(tag);
  if (at == std::string::npos) {
    return "";
  }
  const size_t from = at + tag.size();
  return Line.substr(from, Line.find('"', from) - from);
}

// Waits for what another process does to a file: true once Done() holds,
// false when Timeout passed first.
inline bool WaitForFile(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto end = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    usleep(5000);
  }
  return true;
}

// A folder nobody may write: a read-only tmpfs for root (who may write
// anywhere else), a folder without write permission for anyone else.
struct ReadOnlyFolder {
  explicit ReadOnlyFolder(std::string Where) : Path(std::move(Where)) {
    std::filesystem::create_directories(Path);
    if (geteuid() == 0) {
      Mounted = mount("tmpfs", Path.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    } else {
      std::filesystem::permissions(Path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    }
  }
  ~ReadOnlyFolder() {
    if (Mounted) {
      umount2(Path.c_str(), MNT_DETACH);
    } else {
      std::error_code ec;
      std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ec);
    }
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  std::string Path;
  bool Mounted = false;
};

// A program run by a test: its standard output read line by line as it
// comes, its standard error kept, signals sent to it, its end awaited.
class Child {
public:
  Child(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : Argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      envStore.push_back(*e);
    }
    envStore.insert(envStore.end(), Env.begin(), Env.end());
    std::vector<char*> env;
    for (const std::string& e : envStore) {
      env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);
    if (posix_spawn(&FPid, Argv[0].c_str(), &fa, nullptr, args.data(), env.data()) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~Child() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
    close(FOut);
    close(FErr);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Running() const { return FPid > 0 && !FDone; }
  void Signal(int S) const { kill(FPid, S); }

  // Reads output until a line satisfies Want (true) or the time is up.
  bool WaitForLine(const std::function<bool(const std::string&)>& Want,
                   std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      for (; FChecked < Lines.size(); ++FChecked) {
        if (Want(Lines[FChecked])) {
          ++FChecked;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) {
        return false;
      }
    }
  }
  // Waits for the end; the exit status, 128 + the signal, or -1 on time-out.
  int Wait(std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (!FDone && std::chrono::steady_clock::now() < end) {
      Pump(50);
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FDone = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    while (Pump(0)) {
    }
    return FDone ? FStatus : -1;
  }

  std::vector<std::string> Lines; // standard output, line by line
  std::string Err;

private:
  // Reads what is there within Ms; false when both pipes are closed.
  bool Pump(int Ms) {
    if (FOutClosed && FErrClosed) {
      if (Ms > 0) {
        usleep(10000);
      }
      return false;
    }
    pollfd fds[2] = {{FOutClosed ? -1 : FOut, POLLIN, 0}, {FErrClosed ? -1 : FErr, POLLIN, 0}};
    if (poll(fds, 2, Ms) <= 0) {
      return Ms > 0 && !(FOutClosed && FErrClosed);
    }
    char buf[65536];
    if (fds[0].revents) {
      const ssize_t n = read(FOut, buf, sizeof buf);
      if (n > 0) {
        FPartial.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = FPartial.find('\n')) != std::string::npos;) {
          Lines.push_back(FPartial.substr(0, nl));
          FPartial.erase(0, nl + 1);
        }
      } else {
        FOutClosed = true;
      }
    }
    if (fds[1].revents) {
      const ssize_t n = read(FErr, buf, sizeof buf);
      if (n > 0) {
        Err.append(buf, static_cast<size_t>(n));
      } else {
        FErrClosed = true;
      }
    }
    return !(FOutClosed && FErrClosed);
  }

  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
  bool FOutClosed = false, FErrClosed = false;
  bool FDone = false;
  int FStatus = -1;
  size_t FChecked = 0;
  std::string FPartial;
};

} // namespace brimla::test
