/*
 * Checks the decisions about who may join a call and what a refused or failed join tells the user.
 * A set of join facts in which everything is in order is the starting point; the tests break one
 * fact or several at once and compare the reason, the yes or no and the shown sentence. Combined
 * breaks fix which reason wins. Join failures run through a table of reason and close code, which
 * separates refusals to speak from other failures.
 */
#include "session/lean_call_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::session {
namespace {

const std::string kCall = "call-0123456789abcdef0123456789abcdef";

LeanJoinFacts ready() {
  LeanJoinFacts f;
  f.runtimeReady = true;
  f.hasDeviceKey = true;
  f.hasBinding = true;
  f.bindingHasPeerKeys = true;
  f.roomId = kCall;
  f.publisher = true;
  return f;
}

TEST(LeanCallRules, FriendCallRoomIds) {
  EXPECT_TRUE(isFriendCallRoom(kCall));
  // Near misses in turn: capital hex digits, 31 digits, 33 digits, a capital C, another room and
  // no name.
  for (const std::string bad :
       {"call-0123456789ABCDEF0123456789abcdef", "call-0123456789abcdef0123456789abcde",
        "call-0123456789abcdef0123456789abcdef0", "Call-0123456789abcdef0123456789abcdef",
        "quorvanta-live", ""})
    EXPECT_FALSE(isFriendCallRoom(bad)) << bad;
  using feature::ActivityKind;
  // A live activity in a friend call room changes kind; a stream in the same room stays a stream.
  EXPECT_EQ(featureCallKind(ActivityKind::live, kCall), ActivityKind::friendsCall);
  EXPECT_EQ(featureCallKind(ActivityKind::live, "quorvanta-live"), ActivityKind::live);
  EXPECT_EQ(featureCallKind(ActivityKind::stream, kCall), ActivityKind::stream);
}

TEST(LeanCallRules, UnsupportedReasonsInOrder) {
  // Reason and support are kept apart because they can differ: without a device key a reason is
  // given, yet the join is still supported.
  struct Case {
    std::function<void(LeanJoinFacts&)> change;
    std::optional<std::string> reason;
    bool supports;
  };
  // The entries with several faults show the order: platform before library before device key, and
  // device key before publisher. In that last pair support is refused because of the publisher,
  // though the reason names the key.
  const std::vector<Case> cases = {
      {[](LeanJoinFacts&) {}, std::nullopt, true},
      // The device key is the engine's concern: it does not bar support.
      {[](LeanJoinFacts& f) { f.hasDeviceKey = false; }, "notRegistered", true},
      {[](LeanJoinFacts& f) {
         f.runtimeReady = false;
         f.platformSupported = false;
         f.hasDeviceKey = false;
       },
       "unsupportedPlatform", false},
      {[](LeanJoinFacts& f) { f.runtimeReady = false; }, "libraryMissing", false},
      {[](LeanJoinFacts& f) {
         f.hasDeviceKey = false;
         f.publisher = false;
       },
       "notRegistered", false},
      {[](LeanJoinFacts& f) { f.hasBinding = false; }, "peerNotRegistered", false},
      {[](LeanJoinFacts& f) { f.bindingHasPeerKeys = false; }, "peerNotRegistered", false},
      {[](LeanJoinFacts& f) {
         f.bindingHasPeerKeys = false;
         f.bindingAllowsStartWithoutKeys = true;
       },
       std::nullopt, true},
      {[](LeanJoinFacts& f) { f.roomId = "quorvanta-live"; }, "notFriendCall", false},
      {[](LeanJoinFacts& f) { f.publisher = false; }, "notPublisher", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto f = ready();
    cases[i].change(f);
    EXPECT_EQ(leanUnsupportedReason(f), cases[i].reason) << i;
    EXPECT_EQ(leanSupports(f), cases[i].supports) << i;
  }
}

TEST(LeanCallRules, LiveUnsupportedTexts) {
  // The facts are not reset between the steps; each new fault must outrank those already there.
  auto f = ready();
  EXPECT_FALSE(liveUnsupportedText(f));
  f.hasDeviceKey = false;
  EXPECT_EQ(liveUnsupportedText(f),
            "Speaking in live rooms needs this device to be set up first. Sign in and try again.");
  f.runtimeReady = false;
  EXPECT_EQ(liveUnsupportedText(f), "Speaking in live rooms is not installed in this build.");
  f.platformSupported = false;
  EXPECT_EQ(liveUnsupportedText(f), "Speaking in live rooms is not available on this platform.");
}

TEST(LeanCallRules, LiveJoinProblems) {
  struct Case {
    std::string reason;
    int code;
    bool refused;
    std::string sentence;
  };
  const std::string tryAgain = "Could not connect to the speakers. Try again.";
  // With a known reason the reason picks the sentence: 4403 appears with two different ones. With
  // "x" the code decides, and several codes share the retry text.
  const std::vector<Case> cases = {
      {"account_required", 4403, true, "You must be logged in to interact live"},
      {"lean_unavailable", 0, true,
       "Speaking is not available on this server right now. You are listening."},
      {"not_a_speaker", 4403, true, "You are listening in this room."},
      {"room_full", 4290, true, "The stage is full. You are listening."},
      {"x", 4405, false, tryAgain},
      {"x", 4411, false, tryAgain},
      {"x", 4412, false,
       "This name is reserved for a performer on this server. Please choose another name."},
      {"x", 4413, false, "This is an 18+ room. Confirm that you are 18 or older to join it."},
      {"x", 4500, false, tryAgain},
      {"x", 4404, false, "The room session has ended."},
      {"x", 1000, false, tryAgain},
  };
  for (const auto& c : cases) {
    const auto p = liveJoinProblem(room::MeshJoinFailure("m", c.reason, c.code));
    EXPECT_EQ(p.speakingRefused, c.refused) << c.reason << c.code;
    EXPECT_EQ(p.sentence, c.sentence) << c.reason << c.code;
    // For a refusal the code is the reason text, not the number.
    if (c.refused) {
      EXPECT_EQ(p.code, c.reason);
    }
  }
  EXPECT_EQ(LiveSpeakingRefused("s", "room_full").toString(), "LiveSpeakingRefused(room_full)");
}

}  // namespace
}  // namespace qv::session
