/*
 * Runs the call-wide and the live-room consent through tables of steps. The steps of a table share
 * one object, so each starts from the state the previous one left, and their order is part of the
 * test. After an action the recorded change events must match exactly, where an empty list means
 * that the action has to stay silent. Then a check asks who may control whom.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "toys/core/consent.h"

namespace qv::toys {
namespace {

using M = ControlMode;
using R = ConsentChangeReason;

// Collects the change events of one consent state. The callback holds this, so a recorder must
// stay where it was built. seen is declared before sub, so the list exists before the first event
// can arrive and is destroyed after the subscription.
struct Recorder {
  explicit Recorder(ConsentState& c)
      : sub(c.changes().subscribe([this](const ConsentChange& e) { seen.push_back(e); })) {}
  // Hands over the events and leaves the list empty, so a step is compared with its own events
  // only.
  std::vector<ConsentChange> take() { return std::exchange(seen, {}); }
  std::vector<ConsentChange> seen;
  base::Subscription sub;
};

TEST(CallWideConsent, MutatorsQuestionsAndChanges) {
  CallWideConsent c("me", "room");
  Recorder r(c);
  // The modes this consent covers without being told; voice is not among them, which the refused
  // canControl call below relies on.
  const ControlModes modes{M::onScreen, M::pattern};
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<ConsentChange> changes;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"alone, allowing",
       [&] { c.grant("me"); },
       {{R::granted, "me", modes}},
       [&] {
         EXPECT_TRUE(c.localAllows());
         EXPECT_FALSE(c.isControlled("me"));  // nobody else is there
       }},
      {"grant for someone absent", [&] { c.grant("bo"); }, {}, [] {}},
      {"bo joins",
       [&] { c.addMember("bo"); },
       {{R::joined, "bo", modes}},
       [&] {
         // The grant made while alone takes effect as soon as someone joins; no second grant is
         // needed.
         EXPECT_TRUE(c.isControlled("me"));
         EXPECT_TRUE(c.canControl("bo", M::pattern, "me"));
         EXPECT_FALSE(c.canControl("bo", M::voice, "me"));
         EXPECT_FALSE(c.canControl("me", M::pattern, "me"));
         EXPECT_FALSE(c.canControl("me", M::pattern, "bo"));  // bo has not allowed it
       }},
      {"bo joins again", [&] { c.addMember("bo"); }, {}, [] {}},
      {"the local one is never a member", [&] { c.addMember("me"); }, {}, [] {}},
      {"bo allows",
       [&] { c.grant("bo"); },
       {{R::granted, "bo", modes}},
       [&] {
         EXPECT_TRUE(c.canControl("me", M::onScreen, "bo"));
         EXPECT_FALSE(c.canControl("cy", M::onScreen, "bo"));  // not in the call
       }},
      {"bo revokes",
       [&] { c.revoke("bo"); },
       {{R::revoked, "bo", modes}},
       [&] { EXPECT_FALSE(c.isControlled("bo")); }},
      {"revoke twice", [&] { c.revoke("bo"); }, {}, [] {}},
      {"bo leaves",
       [&] { c.removeMember("bo"); },
       {{R::left, "bo", modes}},
       [&] { EXPECT_FALSE(c.isControlled("me")); }},
      {"absent leaves", [&] { c.removeMember("zz"); }, {}, [] {}},
      {"end",
       [&] { c.end(); },
       {{R::ended, "me", modes}},
       [&] {
         EXPECT_FALSE(c.localAllows());
         EXPECT_FALSE(c.canControl("bo", M::pattern, "me"));
       }},
      {"end again, join after",
       [&] {
         // The empty change list covers all three calls: once ended, the consent is not revived by
         // a new member or a new grant.
         c.end();
         c.addMember("bo");
         c.grant("me");
       },
       {},
       [&] { EXPECT_FALSE(c.isControlled("me")); }},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(r.take(), step.changes) << step.what;
    step.check();
  }
}

TEST(LiveRoomConsent, MutatorsQuestionsAndChanges) {
  LiveRoomConsent c("host", "room");
  Recorder r(c);
  // Joining covers these five modes. Sensors need setSensors as well, so the set of six is
  // expected only when a member who shares them revokes.
  const ControlModes five{M::voice, M::onScreen, M::pattern, M::videoTracking, M::audio};
  ControlModes all = five;
  all.insert(M::sensors);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<ConsentChange> changes;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"sensors before joining", [&] { c.setSensors("ann", true); }, {}, [] {}},
      {"the host cannot join", [&] { EXPECT_FALSE(c.join("host")); }, {}, [] {}},
      {"ann joins",
       [&] { EXPECT_TRUE(c.join("ann")); },
       {{R::joined, "ann", five}},
       [&] {
         EXPECT_TRUE(c.isControlled("ann"));
         // Control runs one way, from the host to the participant, and sensors stay closed until
         // they are shared.
         EXPECT_TRUE(c.canControl("host", M::audio, "ann"));
         EXPECT_FALSE(c.canControl("host", M::sensors, "ann"));
         EXPECT_FALSE(c.canControl("ann", M::onScreen, "host"));
         EXPECT_FALSE(c.isControlled("host"));
       }},
      {"joining again", [&] { EXPECT_TRUE(c.join("ann")); }, {}, [] {}},
      {"ann shares sensors",
       [&] { c.setSensors("ann", true); },
       {{R::joined, "ann", {M::sensors}}},
       [&] { EXPECT_TRUE(c.canControl("host", M::sensors, "ann")); }},
      {"stops sharing",
       [&] { c.setSensors("ann", false); },
       {{R::revoked, "ann", {M::sensors}}},
       [] {}},
      {"bo joins and shares",
       [&] {
         // Two calls give two events: sharing sensors is reported on its own, as a join that
         // carries just that mode.
         c.join("bo");
         c.setSensors("bo", true);
       },
       {{R::joined, "bo", five}, {R::joined, "bo", {M::sensors}}},
       [] {}},
      {"bo revokes",
       [&] { c.revoke("bo"); },
       {{R::revoked, "bo", all}},
       [&] { EXPECT_TRUE(c.sensorMembers().empty()); }},
      {"ann leaves",
       [&] { c.leave("ann"); },
       {{R::left, "ann", {}}},
       [&] { EXPECT_TRUE(c.consentedMembers().empty()); }},
      {"end",
       [&] {
         c.join("cy");
         // Discards the event of cy joining, so the step is compared with what end() reports.
         r.take();
         // One event for the host with an empty mode set is expected, and none for cy, who was
         // still in; the call-wide consent lists its modes here.
         c.end();
       },
       {{R::ended, "host", {}}},
       [&] { EXPECT_FALSE(c.canControl("host", M::pattern, "cy")); }},
      {"end again", [&] { c.end(); }, {}, [&] { EXPECT_FALSE(c.join("dee")); }},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(r.take(), step.changes) << step.what;
    step.check();
  }
}

}  // namespace
}  // namespace qv::toys
