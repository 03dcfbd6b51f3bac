/*
 * Checks the byte forms that carry a kitchen from host to guest, namely the three-byte input and
 * the snapshot, then the result JSON and the guest's own prediction. The snapshot and reconcile
 * tests build two CookSim objects on one level, change the host, restore the guest from its bytes
 * and compare the two. Offsets such as 37, 75 and 143 are written out by hand, so a change of the
 * snapshot layout must be made here too.
 */
#include <gtest/gtest.h>

#include "games_core/fnv32.h"
#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook {
namespace {

using testing::place;
using testing::run;
using testing::tap;

using Bytes = std::vector<std::uint8_t>;

// Takes its own vector of the bytes, so an earlier snapshot can still be compared after the
// kitchen has moved on.
Bytes copy(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Plays a stretch with changing inputs so that chefs, stations and orders
// all hold something.
void scramble(CookSim& s, std::uint32_t seed, int ticks) {
  SeededRandom r(seed);
  for (int t = 0; t < ticks; ++t) {
    if (t % 9 == 0) {
      // New inputs come on ticks 0, 9, 18 and so on. The braces evaluate left to right, which
      // keeps the random draws in a fixed order, so one seed repeats the same play.
      for (int i = 0; i < 2; ++i) {
        s.setInput(i, {r.nextInt(255) - 127, r.nextInt(255) - 127,
                       r.nextInt(4) == 0 ? 1 : (r.nextInt(3) == 0 ? 2 : 0)});
      }
    }
    s.tick();
  }
}

TEST(CookInput, EncodeAndDecode) {
  // Axes are clamped to -127..127 before they become signed bytes, so -300 turns into -127, which
  // is 0x81. The buttons keep their low eight bits.
  EXPECT_EQ((CookInput{-300, 300, 0x1FF}.encode()),
            (std::array<std::uint8_t, 3>{0x81, 0x7F, 0xFF}));
  // 0x80 is -128 as a signed byte, one below what encode produces, and decode pulls it up to -127.
  // It also drops the top button bit. Fewer than three bytes give a neutral input.
  const std::uint8_t raw[] = {0x80, 0x7f, 0xff};
  EXPECT_EQ(CookInput::decode(raw), (CookInput{-127, 127, 0x7f}));
  const std::uint8_t shortInput[] = {5, 5};
  EXPECT_EQ(CookInput::decode(shortInput), CookInput{});
}

TEST(CookSnapshot, LayoutSizeAndItems) {
  const CookLevel& L = CookContent::byId("bistro-01");
  CookSim s(CookDifficulty::fromId("normal"), false, L, 7);
  // The fixed part takes 143 bytes, the last of them the station count, and each station adds 8.
  EXPECT_EQ(s.snapshot().size(), 143u + 8u * L.stationCells.size());
  const CookLevel& festival = CookContent::byId("festival-04");  // a rail and a table
  CookSim f(CookDifficulty::fromId("normal"), false, festival, 7);
  EXPECT_EQ(f.snapshot().size(), 143u + 8u * festival.stationCells.size() + 3u + 12u);

  struct Case {
    int held;
    std::array<std::uint8_t, 3> bytes;
  };
  const Case cases[] = {
      {kNoItem, {255, 0, 0}},           {kPlate, {250, 0, 0}},
      {(5 << 8) + kPlate, {250, 0, 5}}, {(0x1234 << 8) + kPlate, {250, 0x12, 0x34}},
      {kExtinguisher, {252, 0, 0}},     {17, {17, 0, 0}}};
  for (const auto& c : cases) {
    // The first byte gives the kind of item and the next two the contents of a plate, high byte
    // first. The contents sit above the low eight bits of held, so 0x1234 << 8 travels as 0x12,
    // 0x34.
    s.chefs[0].held = c.held;
    auto b = s.snapshot();
    EXPECT_EQ((std::array<std::uint8_t, 3>{b[37 + 8], b[37 + 9], b[37 + 10]}), c.bytes) << c.held;
    CookSim other(CookDifficulty::fromId("normal"), false, L, 1);
    ASSERT_TRUE(other.restore(b));
    EXPECT_EQ(other.chefs[0].held, c.held);
  }
}

TEST(CookSnapshot, RestoreRoundTripsAndRefusesWhatDoesNotFit) {
  const CookLevel& L = CookContent::byId("festival-04");
  CookSim host(CookDifficulty::fromId("chef"), false, L, 99, true);
  scramble(host, 5, 900);
  Bytes snap = copy(host.snapshot());
  // The guest starts from seed 1 and the host from 99, so equal bytes afterwards must have come
  // through the snapshot.
  CookSim guest(CookDifficulty::fromId("chef"), false, L, 1, true);
  ASSERT_TRUE(guest.restore(snap));
  EXPECT_EQ(copy(guest.snapshot()), snap);
  EXPECT_EQ(guest.resultJson(), host.resultJson());

  // Only the newest eight events travel, oldest first.
  for (int i = 0; i < 24; ++i) {
    place(host, 0, 1, 2, 0, -1);  // under the fish crate
    tap(host, 0, 1);
    host.chefs[0].held = kNoItem;
  }
  // With 24 events on the host, the newest eight begin at index 24 - 8 = 16.
  ASSERT_EQ(host.events().size(), 24u);
  ASSERT_TRUE(guest.restore(host.snapshot()));
  ASSERT_EQ(guest.events().size(), 8u);
  EXPECT_EQ(guest.events().front().seq, host.events()[16].seq);
  EXPECT_EQ(guest.events().back(), (CookEvent{host.eventSeq, host.currentTick(), 0, 1 + 22}));
  EXPECT_EQ(guest.eventSeq, host.eventSeq);
  snap = copy(host.snapshot());

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  // Offset of the first byte after the station records, where the rail's position and then its
  // direction are stored.
  const std::size_t stations = 143 + 8 * L.stationCells.size();
  const Case cases[] = {
      {"format 4", [](Bytes& b) { b[0] = 4; }},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"header only", [](Bytes& b) { b.resize(100); }},
      {"other station count", [](Bytes& b) { b[142] = static_cast<std::uint8_t>(b[142] + 1); }},
      {"rail past its track", [stations](Bytes& b) { b[stations] = 200; }},
      {"rail direction 2", [stations](Bytes& b) { b[stations + 1] = 2; }},
      {"catch by chef 5", [](Bytes& b) { b[75 + 3] = 2, b[75 + 4] = 0, b[75 + 5] = 5; }},
      {"land off the grid", [](Bytes& b) { b[82 + 3] = 1, b[82 + 4] = 0xFF, b[82 + 5] = 0xFF; }},
      // Counters a kitchen never reaches would wrap the step's sums.
      {"tick near the top", [](Bytes& b) { b[1] = 0x7F, b[2] = 0xFF, b[3] = 0xFF; }},
      {"negative score", [](Bytes& b) { b[9] = 0x80; }},
      {"served in the future", [](Bytes& b) { b[14] = 0x40; }},
      {"next order far back", [](Bytes& b) { b[25] = 0x80; }},
      {"tips near the top", [](Bytes& b) { b[33] = 0x7F; }},
  };
  for (const auto& c : cases) {
    Bytes bad = snap;
    c.damage(bad);
    // The target has played on its own first, so a restore that wrote some fields before refusing
    // would show up as a changed snapshot.
    CookSim target(CookDifficulty::fromId("chef"), false, L, 3, true);
    scramble(target, 11, 300);
    Bytes before = copy(target.snapshot());
    EXPECT_FALSE(target.restore(bad)) << c.name;
    EXPECT_EQ(copy(target.snapshot()), before) << c.name;
  }
  // Trailing bytes are ignored; a flight kind above 2 reads as none.
  Bytes longer = snap;
  longer.push_back(7);
  longer[75 + 3] = 9;
  CookSim target(CookDifficulty::fromId("chef"), false, L, 3, true);
  EXPECT_TRUE(target.restore(longer));
  EXPECT_EQ(target.flightKind[0], 0);
}

TEST(CookSnapshot, ResultMaps) {
  const CookLevel& L = CookContent::byId("bistro-01");
  CookSim coop(CookDifficulty::fromId("normal"), false, L, 1);
  // The whole text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(coop.resultJson().dump(),
            R"({"level":"bistro-01","score":0,"stars":0,"served":0,"missed":0})");
  CookSim both(CookDifficulty::fromId("normal"), true, L, 1, true);
  EXPECT_EQ(
      both.resultJson().dump(),
      R"({"level":"bistro-01","score":0,"stars":0,"served":0,"missed":0,"tips":[0,0],"endless":true})");
  // The content hash: lowercase hex, the same for the same level and rules.
  std::string h = coop.contentHash();
  EXPECT_EQ(h, both.contentHash());
  EXPECT_NE(h, CookSim(CookDifficulty::fromId("normal"), false, CookContent::byId("diner-04"), 1)
                   .contentHash());
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(h[0], '0');
}

TEST(CookPredict, ReconcileSmoothsSmallErrorsAndSnapsLargeOnes) {
  CookLevel L = testing::level(testing::levelMap(
      "open-01",
      {"##########", "#lt.BPCRW#", "#........#", "#........#", "#........#", "##########"}, {2, 3},
      {7, 3}));
  struct Case {
    int offset;
    int error;
    double corr;
  };
  // An error of 37 is still smoothed and one of 40 snaps. With offset 20 the host's chef is at x +
  // 20 and the correction is -20, so the chef is still drawn at x.
  const Case cases[] = {{20, 20, -20.0}, {40, 40, 0.0}, {37, 37, -37.0}, {0, 0, 0.0}};
  for (const auto& c : cases) {
    CookSim host(CookDifficulty::fromId("normal"), false, L, 1, false, {"h", "g"});
    CookSim guest(CookDifficulty::fromId("normal"), false, L, 1, false, {"h", "g"});
    ASSERT_TRUE(guest.restore(host.snapshot()));
    // The span of inputs to replay is empty, so the predicted chef stays where the snapshot put
    // it.
    guest.reconcile("g", std::span<const std::array<std::uint8_t, 3>>());
    EXPECT_EQ(guest.predError, 0);  // the first reconcile has nothing to compare
    // The host saw the guest's chef elsewhere.
    host.chefs[1].x += c.offset;
    ASSERT_TRUE(guest.restore(host.snapshot()));
    guest.reconcile("g", std::span<const std::array<std::uint8_t, 3>>());
    EXPECT_EQ(guest.predError, c.error) << c.offset;
    EXPECT_DOUBLE_EQ(guest.corrX, c.corr) << c.offset;
    auto drawn = guest.ownRender(1);
    EXPECT_DOUBLE_EQ(drawn.first, c.offset < 38 ? host.chefs[1].x - c.offset : host.chefs[1].x);
  }
}

TEST(CookPredict, StepsMoveOnlyThePredictedCopyAndDecay) {
  const CookLevel& L = CookContent::byId("bistro-01");
  CookSim guest(CookDifficulty::fromId("normal"), false, L, 1, false, {"h", "g"});
  const CookChef before = guest.chefs[1];
  auto in = CookInput{127, 0, 0}.encode();
  for (int i = 0; i < 5; ++i) guest.predictStep("g", in);
  guest.predictStep("stranger", in);
  EXPECT_EQ(guest.chefs[1], before);
  EXPECT_TRUE(guest.predActive[1]);
  EXPECT_GT(guest.predictedChef(1).x, before.x);
  EXPECT_EQ(guest.predictedChef(0).x, guest.chefs[0].x);

  guest.corrX = 10;
  guest.corrY = -4;
  // The numbers fit a factor of 1 - dt / 0.1: 0.05 halves the correction, and 0.095 leaves 5 *
  // 0.05 = 0.25, which drops to zero. At 0.2 the factor would be negative, so it has to stop at 0
  // or the offset would change sides.
  guest.decayCorrection(0.05);
  EXPECT_DOUBLE_EQ(guest.corrX, 5);
  EXPECT_DOUBLE_EQ(guest.corrY, -2);
  guest.decayCorrection(0.095);
  EXPECT_EQ(guest.corrX, 0.0);  // both under half a unit
  guest.corrX = 3;
  guest.decayCorrection(0.2);
  EXPECT_EQ(guest.corrX, 0.0);
}

}  // namespace
}  // namespace qv::games::cook
