/*
 * Drives the kitchen painter with small hand-built rooms and checks the paint operations it emits
 * on a recording device. The fixture's paint() builds a new painter for each call, then copies its
 * offset and cell size, so that a test can work out expected positions in device pixels. The
 * camera is a fixture member and carries over from one paint() to the next within a test. The
 * setting for the big highlight lives in GameBests, which is why the fixture clears it around each
 * test. The last test draws into real images and saves them to be looked at.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>
#include <memory>

#include "games_art/cook/cook_art.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/paint/world_painter.h"
#include "games_engine_cook/testing/cook_fixtures.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::games::cook {
namespace {

using stage::testing::PaintOp;
using stage::testing::RecordingDevice;
using testing::hold;
using testing::place;
using testing::tap;

// Six rows of 20 columns, so a cell index is column + row * 20. The tests use the board B at
// column 4 of row 1 (cell 24), the rack R at column 7 (cell 27) and the sink K at column 13 (cell
// 33).
const std::vector<std::string> kRoom = {"####################", "#lt.BPCRW....K.....#",
                                        "#..................#", "#..................#",
                                        "#..................#", "####################"};

// The id has to exist in the pack, because the found entry is dereferenced directly.
int component(const char* id) {
  return CookContent::pack()->componentIndex.find(id)->second;
}

class WorldPainterTest : public ::testing::Test {
 protected:
  // The CookArt flags are static and outlive a test. Sheet switches reduceMotion off, so each test
  // has to set it again before it paints.
  void SetUp() override {
    GameBests::clear();
    games_art::CookArt::highContrast = false;
    games_art::CookArt::reduceMotion = true;
  }
  void TearDown() override { GameBests::clear(); }

  // The chef callback fills `screen` while painting, so its entries are those of the latest call.
  std::unique_ptr<RecordingDevice> paint(
      const CookSim& sim, QSize size, int own = 0, CookWorldPainter::Hooks hooks = {},
      CookWorldPainter::LookFn look = [](int) { return 0; }) {
    auto device = std::make_unique<RecordingDevice>(size);
    CookWorldPainter painter(
        sim, own, camera, [this](int i, QPointF at) { screen[i] = at; }, std::move(look),
        std::move(hooks));
    {
      // The inner scope ends the QPainter before the recorded operations are handed to the test.
      QPainter p(device.get());
      painter.paint(p, QSizeF(size));
    }
    offset = painter.offset();
    cell = painter.cellSize();
    return device;
  }

  // Compares the full ARGB value, alpha included. That keeps the opaque highlight frame
  // (0xFFFFEE58) apart from its translucent fill (0x33FFEE58).
  static std::vector<PaintOp> withColour(const RecordingDevice& d, QRgb colour, bool fills) {
    std::vector<PaintOp> out;
    for (const PaintOp& op : fills ? d.fills() : d.strokes()) {
      const QColor c = fills ? op.brush.color() : op.pen.color();
      if (c.rgba() == colour) out.push_back(op);
    }
    return out;
  }
  // Counting images counts tiles here: each drawn tile is expected to give one image operation,
  // while the shapes on top are fills and strokes.
  static int images(const RecordingDevice& d) {
    int n = 0;
    for (const PaintOp& op : d.ops()) n += op.kind == PaintOp::Kind::image;
    return n;
  }

  CookCamera camera;
  std::map<int, QPointF> screen;
  QPointF offset;
  double cell = 0;
};

TEST_F(WorldPainterTest, OnlyVisibleTilesAreDrawn) {
  const CookLevel& level = CookContent::byId("festival-04");
  CookSim sim(CookDifficulty{}, false, level, 3);
  // Whole: 22 x 12 in 1920 x 1080 fits at 87 px.
  auto device = paint(sim, {1920, 1080});
  // Width is the tighter side: 1920 / 22 is about 87.3, while 1080 / 12 is 90.
  EXPECT_FALSE(camera.following);
  EXPECT_EQ(images(*device), 22 * 12);
  // Followed in a small view: only the cells in sight.
  device = paint(sim, {400, 300});
  EXPECT_TRUE(camera.following);
  // The same range as the painter's own culling, rebuilt from the offset and cell size it reports;
  // 21 and 11 are the last column and row.
  const int c0 = std::max(0, static_cast<int>(std::floor(-offset.x() / cell)));
  const int c1 = std::min(21, static_cast<int>(std::floor((400 - offset.x()) / cell)));
  const int r0 = std::max(0, static_cast<int>(std::floor(-offset.y() / cell)));
  const int r1 = std::min(11, static_cast<int>(std::floor((300 - offset.y()) / cell)));
  EXPECT_GE(cell, 38);
  EXPECT_EQ(images(*device), (c1 - c0 + 1) * (r1 - r0 + 1));
  // With cells of at least 38 px, 400 px touch at most 12 columns and 300 px at most 9 rows, so
  // 108 tiles at most against the limit of 132.
  EXPECT_LT(images(*device), 22 * 12 / 2);
  for (const PaintOp& op : device->ops()) {
    if (op.kind != PaintOp::Kind::image) continue;
    // The recorded target is in the painter's translated coordinates, so it goes through the
    // transform before it is compared with the view.
    const QRectF at = op.transform.mapRect(op.target);
    EXPECT_TRUE(at.intersects(QRectF(0, 0, 400, 300))) << at.x() << "," << at.y();
  }
}

TEST_F(WorldPainterTest, TargetHighlightAndChefs) {
  const CookLevel level = testing::level(testing::levelMap("room-01", kRoom, {2, 3}, {15, 3}));
  CookSim sim(CookDifficulty{}, false, level, 1);
  place(sim, 0, 4, 2, 0, -1);  // facing the board at (4, 1)
  auto device = paint(sim, {800, 400});
  // Column 4 of row 1 is cell 24, the board straight above the chef.
  ASSERT_EQ(sim.targetCell(0), 4 + 1 * 20);
  auto frames = withColour(*device, 0xFFFFEE58, false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(frames[0].pen.widthF(), 0.07 * cell, 1e-9);
  EXPECT_TRUE(withColour(*device, 0x33FFEE58, true).empty());
  // The painter reads this setting during paint(). It doubles the frame's width and adds the
  // translucent fill.
  GameBests::set("cook:set:bighl", 1);
  device = paint(sim, {800, 400});
  frames = withColour(*device, 0xFFFFEE58, false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(frames[0].pen.widthF(), 0.14 * cell, 1e-9);
  EXPECT_EQ(withColour(*device, 0x33FFEE58, true).size(), 1u);
  // A target hook wins; a finished kitchen shows none.
  CookWorldPainter::Hooks hooks;
  // A target of -1 fails the painter's range check, so no frame is drawn although the simulation
  // itself still has a target.
  hooks.targetOf = [](int) { return -1; };
  EXPECT_TRUE(withColour(*paint(sim, {800, 400}, 0, hooks), 0xFFFFEE58, false).empty());
  // Both chefs reported at their place on screen; a look out of range is 0.
  EXPECT_NEAR(screen[0].x(), offset.x() + 4.5 * cell, 1e-9);
  // Chef 1 was never moved, so it still stands on its start row 3, whose centre is 3.5 cells down.
  EXPECT_NEAR(screen[1].y(), offset.y() + 3.5 * cell, 1e-9);
  device = paint(sim, {800, 400}, 1, {}, [](int i) { return i == 0 ? 42 : 3; });
  EXPECT_EQ(withColour(*device, lookBody(0), true).size(), 1u);
  EXPECT_EQ(withColour(*device, lookBody(3), true).size(), 1u);
  sim.finished = true;
  EXPECT_TRUE(withColour(*paint(sim, {800, 400}), 0xFFFFEE58, false).empty());
}

TEST_F(WorldPainterTest, MetersFollowTheStations) {
  const CookLevel level = testing::level(testing::levelMap("room-01", kRoom, {2, 3}, {15, 3}));
  CookSim sim(CookDifficulty{}, false, level, 1);
  const int board = 4 + 20, sink = 13 + 20;
  place(sim, 0, 4, 2, 0, -1, component("lettuce"));
  // Button 1 puts the held lettuce down; button 2, held below, does the work.
  tap(sim, 0, 1);                             // onto the board
  EXPECT_EQ(sim.meter(board), std::nullopt);  // no work yet
  hold(sim, 0, 2, 45);
  auto m = sim.meter(board);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, 0);
  // 45 of 90 ticks are done, so the fill below must be half of the 0.8 cell bar, which is 0.4
  // cells wide.
  EXPECT_DOUBLE_EQ(m->fraction, 45.0 / 90);
  const auto device = paint(sim, {800, 400});
  std::vector<PaintOp> bars;
  for (const PaintOp& op : withColour(*device, 0xFF66BB6A, true)) {
    // Lettuce is green too: the bar is the one 0.12 cells high.
    if (std::abs(op.devicePath().boundingRect().height() - 0.12 * cell) < 1e-6) bars.push_back(op);
  }
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_NEAR(bars[0].devicePath().boundingRect().width(), 0.8 * cell * 0.5, 1e-6);
  // A sink with a dirty plate but no washing yet has no meter; washing does.
  place(sim, 1, 13, 2, 0, -1, kDirtyPlate);
  tap(sim, 1, 1);
  // Slot 0 of a sink is a count of dirty plates, not an item.
  EXPECT_EQ(sim.slotOf(sink, 0), 1);
  EXPECT_EQ(sim.meter(sink), std::nullopt);
  hold(sim, 1, 2, 30);
  m = sim.meter(sink);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, 3);
  EXPECT_DOUBLE_EQ(m->fraction, 30.0 / 120);
  EXPECT_EQ(sim.meter(0), std::nullopt);  // a wall
  // An index outside the grid has to give no meter rather than read past the tiles.
  EXPECT_EQ(sim.meter(-5), std::nullopt);
}

TEST_F(WorldPainterTest, RackCountsAndFlights) {
  const CookLevel level = testing::level(testing::levelMap("room-01", kRoom, {2, 3}, {15, 3}));
  CookSim sim(CookDifficulty{}, false, level, 1);
  ASSERT_EQ(sim.slotOf(7 + 20, 0), 99);  // an endless rack
  auto device = paint(sim, {800, 400});
  int labels = 0;
  for (const PaintOp& op : device->ops()) labels += op.kind == PaintOp::Kind::text;
  EXPECT_EQ(labels, 2);  // the chefs' numbers only: an endless rack shows none
  // A throw in flight: its shadow goes from the thrower to the cell.
  place(sim, 0, 2, 2, 1, 0);
  // Kind 1 flies to a cell, so flightTarget is a cell index: column 12 of row 2 is 52.
  sim.flightKind[0] = 1;
  sim.flightTarget[0] = 12 + 2 * 20;
  sim.flightItem[0] = component("tomato");
  // flightTicks counts down from 12. 12 ticks left is the start, 6 is halfway at column centre
  // 7.5, 0 is the landing, and 20 is clamped to the start.
  for (const auto& [ticks, along] : {std::pair{12, 0.0}, {6, 0.5}, {20, 0.0}, {0, 1.0}}) {
    sim.flightTicks[0] = ticks;
    device = paint(sim, {800, 400});
    const auto shadows = withColour(*device, 0x44000000, true);
    ASSERT_EQ(shadows.size(), 1u);
    const double x = (2.5 + (12.5 - 2.5) * along) * cell + offset.x();
    EXPECT_NEAR(shadows[0].devicePath().boundingRect().center().x(), x, 1e-6) << ticks;
  }
}

// The kitchens to look at: festival-04 running at 1920 x 1080 and a
// followed view of it.
TEST_F(WorldPainterTest, Sheet) {
  // Motion is switched on so that the saved pictures include the animated art.
  games_art::CookArt::reduceMotion = false;
  const CookLevel& level = CookContent::byId("festival-04");
  CookSim sim(CookDifficulty{}, false, level, 7);
  for (int t = 0; t < 400; ++t) {
    // Chef 0 turns round every 45 ticks and taps button 1 every 50th tick. Chef 1 holds button 2
    // and swaps it for button 1 every 37th tick, so that stations get both items and work.
    sim.setInput(0, {t % 90 < 45 ? 127 : -127, (t / 30) % 2 ? 60 : -60, (t % 50 == 0) ? 1 : 0});
    sim.setInput(1, {(t / 40) % 2 ? 127 : -127, 0, (t % 37 == 0) ? 1 : 2});
    sim.tick();
  }
  QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  frame.fill(QColor(0x2B, 0x2A, 0x33));
  {
    QPainter p(&frame);
    // An empty callback is allowed here, as the painter tests it before calling.
    CookWorldPainter painter(sim, 0, camera, nullptr, [](int i) { return i == 0 ? 5 : 9; });
    painter.paint(p, QSizeF(1920, 1080));
  }
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  EXPECT_TRUE(frame.save(screens + "/cook-world-festival-04.png"));
  QImage small(640, 400, QImage::Format_ARGB32_Premultiplied);
  small.fill(QColor(0x2B, 0x2A, 0x33));
  {
    QPainter p(&small);
    // A separate camera keeps the small view from starting with the state left by the large one.
    CookCamera follow;
    CookWorldPainter painter(sim, 1, follow, nullptr, [](int) { return 0; });
    painter.paint(p, QSizeF(640, 400));
  }
  EXPECT_TRUE(small.save(screens + "/cook-world-follow.png"));
}

}  // namespace
}  // namespace qv::games::cook
