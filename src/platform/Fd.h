// An open file descriptor, closed on destruction: the one wrapper the
// platform layer and the file formats share.
#pragma once

#include <unistd.h>

namespace brimla::platform {

class Fd {
public:
  Fd() = default;
  explicit Fd(int F) : FFd(F) {}
  ~Fd() { Close(); }
  Fd(Fd&& O) noexcept : FFd(O.Release()) {}
  Fd& operator=(Fd&& O) noexcept {
    if (this != &O) {
      Close();
      FFd = O.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int f = FFd;
    FFd = -1;
    return f;
  }
  // Closes now, so that a failing close can be reported; 0 when none was open.
  int Close() {
    int rc = FFd >= 0 ? ::close(FFd) : 0;
    FFd = -1;
    return rc;
  }

private:
  int FFd = -1;
};

} // namespace brimla::platform
