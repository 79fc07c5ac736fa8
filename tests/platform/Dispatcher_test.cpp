// Main-thread dispatcher, message targets, device threads and RunSynchronized.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "platform/MainThread.h"
#include "platform/MessageTarget.h"

using namespace brimla::platform;
using namespace std::chrono_literals;

// Hands work from other threads to the main thread, and from the main thread to itself, then
// checks where, in what order and whether it ran. The test body is the main thread, so queued work
// runs only while the body pumps it through WaitUntil or ProcessMessages, and results are checked
// after that. Handlers therefore change plain locals without a lock.
TEST(DispatcherThreaded, PostedWorkRunsOnTheMainThreadInOrder) {
  ASSERT_TRUE(MainThread::IsMainThread());
  std::vector<int> order;
  std::atomic<bool> ranOnMain{true};
  std::thread t([&] {
    EXPECT_FALSE(MainThread::IsMainThread());
    for (int i = 0; i < 100; ++i) {
      MainThread::Post([&, i] {
        ranOnMain = ranOnMain && MainThread::IsMainThread();
        order.push_back(i);
      });
    }
  });
  t.join();
  EXPECT_TRUE(MainThread::WaitUntil([&] { return order.size() == 100; }, 5s));
  EXPECT_TRUE(ranOnMain);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

TEST(DispatcherThreaded, InvokeWaitsForTheMainThread) {
  int value = 0;
  std::atomic<bool> done{false};
  std::thread t([&] {
    MainThread::Invoke([&] { value = 42; });
    done = true;
  });
  // Pump before joining: Invoke holds the worker until the main thread has run the call, so a join
  // placed first would deadlock.
  EXPECT_TRUE(MainThread::WaitUntil([&] { return done.load(); }, 5s));
  t.join();
  EXPECT_EQ(value, 42);
}

TEST(DispatcherThreaded, MessagesForADestroyedTargetAreDropped) {
  int handled = 0;
  auto target = std::make_unique<TMessageTarget>(
      [&](uint32_t Msg, uintptr_t W, intptr_t) { handled += static_cast<int>(Msg + W); });
  std::thread t([&] {
    target->PostMessage(1, 1);
    target->PostMessage(2, 2);
  });
  t.join();
  // Both messages are still queued when the target goes; delivered, they would have made handled 2
  // + 4 = 6.
  EXPECT_EQ(target->Pending(), 2);
  target.reset();
  MainThread::ProcessMessages();
  EXPECT_EQ(handled, 0);

  TMessageTarget live([&](uint32_t Msg, uintptr_t, intptr_t) { handled += static_cast<int>(Msg); });
  live.PostMessage(5);
  MainThread::ProcessMessages();
  EXPECT_EQ(handled, 5);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime calls these at every allocation (not in their
// headers of this compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*,
                                                                        size_t),
                                                         void (*Free)(const volatile void*));
namespace {
// Per thread, so allocations made by other threads while the rounds run do not count.
thread_local bool gCounting = false;
thread_local int gAllocations = 0;
void CountMalloc(const volatile void*, size_t) {
  // Adds 1 while counting and 0 otherwise; the hook runs inside the allocator, so it must not
  // allocate itself.
  gAllocations += gCounting;
}
void IgnoreFree(const volatile void*) {}
} // namespace
#endif

// A device posts a message per buffer: once the queue has grown to what is
// pending at most, neither posting nor handling allocates.
TEST(DispatcherThreaded, PostedMessagesAllocateNothingOnceTheQueueHasGrown) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Both hooks or none: the runtime refuses a null one.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
  ASSERT_TRUE(installed);
  int handled = 0;
  TMessageTarget target(
      [&](uint32_t Msg, uintptr_t W, intptr_t L) { handled += static_cast<int>(Msg + W + L); });
  auto round = [&] {
    for (int i = 0; i < 40; ++i) {
      target.PostMessage(1, 2, 3);
    }
    MainThread::ProcessMessages();
  };
  // Runs before counting starts, since growing the queue may allocate.
  round(); // the queue grows to forty
  gCounting = true;
  for (int i = 0; i < 50; ++i) {
    round();
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  // The warm-up and 50 counted rounds, 40 messages each, every one adding 1 + 2 + 3 = 6.
  EXPECT_EQ(handled, 51 * 40 * 6);
#else
  GTEST_SKIP() << "counts allocations through the sanitizers' hooks";
#endif
}

TEST(DispatcherThreaded, AHandlerMayDestroyItsOwnTarget) {
  std::unique_ptr<TMessageTarget> target;
  int calls = 0;
  target = std::make_unique<TMessageTarget>([&](uint32_t, uintptr_t, intptr_t) {
    ++calls;
    // Destroys the target while its handler is still running; the second message is then pending
    // for a dead target and must be dropped, leaving calls at 1.
    target.reset();
  });
  target->PostMessage(1);
  target->PostMessage(1);
  MainThread::ProcessMessages();
  EXPECT_EQ(calls, 1);
}
