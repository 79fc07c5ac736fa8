// The table that turns objects into the 32-bit handles the libraries' C
// interfaces pass around, and the guard that keeps C++ exceptions from
// crossing those interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace brimla::plugins {

// Objects by handle; handles count up from 1 and are never 0. What Find
// hands out stays alive while it is held, even when another thread closes
// the handle meanwhile.
template <class T>
class THandleTable {
public:
  std::uint32_t Add(std::unique_ptr<T> Item) {
    std::shared_ptr<T> shared(std::move(Item));
    std::lock_guard<std::mutex> lock(FLock);
    if (FItems.size() >= kMaxHandles) {
      return 0;
    }
    do {
      FNext = FNext == 0xFFFFFFFFu ? 1 : FNext + 1;
    } while (FItems.count(FNext) != 0);
    FItems.emplace(FNext, std::move(shared));
    return FNext;
  }
  std::shared_ptr<T> Find(std::uint32_t Handle) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FItems.find(Handle);
    return it == FItems.end() ? nullptr : it->second;
  }
  bool Remove(std::uint32_t Handle) {
    std::shared_ptr<T> gone; // released outside the lock
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FItems.find(Handle);
      if (it == FItems.end()) {
        return false;
      }
      gone = std::move(it->second);
      FItems.erase(it);
    }
    return true;
  }

private:
  static constexpr std::size_t kMaxHandles = 4096;
  std::mutex FLock;
  std::map<std::uint32_t, std::shared_ptr<T>> FItems;
  std::uint32_t FNext = 0;
};

// Runs Body and returns its result; an exception (an allocation that failed,
// say) becomes Failure, as a C caller cannot catch it.
template <class R, class F>
R Guarded(R Failure, F&& Body) noexcept {
  try {
    return Body();
  } catch (...) {
    return Failure;
  }
}

} // namespace brimla::plugins
