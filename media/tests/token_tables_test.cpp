// The timeshift slot table: eight delay lines, tokens that name a slot and
// a creation, detach waiting for a render inside, release freeing the slot.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "frame/token_tables.h"

namespace quorvanta::media {
namespace {

using namespace std::chrono_literals;

// A token holds the slot index in its low three bits and a creation count above them, so the
// fourth attach yields 4 * 8 + 3 = 35.
TEST(TimeshiftSlotTable, EightLinesAttachAndADetachedSlotStaysTakenUntilReleased) {
  TimeshiftSlotTable table;
  // The table only keeps the pointers.
  alignas(8) char storage[9];
  RoomDelayLine* lines[9];
  for (int i = 0; i < 9; ++i) lines[i] = reinterpret_cast<RoomDelayLine*>(&storage[i]);
  std::vector<uint64_t> tokens;
  for (int i = 0; i < 8; ++i) {
    tokens.push_back(table.attach(lines[i]));
    EXPECT_EQ(tokens.back() & 7u, static_cast<uint64_t>(i));
    EXPECT_EQ(tokens.back() >> 3, static_cast<uint64_t>(i + 1)) << "creation count";
  }
  EXPECT_EQ(table.attach(lines[8]), 0u) << "a ninth is refused";

  std::optional<TimeshiftSlotTable::Entry> rendering;
  // The entry sits in an optional so that reset() can end the render at a chosen moment while the
  // detaching thread is still blocked.
  rendering.emplace(table.enter(tokens[3]));
  ASSERT_TRUE(static_cast<bool>(*rendering));
  EXPECT_EQ(rendering->target(), lines[3]);
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    EXPECT_TRUE(table.detach(tokens[3]));
    detached = true;
  });
  // Gives the other thread time to reach detach; a detach that did not wait would have set the
  // flag by now.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(detached.load()) << "waits for the render inside";
  rendering.reset();
  detach.join();

  EXPECT_FALSE(table.holds(tokens[3]));
  EXPECT_FALSE(static_cast<bool>(table.enter(tokens[3])));
  EXPECT_FALSE(table.detach(tokens[3]));
  // Zero is what attach returns on refusal, so it must not name a slot.
  EXPECT_FALSE(table.detach(0));
  EXPECT_EQ(table.attach(lines[8]), 0u) << "detached but not released";
  table.release(tokens[3]);
  const uint64_t again = table.attach(lines[8]);
  // The only free slot is 3 and the count goes on from 8 to 9, which makes the new token 9 * 8 + 3
  // = 75. It differs from 35, so the stale token cannot reach the new line.
  EXPECT_EQ(again & 7u, 3u);
  EXPECT_EQ(again >> 3, 9u);
  EXPECT_FALSE(static_cast<bool>(table.enter(tokens[3]))) << "the old token names the old line";
  EXPECT_EQ(table.enter(again).target(), lines[8]);
}

}  // namespace
}  // namespace quorvanta::media
