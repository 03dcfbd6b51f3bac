/*
 * Checks who gets incoming items: a LeanLinkReceiver, whose poll() may run on another thread, or
 * the main loop's view. The receiver takes the items while its conditions hold, and they wait
 * until poll() passes audio frames to a callback and hands other items back. When a condition
 * ends, waiting items return to the loop. The scripted connection plays the items and shows
 * whether they are taken.
 */
#include "room_media/lean/lean_link_receiver.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "room_media/lean/testing/scripted_lean_connection.h"

namespace qv::room_media {
namespace {

using testing::ScriptedLeanConnection;

// What reached the main loop's incoming view: audio ticks, -1 for a tactile item.
struct LoopView {
  std::vector<std::int64_t> seen;
  void listen(ScriptedLeanConnection& c) {
    // The handler keeps a pointer to this view, so the LoopView must not move or die while the
    // connection can still call it.
    c.setOnIncomingView([this](const lean::LeanIncomingView& v) {
      seen.push_back(v.kind() == lean::LeanIncomingKind::audio ? v.tick() : -1);
    });
  }
};

// A takeable connection whose items a receiver has taken.
struct Taken {
  // Declared before the receiver, which holds a pointer to it, so it is destroyed after the
  // receiver.
  ScriptedLeanConnection connection;
  LoopView loop;
  LeanLinkReceiver receiver;
  Taken() {
    connection.takeable = true;
    loop.listen(connection);
    receiver.attach(&connection);
    receiver.setOpen(true);
    receiver.setWanted(true);
  }
};

TEST(LeanLinkReceiver, TakesTheItemsOnlyWhileAttachedOpenWantedAndTakeable) {
  struct Case {
    const char* name;
    bool takeable, attached, open, wanted, taken;
  };
  // The first row meets all conditions and each later row drops one, so a failure points to the
  // condition that was ignored.
  const Case cases[] = {
      {"all four", true, true, true, true, true},
      {"a connection that cannot hand them over", false, true, true, true, false},
      {"no connection", true, false, true, true, false},
      {"the link not ready", true, true, false, true, false},
      {"the engine plays them on its loop", true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLeanConnection connection;
    connection.takeable = c.takeable;
    LeanLinkReceiver receiver;
    if (c.attached) receiver.attach(&connection);
    receiver.setOpen(c.open);
    receiver.setWanted(c.wanted);
    EXPECT_EQ(receiver.taken(), c.taken);
    EXPECT_EQ(connection.taken(), c.taken);
  }
}

TEST(LeanLinkReceiver, AnotherThreadReadsTheAudioInOrderAndHandsTheRestBack) {
  Taken t;
  auto& connection = t.connection;
  auto& loop = t.loop;
  auto& receiver = t.receiver;
  connection.playAudio(1, {1, 2, 3});
  connection.playTactileStop();
  connection.playAudio(2, {4, 5, 6}, false, 40);
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> played;
  std::vector<int> frameMs;
  // Joined at once: the poll really runs on another thread, yet the vectors are never used by two
  // threads together, and the checks below see its writes.
  std::thread([&] {
    receiver.poll([&](const LeanInboundFrame& f) {
      played.emplace_back(f.frameNumber, f.copyOpus());
      frameMs.push_back(f.frameMs);
    });
  }).join();
  const decltype(played) expected{{1, {1, 2, 3}}, {2, {4, 5, 6}}};
  EXPECT_EQ(played, expected);
  EXPECT_EQ(frameMs, (std::vector<int>{20, 40}));
  // The tactile item does not reach the audio callback. It is handed back to the connection, but
  // the loop's view has not been called for it yet.
  EXPECT_EQ(connection.handedBack().size(), 1u);
  EXPECT_TRUE(loop.seen.empty());
}

TEST(LeanLinkReceiver, ClosingTheGateGivesWhatWaitsBackToTheLoopInOrder) {
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detached" : "gate closed");
    Taken t;
    auto& connection = t.connection;
    auto& loop = t.loop;
    auto& receiver = t.receiver;
    connection.playAudio(7, {1, 2, 3});
    connection.playAudio(8, {1, 2, 3});
    // Either step ends the taking, although the other conditions still hold.
    if (detach)
      receiver.detach();
    else
      receiver.setOpen(false);
    EXPECT_FALSE(connection.taken());
    // Both frames were never polled, and the loop has them as soon as the call returns, oldest
    // first.
    EXPECT_EQ(loop.seen, (std::vector<std::int64_t>{7, 8}));
    int played = 0;
    receiver.poll([&](const LeanInboundFrame&) { ++played; });
    // Frames given back must not be played a second time by a later poll.
    EXPECT_EQ(played, 0);
  }
}

}  // namespace
}  // namespace qv::room_media
