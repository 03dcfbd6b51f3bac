/*
 * Checks the translation between JSON toy messages and compact tactile frames in both directions.
 * Encoding looks devices up in the directory's peer list and answers with frames, a stop request
 * or "not mapped". Decoding looks them up in the own list, which comes from the last status
 * message. The directory also remembers the mode in which a channel was last decoded, and
 * staleToWires needs that to zero the channel, so the order of calls in the last test matters.
 */
#include "room_media/lean/lean_tactile_mapper.h"

#include <gtest/gtest.h>

namespace qv::room_media {
namespace {

using nlohmann::json;

json ctrl(json cmds) {
  return {{"type", "TOY_CTRL"}, {"v", 1}, {"cmds", std::move(cmds)}};
}
// Builds a valid command; keys given in extra replace the defaults, so a test names just the field
// it is about.
json cmd(json extra = json::object()) {
  json c = {
      {"mode", "voice"}, {"kind", "scalar"}, {"device", "d1"}, {"feature", 0}, {"value", 0.5}};
  c.update(extra);
  return c;
}

LeanDeviceDirectory withPeers() {
  LeanDeviceDirectory dir;
  // The position in this list is the device number in the frame: "d0" becomes 0 and "d1" becomes
  // 1.
  dir.peerIds = {"d0", "d1"};
  return dir;
}

TEST(LeanTactileMapper, EncodesStopBallAndControl) {
  LeanDeviceDirectory empty;
  EXPECT_EQ(LeanTactileMapper::encode({{"type", "TOY_STOP"}}, empty),
            TactileEncoding(TactileStopRequest{}));
  auto ball = LeanTactileMapper::encode({{"type", "TOY_BALL"},
                                         {"active", true},
                                         {"pos", 1.5},
                                         {"amp", 0.2},
                                         {"speed", 0},
                                         {"freq", "x"}},
                                        empty);
  const auto& frames = std::get<TactileFrames>(ball).frames;
  ASSERT_EQ(frames.size(), 1u);
  const auto& b = std::get<lean::TactileBall>(frames[0]);
  EXPECT_FLOAT_EQ(b.pos, 1.5f);  // unclamped on the way out
  // A freq of the wrong type is dropped and the ball still goes out, whereas a non-boolean active,
  // checked next, stops the mapping altogether.
  EXPECT_FALSE(b.freq);
  EXPECT_EQ(LeanTactileMapper::encode(
                {{"type", "TOY_BALL"}, {"active", 1}, {"pos", 0}, {"amp", 0}, {"speed", 0}}, empty),
            TactileEncoding(TactileNotMapped{}));

  // With nothing filling the peer list every control message stays JSON.
  EXPECT_EQ(LeanTactileMapper::encode(ctrl(json::array({cmd()})), empty),
            TactileEncoding(TactileNotMapped{}));

  auto dir = withPeers();
  auto mapped = LeanTactileMapper::encode(
      ctrl(json::array(
          {cmd({{"value", 1.5}}),
           cmd({{"mode", "pattern"}, {"kind", "linear"}, {"durationMs", 70000}, {"value", -0.2}}),
           cmd({{"device", "d0"}, {"kind", "rotate"}, {"clockwise", false}}),
           cmd({{"kind", "linear"}, {"durationMs", 1.5}})})),
      dir);
  const auto& bins = std::get<TactileFrames>(mapped).frames;
  // Commands are grouped by mode, so four commands become a voice frame with three and a pattern
  // frame with one.
  ASSERT_EQ(bins.size(), 2u);
  const auto& voice = std::get<lean::TactileCtrlBin>(bins[0]);
  const auto& pattern = std::get<lean::TactileCtrlBin>(bins[1]);
  EXPECT_EQ(voice.mode, lean::CtrlMode::voice);
  ASSERT_EQ(voice.commands.size(), 3u);
  // Values are limited to 0..1 and scaled to 16 bits: 1.5 gives 65535, the default 0.5 gives
  // 32767.5 and rounds to 32768, and -0.2 gives 0.
  EXPECT_EQ(voice.commands[0].value, 65535);
  EXPECT_EQ(voice.commands[0].device, 1);
  EXPECT_TRUE(voice.commands[0].clockwise);
  EXPECT_EQ(voice.commands[1].device, 0);
  EXPECT_FALSE(voice.commands[1].clockwise);
  EXPECT_EQ(voice.commands[1].value, 32768);
  // A fractional duration is left out rather than rounded, while one of 70000 ms is cut to 65535.
  EXPECT_FALSE(voice.commands[2].durationMs);
  EXPECT_EQ(pattern.commands[0].value, 0);
  EXPECT_EQ(pattern.commands[0].durationMs, 65535);
}

TEST(LeanTactileMapper, RefusesMalformedControl) {
  auto dir = withPeers();
  // One bad command makes the whole message unmapped, as the case with a valid command followed by
  // 5 shows; nothing is sent in part. The feature has to fit 0..255, and the count may be 1 to 32,
  // with 32 itself accepted below.
  const json bad[] = {
      ctrl(json::array()),
      ctrl(json(std::vector<json>(33, cmd()))),
      ctrl(json::array({cmd({{"mode", "dance"}})})),
      ctrl(json::array({cmd({{"kind", "spin"}})})),
      ctrl(json::array({cmd({{"feature", 256}})})),
      ctrl(json::array({cmd({{"feature", -1}})})),
      ctrl(json::array({cmd({{"device", "dX"}})})),
      ctrl(json::array({cmd(), 5})),
      json{{"type", "TOY_STATUS"}},
      json{{"type", 3}},
  };
  for (const auto& m : bad)
    EXPECT_EQ(LeanTactileMapper::encode(m, dir), TactileEncoding(TactileNotMapped{})) << m.dump();
  EXPECT_NE(LeanTactileMapper::encode(ctrl(json(std::vector<json>(32, cmd()))), dir),
            TactileEncoding(TactileNotMapped{}));
}

TEST(LeanTactileMapper, OwnStatusKeepsPositionsAndSixteenDevices) {
  LeanDeviceDirectory dir;
  json devices = json::array();
  for (int i = 0; i < 20; ++i) devices.push_back({{"id", "t" + std::to_string(i)}});
  devices[1] = {{"id", 7}};
  dir.noteOwnStatus({{"type", "TOY_STATUS"}, {"devices", devices}});
  ASSERT_EQ(dir.ownIds.size(), 16u);
  // The entry with a numeric id keeps its place as an empty string. If it were removed, "t2" would
  // slide to index 1 and incoming device numbers would hit the wrong toy.
  EXPECT_EQ(dir.ownIds[1], "");
  EXPECT_FALSE(dir.ownId(1));
  EXPECT_EQ(dir.ownId(2), "t2");
  // A status whose devices field is not an array empties the list instead of leaving old ids
  // behind.
  dir.noteOwnStatus({{"type", "TOY_STATUS"}, {"devices", "x"}});
  EXPECT_TRUE(dir.ownIds.empty());
}

TEST(LeanTactileMapper, DecodesIncomingAndZeroesStaleChannels) {
  LeanDeviceDirectory dir;
  dir.noteOwnStatus({{"devices", json::array({{{"id", "a"}}, {{"id", "b"}}})}});
  lean::IncomingCtrlBin bin;
  bin.seq = 9;
  bin.mode = lean::CtrlMode::pattern;
  // Device numbers index the own list of "a" and "b", so device 2 does not exist and its command
  // is dropped, leaving two of three.
  bin.commands = {{1, 3, lean::CtrlKind::rotate, false, 65535, std::nullopt},
                  {2, 0, lean::CtrlKind::scalar, true, 1, std::nullopt},
                  {0, 1, lean::CtrlKind::linear, true, 0, std::nullopt}};
  auto decoded = LeanTactileMapper::decode(lean::LeanIncoming(bin), dir);
  ASSERT_TRUE(decoded);
  ASSERT_EQ((*decoded)["cmds"].size(), 2u);
  EXPECT_EQ((*decoded)["cmds"][0], json({{"mode", "pattern"},
                                         {"device", "b"},
                                         {"feature", 3},
                                         {"kind", "rotate"},
                                         {"value", 1.0},
                                         {"clockwise", false},
                                         {"seq", 9}}));
  // The linear command came without a duration, and the JSON carries 0 for it.
  EXPECT_EQ((*decoded)["cmds"][1]["durationMs"], 0);

  lean::IncomingCtrlBin skipped;
  skipped.commands = {{2, 0, lean::CtrlKind::scalar, true, 1, std::nullopt}};
  // When no command survives there is no message at all, rather than one with an empty list.
  EXPECT_FALSE(LeanTactileMapper::decode(lean::LeanIncoming(skipped), dir));

  // Three levels meet two devices, so the third is ignored. Levels have 8 bits, and 255 becomes
  // 1.0.
  lean::IncomingLevels levels{4, 0, {255, 0, 9}};
  auto lv = LeanTactileMapper::decode(lean::LeanIncoming(levels), dir);
  ASSERT_TRUE(lv);
  EXPECT_EQ((*lv)["cmds"].size(), 2u);
  EXPECT_EQ((*lv)["cmds"][0]["value"], 1.0);

  lean::IncomingBall ball{3, {true, 2.0f, -1.0f, 0.5f, std::nullopt}};
  auto bl = LeanTactileMapper::decode(lean::LeanIncoming(ball), dir);
  // Incoming positions are limited to 0..1, unlike outgoing ones: 2.0 becomes 1.0 and -1.0 becomes
  // 0.0.
  EXPECT_EQ((*bl)["pos"], 1.0);
  EXPECT_EQ((*bl)["amp"], 0.0);
  EXPECT_TRUE((*bl)["freq"].is_null());

  // Levels remembered onScreen for feature 0; the pattern for (1, 3).
  lean::LeanStaleSet stale;
  stale.channels = {lean::LeanCtrlChannel{0, 0}, lean::LeanCtrlChannel{1, 3},
                    lean::LeanBallChannel{}, lean::LeanBallChannel{}, lean::LeanLevelsChannel{1}};
  auto wires = LeanTactileMapper::staleToWires(stale, dir, 11);
  // The two ball entries collapse into one ball message, and the other three channels share one
  // control message.
  ASSERT_EQ(wires.size(), 2u);
  EXPECT_EQ(wires[0]["type"], "TOY_BALL");
  EXPECT_EQ(wires[1]["cmds"][0]["mode"], "onScreen");
  EXPECT_EQ(wires[1]["cmds"][1]["mode"], "pattern");
  EXPECT_EQ(wires[1]["cmds"][2]["device"], "b");

  const json stop = {{"type", "TOY_STOP"}, {"v", 1}};
  lean::LeanStaleSet unknownMode;
  // No mode was ever decoded for device 1, feature 7, so it cannot be zeroed by itself. The answer
  // is a single stop that replaces the ball message too. An empty set and one covering all
  // channels end the same way.
  unknownMode.channels = {lean::LeanBallChannel{}, lean::LeanCtrlChannel{1, 7}};
  EXPECT_EQ(LeanTactileMapper::staleToWires(unknownMode, dir, 1), std::vector<json>{stop});
  lean::LeanStaleSet all;
  all.all = true;
  EXPECT_EQ(LeanTactileMapper::staleToWires(all, dir, 1), std::vector<json>{stop});
  EXPECT_EQ(LeanTactileMapper::staleToWires({}, dir, 1), std::vector<json>{stop});
}

}  // namespace
}  // namespace qv::room_media
