/*
 * Drives LiquidSurface as a widget: when it draws liquid or a flat box, how it reuses outline and
 * body, which surfaces breathe, and how entrance and press move over time. SurfaceRig puts
 * surfaces on a test stage, and the tests advance its scheduler by hand, so animation values can
 * be compared with exact fractions of a duration. Input comes as simulated mouse events; results
 * are read from accessors, counters, rendered pixels or recorded paint operations. The number of
 * breathing surfaces is shared by the whole process, so SurfaceRig checks that it is zero before
 * and after its surfaces exist.
 */
#include "games_ui/stage/liquid/ui/liquid_surface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

#include "base/ui/frame_ticker.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/style/ui/web_game_theme.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::StageRig;

// Surfaces on the rig's board, each 60 × 40 in a row.
struct SurfaceRig {
  // A count left over from an earlier test would use up places in the breathing budget and upset
  // the numbers here, so it is checked before a surface is built.
  explicit SurfaceRig(std::string pack = "neon") : rig(std::move(pack)) {
    EXPECT_EQ(LiquidSurface::breathingSurfaces(), 0);
  }
  ~SurfaceRig() {
    // The surfaces are children of the board but owned here. Deleting them while the board still
    // exists takes them off its child list, and the check that follows sees whether they gave back
    // their breathing places.
    surfaces.clear();
    EXPECT_EQ(LiquidSurface::breathingSurfaces(), 0);
  }
  // The surfaces vector owns the result, so the returned reference dies with its entry there.
  // Cells are 64 × 42 apart, six to a row: index 7 stands at (64, 42). The index is the current
  // size of the vector, so after an erase a new surface can land on the cell of an older one.
  LiquidSurface& add(LiquidSurfaceOptions o, QWidget* child = nullptr) {
    auto* s = new LiquidSurface(child, o, rig.board);
    const int i = static_cast<int>(surfaces.size());
    s->setGeometry(QRect((i % 6) * 64, (i / 6) * 42, 60, 40));
    s->show();
    surfaces.emplace_back(s);
    return *s;
  }
  // Through the user's settings, which every stage build follows.
  void reduce(bool on) {
    rig.settings.rm = on;
    rig.settings.notify();
  }
  void quality(std::optional<StageQuality> q) {
    rig.settings.quality = q;
    rig.settings.notify();
  }
  // Asks the surfaces themselves, so the sum can be held against the process-wide
  // breathingSurfaces().
  int breathing() const {
    int n = 0;
    for (const auto& s : surfaces) n += s->breathing() ? 1 : 0;
    return n;
  }

  StageRig rig;
  std::vector<std::unique_ptr<LiquidSurface>> surfaces;
};

// Renders without the window background onto a transparent image, so a pixel that the widget does
// not paint keeps alpha 0.
QImage rendered(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, {}, {}, QWidget::DrawChildren);
  return image;
}

TEST(LiquidSurface, OffStageAndOnFlatABoxWithTheThemesBorderAndNoPress) {
  struct Case {
    const char* what;
    bool onStage;
    LiquidRole role;
    bool selected;
    bool cornerClear;  // the pixel at (2, 2) lies outside a 12 px corner
  };
  const Case cases[] = {
      {"off-stage panel", false, LiquidRole::panel, false, true},
      {"off-stage selected tile", false, LiquidRole::tile, true, false},
      {"flat selected panel", true, LiquidRole::panel, true, true},
      {"flat chip", true, LiquidRole::chip, false, false},
  };
  const GameTheme theme = webGameTheme();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SurfaceRig sr("flat");
    QWidget loose;
    loose.resize(60, 40);
    // On stage the rig owns the surface. Off stage its parent, loose, does and deletes it at the
    // end of the pass.
    LiquidSurface* s =
        c.onStage
            ? &sr.add({.role = c.role, .selected = c.selected, .pressable = true})
            : new LiquidSurface(
                  nullptr, {.role = c.role, .selected = c.selected, .pressable = true}, &loose);
    s->resize(60, 40);
    EXPECT_FALSE(s->liquid());
    EXPECT_FALSE(liquidActive(s));
    const QImage image = rendered(*s);
    // The centre of the pixel, (2.5, 2.5), is 9.5 away from the corner's centre (12, 12) on both
    // axes, so about 13.4 in all and outside a 12 px arc. The tile and the chip do paint there.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)) == 0, c.cornerClear);
    const Argb line = c.selected ? theme.scheme.primary
                                 : theme.scheme.outlineVariant.value_or(theme.scheme.outline);
    // Halfway down the left edge the corners play no part, so the outermost pixel shows the pure
    // border colour.
    EXPECT_EQ(image.pixel(0, 20), QColor::fromRgba(line).rgba());
    // Two pixels of primary when selected, one of outline otherwise.
    EXPECT_EQ(image.pixel(1, 20) == QColor::fromRgba(line).rgba(), c.selected);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(30, 20));
    // 200 ms is more than twice the 90 ms that a press takes on a liquid surface, so one that had
    // started would show by now.
    sr.rig.scheduler.advance(200ms);
    EXPECT_EQ(s->press(), 0);
    EXPECT_EQ(s->graphicsEffect(), nullptr);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(30, 20));
  }
}

TEST(LiquidSurface, LiquidOnAPolishedStageAndNothingForAZeroSize) {
  SurfaceRig sr("neon");
  LiquidSurface& s = sr.add({.role = LiquidRole::tile});
  EXPECT_TRUE(s.liquid());
  EXPECT_TRUE(liquidActive(&s));
  EXPECT_EQ(s.motion(), MotionSpec::of(LiquidStyle::neon));
  const QImage image = rendered(s);
  EXPECT_NE(qAlpha(image.pixel(30, 20)), 0);  // the body
  EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);    // inside the 5.5 px inset
  // Zero and negative sizes leave nothing to draw, and neither does 9 × 9: an inset of 5.5 on both
  // sides already takes 11.
  for (const QSizeF size : {QSizeF(0, 40), QSizeF(60, 0), QSizeF(-3, 10), QSizeF(9, 9)}) {
    testing::RecordingDevice device(QSize(60, 40));
    QPainter p(&device);
    s.painter().paint(p, size, 0, std::nullopt);
    p.end();
    EXPECT_TRUE(device.ops().empty()) << size.width() << " x " << size.height();
  }
  EXPECT_EQ(Choreographer::delay(0, MotionSpec::of(LiquidStyle::cosmic)), 0ms);
  // Neon starts its surfaces 35 ms apart, so place 3 waits 3 × 35 = 105 ms.
  EXPECT_EQ(Choreographer::delay(3, MotionSpec::of(LiquidStyle::neon)), 105ms);
  QWidget loose;
  EXPECT_FALSE(liquidActive(&loose));
}

TEST(LiquidSurface, AtRestTheOutlineIsBuiltOnceAndWhilePressedOnEveryPaint) {
  SurfaceRig sr("glass");
  LiquidSurface& s = sr.add({.role = LiquidRole::panel, .pressable = true});
  LiquidSurfacePainter& painter = s.painter();
  testing::RecordingDevice device(QSize(60, 40));
  QPainter p(&device);
  // The surface has been shown and may have painted already, so builds are counted from this
  // point.
  const int first = painter.pathBuilds();
  // Returns a running total of builds since first, so an unchanged number means that the kept
  // outline was used again.
  auto paint = [&](QSizeF size, double press, std::optional<double> clock) {
    painter.paint(p, size, press, clock);
    return painter.pathBuilds() - first;
  };
  EXPECT_EQ(paint({60, 40}, 0, std::nullopt), 1);
  EXPECT_EQ(paint({60, 40}, 0.005, std::nullopt), 1);  // still below a hundredth
  EXPECT_EQ(paint({60, 40}, 0.5, std::nullopt), 2);
  EXPECT_EQ(paint({60, 40}, 0.5, std::nullopt), 3);
  EXPECT_EQ(paint({60, 40}, 0, std::nullopt), 3);  // the still outline was kept
  EXPECT_EQ(paint({60, 40}, 0, 1.5), 3);           // breathing at rest: the same outline
  EXPECT_EQ(paint({80, 40}, 0, std::nullopt), 4);  // another size
  p.end();

  // On the raster engine a surface at rest is its kept picture until its
  // look or size changes.
  QImage image(80, 40, QImage::Format_ARGB32_Premultiplied);
  QPainter raster(&image);
  // The clock values 0, 0.1 and 0.2 change how the body is laid down, not the picture itself, so
  // one render serves the three paints.
  for (int i = 0; i < 3; ++i) painter.paint(raster, {80, 40}, 0, 0.1 * i);
  EXPECT_EQ(painter.bodyRenders(), 1);
  painter.paint(raster, {80, 40}, 0.5, std::nullopt);  // pressed: the shapes
  EXPECT_EQ(painter.bodyRenders(), 1);
  // A new look makes the kept picture stale, so the next paint at rest renders the body a second
  // time.
  s.setOptions({.role = LiquidRole::panel, .selected = true, .pressable = true});
  painter.paint(raster, {80, 40}, 0, std::nullopt);
  EXPECT_EQ(painter.bodyRenders(), 2);
}

TEST(LiquidSurface, ABreathingBodyIsTheBytesQtDrawsIt) {
  // Laid straight into the rows, or by Qt in bands (the span loops off):
  // the same bytes, on a canvas of graded colours.
  for (const char* pack : {"glass", "neon", "clay_felt"}) {
    SCOPED_TRACE(pack);
    SurfaceRig sr(pack);
    LiquidSurface& s = sr.add({.role = LiquidRole::tile, .breathe = true});
    LiquidSurfacePainter& painter = s.painter();
    QImage backdrop(200, 160, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < backdrop.height(); ++y) {
      for (int x = 0; x < backdrop.width(); ++x) {
        // The alpha runs from 128 to 255. The image format stores colours already multiplied by
        // alpha, hence qPremultiply.
        backdrop.setPixel(x, y, qPremultiply(qRgba(x, y, (x * y) % 256, 128 + (x + y) % 128)));
      }
    }
    for (const double clock : {0.4, 1.3, 2.2, 5.9}) {
      SCOPED_TRACE(clock);
      const auto breathe = [&](bool loops) {
        QImage image = backdrop.copy();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The fractional offset puts the body between pixels, so both ways of drawing have to
        // agree on partly covered edges too.
        p.translate(20.5, 13.25);
        painter.paint(p, {150, 110}, 0, std::nullopt);  // the kept body, drawn once
        // This switch is global, so it goes back on before the lambda returns; otherwise later
        // paints would take the Qt path as well.
        ui::SpanCanvas::setEnabled(loops);
        painter.paint(p, {150, 110}, 0, clock);
        ui::SpanCanvas::setEnabled(true);
        return image;
      };
      EXPECT_EQ(breathe(true), breathe(false));
    }
    // Eight images per pack, four clocks drawn in two ways, came from one rendered body.
    EXPECT_EQ(painter.bodyRenders(), 1);
  }
}

TEST(LiquidSurface, BreathingPlacesFollowTheBudgetInBuildOrder) {
  SurfaceRig sr("neon");
  // Asks for four places more than the 36 that full quality grants.
  for (int i = 0; i < 40; ++i) sr.add({.role = LiquidRole::tile, .phaseIndex = i, .breathe = true});
  EXPECT_EQ(sr.breathing(), 36);
  EXPECT_EQ(LiquidSurface::breathingSurfaces(), 36);
  EXPECT_TRUE(sr.surfaces[35]->breathing());
  EXPECT_FALSE(sr.surfaces[36]->breathing());  // the 37th stays still

  // The budget follows the quality while the surfaces live: 36 at full, 10 at lite, none at
  // minimal. Going back up hands the places out again, the first surface included.
  sr.quality(StageQuality::lite);
  EXPECT_EQ(sr.breathing(), 10);
  EXPECT_EQ(LiquidSurface::breathingSurfaces(), 10);
  sr.quality(StageQuality::minimal);
  EXPECT_EQ(sr.breathing(), 0);
  sr.quality(StageQuality::full);
  EXPECT_EQ(sr.breathing(), 36);
  EXPECT_TRUE(sr.surfaces[0]->breathing());

  // A disposed surface frees its place for the next one built.
  sr.surfaces.erase(sr.surfaces.begin());
  // 39 surfaces remain and 35 breathe: the freed place does not pass to one that was already
  // waiting but stays open for the next one built.
  EXPECT_EQ(LiquidSurface::breathingSurfaces(), 35);
  EXPECT_TRUE(sr.add({.role = LiquidRole::tile, .breathe = true}).breathing());

  // Reduced motion stills every one; when it is off they breathe again.
  sr.reduce(true);
  EXPECT_EQ(LiquidSurface::breathingSurfaces(), 0);
  sr.reduce(false);
  EXPECT_EQ(sr.breathing(), 36);
}

TEST(LiquidSurface, OnlyBreathingStylesBreatheAndABreathingSurfaceRepaintsWithTheClock) {
  {
    // The block ends this rig before the next one is made, whose constructor needs the breathing
    // count to be zero.
    SurfaceRig sr("paper");  // breath 0
    EXPECT_FALSE(sr.add({.breathe = true}).breathing());
  }
  SurfaceRig sr("candy");
  LiquidSurface& s = sr.add({.role = LiquidRole::chip, .phaseIndex = 2, .breathe = true});
  ASSERT_TRUE(s.breathing());
  testing::RecordingDevice device(QSize(60, 40));
  // Reads the breathing scale at time t from the horizontal factor of the first fill's transform.
  // The device is cleared first, so that front() belongs to this paint.
  auto bodyScaleAt = [&](double t) {
    device.clear();
    QPainter p(&device);
    s.painter().paint(p, QSizeF(60, 40), 0, t);
    p.end();
    return device.fills().front().transform.m11();
  };
  // The phase index of 2 enters as 2 × 977, so surfaces that differ in nothing else still breathe
  // out of step.
  const int seed = static_cast<int>(sr.rig.director.seed() * 31 + 2 * 977 + 3 * 13);
  for (const double t : {0.0, 1.3, 4.0}) {
    // The sine stays between -1 and 1, so the scale stays within 1 % of full size. At t = 0 the
    // seed's phase is what remains, so the first scale need not be 1.
    EXPECT_NEAR(bodyScaleAt(t), 1 + 0.01 * std::sin(0.9 * t + 0.37 * seed), 1e-9);
  }
  // The clock repaints it; a still surface keeps no hold on the clock.
  QCoreApplication::processEvents();
  // Paints already queued have been delivered by now, so the count can be compared with the one
  // after the clock has moved.
  const int paints = s.paints();
  sr.rig.scheduler.advance(64ms);
  QCoreApplication::processEvents();
  EXPECT_GT(s.paints(), paints);
}

TEST(LiquidSurface, EntranceWaitsItsStaggerAndRunsTheStylesCurve) {
  SurfaceRig sr("neon");
  LiquidSurface& s = sr.add({.enterOrder = 3});
  LiquidSurface& gone = sr.add({.enterOrder = 3});
  EXPECT_TRUE(s.entering());
  EXPECT_EQ(s.drawnOpacity(), 0);
  EXPECT_NE(s.graphicsEffect(), nullptr);
  // Deletes a surface whose start is still pending. Advancing past 105 ms must then leave it
  // alone.
  sr.surfaces.pop_back();  // removed before its start: never animates
  (void)gone;
  // One millisecond short of the wait of 3 × 35 = 105 ms.
  sr.rig.scheduler.advance(104ms);
  EXPECT_EQ(s.enter(), 0);
  sr.rig.scheduler.advance(1ms);  // 105 ms: the entrance starts, first frame 16 ms on
  sr.rig.scheduler.advance(16ms * 10);
  // Ten frames of 16 ms make 160 of 380 ms, so u is about 0.42. The cubic ease-out gives 1 - (1 -
  // u)³, about 0.81, and the scale becomes 0.55 + 0.45 × 0.81, about 0.91.
  const double u = 160.0 / 380;
  EXPECT_NEAR(s.enter(), ease(Easing::easeOutCubic, u), 1e-9);
  EXPECT_NEAR(s.drawnScale().width(), 0.55 + 0.45 * s.enter(), 1e-9);
  EXPECT_NEAR(s.drawnOpacity(), s.enter(), 1e-9);
  sr.rig.scheduler.advance(16ms * 13);  // 368 ms in
  EXPECT_TRUE(s.entering());
  sr.rig.scheduler.advance(16ms);  // 384 ms: past 380
  EXPECT_FALSE(s.entering());
  EXPECT_EQ(s.enter(), 1);
  EXPECT_EQ(s.graphicsEffect(), nullptr);
}

TEST(LiquidSurface, EntranceShowsAtOnceUnderReducedMotionOrOffStage) {
  SurfaceRig sr("glass");
  // Reduced motion is on before the surface is built, so the entrance is skipped from the start
  // rather than cut short.
  sr.reduce(true);
  LiquidSurface& reduced = sr.add({.enterOrder = 4});
  EXPECT_FALSE(reduced.entering());
  EXPECT_EQ(reduced.drawnOpacity(), 1);
  QWidget loose;
  // Declared after its parent and so destroyed before it, which keeps loose from deleting an
  // object on the stack.
  LiquidSurface off(nullptr, {.enterOrder = 2}, &loose);
  EXPECT_FALSE(off.entering());
}

TEST(LiquidSurface, PressSquashesIn90MsAndTheReleaseSpringIsClampedForDrawing) {
  SurfaceRig sr("candy");  // a loose spring: the release undershoots far
  auto* button = new QPushButton("tap");
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  LiquidSurface& s = sr.add({.role = LiquidRole::tile, .pressable = true}, button);
  const QPoint centre = button->rect().center();
  // The press goes to the button, not to the surface around it. The surface has to notice it
  // without taking it away, as the click count shows further down.
  QTest::mousePress(button, Qt::LeftButton, {}, centre);
  sr.rig.scheduler.advance(48ms);
  // The press rises evenly with time, 48 / 90 or about 0.53 here, and stops at 1 once 96 ms have
  // passed its 90 ms.
  EXPECT_NEAR(s.press(), 48.0 / 90, 1e-9);
  sr.rig.scheduler.advance(48ms);
  EXPECT_EQ(s.press(), 1);
  const double d = MotionSpec::of(LiquidStyle::candy).press;
  // A full press widens the surface by 0.8 d and flattens it by 1.2 d, d being the style's own
  // press amount.
  EXPECT_NEAR(s.drawnScale().width(), 1 + 0.8 * d, 1e-12);
  EXPECT_NEAR(s.drawnScale().height(), 1 - 1.2 * d, 1e-12);
  QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
  EXPECT_EQ(clicks, 1);  // the child still takes the tap
  // press() is the raw spring value and drawnPress() the one meant for drawing. The raw value has
  // to swing below -0.4 while the drawn one stops at exactly -0.4.
  double lowest = 1, lowestDrawn = 1;
  // Runs for at most 120 frames, 1.92 s, and ends early once the spring rests at exactly 0, which
  // the check on press() below requires.
  for (int i = 0; i < 120 && s.press() != 0; ++i) {
    sr.rig.scheduler.advance(16ms);
    lowest = std::min(lowest, s.press());
    lowestDrawn = std::min(lowestDrawn, s.drawnPress());
  }
  EXPECT_LT(lowest, -0.4);
  EXPECT_EQ(lowestDrawn, -0.4);
  EXPECT_EQ(s.press(), 0);  // settled exactly
  EXPECT_EQ(s.graphicsEffect(), nullptr);
}

TEST(LiquidSurface, UnderReducedMotionThePressShowsInTheShapeOnly) {
  SurfaceRig sr("neon");
  sr.reduce(true);
  LiquidSurface& s = sr.add({.pressable = true});
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(30, 20));
  sr.rig.scheduler.advance(100ms);
  EXPECT_EQ(s.press(), 1);
  // The scale of the whole surface counts as motion and stays at 1, although press() has reached
  // its full value.
  EXPECT_EQ(s.drawnScale(), QSizeF(1, 1));
  EXPECT_EQ(s.graphicsEffect(), nullptr);
  // The shape is squashed all the same: 5 % wider.
  testing::RecordingDevice device(QSize(60, 40));
  QPainter p(&device);
  s.painter().paint(p, QSizeF(60, 40), s.press(), std::nullopt);
  p.end();
  // The body is the last fill, after its shadows. Unpressed it is 60 - 2 × 5.5 = 49 wide, and
  // pressed 49 × 1.05 = 51.45.
  const QRectF body = device.fills().back().devicePath().boundingRect();
  EXPECT_NEAR(body.width(), 49 * 1.05, 0.5);
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(30, 20));
}

TEST(LiquidSurface, OnAStageEveryStateShowsOverTheBoard) {
  SurfaceRig sr("glass");
  const char* names[] = {"rest", "pressed", "selected", "win", "lose", "disabled"};
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(QString::fromLatin1(names[i]));
    label->setAlignment(Qt::AlignCenter);
    LiquidSurface& s = sr.add({.role = LiquidRole::tile,
                               .selected = i == 2,
                               .disabled = i == 5,
                               .win = i == 3,
                               .lose = i == 4,
                               .pressable = true},
                              label);
    // The button stays down until the end of the test, so that the picture shows the pressed
    // state.
    if (i == 1) QTest::mousePress(label, Qt::LeftButton, {}, label->rect().center());
    (void)s;
  }
  sr.rig.scheduler.advance(200ms);
  const QImage stage = sr.rig.view->grab().toImage();
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
  // The picture is saved for looking at; the checks below read pixels of the grab itself.
  stage.save(QStringLiteral(QV_SCREENS_DIR "/stage/liquid_surfaces_on_stage.png"));
  // The row of surfaces ends at 5 × 64 + 60 = 380 and is 40 high, so this pixel shows the stage
  // with no surface on it.
  const QRgb backdrop = stage.pixel(390, 290);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    // 8 px in is past the 5.5 px inset, and 20 is halfway down the surface.
    EXPECT_NE(stage.pixel(i * 64 + 8, 20), backdrop);  // the body
  }
  EXPECT_EQ(sr.surfaces[1]->press(), 1);
  QTest::mouseRelease(sr.surfaces[1]->child(), Qt::LeftButton, {}, QPoint(20, 10));
}

// A scope over a plain window: the surfaces and nothing else that repaints.
struct BareStage {
  BareStage() {
    scope.attach(&window);
    scope.publish({.director = &director,
                   .clock = &clock,
                   .scheduler = &rig.scheduler,
                   .time = &rig.scheduler.clock()});
    window.resize(200, 60);
    window.show();
  }
  // Members are destroyed from the last to the first: the scope goes before the window with its
  // surfaces, and both go before the clock, director and scheduler that the scope was given
  // pointers to.
  StageRig rig;  // the scheduler and the test packs
  StyleDirector director{std::string("tictactoe"), "neon", 5};
  // The test below never moves this clock, so a repaint there has to come from the press.
  base::ValueNotifier<double> clock{0.0};
  QWidget window;
  StageScope scope;
};

TEST(LiquidSurface, APressedSurfaceRepaintsAlone) {
  BareStage stage;
  auto* pressed = new LiquidSurface(nullptr, {.pressable = true}, &stage.window);
  auto* other = new LiquidSurface(nullptr, {.pressable = true}, &stage.window);
  pressed->setGeometry(0, 0, 60, 40);
  other->setGeometry(70, 0, 60, 40);
  pressed->show();
  other->show();
  QCoreApplication::processEvents();
  // The first paints were delivered just above, so both counts start from a settled window.
  const int before = other->paints(), pressedBefore = pressed->paints();
  QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(30, 20));
  // Six frames make 96 ms, enough to carry the press past its 90 ms. Events are handled after each
  // frame, so that repaint requests are delivered as they come instead of merging into one.
  for (int i = 0; i < 6; ++i) {
    stage.rig.scheduler.advance(16ms);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(pressed->press(), 1);
  EXPECT_GT(pressed->paints(), pressedBefore);
  EXPECT_EQ(other->paints(), before);
  EXPECT_EQ(other->press(), 0);
  QTest::mouseRelease(pressed, Qt::LeftButton, {}, QPoint(30, 20));
}

}  // namespace
}  // namespace qv::stage
