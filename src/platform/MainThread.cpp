#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brimla::platform {
namespace {

struct Dispatcher {
  std::mutex Lock;
  std::condition_variable Wakeup;
  std::deque<TMainThreadProc> Queue;
  std::function<void(TMainThreadProc)> Poster;
  std::thread::id Main;
  bool HaveMain = false;
  uint64_t Generation = 0; // bumped by Wake() and every post
};

Dispatcher& D() {
  static Dispatcher d;
  return d;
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
  std::function<void(TMainThreadProc)> poster;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    if (!D().Poster) {
      D().Queue.push_back(std::move(Proc));
      ++D().Generation;
      D().Wakeup.notify_all();
      return;
    }
    poster = D().Poster;
  }
  poster(std::move(Proc));
  Wake();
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
  for (;;) {
    TMainThreadProc proc;
    {
      std::lock_guard<std::mutex> g(D().Lock);
      if (D().Queue.empty()) {
        break;
      }
      proc = std::move(D().Queue.front());
      D().Queue.pop_front();
    }
    proc();
    ++count;
  }
  return count;
}

bool MainThread::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  auto deadline = std::chrono::steady_clock::now() + Timeout;
  bool onMain = IsMainThread();
  for (;;) {
    if (onMain) {
      ProcessMessages();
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
    uint64_t gen = D().Generation;
    auto slice =
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(2));
    D().Wakeup.wait_for(g, slice, [&] { return D().Generation != gen; });
  }
}

void MainThread::SetPoster(std::function<void(TMainThreadProc)> Poster) {
  std::deque<TMainThreadProc> pending;
  {
    std::lock_guard<std::mutex> g(D().Lock);
    D().Poster = std::move(Poster);
    if (D().Poster) {
      pending.swap(D().Queue);
    }
  }
  // Work queued before the event loop took over is handed on in order.
  for (auto& p : pending) {
    Post(std::move(p));
  }
}

void MainThread::Wake() {
  std::lock_guard<std::mutex> g(D().Lock);
  ++D().Generation;
  D().Wakeup.notify_all();
}

} // namespace brimla::platform
