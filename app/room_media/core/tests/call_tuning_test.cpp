/*
 * Checks the rules that decide call audio settings: what a stored tuning may contain, how a
 * temporary fix lies over the user's choice, how samples of a connection lead to a preset, and how
 * hints from a peer are parsed. The tests are mostly tables of inputs and expected results, run
 * through one loop each. Connection samples are built one second apart, so a sample count also
 * sets how much time a diagnosis covers.
 */
#include "room_media/core/call_tuning.h"

#include <gtest/gtest.h>

#include <vector>

#include "room_media/core/connection_doctor.h"
#include "room_media/core/quality_hint.h"

namespace qv::room_media {
namespace {

TEST(CallTuning, LoadKeepsOnlyValuesInRange) {
  struct Case {
    const char* stored;
    JitterMode jitter;
    std::optional<int> kbps;
    std::optional<int> frameMs;
  };
  // Each field is judged by itself, so one bad value does not spoil the others. A bitrate of 5 is
  // dropped while 6 and 128 are kept, and a frame length of 30 is dropped while 20 and 40 are
  // kept. Wrong types count as absent: 24.5 is not an integer and "20" is a string. An unknown
  // jitter name falls back to automatic.
  const Case cases[] = {
      {R"({"jitter":"fixed80","kbps":5,"frameMs":30})", JitterMode::fixed80, {}, {}},
      {R"({"jitter":"fixed400","kbps":128,"frameMs":40})", JitterMode::fixed400, 128, 40},
      {R"({"jitter":"nope","kbps":6,"frameMs":20})", JitterMode::automatic, 6, 20},
      {R"({"kbps":24.5,"frameMs":"20"})", JitterMode::automatic, {}, {}},
  };
  for (const auto& c : cases) {
    CallTuning tuning;
    // The first and last rows expect no bitrate, so this 64 would show up there if a rejected
    // value left the old one in place.
    tuning.setOpusKbps(64);  // replaced by the load, never kept
    tuning.load(c.stored);
    EXPECT_EQ(tuning.jitter(), c.jitter) << c.stored;
    EXPECT_EQ(tuning.kbps(), c.kbps) << c.stored;
    EXPECT_EQ(tuning.frameMs(), c.frameMs) << c.stored;
  }
}

TEST(CallTuning, UnreadableStoredTextChangesNothingAndSavesNothing) {
  CallTuning tuning;
  // Set before the hook and the listener exist, so this change adds to neither counter.
  tuning.setJitter(JitterMode::fixed150);
  int saves = 0;
  int changes = 0;
  tuning.setSaveHook([&](std::string) { ++saves; });
  auto sub = tuning.listen([&] { ++changes; });
  // Text that does not parse and JSON that is not an object both leave the tuning as it was. That
  // differs from an object with bad fields, which resets those fields to automatic.
  for (const char* text : {"not json", "[1,2]", ""}) tuning.load(text);
  tuning.load(std::nullopt);
  EXPECT_EQ(tuning.jitter(), JitterMode::fixed150);
  EXPECT_EQ(changes, 0);
  tuning.load(R"({"jitter":"fixed250"})");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(saves, 0) << "a load is not a user change";
}

TEST(CallTuning, AUserChangeEndsTheFixNotifiesAndSaves) {
  CallTuning tuning;
  std::vector<std::string> saved;
  tuning.setSaveHook([&](std::string json) { saved.push_back(std::move(json)); });
  // The overlay changes the effective values but not the user's own ones, which are still
  // automatic here. The JSON saved further down therefore has "auto" for jitter and null for the
  // frame length.
  tuning.setFixOverlay(true, 40, JitterMode::fixed250, 24);
  EXPECT_EQ(tuning.effectiveJitter(), JitterMode::fixed250);
  EXPECT_EQ(tuning.effectiveKbps(), 24);
  EXPECT_EQ(tuning.describe(), "tuning jitter=fixed250 kbps=24 frameMs=40 fix=on fec=true");
  EXPECT_TRUE(saved.empty()) << "the overlay is never stored";

  bool overlayGoneWhenNotified = false;
  // The listener reads the state during the notification itself. The overlay has to be gone by
  // then, or a listener that applies the effective values would apply the old fix once more.
  auto sub = tuning.listen([&] { overlayGoneWhenNotified = !tuning.fixActive(); });
  tuning.setOpusKbps(32);
  EXPECT_TRUE(overlayGoneWhenNotified);
  EXPECT_EQ(tuning.effectiveJitter(), JitterMode::automatic);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], R"({"jitter":"auto","kbps":32,"frameMs":null})");
}

TEST(CallTuning, DescribesAutomaticValues) {
  CallTuning tuning;
  EXPECT_EQ(tuning.describe(), "tuning jitter=auto kbps=auto frameMs=auto");
  tuning.setFixOverlay(std::nullopt, std::nullopt, JitterMode::autoRoomy, std::nullopt);
  EXPECT_EQ(tuning.describe(), "tuning jitter=autoRoomy kbps=auto frameMs=auto fix=on fec=auto");
}

// Added delay is the growth in buffer plus the growth in packet length, measured against the
// current settings and never below zero. From fixed80 to fixed250 it is 250 - 80 = 170. The
// automatic mode counts as 110, so fixed400 adds 290 to it.
TEST(ConnectionPreset, AddedDelayIsCappedAt250Ms) {
  struct Case {
    ConnectionPreset preset;
    JitterMode base;
    int baseFrame;
    int added;
    ConnectionPreset capped;
  };
  const ConnectionPreset fixed250{JitterMode::fixed250, {}, {}, {}};
  // In the fourth row, fixed400 with 40 ms packets adds 320 + 20 = 340 over fixed80 with 20 ms
  // packets. Dropping the packet length leaves 320, still above 250, so the buffer goes too, while
  // bitrate and error protection stay because they add no delay. In the third row 140 + 20 = 160
  // fits and nothing is dropped. The last row shrinks the buffer, which counts as 0.
  const Case cases[] = {
      {fixed250, JitterMode::fixed80, 20, 170, fixed250},
      {{JitterMode::fixed400, {}, {}, {}}, JitterMode::automatic, 20, 290, {}},
      {{JitterMode::fixed250, {}, 40, {}},
       JitterMode::automatic,
       20,
       160,
       {JitterMode::fixed250, {}, 40, {}}},
      // Over the cap: the packet length goes first, then a buffer that
      // still does not fit.
      {{JitterMode::fixed400, 24, 40, true}, JitterMode::fixed80, 20, 340, {{}, 24, {}, true}},
      {{JitterMode::fixed80, {}, {}, {}},
       JitterMode::fixed250,
       20,
       0,
       {JitterMode::fixed80, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.preset.addedLatencyMs(c.base, c.baseFrame), c.added) << c.preset.text();
    EXPECT_EQ(c.preset.capped(c.base, c.baseFrame), c.capped) << c.preset.text();
  }
  EXPECT_EQ((ConnectionPreset{JitterMode::autoRoomy, 24, {}, true}).text(),
            "jitter=autoRoomy kbps=24 frameMs=- fec=true");
}

// Builds n samples at 0, 1000, 2000 ms and so on. The fill callback gets the index, which lets a
// case make the first half differ from the second.
std::vector<ConnectionSample> samples(int n, auto fill) {
  std::vector<ConnectionSample> out;
  for (int i = 0; i < n; ++i) {
    ConnectionSample s;
    s.t = 1000 * i;
    fill(i, s);
    out.push_back(s);
  }
  return out;
}

TEST(ConnectionDoctor, NamesTheFirstCauseThatHolds) {
  struct Case {
    const char* what;
    std::vector<ConnectionSample> samples;
    ConnectionCause cause;
    std::optional<JitterMode> jitter;
    const char* message;
  };
  // Causes are tried in a fixed order, and a row may hold signs of more than one. Five underruns
  // with 20 ms of jitter lead to fixed150, while the same five with 35 ms lead to fixed250. In the
  // loss row the round trip also doubles from 100 to 200 ms, yet the 4% loss decides the result.
  const Case cases[] = {
      {"steady, dry",
       samples(10,
               [](int i, ConnectionSample& s) {
                 s.underruns = i < 5 ? 1 : 0;
                 s.jitterMs = 20;
                 s.rttMs = 80;
                 s.lossPct = 0;
               }),
       ConnectionCause::underruns, JitterMode::fixed150,
       "Audio is running dry even though the connection is steady. Using a bigger buffer."},
      {"uneven",
       samples(10,
               [](int i, ConnectionSample& s) {
                 s.underruns = i < 5 ? 1 : 0;
                 s.jitterMs = 35;
               }),
       ConnectionCause::underruns, JitterMode::fixed250,
       "The connection arrives unevenly. Using a bigger buffer."},
      {"late packets",
       samples(10,
               [](int, ConnectionSample& s) {
                 s.underruns = 1;
                 s.jitterMs = 50;
                 s.rttMs = 100;
               }),
       ConnectionCause::underruns, JitterMode::fixed250,
       "The connection arrives unevenly: packets are late rather than lost. Using a bigger "
       "buffer."},
      // Loss comes before a rising delay.
      {"loss and rising delay",
       samples(10,
               [](int i, ConnectionSample& s) {
                 s.rttMs = i < 5 ? 100 : 200;
                 s.lossPct = 4;
               }),
       ConnectionCause::loss, JitterMode::autoRoomy,
       "Packets from your friend are being lost (4%). Using a lower bitrate with error "
       "protection."},
      {"rising delay", samples(10, [](int i, ConnectionSample& s) { s.rttMs = i < 5 ? 100 : 200; }),
       ConnectionCause::delayRising, JitterMode::autoRoomy,
       "The delay on the connection is rising. Using a lower bitrate."},
      {"slow", samples(6, [](int, ConnectionSample& s) { s.rttMs = 320; }),
       ConnectionCause::highRtt, JitterMode::fixed150,
       "The connection is slow (320 ms round trip). Using a bigger buffer."},
      {"fine", samples(6, [](int, ConnectionSample& s) { s.rttMs = 60; }),
       ConnectionCause::nothingFound, std::nullopt,
       "Nothing wrong found with the connection. Nothing was changed."},
  };
  for (const auto& c : cases) {
    const ConnectionVerdict v = ConnectionDoctor::diagnose(c.samples);
    EXPECT_EQ(v.cause, c.cause) << c.what;
    EXPECT_EQ(v.message, c.message) << c.what;
    // A verdict may come without a preset, as in the "fine" row, and then the expected jitter is
    // empty as well.
    EXPECT_EQ(v.preset ? v.preset->jitter : std::nullopt, c.jitter) << c.what;
  }
}

TEST(ConnectionDoctor, LooksAtTheLastThirtySecondsOnly) {
  EXPECT_EQ(ConnectionDoctor::diagnose({}).detail, "no samples");
  // Four samples are too few for a diagnosis, whereas the "slow" and "fine" rows above get one
  // from six.
  auto four = samples(4, [](int, ConnectionSample&) {});
  EXPECT_EQ(ConnectionDoctor::diagnose(four).cause, ConnectionCause::noData);
  EXPECT_EQ(ConnectionDoctor::diagnose(four).detail, "samples=4");

  // Old trouble, then a long quiet stretch: only the recent samples count.
  auto history = samples(40, [](int i, ConnectionSample& s) {
    s.underruns = i < 5 ? 3 : 0;
    s.lossPct = i < 5 ? std::optional<double>(20) : std::nullopt;
    s.relayed = true;
  });
  // The samples run from 0 to 39000 ms, so a window of 30 seconds starts at 9000 ms. With both
  // ends included that leaves 31 samples, and the trouble at 0 to 4000 ms lies outside. Values
  // that no sample in the window carries print as a dash.
  const auto v = ConnectionDoctor::diagnose(history);
  EXPECT_EQ(v.cause, ConnectionCause::nothingFound);
  EXPECT_EQ(v.detail,
            "samples=31 underruns=0 loss=-% jitter=-ms rtt=-ms rtt1=- rtt2=- relayed=true");
}

TEST(QualityHint, ParsesAndClampsPeerNumbers) {
  struct Case {
    const char* text;
    bool valid;
    QualityHint expected;
  };
  // Numbers out of range are pulled to the nearest limit: ttl 10 becomes 30, kbps 100 becomes 48
  // and 1 becomes 12, and a delay of 1e300 becomes 250. A missing ttl becomes 600. A frame length
  // of 30 and a numeric fec are dropped, not adjusted. Another version, an empty id or an id of 33
  // characters makes the whole hint invalid.
  const Case cases[] = {
      {R"({"type":"QUALITY_HINT","v":1,"id":"a","ttl":10,"kbps":100,"jitMs":200,"frameMs":40,"fec":true})",
       true,
       {"a", 30, 40, 48, true, 200}},
      {R"({"type":"QUALITY_HINT","v":1,"id":"b","kbps":1,"jitMs":1e300,"frameMs":30,"fec":1})",
       true,
       {"b", 600, {}, 12, {}, 250}},
      {R"({"type":"QUALITY_HINT","v":2,"id":"c"})", false, {}},
      {R"({"type":"QUALITY_HINT","v":1,"id":""})", false, {}},
      {R"({"type":"QUALITY_HINT","v":1,"id":"123456789012345678901234567890123"})", false, {}},
  };
  for (const auto& c : cases) {
    const FixText t = classifyFixText(c.text);
    // An invalid hint still has the kind hint, just without a value. The caller can thus tell a
    // bad hint from a text meant for another handler.
    EXPECT_EQ(t.kind, FixText::Kind::hint) << c.text;
    ASSERT_EQ(t.hint.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(*t.hint, c.expected) << c.text;
    }
  }
  // Unset fields are left out of the JSON, so no frameMs appears here. In the answer below, the
  // loss is rounded to a whole number: 3.6 becomes 4.
  EXPECT_EQ((QualityHint{"x", 600, {}, 24, true, 150}).toJson(),
            R"({"type":"QUALITY_HINT","v":1,"id":"x","ttl":600,"kbps":24,"fec":true,"jitMs":150})");
  EXPECT_EQ((QualityHintAck{"x", true, 3.6}).toJson(),
            R"({"type":"QUALITY_HINT_ACK","v":1,"id":"x","applied":true,"loss":4})");
}

TEST(QualityHint, TextsForOtherHandlersAreLeftAlone) {
  // The padding alone is 600 characters. A text this long is not treated as a hint, although its
  // type, version and id would pass.
  const std::string longHint =
      R"({"type":"QUALITY_HINT","v":1,"id":"a","pad":")" + std::string(600, 'x') + "\"}";
  for (const std::string& text : {longHint, std::string("not json"), std::string("[1]"),
                                  std::string(R"({"type":"DRIVE_MODE"})")}) {
    EXPECT_EQ(classifyFixText(text).kind, FixText::Kind::other) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace qv::room_media
