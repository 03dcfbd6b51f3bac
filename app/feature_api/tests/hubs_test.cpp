/*
 * Checks three small shared services one by one: link readings that expire, audio levels that are
 * normalised, and a suspend flag that changes between frames. Time and frames are moved by hand,
 * so the exact moment of each change can be tested.
 */
#include "feature_api/hubs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "base/virtual_clock.h"

namespace qv::feature {
namespace {

TEST(LinkStatsHub, ReadingsGoStaleAfterTheirAges) {
  base::VirtualClock clock;
  LinkStatsHub hub(clock);
  int changes = 0;
  auto s = hub.changes().subscribe([&] { ++changes; });
  EXPECT_EQ(hub.carrier(), LinkCarrier::unknown);

  hub.reportLink(true, 42.5);
  hub.reportAudio(3);
  // A reading still counts at exactly its age limit: audio holds at 3000 ms and is gone at 3001,
  // the link holds at 5000 and is gone at 5001.
  clock.advance(base::Millis(3000));
  EXPECT_EQ(hub.audioUnderruns(), 3);
  clock.advance(base::Millis(1));
  EXPECT_EQ(hub.audioUnderruns(), 0);
  clock.advance(base::Millis(1999));
  EXPECT_EQ(hub.carrier(), LinkCarrier::lean);
  EXPECT_EQ(hub.rttMs(), 42.5);
  clock.advance(base::Millis(1));
  EXPECT_EQ(hub.carrier(), LinkCarrier::unknown);
  EXPECT_EQ(hub.rttMs(), std::nullopt);
  EXPECT_TRUE(hub.relayed());  // no age limit

  hub.reportFixConnection(false);
  hub.reportFixConnection(true);
  hub.reportFixConnection(true);
  EXPECT_EQ(changes, 3);
}

TEST(AudioAnalysisHub, PublishesNormalisedLevelsOnlyToListeners) {
  AudioAnalysisHub hub;
  hub.publish({AudioAnalysisSource::microphone, 1, 0.5});  // nobody listens
  std::vector<double> levels;
  auto s = hub.frames().subscribe([&](const AudioAnalysisFrame& f) { levels.push_back(f.level); });
  EXPECT_TRUE(hub.hasListeners());
  for (double level : {1.7, -0.2, std::numeric_limits<double>::quiet_NaN(), 0.25}) {
    hub.publish({AudioAnalysisSource::microphone, 7, level});
  }
  // Four levels for five frames: the one published before subscribing is not replayed. NaN becomes
  // 0.
  EXPECT_EQ(levels, (std::vector<double>{1.0, 0.0, 0.0, 0.25}));
}

TEST(BackgroundSuspendGate, AppliesClaimsAfterTheNextFrame) {
  BackgroundSuspendGate gate;
  std::vector<std::function<void()>> afterFrame;
  int frames = 0;
  // The first function queues work for after a frame, the second asks for a frame to be drawn.
  gate.setFrameSource([&](std::function<void()> fn) { afterFrame.push_back(std::move(fn)); },
                      [&] { ++frames; });
  auto drawFrame = [&] {
    // The queue is emptied before anything runs, so work queued by a callback waits for the next
    // frame.
    auto due = std::move(afterFrame);
    afterFrame.clear();
    for (auto& fn : due) fn();
  };
  // Their addresses serve as the claimants' identities; the values are not used.
  int a = 0;
  int b = 0;
  std::vector<bool> seen;
  auto s = gate.suspendedChanges().subscribe([&](bool v) { seen.push_back(v); });

  gate.claim(&a, true);
  EXPECT_FALSE(gate.suspended());  // not before the frame
  EXPECT_EQ(frames, 1);
  drawFrame();
  EXPECT_TRUE(gate.suspended());
  gate.claim(&a, true);   // no change
  gate.claim(&b, false);  // never claimed
  EXPECT_TRUE(afterFrame.empty());
  gate.claim(&b, true);
  // One claimant takes over from the other within a frame, so listeners see no false in between.
  gate.claim(&a, false);
  drawFrame();
  EXPECT_TRUE(gate.suspended());
  gate.claim(&b, false);
  drawFrame();
  EXPECT_FALSE(gate.suspended());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  gate.clearFrameSource();
  gate.claim(&a, true);
  EXPECT_TRUE(gate.suspended());  // no frames to wait for
}

}  // namespace
}  // namespace qv::feature
