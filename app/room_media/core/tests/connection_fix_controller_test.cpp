/*
 * Plays out both ends of a call that agree on a temporary connection fix. Each side feeds playout
 * samples to its controller, and a press makes the controller diagnose them, apply a preset to its
 * own tuning and send a hint to the peer, whose answer comes back the same way. Messages and
 * timeouts run on one virtual clock, so nothing arrives or expires until a test advances it.
 * Results are read from the tuning, the banner and the diagnostic lines.
 */
#include "room_media/core/connection_fix_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"

namespace qv::room_media {
namespace {

using namespace std::chrono_literals;

// One side of a call: its own tuning, controller and diagnostic lines.
struct Side {
  // The seed replaces the random source, so request ids can be predicted. Each diagnostic line is
  // stored as the key, a space and the details, and this is the form that logged() compares in
  // full.
  Side(base::VirtualScheduler& scheduler, std::uint32_t seed)
      : controller(
            tuning, scheduler, scheduler.clock(), [seed](std::uint32_t) { return seed; },
            [this](std::string_view key, std::string_view details) {
              lines.push_back(std::string(key) + " " + std::string(details));
            }) {}

  bool logged(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::string banner() const { return controller.banner().value_or(""); }

  // The controller is built with a reference to the tuning and a callback that appends to the
  // lines, so both are declared before it. They are then constructed first and destroyed last.
  CallTuning tuning;
  std::vector<std::string> lines;
  ConnectionFixController controller;
};

// Two controllers joined by peer channels with 40 ms of latency, on one
// virtual clock.
class FixCall : public ::testing::Test {
 protected:
  FixCall() {
    a.controller.callStarted("a", channelTo(b, "a"));
    b.controller.callStarted("b", channelTo(a, "b"));
  }

  // The returned channel carries texts towards the given side and labels them with the sender's
  // id. The two flags are read on each send, so a test can break the path in the middle of a call.
  ConnectionFixController::PeerChannel channelTo(Side& peer, std::string from) {
    return [this, &peer, from](std::string text) -> QCoro::Task<bool> {
      if (dropTexts) co_return true;  // sent, never arrives
      if (refuseSends) co_return false;
      // The callback runs after this coroutine has ended, so it holds its own copies of the sender
      // and the text. The timer handle is kept for the life of the fixture.
      deliveries.push_back(scheduler.after(
          40ms, [&peer, from, text] { peer.controller.onPeerMessage(from, text); }));
      co_return true;
    };
  }
  // Seconds of playout with the given underruns per second.
  void play(Side& side, int seconds, int underrunsPerSecond, double jitterMs = 20) {
    for (int i = 0; i < seconds; ++i) {
      scheduler.advance(1000ms);
      side.controller.onPlayout(jitterMs, underrunsPerSecond);
    }
  }
  // The fix may wait for an answer that arrives only when the clock moves. Waiting for it here
  // would block the test, so it runs detached and the test advances the time.
  void press(Side& side) { base::runDetached(side.controller.fix(), "fix"); }

  base::VirtualScheduler scheduler;
  Side a{scheduler, 7};
  Side b{scheduler, 9};
  bool dropTexts = false;
  bool refuseSends = false;
  std::vector<base::TimerHandle> deliveries;
};

TEST_F(FixCall, SuggestsAFixAtMostOnceInFiveMinutes) {
  play(a, 4, 1);
  EXPECT_FALSE(a.controller.suggesting()) << "four underruns are not enough";
  // The fifth underrun within 20 s brings the suggestion. Twelve seconds later the banner has
  // gone, and the 120 underruns of the next minute bring no new one.
  play(a, 1, 1);
  EXPECT_TRUE(a.controller.suggesting());
  EXPECT_TRUE(a.logged("fix.suggest underruns20s=5"));
  scheduler.advance(12000ms);
  EXPECT_FALSE(a.controller.banner());
  play(a, 60, 2);
  EXPECT_FALSE(a.controller.banner()) << "a second burst within 300 s";
}

TEST_F(FixCall, BothSidesApplyAndTheUplinkLossIsReported) {
  play(a, 10, 1);
  b.controller.onLink(false, 80, 9);  // what b receives from a
  press(a);
  // The pressing side applies its preset at once, before the peer has heard of it.
  EXPECT_TRUE(a.controller.fixActive());
  EXPECT_EQ(a.tuning.effectiveJitter(), JitterMode::fixed150);
  // The hint takes 40 ms and the answer another 40 ms, so 200 ms covers the whole exchange.
  scheduler.advance(200ms);
  EXPECT_EQ(b.tuning.effectiveJitter(), JitterMode::fixed150);
  EXPECT_EQ(b.banner(), "Your friend adjusted the connection settings for this call.");
  EXPECT_EQ(a.banner(), "Fixed on both sides. Your uplink lost 9%.");
  // The time part is 10000 ms = 7 * 1296 + 25 * 36 + 28, which gives the digits 7, p and s. The
  // added 40 ms in the peer's line is 150 minus the 110 counted for automatic buffering.
  EXPECT_TRUE(a.logged("fix.ack applied id=7ps7 applied")) << "10 s in base 36, then 7";
  EXPECT_TRUE(b.logged(
      "fix.apply peer id=7ps7 jitter=fixed150 kbps=- frameMs=- fec=- added=40ms for 600s"));

  // Both revert after ten minutes, each with its own notice.
  scheduler.advance(600000ms);
  EXPECT_FALSE(a.controller.fixActive());
  EXPECT_FALSE(a.tuning.fixActive());
  EXPECT_TRUE(a.logged("fix.revert timer 10 min"));
  EXPECT_EQ(a.banner(), "Connection settings are back to normal.");
  scheduler.advance(8000ms);
  EXPECT_FALSE(a.controller.banner());
}

TEST_F(FixCall, SimultaneousPressesKeepTheLowerIdsRequest) {
  play(a, 10, 1);
  // With 40 ms of jitter, b points to a larger buffer than a does with 20 ms. The fixed150 checked
  // at the end is thus a's preset and not one b chose itself.
  for (int i = 0; i < 10; ++i) b.controller.onPlayout(40, 1);
  press(a);
  press(b);
  scheduler.advance(500ms);
  // Both presses happen at 10 s, so the ids differ only in the seed: 7ps7 against 7ps9. Side a has
  // the lower id and ignores b's hint, while b gives up its own request and answers a's.
  EXPECT_TRUE(a.logged("fix.hint.ignored we lead id=7ps9"));
  EXPECT_TRUE(b.logged("fix.hint.yield peer leads id=7ps7"));
  EXPECT_EQ(a.banner(), "Fixed on both sides.");
  // b runs a's preset and says so; its own request ended.
  EXPECT_EQ(b.tuning.effectiveJitter(), JitterMode::fixed150);
  EXPECT_EQ(b.banner(), "Your friend adjusted the connection settings for this call.");
  EXPECT_TRUE(b.logged("fix.ack.send id=7ps7 applied=true jitter=fixed150 kbps=- frameMs=- fec=-"));
}

TEST_F(FixCall, WithoutAnAnswerTheFixRunsOnThisSideOnly) {
  play(a, 10, 1);
  dropTexts = true;
  press(a);
  scheduler.advance(3900ms);
  // The suggestion made at 5 s is still showing at 13.9 s, because the result is announced only
  // when the wait for an answer is over. That happens between 3.9 and 4.1 s after the press.
  EXPECT_EQ(a.banner(), "Fix connection?");
  scheduler.advance(200ms);
  EXPECT_EQ(a.banner(),
            "Audio is running dry even though the connection is steady. Using a bigger buffer. "
            "Applied on your side only.");
  EXPECT_TRUE(a.logged("fix.ack none id=7ps7"));
  scheduler.advance(500000ms);
  EXPECT_TRUE(a.controller.fixActive()) << "still inside its ten minutes";

  // A late answer for that request changes nothing.
  a.controller.onPeerMessage("b",
                             R"({"type":"QUALITY_HINT_ACK","v":1,"id":"7ps7","applied":true})");
  EXPECT_EQ(a.banner(), "");
}

TEST_F(FixCall, FailedSendsAndMissingChannelsStayLocal) {
  play(a, 10, 1);
  refuseSends = true;
  press(a);
  // A refused send is known at once, so the local result is there without any movement of the
  // clock.
  EXPECT_TRUE(a.logged("fix.result no path to the peer"));
  EXPECT_EQ(a.banner(),
            "Audio is running dry even though the connection is steady. Using a bigger buffer. "
            "Applied on your side only.");

  a.controller.setLocalOnly();
  EXPECT_EQ(a.controller.carrier(), "group");
  press(a);
  EXPECT_TRUE(a.logged("fix.result local only (carrier group has no peer channel) applied=true"));
  EXPECT_EQ(a.banner(),
            "Audio is running dry even though the connection is steady. Using a bigger buffer. "
            "(this device only)");
}

TEST_F(FixCall, NothingToFixChangesNothing) {
  play(a, 10, 0);
  press(a);
  EXPECT_FALSE(a.controller.fixActive());
  EXPECT_EQ(a.banner(), "Nothing wrong found with the connection. Nothing was changed.");
  scheduler.advance(10000ms);
  EXPECT_FALSE(a.controller.banner());
}

TEST_F(FixCall, PeerHintsAreClampedAndRateLimited) {
  struct Case {
    const char* fields;
    std::optional<JitterMode> jitter;
    std::optional<int> kbps;
    int revertSeconds;
  };
  // A requested delay becomes a buffer mode no larger than itself: 200 gives fixed150 and 250
  // gives fixed250, while 60 is too small for any change. A ttl of 10 is raised to 30 seconds.
  const Case cases[] = {
      {R"("kbps":100)", std::nullopt, 48, 600},
      {R"("jitMs":200)", JitterMode::fixed150, std::nullopt, 600},
      {R"("jitMs":60,"kbps":24)", std::nullopt, 24, 600},
      {R"("jitMs":250,"ttl":10)", JitterMode::fixed250, std::nullopt, 30},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new side for each case starts with no earlier hint on record, so the rate limit of one
    // case does not reach the next.
    Side side(scheduler, 1);
    side.controller.callStarted("z", [](std::string) -> QCoro::Task<bool> { co_return true; });
    const std::string hint = std::string(R"({"type":"QUALITY_HINT","v":1,"id":"h)") +
                             std::to_string(++n) + "\"," + c.fields + "}";
    ASSERT_TRUE(side.controller.onPeerMessage("p", hint));
    EXPECT_EQ(side.tuning.fixJitter(), c.jitter) << c.fields;
    EXPECT_EQ(side.tuning.fixKbps(), c.kbps) << c.fields;
    // The same peer again within 5 s: ignored.
    scheduler.advance(4999ms);
    // The overlay is removed by hand so that a hint which was wrongly applied would be visible as
    // an active fix.
    side.tuning.clearFixOverlay();
    EXPECT_TRUE(side.controller.onPeerMessage("p", hint));
    EXPECT_TRUE(side.logged("fix.hint.ignored rate limit")) << c.fields;
    EXPECT_FALSE(side.tuning.fixActive());
    // Exactly 5 s after the first hint the next one is accepted. The ignored hint did not restart
    // the wait, and the revert time counts from this third message.
    scheduler.advance(1ms);
    side.controller.onPeerMessage("p", hint);
    EXPECT_TRUE(side.controller.fixActive());
    scheduler.advance(std::chrono::seconds(c.revertSeconds) - 1ms);
    EXPECT_TRUE(side.controller.fixActive()) << c.fields;
    scheduler.advance(1ms);
    EXPECT_FALSE(side.controller.fixActive()) << c.fields;
  }
}

TEST_F(FixCall, ForeignTextsAndStrayAnswersAreIgnored) {
  const std::string longText =
      R"({"type":"QUALITY_HINT","v":1,"id":"a","x":")" + std::string(600, 'x') + "\"}";
  EXPECT_FALSE(a.controller.onPeerMessage("b", longText)) << "left to other handlers";
  EXPECT_FALSE(a.controller.onPeerMessage("b", R"({"type":"DRIVE_MODE","on":true})"));
  // A hint with a bad id is still claimed by the controller, so the call returns true, but nothing
  // is applied.
  EXPECT_TRUE(a.controller.onPeerMessage(
      "b", R"({"type":"QUALITY_HINT","v":1,"id":"123456789012345678901234567890123"})"));
  EXPECT_FALSE(a.tuning.fixActive()) << "an id of 33 characters is not a hint";

  play(a, 10, 1);
  dropTexts = true;
  press(a);
  a.controller.onPeerMessage("b",
                             R"({"type":"QUALITY_HINT_ACK","v":1,"id":"other","applied":true})");
  scheduler.advance(4100ms);
  EXPECT_TRUE(a.logged("fix.ack none id=7ps7")) << "an answer with another id is not this one's";
}

TEST_F(FixCall, AHandMadeChangeEndsTheFixQuietly) {
  play(a, 10, 1);
  refuseSends = true;
  press(a);
  // By now the notice about the local fix has expired, so a banner seen after the manual change
  // could only come from that change.
  scheduler.advance(13000ms);
  a.tuning.setJitter(JitterMode::fixed80);
  EXPECT_FALSE(a.controller.fixActive());
  EXPECT_TRUE(a.logged("fix.revert manual change of a setting"));
  EXPECT_FALSE(a.controller.banner()) << "no back-to-normal notice";
  // This passes the moment when the fix would have timed out. The user's fixed80 must survive it.
  scheduler.advance(600000ms);
  EXPECT_EQ(a.tuning.jitter(), JitterMode::fixed80);
}

TEST_F(FixCall, TheEndOfTheCallRevertsAndResets) {
  play(a, 10, 1);
  dropTexts = true;
  press(a);
  a.controller.callEnded();
  EXPECT_FALSE(a.controller.inCall());
  EXPECT_FALSE(a.tuning.fixActive());
  EXPECT_TRUE(a.logged("fix.revert call ended"));
  EXPECT_FALSE(a.controller.banner());
  // Five seconds go past the wait for an answer, which would otherwise end with an "Applied on
  // your side only" notice outside any call.
  scheduler.advance(5000ms);
  EXPECT_FALSE(a.controller.banner()) << "the waiting fix ended with its call";
  a.controller.onPlayout(20, 9);
  EXPECT_EQ(a.controller.sampleCount(), 0u);
}

}  // namespace
}  // namespace qv::room_media
