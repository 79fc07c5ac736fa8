// A session bus of the test's own: a dbus-daemon started for the test and
// ended with it, so remote-command tests never reach the desktop's bus.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brimla::test {

class PrivateBus {
public:
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 "
                      "--nopidfile 2>/dev/null",
                      "r");
    if (!out) {
      return;
    }
    char line[512];
    if (fgets(line, sizeof line, out)) {
      FAddress = Trim(line);
    }
    if (fgets(line, sizeof line, out)) {
      FPid = std::atoi(line);
    }
    pclose(out);
  }
  ~PrivateBus() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when dbus-daemon could not be started.
  const std::string& Address() const { return FAddress; }

private:
  static std::string Trim(std::string S) {
    while (!S.empty() && (S.back() == '\n' || S.back() == '\r')) {
      S.pop_back();
    }
    return S;
  }
  std::string FAddress;
  int FPid = 0;
};

} // namespace brimla::test
