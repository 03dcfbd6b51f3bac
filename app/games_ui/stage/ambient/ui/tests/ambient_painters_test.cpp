#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QRadialGradient>

#include <optional>
#include <span>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"
#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/paint/radial_glow.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using S = LiquidStyle;

struct SceneSpy : AmbientScene {
  void paint(QPainter&, const QSizeF& size, const AmbientEnv& e, double t) override {
    ++calls;
    last = size;
    env = e;
    time = t;
  }
  int calls = 0;
  QSizeF last;
  AmbientEnv env;
  double time = 0;
};

TEST(AmbientPainter, StepsTheDriveAndFillsTheScenesEnvironment) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  SceneSpy scene;
  base::ValueNotifier<double> clock(4.0);
  const PackPalette& p = PackPalette::of(S::candy);
  AmbientPainter painter(scene, drive, p, &clock, StageQuality::lite);
  testing::RecordingDevice device;
  QPainter canvas(&device);
  painter.paint(canvas, QSizeF(0, 100));
  EXPECT_EQ(scene.calls, 0);
  EXPECT_EQ(drive.lastClock, -1);
  painter.paint(canvas, QSizeF(300, 100));
  clock.set(4.05);
  painter.paint(canvas, QSizeF(300, 100));
  EXPECT_EQ(scene.calls, 2);
  EXPECT_NEAR(scene.time, 7.35, 1e-12);
  EXPECT_NEAR(scene.env.density, 0.65, 1e-12);
  EXPECT_EQ(scene.env.primary, p.primary);
  EXPECT_EQ(scene.env.secondary, p.secondary);
  EXPECT_EQ(scene.env.good, p.good);

  // Reduced motion: no clock, the rest time.
  AmbientPainter still(scene, drive, p, nullptr, StageQuality::full);
  still.paint(canvas, QSizeF(300, 100));
  EXPECT_EQ(scene.time, 7.3);
}

TEST(BackdropPainter, MoodTintsTheGradient) {
  const PackPalette& p = PackPalette::of(S::glass);
  struct Case {
    StageMood mood;
    Argb top, bottom;
  } cases[] = {
      {StageMood::calm, p.background, p.background2},
      {StageMood::defeat, lerpArgb(p.background, p.bad, 0.1), lerpArgb(p.background2, p.bad, 0.18)},
      {StageMood::victory, lerpArgb(p.background, p.good, 0.1),
       lerpArgb(p.background2, p.good, 0.18)},
      {StageMood::tense, lerpArgb(p.background, 0xFFFFB347, 0.1),
       lerpArgb(p.background2, 0xFFFFB347, 0.18)},
  };
  for (const auto& c : cases) {
    fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    BackdropPainter painter(p, S::glass, c.mood, nullptr, StageQuality::full, drive);
    testing::RecordingDevice device;
    {
      QPainter canvas(&device);
      painter.paint(canvas, QSizeF(400, 300));
    }
    ASSERT_EQ(device.ops().size(), 2u);  // wash and glow, nothing more for glass
    const auto* wash = static_cast<const QLinearGradient*>(device.ops()[0].brush.gradient());
    ASSERT_NE(wash, nullptr);
    EXPECT_EQ(wash->stops().front().second.rgba(), c.top) << int(c.mood);
    EXPECT_EQ(wash->stops().back().second.rgba(), c.bottom) << int(c.mood);
    EXPECT_EQ(wash->start(), QPointF(200, 0));
    EXPECT_EQ(wash->finalStop(), QPointF(200, 300));
  }
}

TEST(BackdropPainter, GlowDriftsWithAmbientTimeAndStylesAddExtras) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  const PackPalette& holo = PackPalette::of(S::holo);
  BackdropPainter painter(holo, S::holo, StageMood::calm, nullptr, StageQuality::full, drive);
  testing::RecordingDevice device;
  {
    QPainter canvas(&device);
    painter.paint(canvas, QSizeF(1000, 500));
  }
  // Wash, glow, nine horizontal lines and seventeen rays.
  ASSERT_EQ(device.ops().size(), 2u + 9 + 17);
  const double t = 7.3, tau = 6.283185307179586;
  const QPointF centre((0.5 + 0.22 * std::sin(tau * t / 60)) * 1000,
                       (0.32 + 0.1 * std::cos(tau * t / 50)) * 500);
  const auto& glow = device.ops()[1];
  EXPECT_NEAR(glow.path.boundingRect().center().x(), centre.x(), 1e-6);
  EXPECT_NEAR(glow.path.boundingRect().width(), 1400, 1e-6);
  const auto* g = static_cast<const QRadialGradient*>(glow.brush.gradient());
  EXPECT_NEAR(g->stops().front().second.alphaF(), 0.16, 0.003);  // a dark palette
  EXPECT_EQ(device.ops()[2].path.boundingRect().top(), 310);
  EXPECT_EQ(device.ops()[10].path.boundingRect().top(), 500);
  EXPECT_NEAR(device.ops()[11].pen.color().alphaF(), 0.1, 0.003);

  testing::RecordingDevice paper;
  {
    QPainter canvas(&paper);
    BackdropPainter(PackPalette::of(S::paper), S::paper, StageMood::calm, nullptr,
                    StageQuality::full, drive)
        .paint(canvas, QSizeF(400, 300));
  }
  ASSERT_EQ(paper.ops().size(), 3u);
  const auto* v = static_cast<const QRadialGradient*>(paper.ops()[2].brush.gradient());
  EXPECT_DOUBLE_EQ(v->radius(), 300);
  EXPECT_EQ(v->stops().size(), 3);
  EXPECT_EQ(v->stops()[1].first, 0.55);
  EXPECT_EQ(v->stops().back().second.rgb(), 0xFF7A5A2Au);
  EXPECT_NEAR(v->stops().back().second.alphaF(), 0.1, 0.003);
}

// On a whole image, unclipped as the layers draw it, the glow and the
// paper's vignette are walked by our own loop: the picture Qt draws under
// a clip (which leaves them to Qt) within a level, at one and two device
// pixels a point.
TEST(BackdropPainter, WalksTheGlowToQtsPicture) {
  const S styles[] = {S::neon, S::paper, S::holo, S::candy};
  for (const double ratio : {1.0, 2.0})
    for (const S style : styles)
      for (const StageMood mood : {StageMood::calm, StageMood::defeat}) {
        SCOPED_TRACE(::testing::Message() << ratio << " " << int(style) << " " << int(mood));
        const auto render = [&](bool clip) {
          QImage image(QSize(320, 180) * ratio, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(ratio);
          image.fill(Qt::transparent);
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          if (clip) p.setClipRect(QRectF(0, 0, 320, 180));
          fx::FlashGovernor flashes;
          AmbientDrive drive(&flashes);
          qv::base::ValueNotifier<double> clock(3.7);
          BackdropPainter(PackPalette::of(style), style, mood, &clock, StageQuality::full, drive)
              .paint(p, QSizeF(320, 180));
          return image;
        };
        const int before = radialGlowWalks();
        const QImage walked = render(false);
        EXPECT_EQ(radialGlowWalks(), before + (style == S::paper ? 2 : 1));
        EXPECT_LE(testing::worstDifference(render(true), walked), 1);
      }
}

// The wash and the glow are one walk, and what does not move between
// frames (holo's grid, paper's vignette) is kept and laid again: every
// frame, the first, the one that keeps it and the ones laid from it, and
// after a change of size, is the picture drawn without the span loops
// (Qt's wash and lines, the glow and vignette walked onto the frame),
// exactly.
TEST(BackdropPainter, OneWalkAndKeptLayersGiveTheDrawnPixelsEveryFrame) {
  for (const double ratio : {1.0, 2.0})
    for (const S style : {S::neon, S::holo, S::paper})
      for (const QSize size : {QSize(320, 180), QSize(300, 200), QSize(320, 180)}) {
        SCOPED_TRACE(::testing::Message() << ratio << " " << int(style) << " " << size.width());
        const auto render = [&](bool spans) {
          QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(ratio);
          image.fill(Qt::transparent);
          qv::ui::SpanCanvas::setEnabled(spans);
          {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            fx::FlashGovernor flashes;
            AmbientDrive drive(&flashes);
            qv::base::ValueNotifier<double> clock(3.7);
            BackdropPainter(PackPalette::of(style), style, StageMood::calm, &clock,
                            StageQuality::full, drive)
                .paint(p, QSizeF(size));
          }
          qv::ui::SpanCanvas::setEnabled(true);
          return image;
        };
        const QImage drawn = render(false);
        for (int frame = 0; frame < 3; ++frame)
          EXPECT_EQ(testing::worstDifference(drawn, render(true)), 0) << frame;
      }
}

// The glow drifts a fraction of a pixel a frame; the walk of the last
// frame is kept and brought up to date where its rings' edges moved. Frame
// by frame on a running clock (and after a jump of the clock) the picture
// is the one drawn without the span loops, exactly.
TEST(BackdropPainter, ADriftingGlowIsTheDrawnPictureEveryFrame) {
  for (const double ratio : {1.0, 2.0})
    for (const S style : {S::neon, S::holo, S::paper}) {
      SCOPED_TRACE(::testing::Message() << ratio << " " << int(style));
      fx::FlashGovernor flashes;
      AmbientDrive kept(&flashes), drawn(&flashes);
      qv::base::ValueNotifier<double> clock(3.7);
      const auto render = [&](bool spans, AmbientDrive& drive) {
        QImage image(QSize(320, 180) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        qv::ui::SpanCanvas::setEnabled(spans);
        {
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          BackdropPainter(PackPalette::of(style), style, StageMood::calm, &clock,
                          StageQuality::full, drive)
              .paint(p, QSizeF(320, 180));
        }
        qv::ui::SpanCanvas::setEnabled(true);
        return image;
      };
      for (int frame = 0; frame < 8; ++frame) {
        clock.set(clock.value() + (frame == 5 ? 9.0 : 0.15));
        EXPECT_EQ(testing::worstDifference(render(false, drawn), render(true, kept)), 0) << frame;
      }
    }
}

// A scene's underlay of stacked discs laid on the rows as the walk writes
// them gives the bytes of the backdrop with the discs filled over it, frame
// after frame as the glow drifts and the orbs move (a jump included), at
// one and two device pixels a point, in a faint and a strong colour, eight
// pixels at a time and four; not laid where the style's extras lie between
// or the painter clips.
TEST(BackdropPainter, AnUnderlayIsLaidAsTheRowsAreWritten) {
  const QSizeF size(320, 180);
  const auto underlayAt = [&](double t, const QColor& colour) {
    SceneUnderlay u;
    u.colour = colour;
    for (int i = 0; i < 2; ++i) {
      const QPointF c(40 + 250 * i + 13.37 * t, 150 - 120 * i + 5.3 * t);
      for (int j = 0; j < 6; ++j) u.discs[u.count++] = {c, 110.0 - 17 * j + 0.1 * i};
    }
    return u;
  };
  for (const bool wide : {true, false})
    for (const double ratio : {1.0, 2.0})
      for (const S style : {S::glass, S::neon, S::holo})
        for (const QColor& colour : {QColor(120, 200, 255, 3), QColor(255, 90, 20, 200)}) {
          SCOPED_TRACE(::testing::Message()
                       << wide << " " << ratio << " " << int(style) << " " << colour.alpha());
          fx::FlashGovernor flashes;
          AmbientDrive laid(&flashes), drawn(&flashes);
          qv::base::ValueNotifier<double> clock(3.7);
          const auto render = [&](bool under, bool clipped, AmbientDrive& drive, double t,
                                  bool* wasLaid) {
            QImage image(size.toSize() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            qv::ui::SpanCanvas::setWideLoops(wide);
            {
              QPainter p(&image);
              p.setRenderHint(QPainter::Antialiasing);
              if (clipped) p.setClipRect(QRectF(0, 0, 300, 170));
              BackdropPainter painter(PackPalette::of(style), style, StageMood::calm, &clock,
                                      StageQuality::full, drive);
              const SceneUnderlay u = underlayAt(t, colour);
              bool done = false;
              if (under) {
                done = painter.paint(p, size, u);
              } else {
                painter.paint(p, size);
              }
              if (wasLaid != nullptr) *wasLaid = done;
              if (!done) {
                const std::optional<qv::ui::SpanCanvas> rows = qv::ui::SpanCanvas::of(p);
                EXPECT_TRUE(rows && qv::ui::SpanRows::fillFlatDiscs(
                                        *rows, std::span(u.discs.data(), u.count), u.colour));
              }
            }
            qv::ui::SpanCanvas::setWideLoops(true);
            return image;
          };
          for (int frame = 0; frame < 8; ++frame) {
            clock.set(clock.value() + (frame == 5 ? 9.0 : 0.15));
            const double t = frame == 5 ? 30 + frame : frame * 0.37;
            bool wasLaid = false;
            const QImage reference = render(false, false, drawn, t, nullptr);
            EXPECT_EQ(testing::worstDifference(reference, render(true, false, laid, t, &wasLaid)),
                      0)
                << frame;
            EXPECT_EQ(wasLaid, style != S::holo) << frame;
          }
          bool wasLaid = true;
          const QImage clipped = render(true, true, laid, 1, &wasLaid);
          EXPECT_FALSE(wasLaid);
          EXPECT_EQ(testing::worstDifference(render(false, true, drawn, 1, nullptr), clipped), 0);
        }
}

TEST(BackdropPainter, MatchesTheGoldenMoods) {
  const S styles[] = {S::neon, S::paper, S::holo, S::candy};
  const StageMood moods[] = {StageMood::calm, StageMood::tense, StageMood::victory,
                             StageMood::defeat};
  const QImage sheet = testing::renderImage(QSize(4 * 160, 4 * 90), [&](QPainter& p) {
    for (int s = 0; s < 4; ++s)
      for (int m = 0; m < 4; ++m) {
        fx::FlashGovernor flashes;
        AmbientDrive drive(&flashes);
        p.save();
        p.translate(m * 160, s * 90);
        p.setClipRect(QRectF(0, 0, 160, 90));
        BackdropPainter(PackPalette::of(styles[s]), styles[s], moods[m], nullptr,
                        StageQuality::full, drive)
            .paint(p, QSizeF(160, 90));
        p.restore();
      }
  });
  const auto result = testing::compareGolden(sheet, QV_STAGE_GOLDENS, "backdrops");
  EXPECT_TRUE(result.ok) << result.message;
}

}  // namespace
}  // namespace qv::stage
