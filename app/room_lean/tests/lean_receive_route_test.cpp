/*
 * Drives a LeanReceiveRoute over scripted connections and checks which frames it hands out and
 * what it records about each peer. The first test runs on virtual time, so gaps and silences have
 * exact lengths. The second polls from a real thread while the main thread swaps the entries and
 * closes the route. In both, frames go in through a connection, pass the peer's receiver and come
 * out in the callback given to poll.
 */
#include "room_lean/lean_receive_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/virtual_scheduler.h"
#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/testing/scripted_lean_connection.h"

namespace qv::room_lean {
namespace {

using room_media::testing::ScriptedLeanConnection;

// One peer's connection and its receiver, taken as the engine takes it.
struct Peer {
  ScriptedLeanConnection connection;
  std::shared_ptr<room_media::LeanLinkReceiver> receiver =
      std::make_shared<room_media::LeanLinkReceiver>();
  // The route is given only the receiver, so everything that lets frames through has to be set
  // here, before a test plays its first one.
  Peer() {
    connection.takeable = true;
    connection.setOnIncomingView([](const lean::LeanIncomingView&) {});
    receiver->attach(&connection);
    receiver->setOpen(true);
    receiver->setWanted(true);
  }
};

struct Played {
  std::vector<std::pair<std::string, std::int64_t>> frames;
  // The returned callback holds a pointer to this object, so the Played must outlive each poll
  // that uses it.
  LeanReceiveRoute::Play play() {
    return [this](const std::string& peer, const room_media::LeanInboundFrame& f) {
      frames.emplace_back(peer, f.frameNumber);
    };
  }
};

TEST(LeanReceiveRoute, KeepsWhatTheEnginesOwnReceiveKeeps) {
  base::VirtualScheduler scheduler;
  LeanReceiveRoute route(scheduler.clock());
  Peer ann, bo;
  route.setEntries({{"ann", ann.receiver}, {"bo", bo.receiver}});
  const std::vector<std::uint8_t> shutoff(std::begin(room_media::kLeanShutoffPacket),
                                          std::end(room_media::kLeanShutoffPacket));
  route.openGapWatch();
  ann.connection.playAudio(1, {1, 2, 3});
  bo.connection.playAudio(5, {1, 2, 3});
  Played played;
  route.poll(played.play());
  scheduler.advance(base::Millis(120));
  ann.connection.playAudio(2, {1, 2, 3});
  bo.connection.playAudio(6, shutoff);  // into an intentional silence
  route.poll(played.play());
  // These 30 ms end with noteRx, not with a frame. They are shorter than the 120 ms between the
  // two polls, so the gap watch still reports 120.
  scheduler.advance(base::Millis(30));
  route.noteRx(scheduler.clock().monotonicMs());  // the loop's own path
  const decltype(played.frames) expected{{"ann", 1}, {"bo", 5}, {"ann", 2}, {"bo", 6}};
  EXPECT_EQ(played.frames, expected);
  EXPECT_EQ(route.received(), 3);  // a shutoff carries no audio
  EXPECT_EQ(route.closeGapWatch(), 120);
  const auto annRx = route.rx("ann");
  const auto boRx = route.rx("bo");
  ASSERT_TRUE(annRx && boRx);
  EXPECT_FALSE(annRx->inSilence);
  EXPECT_TRUE(boRx->inSilence);
  EXPECT_EQ(annRx->lastHeard, annRx->lastFrame);
  // Audio 5 came at the start and shutoff 6 came 120 ms later. The shutoff moves lastFrame but not
  // lastHeard.
  EXPECT_EQ(boRx->lastFrame - *boRx->lastHeard, 120);
  EXPECT_FALSE(route.rx("cy"));
}

TEST(LeanReceiveRoute, NoPollReachesAReceiverOnceItIsLeftOutOrTheRouteClosed) {
  base::RealClock clock;
  LeanReceiveRoute route(clock);
  Peer ann, bo;
  route.setEntries({{"ann", ann.receiver}, {"bo", bo.receiver}});
  std::atomic<bool> polling{true};
  std::atomic<std::int64_t> turns{0};
  std::mutex playedMutex;
  std::vector<std::pair<std::string, std::int64_t>> played;
  std::thread media([&] {
    while (polling.load()) {
      route.poll([&](const std::string& peer, const room_media::LeanInboundFrame& f) {
        std::lock_guard lock(playedMutex);
        played.emplace_back(peer, f.frameNumber);
      });
      ++turns;
    }
  });
  // Waits for two more finished polls. The first may have begun before the wait, but the second
  // began after it and so saw the latest entries. The bounded loop makes a stalled thread return
  // false instead of hanging the test.
  const auto turn = [&] {
    const std::int64_t until = turns.load() + 2;
    for (int i = 0; i < 20'000'000 && turns.load() < until; ++i) std::this_thread::yield();
    return turns.load() >= until;
  };
  for (std::int64_t n = 0; n < 50; ++n) ann.connection.playAudio(n, {1, 2, 3});
  ASSERT_TRUE(turn());
  route.setEntries({{"bo", bo.receiver}});
  ann.connection.playAudio(50, {1, 2, 3});  // waits: nobody polls ann now
  bo.connection.playAudio(1, {1, 2, 3});
  ASSERT_TRUE(turn());
  route.close();
  bo.connection.playAudio(2, {1, 2, 3});
  ASSERT_TRUE(turn());
  polling = false;
  // After the join no other thread touches played, so it is read below without the mutex.
  media.join();

  std::vector<std::int64_t> annFrames, boFrames;
  for (const auto& [peer, n] : played) (peer == "ann" ? annFrames : boFrames).push_back(n);
  std::vector<std::int64_t> expected;
  for (std::int64_t n = 0; n < 50; ++n) expected.push_back(n);
  EXPECT_EQ(annFrames, expected);
  EXPECT_EQ(boFrames, std::vector<std::int64_t>{1});
  // The peer's record outlives both its removal from the entries and the closing of the route.
  EXPECT_TRUE(route.rx("ann"));
}

}  // namespace
}  // namespace qv::room_lean
