/*
 * Checks how call events are numbered on the wire and how a call answers questions about its
 * people. A shared one-to-one call with a caller, a callee and three device keys serves as the
 * starting point, and the tests copy it before changing anything.
 */
#include <gtest/gtest.h>

#include "conversations/call_info.h"

namespace qv::conv {
namespace {

TEST(CallEventKind, WireNumbersFollowTheServersTable) {
  // 13 is the highest number with a name here; 14 and 255 must both fall back to unknown instead
  // of being cast to a value outside the enum.
  const std::pair<unsigned, CallEventKind> cases[] = {
      {0, CallEventKind::ringing},
      {4, CallEventKind::hungUp},
      {8, CallEventKind::declinedElsewhere},
      {9, CallEventKind::joined},
      {10, CallEventKind::left},
      {11, CallEventKind::noOneJoined},
      {12, CallEventKind::updated},
      {13, CallEventKind::movedElsewhere},
      {14, CallEventKind::unknown},
      {255, CallEventKind::unknown},
  };
  for (const auto& [wire, kind] : cases) EXPECT_EQ(callEventKindOfWire(wire), kind) << wire;
  EXPECT_EQ(toString(CallEventKind::movedElsewhere), "CallEventKind.movedElsewhere");
  EXPECT_EQ(toString(CallEventKind::unknown), "CallEventKind.unknown");
}

CallInfo oneToOne() {
  CallInfo c;
  c.id = "k1";
  c.callerId = "a";
  c.callerName = "Ann";
  c.calleeId = "b";
  c.calleeName = "Bob";
  // The caller has two devices and the callee one, so that picking keys by person gives lists of
  // different lengths.
  c.keys = {{"a", "d1", {}}, {"b", "d2", {}}, {"a", "d3", {}}};
  c.endsAt = 9;
  return c;
}

TEST(CallInfo, PeersAndMembers) {
  const CallInfo c = oneToOne();
  EXPECT_EQ(c.members(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.otherMembers("a"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(c.peerId("a"), "b");
  EXPECT_EQ(c.peerId("b"), "a");
  EXPECT_EQ(c.peerName("a"), "Bob");
  // An id that belongs to neither side is treated like the callee's and gets the caller's name.
  EXPECT_EQ(c.peerName("zed"), "Ann");
  // Seen from "b" the peer is "a", whose keys d1 and d3 come back in their stored order without
  // d2.
  ASSERT_EQ(c.peerKeys("b").size(), 2u);
  EXPECT_EQ(c.peerKeys("b")[1].deviceId, "d3");

  CallInfo ring = c;
  // Without a callee id the list holds the caller alone, not an empty second id.
  ring.calleeId.clear();
  EXPECT_EQ(ring.members(), (std::vector<std::string>{"a"}));
  CallInfo group = c;
  // Once memberIds is filled it decides who takes part: "b", still the callee, no longer appears.
  group.memberIds = {"x", "y", "a"};
  EXPECT_EQ(group.otherMembers("a"), (std::vector<std::string>{"x", "y"}));
}

TEST(CallInfo, CopyWithReplacesOnlyWhatIsGiven) {
  const CallInfo c = oneToOne();
  const CallInfo kept = c.copyWith({"a"});
  EXPECT_EQ(kept.memberIds, (std::vector<std::string>{"a"}));
  EXPECT_EQ(kept.endsAt, 9);
  EXPECT_EQ(kept.keys.size(), 3u);

  // An empty key list that is given clears the keys, while an argument left as {} keeps them. An
  // empty endsAt can't make that difference by itself, so the last flag says that it is meant as
  // the new value.
  const CallInfo cleared = c.copyWith({}, 5, std::vector<CallLeanKey>{}, {}, std::nullopt, true);
  EXPECT_EQ(cleared.answeredAt, 5);
  EXPECT_TRUE(cleared.keys.empty());
  EXPECT_EQ(cleared.endsAt, std::nullopt);
  EXPECT_EQ(c.copyWith({}, {}, {}, {}, 20).endsAt, 9);  // ignored without replaceEndsAt
}

}  // namespace
}  // namespace qv::conv
