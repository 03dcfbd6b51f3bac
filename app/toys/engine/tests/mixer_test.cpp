/*
 * Checks how the mixer turns source signals into toy commands, using the real output channel over
 * a scripted back end. Sources hold named signals, mappings tie a signal to an actuator, and
 * tick() blends the contributions of each actuator and hands the result to the channel. The tests
 * read what reached the back end, so the channel's own rules, such as its minimum move time and
 * keep-alive, show in the expected values.
 */
#include <gtest/gtest.h>

#include <memory>

#include "toys/engine/mixer.h"
#include "toys/engine/tests/channel_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using K = ToyFeatureKind;

// One toy with two vibrators, a rotator and a linear actuator. The inherited channel is built
// before `mixer`, which uses it.
struct MixerRig : testing::ChannelRig {
  MixerRig() {
    ToyDevice toy{.id = "1", .name = "T", .state = ToyConnectionState::connected};
    toy.features = {ToyFeature(0, K::vibrate, 1000), ToyFeature(1, K::rotate, 1000),
                    ToyFeature(2, K::linear, 1), ToyFeature(3, K::vibrate, 1000)};
    addToy(toy);
    // A cap of 1.0 lets a full level through, so the tests can compare the sent values with the
    // blended ones.
    channel.setCaps("1", ToyCaps{.intensityCap = 1.0});
  }
  // Passes the rig's clock as the first argument, so a source type must accept it there. The test
  // shares ownership with the mixer and can change signals after adding the source.
  template <class S, class... A>
  std::shared_ptr<S> add(A&&... args) {
    auto s = std::make_shared<S>(clock, std::forward<A>(args)...);
    mixer.addSource(s);
    return s;
  }
  // `tweak` carries just the optional settings: its id, source, signal and actuator are
  // overwritten here. The actuator is on toy "1" in every case.
  void map(const std::string& id, const std::string& source, const std::string& signal, int feature,
           K kind, Mapping tweak = {}) {
    tweak.id = id;
    tweak.sourceId = source;
    tweak.signal = signal;
    tweak.actuator = ActuatorRef{"1", feature, kind};
    mixer.addMapping(tweak);
  }
  // Time moves after the mixer has run, so the first tick is at 0 ms. The 40 ms step is longer
  // than the 34 ms period of 30 Hz.
  void tick() {
    mixer.tick();
    advance(40ms);
  }

  Mixer mixer{channel, clock};
};

TEST(Mixer, BlendsByPriorityModeAndSource) {
  struct Case {
    const char* what;
    std::function<void(MixerRig&)> setUp;
    const char* op;
    double level;
    bool clockwise;
  };
  // Each case must end in exactly one call of `op`: the losing contribution may not reach the toy
  // as a command of its own.
  const Case cases[] = {
      {"equal max sources: the larger magnitude, counter-clockwise",
       [](MixerRig& r) {
         auto a = r.add<SignalSource>("video", SourceKind::video);
         auto b = r.add<SignalSource>("video2", SourceKind::video);
         a->set("x", 0.3);
         // The magnitude decides, 0.6 over 0.3, and the winner's minus sign becomes the
         // counter-clockwise direction.
         b->set("x", -0.6);
         r.map("a", "video", "x", 1, K::rotate, Mapping{.bipolar = true});
         r.map("b", "video2", "x", 1, K::rotate, Mapping{.bipolar = true});
       },
       "sendRotate", 0.6, false},
      {"a manual override beats a louder voice",
       [](MixerRig& r) {
         r.add<ManualSource>()->set("1/0", 0.2);
         r.add<VoiceControlSource>()->update(1.0);
         r.map("m", "manual", "1/0", 0, K::vibrate);
         r.map("v", "voice", "level", 0, K::vibrate);
       },
       "sendScalar", 0.2, true},
      {"among equal overrides the later source id wins",
       [](MixerRig& r) {
         // Kind `manual` puts this source on a level with ManualSource. It is added and mapped
         // first, so its win comes from the id, "zeta" after "manual", and not from the order of
         // adding.
         r.add<SignalSource>("zeta", SourceKind::manual)->set("x", 0.7);
         r.add<ManualSource>()->set("1/0", 0.2);
         r.map("z", "zeta", "x", 0, K::vibrate);
         r.map("m", "manual", "1/0", 0, K::vibrate);
       },
       "sendScalar", 0.7, true},
      {"a non-bipolar mapping turns clockwise",
       [](MixerRig& r) {
         // Without `bipolar` the sign is dropped: -0.4 turns clockwise at 0.4.
         r.add<SignalSource>("video", SourceKind::video)->set("x", -0.4);
         r.map("a", "video", "x", 1, K::rotate);
       },
       "sendRotate", 0.4, true},
  };
  for (const auto& c : cases) {
    MixerRig r;
    c.setUp(r);
    r.tick();
    const auto calls = r.inner.callsOf(c.op);
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(calls[0].value, c.level) << c.what;
    EXPECT_EQ(calls[0].clockwise, c.clockwise) << c.what;
  }

  // A higher-priority override of 0 silences the actuator.
  MixerRig r;
  // The remote source has no value during the first tick, so the manual 0.7 passes. Once it is set
  // to 0.0 it counts as a contribution and wins, which shows that 0 differs from no value.
  auto remote = r.add<RemoteSource>("remote:call");
  auto manual = r.add<ManualSource>();
  manual->set("1/0", 0.7);
  r.map("m", "manual", "1/0", 0, K::vibrate);
  r.map("r", "remote:call", "1/0", 0, K::vibrate);
  r.tick();
  remote->set("1/0", 0.0);
  r.tick();
  EXPECT_EQ(r.sent("sendScalar"), (std::vector<double>{0.7, 0.0}));
}

TEST(Mixer, CurvesAndGain) {
  struct Case {
    Curve curve;
    double gain;
    double signal;
    double level;
  };
  // At gain 1, easeIn squares (0.5 gives 0.25), cubic cubes (0.5 gives 0.125) and easeOut takes
  // 0.25 to 0.5. With gain 3 the level would pass 1 and is held there. A negative signal counts by
  // its magnitude, while a negative gain ends at 0.
  const Case cases[] = {
      {Curve::linear, 1, 0.5, 0.5},   {Curve::smooth, 1, 0.5, 0.5},  {Curve::easeIn, 1, 0.5, 0.25},
      {Curve::easeOut, 1, 0.25, 0.5}, {Curve::cubic, 1, 0.5, 0.125}, {Curve::easeIn, 3, 0.9, 1.0},
      {Curve::linear, 1, -0.5, 0.5},  {Curve::linear, -1, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    MixerRig r;
    r.add<ManualSource>()->set("1/0", c.signal);
    r.map("m", "manual", "1/0", 0, K::vibrate, Mapping{.gain = c.gain, .curve = c.curve});
    r.tick();
    const auto sent = r.sent("sendScalar");
    // An actuator that has not been driven yet is not sent a first level of 0.
    if (c.level == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u) << toString(c.curve);
      EXPECT_DOUBLE_EQ(sent[0], c.level) << toString(c.curve) << " gain " << c.gain;
    }
  }
}

TEST(Mixer, MissingSourcesAndLinearDurations) {
  MixerRig r;
  auto manual = r.add<ManualSource>();
  manual->set("1/0", 0.6);
  r.map("m", "manual", "1/0", 0, K::vibrate);
  r.map("lost", "gone", "x", 3, K::vibrate);  // its source is missing: 0
  r.add<SignalSource>("video", SourceKind::video)->set("pos", 0.8);
  r.map("l", "video", "pos", 2, K::linear);
  r.tick();
  EXPECT_EQ(r.sent("sendScalar"), (std::vector<double>{0.6}));
  // ceil(1000 / 30 Hz) = 34 ms, raised by the channel to 100 ms.
  ASSERT_EQ(r.inner.count("sendLinear"), 1);
  EXPECT_EQ(r.inner.callsOf("sendLinear")[0].durationMs, 100);

  // With a duration signal, the highest-priority contribution's duration.
  manual->setLinear(ActuatorRef{"1", 2, K::linear}, 2500, 0.3);
  r.map("ml", "manual", "1/2", 2, K::linear, Mapping{.durationSignal = "1/2.dur"});
  r.tick();
  EXPECT_EQ(r.inner.callsOf("sendLinear").back().durationMs, 2500);
  EXPECT_EQ(r.inner.callsOf("sendLinear").back().value, 0.3);  // manual overrides

  // A linear actuator without contributions stays where it is.
  r.mixer.removeSource("video");
  r.mixer.removeMapping("ml");
  const int moves = r.inner.count("sendLinear");
  r.tick();
  EXPECT_EQ(r.inner.count("sendLinear"), moves);
  EXPECT_EQ(r.mixer.mapping("l"), nullptr);  // went with its source
}

TEST(Mixer, ReplacingAutomaticMappingsKeepsTheOthers) {
  MixerRig r;
  // None of these source ids is registered; the mixer keeps a mapping whether or not its source
  // exists.
  r.map("auto:a", "manual", "1/0", 0, K::vibrate, Mapping{.isAuto = true});
  r.map("sensor:s", "sensor", "s:1/0", 0, K::vibrate);
  r.map("auto:b", "manual", "1/3", 3, K::vibrate, Mapping{.isAuto = true});
  r.map("remote:r", "remote:call", "1/0", 0, K::vibrate);
  Mapping fresh{.id = "auto:c", .sourceId = "manual", .signal = "1/1"};
  fresh.isAuto = true;
  r.mixer.replaceAutoMappings({fresh});
  std::vector<std::string> ids;
  for (const auto& m : r.mixer.mappings()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sensor:s", "remote:r", "auto:c"}));
  r.mixer.replaceAutoMappings({});
  EXPECT_EQ(r.mixer.mappings().size(), 2u);
  // Goes by the actuator's toy, so it takes sensor and remote mappings too.
  r.mixer.removeMappingsFor("1");
  EXPECT_TRUE(r.mixer.mappings().empty());
}

TEST(Mixer, ActuatorThatLosesItsLastMappingIsSetToZeroOnce) {
  MixerRig r;
  auto manual = r.add<ManualSource>();
  manual->set("1/0", 0.6);
  manual->set("1/3", 0.4);
  manual->set("1/1", 0.5);
  r.map("a", "manual", "1/0", 0, K::vibrate);
  r.map("b", "manual", "1/3", 3, K::vibrate);
  r.map("c", "manual", "1/1", 1, K::rotate);
  r.tick();
  r.mixer.removeMapping("a");
  // These two calls change nothing, but they run between the removals and must not lose the zero
  // still owed to feature 0.
  r.mixer.removeSource("nothing");
  r.mixer.replaceAutoMappings({});
  r.mixer.removeMapping("c");
  r.tick();
  std::vector<std::string> zeroes;
  for (const auto& c : r.inner.calls()) {
    if (c.value == 0) zeroes.push_back(c.op + " " + std::to_string(c.index));
  }
  EXPECT_EQ(zeroes, (std::vector<std::string>{"sendScalar 0", "sendRotate 1"}));
  // Feature 3 keeps the watchdog fed; feature 0's old level is not repeated.
  for (int i = 0; i < 50; ++i) r.tick();
  std::vector<double> first;
  for (const auto& c : r.inner.callsOf("sendScalar")) {
    if (c.index == 0) first.push_back(c.value);
  }
  EXPECT_EQ(first, (std::vector<double>{0.6, 0.0}));
  EXPECT_GT(r.inner.callsOf("sendScalar").back().at, Micros(1s));  // feature 3's keep-alive
  EXPECT_EQ(r.inner.callsOf("sendScalar").back().index, 3);
}

}  // namespace
}  // namespace qv::toys
