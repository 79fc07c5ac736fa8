// The handle table and the exception guard every library entry point uses.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "plugins/common/HandleTable.h"

namespace brimla::plugins {
namespace {

// Reports its own destruction through the caller's flag, which it holds by reference, so the flag
// must outlive the last owner.
struct TWatched {
  explicit TWatched(bool& Gone) : FGone(Gone) {}
  ~TWatched() { FGone = true; }
  bool& FGone;
};

TEST(HandleTable, WhatFindHandsOutOutlivesTheClose) {
  THandleTable<TWatched> table;
  bool gone = false;
  std::uint32_t h = table.Add(std::make_unique<TWatched>(gone));
  ASSERT_NE(h, 0u);
  // The returned shared pointer is an owner beside the table, so Remove gives up only the table's
  // share and the object lives on until held.reset().
  std::shared_ptr<TWatched> held = table.Find(h);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(table.Remove(h)); // another thread closes it meanwhile
  EXPECT_FALSE(gone);
  EXPECT_EQ(table.Find(h), nullptr);
  EXPECT_FALSE(table.Remove(h));
  held.reset();
  EXPECT_TRUE(gone);
}

TEST(HandleTable, GuardTurnsAnyExceptionIntoTheFailureCode) {
  static_assert(noexcept(Guarded<int>(-1, [] { return 0; })));
  EXPECT_EQ(Guarded<int>(-1, [] { return 7; }), 7);
  EXPECT_EQ(Guarded<int>(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(Guarded<int>(-1, []() -> int { throw std::out_of_range("map"); }), -1);
  // An int derives from no standard exception class, so only a catch-all handler can turn it into
  // -1.
  EXPECT_EQ(Guarded<int>(-1, []() -> int { throw 3; }), -1);
}

} // namespace
} // namespace brimla::plugins
