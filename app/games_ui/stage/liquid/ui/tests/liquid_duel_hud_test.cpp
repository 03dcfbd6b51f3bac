/*
 * Drives a duel display on a virtual clock and checks what its two plates, time bar and seconds
 * report, then checks the progress bar and the border drawn in the same liquid styles. A test
 * changes the model's name or timer and then calls update() or notify(), after which it reads the
 * hud's plate state and counters. Plate 0 is the player and plate 1 the opponent. Painting is
 * judged either by the pixels a widget repainted or by the operations a recording device kept,
 * which are read once the painter has closed.
 */
#include "games_ui/stage/liquid/ui/liquid_duel_hud.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "base/ui/testing/shown_window.h"
#include "games_ui/stage/liquid/ui/liquid_border.h"
#include "games_ui/stage/liquid/ui/liquid_progress.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDevice;

// A duel display on a stage of the given pack, over its board.
struct DuelRig {
  explicit DuelRig(std::string pack = "neon") : rig(std::move(pack), "tictactoe", 5, {520, 300}) {
    rig.model.peerName = "Robin";
    hud = new LiquidDuelHud(rig.model, rig.director, rig.scheduler, "YOUR TURN", "ROUND 1",
                            rig.board);
    hud->setGeometry(10, 10, 500, 44);
    hud->show();
    rig.drain();
  }
  // Looked up through the rig's pack, so expected colours follow the pack name given to the
  // constructor.
  const PackPalette& pal() const { return PackPalette::of(rig.director.pack().liquid()->style); }
  testing::StageRig rig;
  // A plain pointer that the rig never deletes; the board is passed to the constructor as its
  // parent.
  LiquidDuelHud* hud;
};

TEST(LiquidDuelHud, WithoutATimerADashAndAFullBar) {
  DuelRig d;
  d.rig.model.update({.myTurn = true});
  // No timer was set on this model, so there is nothing to count: the seconds are a dash and the
  // share left stays at 1.
  EXPECT_EQ(d.hud->seconds(), "-");
  EXPECT_EQ(d.hud->remaining(), 1);
  const DuelPlateState& me = d.hud->plateState(0);
  EXPECT_TRUE(me.active);
  EXPECT_EQ(me.bar, 1);
  EXPECT_EQ(me.urgency, d.pal().primary);
  EXPECT_EQ(me.label, "You  YOUR TURN");
  EXPECT_EQ(d.hud->plateState(1).label, "Robin");
  EXPECT_TRUE(d.hud->plate(0)->options().selected);
  EXPECT_FALSE(d.hud->plate(1)->options().selected);
  EXPECT_EQ(d.hud->chip(0)->options().color, d.pal().primary);
  EXPECT_EQ(d.hud->chip(1)->options().color, d.pal().raised);
  EXPECT_FALSE(d.hud->refreshing());
}

TEST(LiquidDuelHud, TimeBarUrgencyAndSeconds) {
  struct Case {
    std::int64_t remaining;
    bool bad;
    double bar;
    const char* seconds;
  };
  // The cases sit on both sides of each boundary. Of 10000 ms, 2400 gives 0.24 and the bad colour,
  // while 2500 gives exactly 0.25 and keeps the primary one. Seconds round up, so 2001 reads 3 and
  // 2000 reads 2. At 0 the bar still keeps a sliver of 0.03.
  for (const Case c :
       {Case{2400, true, 0.24, "3"}, Case{2500, false, 0.25, "3"}, Case{0, true, 0.03, "0"},
        Case{2001, true, 0.2001, "3"}, Case{2000, true, 0.2, "2"}, Case{10000, false, 1, "10"}}) {
    SCOPED_TRACE(c.remaining);
    DuelRig d;
    // The second argument says whether the timer runs; a stopped one keeps the remaining time
    // exactly as given.
    d.rig.model.setTimer(c.remaining, false, true, 10000);
    // Handing the turn away makes plate 1 the active one, so the same rules are checked on the
    // opponent's side.
    d.rig.model.update({.myTurn = false});
    const DuelPlateState& them = d.hud->plateState(1);
    ASSERT_TRUE(them.active);
    EXPECT_EQ(them.urgency, c.bad ? d.pal().bad : d.pal().primary);
    EXPECT_NEAR(them.bar, c.bar, 1e-9);
    EXPECT_EQ(d.hud->seconds(), c.seconds);
  }
}

TEST(LiquidDuelHud, RefreshesTenTimesASecondOnlyWhileTheTimerRuns) {
  DuelRig d;
  d.rig.model.setTimer(5000, true, true, 10000);
  d.rig.model.update({.myTurn = true});
  EXPECT_TRUE(d.hud->refreshing());
  // Rebuilds are compared as differences, since setting up the timer and the turn may already have
  // caused some.
  const int before = d.hud->rebuilds();
  d.rig.scheduler.advance(1000ms);
  EXPECT_EQ(d.hud->rebuilds() - before, 10);
  EXPECT_EQ(d.hud->seconds(), "4");
  // Pausing needs the notify() below for the hud to hear of it; the refresh then stops and a whole
  // second passes without a rebuild.
  d.rig.model.setTimer(4000, false, true, 10000);
  d.rig.model.notify();
  EXPECT_FALSE(d.hud->refreshing());
  const int paused = d.hud->rebuilds();
  d.rig.scheduler.advance(1000ms);
  EXPECT_EQ(d.hud->rebuilds(), paused);
  // A stage on the processor: five a second.
  d.hud->setRefreshPeriod(LiquidDuelHud::kSoftwareRefresh);
  // The timer is started again after the period changed, and the count is taken after notify(), so
  // only the periodic rebuilds of the next second are measured: one every 200 ms makes 5.
  d.rig.model.setTimer(4000, true, true, 10000);
  d.rig.model.notify();
  const int software = d.hud->rebuilds();
  d.rig.scheduler.advance(1000ms);
  EXPECT_EQ(d.hud->rebuilds() - software, 5);
}

// Every repaint of a plate repaints the stage beneath it: a running clock
// damages the active plate only along its bar's moving edge, the other
// plate not at all, and the seconds once a second.
TEST(LiquidDuelHud, ARunningClockRepaintsOnlyWhatItMoves) {
  DuelRig d;
  d.rig.settings.rm = true;  // the stage's own motion stands
  d.rig.settings.notify();
  d.rig.scheduler.advance(2s);  // the board's entrance ends
  ASSERT_TRUE(ui::testing::showExposed(*d.rig.view));
  d.rig.model.setTimer(30000, true, true, 30000);
  d.rig.model.update({.myTurn = true});
  d.rig.drain();
  // Clears the damage left by showing the window and setting the turn. Without this the first full
  // paint would be counted as the clock's work, because the filters are installed right after.
  ui::testing::repaintDamage(*d.rig.view);
  ui::testing::RepaintedPixels mine, theirs;
  QWidget* active = d.hud->plate(0)->child();
  QWidget* idle = d.hud->plate(1)->child();
  active->installEventFilter(&mine);
  idle->installEventFilter(&theirs);
  // Ten steps of 100 ms take the timer from 30000 to 29000 ms, so the seconds text changes as well
  // and its repaint is part of the sum.
  for (int i = 0; i < 10; ++i) {
    d.rig.scheduler.advance(100ms);
    ui::testing::repaintDamage(*d.rig.view);
  }
  EXPECT_EQ(d.hud->seconds(), "29");
  // The area of one plate. The pixels of all ten repaints together must stay below it, which a
  // single full repaint would already break.
  const long whole = static_cast<long>(active->width()) * active->height();
  EXPECT_GT(mine.pixels, 0);
  EXPECT_LT(mine.pixels, whole);  // ten whole repaints before
  EXPECT_EQ(theirs.pixels, 0);
  // A turn handed over repaints both plates whole.
  d.rig.model.update({.myTurn = false});
  ui::testing::repaintDamage(*d.rig.view);
  // The idle plate's count was still 0 before the turn changed, so all of this comes from the
  // handover.
  EXPECT_GE(theirs.pixels, static_cast<long>(idle->width()) * idle->height());
}

TEST(LiquidDuelHud, AnOpponentWithoutANameIsAQuestionMarkAndNamesArePlainText) {
  DuelRig d;
  d.rig.model.peerName = "";
  d.rig.model.update({.myTurn = false});
  // An empty name is replaced by a question mark in the name, the initial and the label alike; the
  // label then gets the turn text because this plate is active.
  EXPECT_EQ(d.hud->plateState(1).name, "?");
  EXPECT_EQ(d.hud->plateState(1).initial, "?");
  EXPECT_EQ(d.hud->plateState(1).label, "?  YOUR TURN");
  EXPECT_EQ(duelInitial("émile"), "É");
  EXPECT_EQ(duelInitial("e\u0301mile"), "E\u0301");  // a whole grapheme
  // Markup is not interpreted, so the initial is the first character of the raw text.
  EXPECT_EQ(duelInitial("<b>x</b>"), "<");
  d.rig.model.peerName = "<b>Robin</b>";
  d.rig.model.update({.myTurn = true});
  EXPECT_EQ(d.hud->plate(1)->accessibleName(), "<b>Robin</b>");
  EXPECT_EQ(d.hud->plate(0)->accessibleName(), "You  YOUR TURN");
}

TEST(LiquidDuelHud, GrabsOnEveryLiquidStyle) {
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage/duel"));
  for (const auto& [id, style] : testing::kTestPackStyles) {
    DuelRig d(id);
    d.rig.model.setTimer(2400, false, true, 10000);
    d.rig.model.update({.myTurn = true});
    // Moves the stage 900 ms on before the grab; the timer is stopped, so the bar stays at 2400 of
    // 10000.
    d.rig.scheduler.advance(900ms);
    // The same rectangle the rig gives the hud. Only the saving is checked, the look is left to
    // the eye.
    const QImage image = d.rig.view->grab(QRect(10, 10, 500, 44)).toImage();
    EXPECT_TRUE(image.save(QStringLiteral(QV_SCREENS_DIR "/stage/duel/test_pack_%1.png")
                               .arg(QString::fromLatin1(id))));
  }
}

// The track and the fill of a progress bar.
struct Bar {
  int trackOps = 0;
  // Stays null when no gradient fill was recorded, which is how an empty or a segmented bar shows.
  QRectF fillClip;
  int segments = 0;
};

// Paints one bar and sorts the recorded operations by their look, since the recording does not say
// which part of the bar each belongs to.
Bar barOf(LiquidStyle style, double value) {
  const LiquidLang& lang = LiquidLang::of(style);
  const PackPalette& p = PackPalette::of(style);
  LiquidLook look{.fill = p.raised, .rimColor = p.text, .accent = p.primary};
  RecordingDevice device({240, 20});
  {
    QPainter canvas(&device);
    LiquidProgressPainter(lang, look, p.primary, value).paint(canvas, {240, 20});
  }
  Bar bar;
  for (const auto& op : device.ops()) {
    if (op.fills() && op.brush.style() == Qt::LinearGradientPattern && op.clipped &&
        op.brush.gradient()->stops().front().second == qcolor(lighten(p.primary, 0.22))) {
      // The fill is known by its clip and by a gradient starting at the lightened primary colour.
      // Its path may be wider than what shows, so the clip gives the visible width.
      bar.fillClip = op.clip.boundingRect();
    } else if (op.fills() && op.brush.color().rgb() == qcolor(p.primary).rgb() &&
               op.devicePath().boundingRect().width() == 4) {
      // A segment is a fill in the primary colour, alpha ignored, exactly 4 px wide on the device.
      ++bar.segments;
    } else {
      // Whatever is neither fill nor segment counts as track, so an empty bar still has some.
      ++bar.trackOps;
    }
  }
  return bar;
}

TEST(LiquidProgress, ValuesAreClampedAndTheRetroBarIsSegmented) {
  // 240 wide, 5.5 in: the fill is clipped to the track's left part.
  EXPECT_NEAR(barOf(LiquidStyle::glass, 1.7).fillClip.width(), 229, 0.5);
  // Half of 240 − 2 × 5.5 = 229.
  EXPECT_NEAR(barOf(LiquidStyle::glass, 0.5).fillClip.width(), 114.5, 0.5);
  const Bar empty = barOf(LiquidStyle::glass, -0.2);
  EXPECT_TRUE(empty.fillClip.isNull());
  EXPECT_GT(empty.trackOps, 0);

  testing::TestPacks packs;
  StylePacks::install(
      std::make_unique<testing::TestLiquidPack>("retro_handheld", LiquidStyle::retro),
      retroHandheldArt());
  // 240 − 2 × 2 inset, − 2 × 3 for the segments: 230 / 6 = 38.
  EXPECT_EQ(barOf(LiquidStyle::retro, 1.7).segments, 38);
  // A small value still lights a segment: 0.01 × 38 is 0.38, yet one is drawn. Below zero there is
  // none.
  EXPECT_EQ(barOf(LiquidStyle::retro, 0.01).segments, 1);
  EXPECT_EQ(barOf(LiquidStyle::retro, -0.2).segments, 0);
  EXPECT_TRUE(barOf(LiquidStyle::retro, 1).fillClip.isNull());
}

TEST(LiquidProgress, PlainOffTheStageLiquidOnIt) {
  LiquidProgress off(0.4, 0xFF3366CC);
  off.resize(200, 20);
  off.show();
  EXPECT_FALSE(off.liquid());
  EXPECT_EQ(off.accessibleDescription(), "40%");
  EXPECT_EQ(off.height(), LiquidProgress::kHeight);

  testing::StageRig rig("glass");
  auto* on = new LiquidProgress(0.4, 0xFF3366CC, rig.board);
  on->setGeometry(10, 10, 200, 20);
  on->show();
  rig.drain();
  EXPECT_TRUE(on->liquid());
  // The value is clamped before it is described, so 1.7 reads as 100%.
  on->set(1.7, 0xFF3366CC);
  EXPECT_EQ(on->accessibleDescription(), "100%");
  rig.scheduler.advance(2000ms);
  EXPECT_GT(on->clockRepaints(), 0);  // repaints with the stage clock
}

TEST(LiquidBorder, NothingForAnEmptyRectAndACopyKeepsTheOutline) {
  const LiquidLook look{.fill = 0xFF202020, .rimColor = 0xFFFF0000};
  const LiquidBorder border(LiquidLang::of(LiquidStyle::clay), look, false);
  RecordingDevice device;
  {
    QPainter p(&device);
    // One rectangle has no width and the next no height; either alone is enough to draw nothing.
    border.paint(p, QRectF(10, 10, 0, 40));
    border.paint(p, QRectF(10, 10, 40, 0));
  }
  EXPECT_TRUE(device.ops().empty());
  const auto copy = border.copy();
  QPainterPath a, b;
  border.outerPath(a, QRectF(0, 0, 80, 40));
  // Both outlines are built for the same rectangle, so equal paths mean the copy kept style and
  // shape.
  copy->outerPath(b, QRectF(0, 0, 80, 40));
  EXPECT_EQ(a, b);
  EXPECT_EQ(copy->inset(), LiquidBorder::kInset);
}

}  // namespace
}  // namespace qv::stage
