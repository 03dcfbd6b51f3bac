#include <gtest/gtest.h>

#include <cmath>

#include "toys/engine/tests/channel_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using testing::ChannelRig;
using K = ToyFeatureKind;

ToyDevice toyWith(std::vector<ToyFeature> features) {
  ToyDevice d{.id = "1", .name = "T", .state = ToyConnectionState::connected};
  d.features = std::move(features);
  return d;
}

TEST(ToyChannel, QuantisesAndCaps) {
  struct Case {
    int steps;
    ToyCaps caps;
    double requested;
    std::vector<double> sent;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {20, ToyCaps{}, 1.0, {0.5}},
      {20, ToyCaps{}, 0.33, {0.35}},   // 6.6 steps round to 7
      {20, ToyCaps{}, 0.325, {0.35}},  // halves away from zero
      {3, ToyCaps{}, 1.0, {1.0 / 3}},
      {4, ToyCaps{.intensityCap = 0.8}, 0.6, {0.5}},
      {20, ToyCaps{.intensityCap = 2}, 1.4, {1.0}},
      {20, ToyCaps{.intensityCap = nan}, 1.0, {}},  // a cap of 0 lets nothing through
      {20, ToyCaps{}, nan, {}},
      {20, ToyCaps{}, 0.01, {}},  // rounds to 0 steps
  };
  for (const auto& c : cases) {
    ChannelRig r;
    r.addToy(toyWith({ToyFeature(0, K::vibrate, c.steps)}));
    r.channel.setCaps("1", c.caps);
    r.channel.setScalar("1", 0, c.requested);
    r.channel.pump();
    const auto sent = r.sent("sendScalar");
    ASSERT_EQ(sent.size(), c.sent.size()) << c.requested << " steps " << c.steps;
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_DOUBLE_EQ(sent[i], c.sent[i]);
  }
}

TEST(ToyChannel, RampRisesAtItsLimitAndNeverEarly) {
  ChannelRig r;
  r.addToy(toyWith({ToyFeature(0, K::vibrate, 20)}));
  r.channel.setCaps("1", ToyCaps{.intensityCap = 1.0, .maxRampPerSec = 2.0});
  for (int tick = 0; tick <= 40; ++tick) {
    r.channel.setScalar("1", 0, 1.0);
    r.channel.pump();
    if (tick == 0) {
      EXPECT_TRUE(r.inner.calls().empty());  // starts from 0
    }
    r.advance(16ms);
  }
  const auto calls = r.inner.callsOf("sendScalar");
  ASSERT_GE(calls.size(), 10u);
  double previous = 0;
  for (const auto& c : calls) {
    const double seconds = static_cast<double>(c.at.count()) / 1e6;
    EXPECT_LE(c.value, 2.0 * seconds + 1e-9) << c.toString();
    EXPECT_GT(c.value, previous) << c.toString();
    EXPECT_NEAR(c.value * 20, std::round(c.value * 20), 1e-9) << c.toString();
    previous = c.value;
  }
  EXPECT_EQ(calls.back().value, 1.0);
  EXPECT_LE(calls.back().at, Micros(560ms));

  // A stop forgets the progress: the next request starts from 0 again.
  r.safety.stopAll();
  r.safety.clearHalt();
  r.inner.clearCalls();
  r.channel.setScalar("1", 0, 1.0);
  r.channel.pump();
  EXPECT_EQ(r.inner.count("sendScalar"), 0);
}

TEST(ToyChannel, RateLimitUrgentZeroAndKeepAlive) {
  ChannelRig r;
  r.addToy(toyWith({ToyFeature(0, K::vibrate, 20), ToyFeature(1, K::vibrate, 20)}));
  r.channel.setScalar("1", 0, 0.4);
  r.channel.pump();
  r.advance(10ms);
  r.channel.setScalar("1", 0, 0.3);
  r.channel.pump();  // within 33 ms of the last flush: held
  EXPECT_EQ(r.sent("sendScalar"), (std::vector<double>{0.4}));
  r.advance(24ms);
  r.channel.pump();
  EXPECT_EQ(r.sent("sendScalar"), (std::vector<double>{0.4, 0.3}));

  // Holding a level sends nothing more until the keep-alive, 500 ms after
  // the last flush.
  for (int i = 0; i < 32; ++i) {
    r.advance(16ms);
    r.channel.setScalar("1", 0, 0.3);
    r.channel.pump();
  }
  EXPECT_EQ(r.sent("sendScalar").size(), 3u);
  EXPECT_EQ(r.timesOf("sendScalar").back(), 34 + 16 * 32);  // the first pump 500 ms on

  // A drop to 0 goes out at once, 1 ms after a flush and before any pump.
  r.advance(1ms);
  r.channel.setScalar("1", 0, 0.0);
  EXPECT_EQ(r.sent("sendScalar").back(), 0.0);
  EXPECT_EQ(r.timesOf("sendScalar").back(), r.nowMs());
  // Nothing positive left: no keep-alive and the watchdog is no longer fed.
  r.advance(3s);
  r.channel.pump();
  EXPECT_EQ(r.sent("sendScalar").size(), 4u);
  EXPECT_TRUE(r.safety.checkWatchdog().empty());
}

TEST(ToyChannel, RotateDirectionsAndLinearMoves) {
  ChannelRig r;
  r.addToy(toyWith({ToyFeature(0, K::rotate, 20), ToyFeature(1, K::linear, 1)}));
  const auto step = [&] {
    r.channel.pump();
    r.advance(40ms);
  };
  r.channel.setRotate("1", 0, true, 0.4);
  step();
  r.channel.setRotate("1", 0, true, 0.4);  // same speed and direction: nothing
  step();
  r.channel.setRotate("1", 0, false, 0.4);  // the other way: sent
  step();
  const auto rotations = r.inner.callsOf("sendRotate");
  ASSERT_EQ(rotations.size(), 2u);
  EXPECT_TRUE(rotations[0].clockwise);
  EXPECT_FALSE(rotations[1].clockwise);

  // Linear moves are neither capped nor quantised, and always sent.
  struct Case {
    int duration;
    double position;
    int sentDuration;
    double sentPosition;
  };
  const Case cases[] = {{50, 0.9, 100, 0.9},
                        {90000, 0.9, 60000, 0.9},
                        {400, -1, 400, 0.0},
                        {400, std::nan(""), 400, 0.0}};
  for (const auto& c : cases) {
    r.channel.setLinear("1", 1, c.duration, c.position);
    step();
    const auto last = r.inner.callsOf("sendLinear").back();
    EXPECT_EQ(last.durationMs, c.sentDuration);
    EXPECT_EQ(last.value, c.sentPosition);
  }
  EXPECT_EQ(r.inner.count("sendLinear"), 4);
  r.advance(2s);
  r.channel.pump();  // never repeated by the keep-alive
  EXPECT_EQ(r.inner.count("sendLinear"), 4);
}

TEST(ToyChannel, RefusedOutputBecomesZeroOrIsDropped) {
  ChannelRig r;
  r.addToy(toyWith({ToyFeature(0, K::vibrate, 20), ToyFeature(1, K::linear, 1)}));
  r.channel.setScalar("1", 0, 0.5);
  r.channel.pump();
  r.safety.disableDevice("1");  // stops the toy; its state is dropped
  r.inner.clearCalls();
  // Nothing was sent since the stop: a zero request sends nothing.
  r.channel.setScalar("1", 0, 0.5);
  r.channel.setLinear("1", 1, 500, 0.5);
  r.channel.pump();
  EXPECT_TRUE(r.inner.calls().empty());

  // Allowed again: a fresh state, sent at once.
  r.safety.enableDevice("1");
  r.advance(100ms);
  r.channel.setScalar("1", 0, 0.5);
  r.channel.pump();
  EXPECT_EQ(r.sent("sendScalar"), (std::vector<double>{0.5}));
  r.safety.onBackground();
  r.inner.clearCalls();
  r.channel.setScalar("1", 0, 0.8);
  r.channel.pump();
  EXPECT_TRUE(r.inner.calls().empty());
}

TEST(ToyChannel, IgnoresUnknownUnconnectedAndMismatchedFeatures) {
  ChannelRig r;
  r.addToy(toyWith({ToyFeature(0, K::vibrate, 20), ToyFeature(1, K::rotate, 20)}));
  r.inner.emit(DeviceAdded{testing::testToy("2", {K::vibrate}, ToyConnectionState::connecting)});
  r.safety.enableDevice("2");
  r.channel.setScalar("9", 0, 0.5);  // unknown toy
  r.channel.setScalar("2", 0, 0.5);  // not connected
  r.channel.setScalar("1", 5, 0.5);  // no such feature
  r.channel.setScalar("1", 1, 0.5);  // a rotate feature
  r.channel.setRotate("1", 0, true, 0.5);
  r.channel.setLinear("1", 0, 100, 0.5);
  r.channel.pump();
  EXPECT_TRUE(r.inner.calls().empty());
  EXPECT_TRUE(r.safety.watchdog().expired().empty());
}

}  // namespace
}  // namespace qv::toys
