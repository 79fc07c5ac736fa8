#include "platform/MainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace brimla::platform {
namespace {

struct Dispatcher {
  std::mutex Lock;
  std::condition_variable Wakeup;
  std::deque<TMainThreadProc> Queue;
  std::thread::id Main;
  bool HaveMain = false;
  uint64_t Generation = 0; // bumped by Wake() and every post
  // The event loop's descriptor; -1 until asked for. Signalled when the
  // queue turns non-empty, so a burst of posts costs one write.
  int Notify = -1;
};

Dispatcher& D() {
  static Dispatcher d;
  return d;
}

void Signal(int Fd) {
  uint64_t one = 1;
  // A full counter (never reached) or EINTR only means it is signalled already.
  [[maybe_unused]] ssize_t n = write(Fd, &one, sizeof one);
}

void Drain(int Fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(Fd, &count, sizeof count);
}

// Takes the next proc; false when the queue is empty.
bool TakeNext(TMainThreadProc& Proc) {
  std::lock_guard<std::mutex> g(D().Lock);
  if (D().Queue.empty()) {
    return false;
  }
  Proc = std::move(D().Queue.front());
  D().Queue.pop_front();
  return true;
}

} // namespace

void MainThread::SetCurrentAsMain() {
  std::lock_guard<std::mutex> g(D().Lock);
  D().Main = std::this_thread::get_id();
  D().HaveMain = true;
}

bool MainThread::IsMainThread() {
  std::lock_guard<std::mutex> g(D().Lock);
  if (!D().HaveMain) {
    D().Main = std::this_thread::get_id();
    D().HaveMain = true;
  }
  return D().Main == std::this_thread::get_id();
}

void MainThread::Post(TMainThreadProc Proc) {
  int notify = -1;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    if (D().Queue.empty()) {
      notify = D().Notify;
    }
    D().Queue.push_back(std::move(Proc));
    ++D().Generation;
  }
  // Outside the lock: a waiter woken under it would only block on it again.
  D().Wakeup.notify_all();
  if (notify >= 0) {
    Signal(notify);
  }
}

void MainThread::Invoke(const TMainThreadProc& Proc) {
  if (IsMainThread()) {
    Proc();
    return;
  }
  // Shared so a late run after a timed-out waiter cannot touch a dead frame.
  struct Done {
    std::mutex M;
    std::condition_variable C;
    bool Finished = false;
  };
  auto done = std::make_shared<Done>();
  Post([Proc, done] {
    Proc();
    std::lock_guard<std::mutex> g(done->M);
    done->Finished = true;
    done->C.notify_all();
  });
  std::unique_lock<std::mutex> g(done->M);
  done->C.wait(g, [&] { return done->Finished; });
}

int MainThread::ProcessMessages() {
  if (!IsMainThread()) {
    return 0;
  }
  int count = 0;
  TMainThreadProc proc;
  while (TakeNext(proc)) {
    proc();
    ++count;
  }
  return count;
}

int MainThread::RunPosted() {
  if (!IsMainThread()) {
    return 0;
  }
  size_t due;
  int notify;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    due = D().Queue.size();
    notify = D().Notify;
  }
  if (notify >= 0) {
    // Reset before running: what is posted from here on signals again.
    Drain(notify);
  }
  int count = 0;
  TMainThreadProc proc;
  while (due-- > 0 && TakeNext(proc)) {
    proc();
    ++count;
  }
  // Work posted while the queue was not empty gave no signal of its own.
  bool more;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    more = !D().Queue.empty();
  }
  if (more && notify >= 0) {
    Signal(notify);
  }
  return count;
}

bool MainThread::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  auto deadline = std::chrono::steady_clock::now() + Timeout;
  bool onMain = IsMainThread();
  for (;;) {
    // What was queued, then a look at Done(): a steady stream of posts (an
    // input faster than its handlers) must not keep the wait from ending.
    if (onMain) {
      RunPosted();
    }
    if (Done()) {
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Done();
    }
    // Sleep until something is posted or a short slice passes: Done() may
    // depend on other threads that do not post.
    std::unique_lock<std::mutex> g(D().Lock);
    if (onMain && !D().Queue.empty()) {
      continue;
    }
    uint64_t gen = D().Generation;
    auto slice =
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(2));
    D().Wakeup.wait_for(g, slice, [&] { return D().Generation != gen; });
  }
}

int MainThread::NotifyHandle() {
  bool pending;
  int fd;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    if (D().Notify < 0) {
      D().Notify = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    fd = D().Notify;
    pending = !D().Queue.empty();
  }
  // Work queued before the loop took over is announced at once.
  if (pending && fd >= 0) {
    Signal(fd);
  }
  return fd;
}

void MainThread::Wake() {
  {
    std::lock_guard<std::mutex> g(D().Lock);
    ++D().Generation;
  }
  D().Wakeup.notify_all();
}

} // namespace brimla::platform
