// Remote control between real stacks on virtual time: the grant handshakes,
// driving a peer's demo toy, the send step's repeats and batching, reliable
// delivery, stops and pauses, the live room's host and members.
#include <gtest/gtest.h>

#include "toys_ui/module/tests/toy_stack_rig.h"

namespace qv::toys_ui {
namespace {

using testing::Stack;
using testing::StackRig;
using testing::Wire;
using namespace std::chrono_literals;
using toys::ControlMode;
using ActivityKind = feature::ActivityKind;
constexpr base::Millis kTick = ToyModule::kPumpEvery;

// Alice allows control of her demo toy in a friend call; Bob sees it.
struct P2p {
  explicit P2p(std::vector<std::string> ids = {"alice", "bob"}) : r(std::move(ids)) {
    r[0].pairDemo(r.scheduler);
    r.join(ActivityKind::friendsCall);
    r[0].session()->setAllowHapticControl(true);
    // Bob's hello asks for Alice's status; the kind's gate spaces hellos.
    r.advance(300ms);
  }
  StackRig r;
};

TEST(ToySession, AnAllowMakesBothSidesActiveAndBobsLevelReachesAlicesToyWithinTwoTicks) {
  P2p p;
  Stack& a = p.r[0];
  Stack& b = p.r[1];
  EXPECT_TRUE(a.session()->active());
  EXPECT_TRUE(b.session()->active());
  EXPECT_EQ(b.session()->allowedModes("alice"),
            (std::vector<ControlMode>{ControlMode::onScreen, ControlMode::pattern}));
  EXPECT_TRUE(b.session()->allowedModes("alice").size() == 2);
  EXPECT_TRUE(a.session()->allowedModes("bob").empty());  // Bob did not allow
  const auto offers = p.r.carrier.sent("TOY_GRANT", "alice");
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(
      offers[0].body.dump(),
      R"({"type":"TOY_GRANT","v":1,"op":"offer","scope":"call","modes":["onScreen","pattern"]})");
  const auto refs = b.session()->refsFor("alice");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].deviceId, testing::kDemo);
  b.session()->driveOnScreen("alice", refs[0], 0.6);
  p.r.advance(2 * kTick);
  EXPECT_GT(a.controller().demoOutputLevel(), 0.0);
  EXPECT_EQ(b.session()->lastControllerName(), std::nullopt);
  EXPECT_EQ(a.session()->lastControllerName(), "Name bob");
}

}  // namespace
}  // namespace qv::toys_ui
