/*
 * Checks how a LeanSendRoute fans one range out to its targets, what it counts, and when a target
 * stops being called. Target stands at the receiving end, records each call under a mutex and
 * answers with a fixed result. The first test sends from one thread and compares marks and
 * counters. The second keeps a media thread sending while the main thread swaps the targets and
 * closes the route, then compares the call counts taken at those moments with the final ones.
 */
#include "room_lean/lean_send_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "room_media/lean/lean_audio_codec.h"

namespace qv::room_lean {
namespace {

using room_media::LeanRangeSend;

// Answers with `result` and keeps what it was handed.
class Target final : public room_media::LeanRangeTarget {
 public:
  explicit Target(LeanRangeSend result = LeanRangeSend::sent) : result_(result) {}
  LeanRangeSend sendGatedRange(std::span<const std::uint8_t>, int frameMs, std::size_t length,
                               std::size_t, bool voiced, std::int64_t frameNumber) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({frameNumber, frameMs, length, voiced});
    return result_;
  }
  struct Call {
    std::int64_t frame = 0;
    int frameMs = 0;
    std::size_t length = 0;
    bool voiced = false;
    bool operator==(const Call&) const = default;
  };
  // Returns a copy made under the lock, so a test can look at it while the media thread goes on
  // recording.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const LeanRangeSend result_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST(LeanSendRoute, MarksAndCountsAsTheEnginesOwnSend) {
  const std::vector<std::uint8_t> audio{0x08, 1, 2, 3};
  const std::span<const std::uint8_t> shutoff(room_media::kLeanShutoffPacket);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> bytes;
    bool marker;
    bool marked;
  };
  const Case cases[] = {
      {"audio goes marked", audio, false, true},
      {"a shutoff keeps the lane's mark", shutoff, false, false},
      {"a marked shutoff stays marked", shutoff, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new route for each case starts the counters at zero, so the expected 1 and 1 belong to a
    // single send.
    LeanSendRoute route;
    auto took = std::make_shared<Target>();
    auto refused = std::make_shared<Target>(LeanRangeSend::refused);
    auto closed = std::make_shared<Target>(LeanRangeSend::closed);
    route.setTargets({took, refused, closed});
    route.send(7, c.bytes, 0, c.bytes.size(), 20, c.marker);
    // The expected mark is c.marked, not the marker passed in: audio sent with false arrives as
    // true, while a shutoff arrives with the value it was given.
    const Target::Call call{7, 20, c.bytes.size(), c.marked};
    EXPECT_EQ(took->calls(), std::vector<Target::Call>{call});
    EXPECT_EQ(refused->calls(), std::vector<Target::Call>{call});
    EXPECT_EQ(route.sent(), 1);
    EXPECT_EQ(route.shed(), 1);  // a closed link is not a refusal
  }
}

TEST(LeanSendRoute, NoSendReachesATargetOnceItIsLeftOutOrTheRouteClosed) {
  LeanSendRoute route;
  auto first = std::make_shared<Target>();
  auto second = std::make_shared<Target>();
  route.setTargets({first});
  const std::vector<std::uint8_t> audio{0x08, 1, 2};
  std::atomic<bool> sending{true};
  std::atomic<std::int64_t> handed{0};
  // The media thread: numbered ranges, as fast as it can.
  std::thread media([&] {
    for (std::int64_t n = 0; sending.load(); ++n) {
      route.send(n, audio, 0, audio.size(), 20, false);
      // Set after send returns, so a waiter that sees n + 1 knows range n has been handed over
      // completely.
      handed = n + 1;
    }
  });
  // Waits until the counter has risen by count, giving up after a bounded number of yields. Only
  // the first of those sends can have begun before the wait.
  const auto waitPast = [&](std::int64_t count) {
    const std::int64_t until = handed.load() + count;
    for (int i = 0; i < 20'000'000 && handed.load() < until; ++i) std::this_thread::yield();
    return handed.load() >= until;
  };
  ASSERT_TRUE(waitPast(50));
  route.setTargets({second});
  // Taken right after setTargets returns. It can equal the final count only if no send still
  // reaches the old target by then, including one that was under way during the swap.
  const std::size_t firstAtSwap = first->calls().size();
  ASSERT_TRUE(waitPast(50));
  route.close();
  // The same check for close: the count must not move after it returns, even though the thread
  // goes on sending.
  const std::size_t secondAtClose = second->calls().size();
  ASSERT_TRUE(waitPast(50));
  route.setTargets({first, second});  // ignored once closed
  ASSERT_TRUE(waitPast(50));
  sending = false;
  media.join();

  EXPECT_TRUE(route.closed());
  EXPECT_EQ(first->calls().size(), firstAtSwap);
  EXPECT_EQ(second->calls().size(), secondAtClose);
  EXPECT_GT(secondAtClose, 0u);
  // Each target saw its frames in the order they were sent, none twice.
  for (const auto* target : {first.get(), second.get()}) {
    // A step of exactly one between neighbours also rules out a frame skipped in the middle of a
    // target's run.
    const auto calls = target->calls();
    for (std::size_t i = 1; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].frame, calls[i - 1].frame + 1);
  }
  // Sends made after close reach no target and add nothing, so the total is the sum of what both
  // targets took.
  EXPECT_EQ(route.sent(), static_cast<std::int64_t>(firstAtSwap + secondAtClose));
}

}  // namespace
}  // namespace qv::room_lean
