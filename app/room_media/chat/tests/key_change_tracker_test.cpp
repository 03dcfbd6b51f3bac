/*
 * Checks how the tracker classifies the keys seen on each device, how it merges stored records
 * with observed ones, and how a safety number is built from two keys. The tests share one
 * process-wide tracker, so its state is reset around their use of it. The fixture counts
 * persistence calls and change notifications, which lets a test tell a silent update from an
 * announced one.
 */
#include "room_media/chat/key_change_tracker.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::room_media {
namespace {

std::vector<std::uint8_t> key(std::uint8_t fill) {
  return std::vector<std::uint8_t>(32, fill);
}
// Right for fills 0 to 9 only: 3 gives "03" 32 times, the 64 hex digits of key(3), while 10 would
// give "010".
std::string hexOf(int fill) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "0" + std::to_string(fill);
  return s;
}

struct TrackerFixture : ::testing::Test {
  KeyChangeTracker& tracker = KeyChangeTracker::instance();
  int persists = 0;
  int notifies = 0;
  base::Subscription sub;
  void SetUp() override {
    tracker.resetForTests();
    tracker.setPersistence([this](const std::string&) { ++persists; });
    sub = tracker.changes().subscribe([this] { ++notifies; });
  }
  void TearDown() override { tracker.resetForTests(); }
};

TEST_F(TrackerFixture, ObservationsAcrossDevices) {
  EXPECT_EQ(tracker.observeDevice("f", key(1), "d1"), KeyObservation::newDevice);
  EXPECT_EQ(persists, 1);
  EXPECT_EQ(tracker.observeDevice("f", key(1), "d1"), KeyObservation::known);
  EXPECT_EQ(persists, 1);
  EXPECT_EQ(tracker.observeDevice("f", key(2), "d2"), KeyObservation::newDevice);
  EXPECT_EQ(tracker.keyOf("f"), key(2));
  // Device d1 still has key(1) on record, so the next observation is no key change; only the
  // current key moves from key(2) back to key(1). That costs a third write but no notification.
  const int before = notifies;
  EXPECT_EQ(tracker.observeDevice("f", key(1), "d1"), KeyObservation::known);
  EXPECT_EQ(tracker.keyOf("f"), key(1));  // moved back, persisted, not notified
  EXPECT_EQ(persists, 3);
  EXPECT_EQ(notifies, before);
  EXPECT_EQ(tracker.observeDevice("f", key(3), "d1"), KeyObservation::changed);
  EXPECT_EQ(tracker.toJson(), R"({"devices":{"f":{"d1":")" + hexOf(3) + R"(","d2":")" + hexOf(2) +
                                  R"("}},"keys":{"f":")" + hexOf(3) + R"("}})");
}

TEST_F(TrackerFixture, LoadMergesOldAndNewRecordsAndSkipsBadEntries) {
  // Two hex digits make a byte, so 64 'a' characters load as 32 bytes of 0xAA. The strings of 63
  // and 65 characters below sit just either side of that length.
  const std::string k1(64, 'a'), k2(64, 'b');
  tracker.observeDevice("seen", key(9), "x");
  tracker.load(R"({"keys":{"old":")" + k1 + R"(","seen":")" + k2 + R"(","short":")" +
               std::string(63, 'c') + R"(","long":")" + std::string(65, 'c') +
               R"("},"devices":{"seen":{"x":")" + k1 + R"(","y":5},"bad":7}})");
  EXPECT_EQ(tracker.keyOf("old"), std::vector<std::uint8_t>(32, 0xAA));
  EXPECT_EQ(tracker.keyOf("seen"), key(9));  // observed keys win over stored current keys
  EXPECT_FALSE(tracker.keyOf("short"));
  EXPECT_FALSE(tracker.keyOf("long"));
  // The stored device entry replaced the observed one.
  EXPECT_EQ(tracker.observeDevice("seen", std::vector<std::uint8_t>(32, 0xAA), "x"),
            KeyObservation::known);
  // "keys" only: recorded under the device "".
  EXPECT_EQ(tracker.observeDevice("old", std::vector<std::uint8_t>(32, 0xAA), ""),
            KeyObservation::known);
  tracker.load("not json");
  tracker.load(std::nullopt);
}

TEST(SafetyNumber, SymmetricTwelveGroupsOfFiveDigits) {
  std::set<std::string> seen;
  for (std::uint8_t a = 0; a < 40; ++a) {
    const auto x = key(a);
    // The cast wraps past 255: a = 39 gives 274, stored as 18. No two rounds form the same pair of
    // keys, even swapped, so 40 distinct numbers are due at the end.
    const auto y = key(static_cast<std::uint8_t>(a * 7 + 1));
    const std::string n = SafetyNumber::of(x, y);
    EXPECT_EQ(n, SafetyNumber::of(y, x));
    // 12 groups of 5 digits and 11 spaces make 71; the spaces fall at index 5, 11 and so on up to
    // 65.
    ASSERT_EQ(n.size(), 71u);
    for (std::size_t i = 0; i < n.size(); ++i) {
      if (i % 6 == 5) {
        EXPECT_EQ(n[i], ' ');
      } else {
        EXPECT_TRUE(n[i] >= '0' && n[i] <= '9') << n;
      }
    }
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 40u);
  KeyChangeTracker& tracker = KeyChangeTracker::instance();
  tracker.resetForTests();
  tracker.observeDevice("f", key(5), "d");
  // No own key is set yet, and the other side's key alone yields no number.
  EXPECT_FALSE(tracker.safetyNumberWith("f"));
  tracker.setOwnKey(key(6));
  EXPECT_EQ(tracker.safetyNumberWith("f"), SafetyNumber::of(key(6), key(5)));
  EXPECT_FALSE(tracker.safetyNumberWith("nobody"));
  tracker.resetForTests();
}

}  // namespace
}  // namespace qv::room_media
