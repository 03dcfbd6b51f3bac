/*
 * Checks how updater states are read from the plug-in's maps, and how the channel loads, takes
 * pushed states and passes calls on. The state tests call the code directly with tables of values,
 * while the channel tests run a channel against a fake peer over an in-process messenger. Replies
 * there need the event loop, so finishTask spins until a task ends, and settle or push lets the
 * remaining messages arrive. The fake's answers are set before the call that reads them, because a
 * finished load is not repeated until the channel is bound again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "updater/tests/updater_test_rig.h"
#include "updater/updater_state.h"

namespace qv::updater {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using testing::finishTask;
using testing::UpdaterRig;
using tools::FakeUpdaterPlugin;

// Wraps a hand-written map for rows that need a member of the wrong type, such as a number for
// phase or text for userInitiated.
EncodableValue mapOf(EncodableMap map) {
  return EncodableValue(std::move(map));
}

TEST(UpdaterStateTest, ReadsWhatThePluginSendsAndNothingElse) {
  struct Case {
    const char* name;
    EncodableValue map;
    UpdaterState expected;
  };
  UpdaterState downloading;
  downloading.phase = UpdatePhase::downloading;
  downloading.version = "1.2.0";
  downloading.build = "31";
  downloading.progress = 0.426;
  downloading.userInitiated = true;
  UpdaterState whole;
  whole.phase = UpdatePhase::downloading;
  whole.progress = 1.0;
  UpdaterState failed;
  failed.phase = UpdatePhase::error;
  failed.message = "no network";
  // A value that is no map, or whose phase is unknown or not text, must give the default state. A
  // bad optional member costs just itself: progress "0.5" still yields downloading, with progress
  // left unset. An integer 1 is accepted and reads as 1.0.
  const Case cases[] = {
      {"not a map", EncodableValue("found"), UpdaterState{}},
      {"null", EncodableValue(), UpdaterState{}},
      {"unknown phase", FakeUpdaterPlugin::stateMap("rebooting"), UpdaterState{}},
      {"phase not text", mapOf({{"phase", 2}}), UpdaterState{}},
      {"all members",
       FakeUpdaterPlugin::stateMap("downloading", true,
                                   {{"version", "1.2.0"}, {"build", "31"}, {"progress", 0.426}}),
       downloading},
      {"progress as integer", FakeUpdaterPlugin::stateMap("downloading", false, {{"progress", 1}}),
       whole},
      {"progress as text", FakeUpdaterPlugin::stateMap("downloading", false, {{"progress", "0.5"}}),
       UpdaterState{UpdatePhase::downloading}},
      {"progress not finite",
       FakeUpdaterPlugin::stateMap("downloading", false, {{"progress", std::nan("")}}),
       UpdaterState{UpdatePhase::downloading}},
      {"userInitiated as text", mapOf({{"phase", "idle"}, {"userInitiated", "true"}}),
       UpdaterState{}},
      {"version as number", FakeUpdaterPlugin::stateMap("idle", false, {{"version", 12}}),
       UpdaterState{}},
      {"message", FakeUpdaterPlugin::stateMap("error", false, {{"message", "no network"}}), failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdaterState::fromMap(c.map), c.expected);
  }
}

TEST(UpdaterStateTest, VersionLabel) {
  UpdaterState state;
  EXPECT_EQ(state.versionLabel(), "");
  state.build = "31";
  // A build without a version gives an empty label; it is only a suffix to the version.
  EXPECT_EQ(state.versionLabel(), "");
  state.version = "1.2.0";
  EXPECT_EQ(state.versionLabel(), "1.2.0 (build 31)");
  state.build.reset();
  EXPECT_EQ(state.versionLabel(), "1.2.0");
}

TEST(UpdaterChannelTest, LoadsAvailabilityVersionAndState) {
  struct Case {
    const char* name;
    FakeUpdaterPlugin::Answer answer;
    EncodableValue available;
    bool expectAvailable;
    // The version is asked for only after a true answer to available, so the other rows expect 0
    // calls.
    int versionCalls;
  };
  // The error and notImplemented rows set available to true, to show that the value has no effect
  // when the call itself fails.
  const Case cases[] = {
      {"works", FakeUpdaterPlugin::Answer::value, EncodableValue(true), true, 1},
      {"not configured", FakeUpdaterPlugin::Answer::value, EncodableValue(false), false, 0},
      {"no answer", FakeUpdaterPlugin::Answer::value, EncodableValue(), false, 0},
      {"text instead of bool", FakeUpdaterPlugin::Answer::value, EncodableValue("true"), false, 0},
      {"fails", FakeUpdaterPlugin::Answer::error, EncodableValue(true), false, 0},
      {"no plug-in", FakeUpdaterPlugin::Answer::notImplemented, EncodableValue(true), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterRig rig;
    rig.fake.setAnswer(c.answer);
    rig.fake.setAvailable(c.available);
    rig.fake.setVersion("2.0.0.1");
    // A state other than idle waits at the peer in each row, so an idle channel after the load
    // shows that it was not taken over.
    rig.fake.setState(FakeUpdaterPlugin::stateMap("found", false, {{"version", "2.0.0.2"}}));
    int notified = 0;
    auto listening = rig.channel.listen([&] { ++notified; });
    rig.load();
    EXPECT_TRUE(rig.channel.loaded());
    EXPECT_EQ(rig.channel.available(), c.expectAvailable);
    EXPECT_EQ(rig.fake.count("version"), c.versionCalls);
    EXPECT_EQ(rig.channel.version(), c.expectAvailable ? "2.0.0.1" : "");
    EXPECT_EQ(rig.channel.state().phase,
              c.expectAvailable ? UpdatePhase::found : UpdatePhase::idle);
    // This holds for the unavailable rows too: a load that finds no updater still has to tell its
    // listeners.
    EXPECT_GE(notified, 1);
  }
}

TEST(UpdaterChannelTest, LoadsOnceAndTakesPushedStates) {
  UpdaterRig rig;
  // Two inits are started back to back and a third follows once both have ended; together they may
  // ask the peer for available only once.
  auto first = v2::testing::capture(rig.channel.init());
  auto second = v2::testing::capture(rig.channel.init());
  EXPECT_TRUE(engine::testing::spinUntil([&] { return first->done && second->done; }));
  finishTask(rig.channel.init());
  EXPECT_EQ(rig.fake.count("available"), 1);
  // No state was set on the fake, and checking is what it reports then, so this shows that the
  // load took over the peer's state.
  EXPECT_EQ(rig.channel.state().phase, UpdatePhase::checking);

  int notified = 0;
  // Listening starts after the load, so the count covers just the push: one pushed state, one
  // notification.
  auto listening = rig.channel.listen([&] { ++notified; });
  rig.push(FakeUpdaterPlugin::stateMap("downloading", true, {{"progress", 0.5}}));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(rig.channel.state().phase, UpdatePhase::downloading);
  EXPECT_TRUE(rig.channel.state().userInitiated);
  EXPECT_EQ(rig.channel.state().progress, 0.5);
}

TEST(UpdaterChannelTest, CheckBusyAndVersion) {
  UpdaterRig rig;
  rig.load();
  finishTask(rig.channel.check());
  EXPECT_EQ(rig.fake.count("check"), 1);
  rig.channel.setBusy(true);
  // Nothing is awaited for setBusy, so settle has to let the message reach the fake before
  // lastBusy is read.
  rig.settle();
  ASSERT_TRUE(rig.fake.lastBusy());
  EXPECT_EQ(*rig.fake.lastBusy(), EncodableValue(true));
  EXPECT_TRUE(rig.channel.lastBusy());
  rig.channel.setBusy(false);
  rig.settle();
  EXPECT_EQ(*rig.fake.lastBusy(), EncodableValue(false));

  rig.fake.setVersion("3.1.0-dev.2");
  EXPECT_EQ(*finishTask(rig.channel.appVersion()).value, "3.1.0-dev.2");
  // The static form needs a messenger but no channel, and must give the same answers as the
  // member.
  EXPECT_EQ(*finishTask(UpdaterChannel::appVersion(rig.messenger.appSide())).value, "3.1.0-dev.2");
  for (auto answer :
       {FakeUpdaterPlugin::Answer::error, FakeUpdaterPlugin::Answer::notImplemented}) {
    rig.fake.setAnswer(answer);
    EXPECT_EQ(*finishTask(rig.channel.appVersion()).value, "");
    EXPECT_EQ(*finishTask(UpdaterChannel::appVersion(rig.messenger.appSide())).value, "");
    // Failures of check and busy stay silent.
    EXPECT_TRUE(finishTask(rig.channel.check()).value.has_value());
    rig.channel.setBusy(true);
  }
  rig.fake.setAnswer(FakeUpdaterPlugin::Answer::value);
  // A null version in a successful reply reads as empty, just like a failed call.
  rig.fake.setVersion(EncodableValue());
  EXPECT_EQ(*finishTask(rig.channel.appVersion()).value, "");
}

TEST(UpdaterChannelTest, UnboundAndRebound) {
  UpdaterChannel channel;
  // With no messenger there is no peer to answer, so each call has to come to an end by itself.
  finishTask(channel.init());
  EXPECT_FALSE(channel.available());
  EXPECT_EQ(*finishTask(channel.appVersion()).value, "");
  finishTask(channel.check());
  channel.setBusy(true);

  // Binding forgets the old load; the next init loads from the new peer.
  engine::InProcessMessenger messenger;
  tools::FakeUpdaterPlugin fake(messenger.platformSide());
  channel.bind(&messenger.appSide());
  EXPECT_FALSE(channel.loaded());
  // The setBusy(true) made while unbound must not carry over to the new peer.
  EXPECT_FALSE(channel.lastBusy());
  finishTask(channel.init());
  EXPECT_TRUE(channel.available());
  fake.push(FakeUpdaterPlugin::stateMap("found"));
  UpdaterRig::settle();
  EXPECT_EQ(channel.state().phase, UpdatePhase::found);

  // A load under way when unbound ends for its waiter with nothing kept.
  channel.bind(&messenger.appSide());
  auto waiting = v2::testing::capture(channel.init());
  channel.bind(nullptr);
  EXPECT_TRUE(engine::testing::spinUntil([&] { return waiting->done; }));
  UpdaterRig::settle();
  EXPECT_FALSE(channel.available());
  // A push after unbinding must not reach the channel. The phase is idle, so the found from the
  // earlier binding is gone as well.
  fake.push(FakeUpdaterPlugin::stateMap("installing"));
  UpdaterRig::settle();
  EXPECT_EQ(channel.state().phase, UpdatePhase::idle);
}

}  // namespace
}  // namespace qv::updater
