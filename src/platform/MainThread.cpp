#include "platform/MainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brimla::platform {
namespace {

// A queued proc, or a message with its target (which needs no allocation).
struct Entry {
  TMainThreadProc Proc;
  MainThread::TMessageProc Fn = nullptr;
  std::shared_ptr<void> Target;
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;

  void Run() {
    if (Fn) {
      Fn(Target, Msg, WParam, LParam);
    } else {
      Proc();
    }
  }
};

// A ring of entries that grows when full and never shrinks, so that a steady
// stream of posts allocates nothing (a deque allocates as it moves along).
class Ring {
public:
  bool Empty() const { return FCount == 0; }
  size_t Size() const { return FCount; }
  void Push(Entry&& E) {
    if (FCount == FSlots.size()) {
      std::vector<Entry> bigger(std::max<size_t>(16, FSlots.size() * 2));
      for (size_t i = 0; i < FCount; ++i) {
        bigger[i] = std::move(FSlots[(FHead + i) % FSlots.size()]);
      }
      FSlots = std::move(bigger);
      FHead = 0;
    }
    FSlots[(FHead + FCount) % FSlots.size()] = std::move(E);
    ++FCount;
  }
  // The slot is left empty: what the entry holds goes with it.
  Entry Pop() {
    Entry& slot = FSlots[FHead];
    Entry e = std::move(slot);
    slot.Proc = nullptr;
    slot.Fn = nullptr;
    slot.Target.reset();
    FHead = (FHead + 1) % FSlots.size();
    --FCount;
    return e;
  }

private:
  std::vector<Entry> FSlots;
  size_t FHead = 0;
  size_t FCount = 0;
};

struct Dispatcher {
  std::mutex Lock;
  std::condition_variable Wakeup;
  Ring Queue;
  // Asked at every post and run: read without the lock once set.
  std::atomic<std::thread::id> Main{};
  std::atomic<bool> HaveMain{false};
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

// Takes the next entry; false when the queue is empty. It runs, and what it
// holds is let go, outside the lock: a target's last owner may post.
bool TakeNext(Entry& E) {
  std::lock_guard<std::mutex> g(D().Lock);
  if (D().Queue.Empty()) {
    return false;
  }
  E = D().Queue.Pop();
  return true;
}

void Enqueue(Entry&& E) {
  int notify = -1;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    if (D().Queue.Empty()) {
      notify = D().Notify;
    }
    D().Queue.Push(std::move(E));
    ++D().Generation;
  }
  // Outside the lock: a waiter woken under it would only block on it again.
  D().Wakeup.notify_all();
  if (notify >= 0) {
    Signal(notify);
  }
}

} // namespace

void MainThread::SetCurrentAsMain() {
  std::lock_guard<std::mutex> g(D().Lock);
  D().Main.store(std::this_thread::get_id(), std::memory_order_relaxed);
  D().HaveMain.store(true, std::memory_order_release);
}

bool MainThread::IsMainThread() {
  if (!D().HaveMain.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(D().Lock);
    if (!D().HaveMain.load(std::memory_order_relaxed)) {
      D().Main.store(std::this_thread::get_id(), std::memory_order_relaxed);
      D().HaveMain.store(true, std::memory_order_release);
    }
  }
  return D().Main.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void MainThread::Post(TMainThreadProc Proc) {
  Entry e;
  e.Proc = std::move(Proc);
  Enqueue(std::move(e));
}

void MainThread::PostMessage(TMessageProc Fn, std::shared_ptr<void> Target, uint32_t Msg,
                             uintptr_t WParam, intptr_t LParam) {
  Entry e;
  e.Fn = Fn;
  e.Target = std::move(Target);
  e.Msg = Msg;
  e.WParam = WParam;
  e.LParam = LParam;
  Enqueue(std::move(e));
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
  Entry e;
  while (TakeNext(e)) {
    e.Run();
    e = Entry();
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
    due = D().Queue.Size();
    notify = D().Notify;
  }
  if (notify >= 0) {
    // Reset before running: what is posted from here on signals again.
    Drain(notify);
  }
  int count = 0;
  Entry e;
  while (due-- > 0 && TakeNext(e)) {
    e.Run();
    e = Entry();
    ++count;
  }
  // Work posted while the queue was not empty gave no signal of its own.
  bool more;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    more = !D().Queue.Empty();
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
    if (onMain && !D().Queue.Empty()) {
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
    pending = !D().Queue.Empty();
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
