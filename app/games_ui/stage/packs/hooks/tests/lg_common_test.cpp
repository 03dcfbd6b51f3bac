/*
 * Compares art drawn by the app's own row loops with what Qt draws for the same arguments, and
 * checks the easings, counts and repaint rules around it. The comparisons paint one scene twice
 * into fresh images, several of them by turning the static SpanCanvas switch off and on again, and
 * ask for equal bytes or a worst channel difference of 1 or 2. Ambient painters read the time from
 * a clock and step a shared AmbientDrive once for a clock value, so two paints at one time show
 * the same frame. Layer counts come from ops recorded by a RecordingDevice.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/ui/span_canvas.h"
#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/hooks/ink_art.h"
#include "games_ui/stage/packs/hooks/lg_common.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

TEST(LgEasing, EndsAndMidpoints) {
  struct Row {
    double x, cubic, back;
  };
  // Inputs outside 0 to 1 are held at the ends, as -3 and 7 show. At 0.5 the cubic is 1 - 0.5^3 =
  // 0.875, while the back easing is already at 0.9875 on its way past 1.
  const Row rows[] = {{-3, 0, 0}, {0, 0, 0}, {0.5, 0.875, 0.9875}, {1, 1, 1}, {7, 1, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    EXPECT_NEAR(lgOutCubic(r.x), r.cubic, 1e-12);
    EXPECT_NEAR(lgOutBack(r.x), r.back, 1e-12);
  }
  // The overshoot peaks a little above 1 and comes back.
  EXPECT_GT(lgOutBack(0.684), 1.029);
  EXPECT_LT(lgOutBack(0.684), 1.031);
}

TEST(LgEasing, DampFadesDetailWhereTheBoardSits) {
  const QSizeF area(200, 100);
  struct Row {
    QPointF at;
    QSizeF size;
    double damp;
  };
  // Offsets count from the centre in fractions of the half width, 100, so 0.575 is x = 157.5, and
  // 0.56 lies midway between the strongest damping, 0.12, and none at 1. A zero width or height
  // has no such fraction; the last two rows pin the answer to 1.
  const Row rows[] = {
      {{100, 50}, area, 0.12},              // centre
      {{100 + 0.2 * 100, 50}, area, 0.12},  // inside 0.3
      {{100 + 0.575 * 100, 50}, area, 0.56},
      {{200, 50}, area, 1},  // middle of an edge
      {{100, 0}, area, 1},   // top edge
      {{0, 0}, area, 1},     // corner
      {{5, 5}, QSizeF(0, 100), 1},
      {{5, 5}, QSizeF(100, 0), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.at.x()) + "," + ::testing::PrintToString(r.at.y()));
    EXPECT_NEAR(lgDamp(r.at, r.size), r.damp, 1e-9);
  }
}

// The worst channel difference between two images of one size.
int worstDifference(const QImage& a, const QImage& b) {
  // Reads both images as bytes, four to a pixel, taking its bounds from a alone. Both must
  // therefore have the same size and a 32-bit format. Alpha counts like a colour channel, and
  // going row by row through constScanLine keeps row padding out.
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const uchar*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const uchar*>(b.constScanLine(y));
    for (int x = 0; x < 4 * a.width(); ++x) worst = std::max(worst, std::abs(p[x] - q[x]));
  }
  return worst;
}

// Rings and arcs drawn row by row show Qt's stroked circle and drawArc
// within 2 levels, over backdrops and under a translation, a clip and a
// scale; pens a device pixel wide or less stay Qt's.
TEST(LgRing, RingsAndArcsDrawWhatQtDraws) {
  struct Ring {
    QPointF centre;
    double radius, width, alpha;
    double start = 0, sweep = 0;  // an arc when sweep is not 0
  };
  // The pen of 0.9 stays Qt's at scale 1, but at 1.5 it is 1.35 device pixels wide and past that
  // limit. Some circles cross the image's edges: radius 130 around y = 120 runs from -10 to 250 on
  // an image 240 high.
  const Ring rings[] = {
      {{160, 120}, 40, 1.5, 0.6},
      {{160, 120}, 26.4, 1.5, 0.33},
      {{150.3, 110.7}, 55, 2.56, 1},
      {{170, 130}, 92.5, 3.1, 0.45},
      {{40, 60}, 6, 4, 0.8},
      {{160, 120}, 130, 0.9, 0.7},
      {{-20, 100}, 70, 2.2, 0.9},  // partly off the image
      // The ink charge's arc early and late, and a short one.
      {{160, 120}, 40, 2.55, 0.3, -1.0708, 3.46},
      {{160, 120}, 62.5, 4.3, 0.75, -1.0708, 5.84},
      {{100, 90}, 30, 3, 1, 2.2, 0.4},
  };
  struct State {
    const char* name;
    QTransform transform;
    QRectF clip;
  };
  const State states[] = {
      {"plain", {}, {}},
      {"translated and clipped", QTransform::fromTranslate(7.25, -5.5),
       QRectF(20.3, 30.6, 250, 170.2)},
      {"scaled", QTransform::fromScale(1.5, 1.5).translate(-30.25, -20.5), {}},
  };
  const QColor backdrops[] = {Qt::transparent, QColor(0x14, 0x10, 0x2A), QColor(0xF4, 0xF1, 0xEA)};
  const auto draw = [](const QColor& backdrop, const State& state, const Ring& r, bool spans) {
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    // The switch is static, so it is set just before the painter opens and put back once the
    // painter is gone. A return between the two would leave it off for later tests, which would
    // then compare Qt with itself.
    ui::SpanCanvas::setEnabled(spans);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(state.transform);
      // The clip is set under the transform and moves with it: its corner (20.3, 30.6) falls at
      // (27.55, 25.1) on the device.
      if (!state.clip.isNull()) p.setClipRect(state.clip);
      // Qt itself: the calls the helpers stand for.
      lg::pen(p, 0xFF39F2FF, r.alpha, r.width);
      const QRectF box(r.centre - QPointF(r.radius, r.radius), QSizeF(2 * r.radius, 2 * r.radius));
      // Turns radians into the sixteenths of a degree that drawArc takes, about 916.73 to one.
      // drawArc counts anticlockwise and lg::arc clockwise, hence the minus signs: a start of
      // -1.0708 becomes 982 and a sweep of 3.46 becomes -3172.
      constexpr double k16 = 16 * 180 / 3.14159265358979323846;
      if (!spans && r.sweep == 0) {
        p.drawEllipse(r.centre, r.radius, r.radius);
      } else if (!spans) {
        p.drawArc(box, static_cast<int>(std::lround(-r.start * k16)),
                  static_cast<int>(std::lround(-r.sweep * k16)));
      } else if (r.sweep == 0) {
        lg::ring(p, r.centre, r.radius, 0xFF39F2FF, r.alpha, r.width);
      } else {
        // ring is given its colour, alpha and width, but arc is not and has only the pen set above
        // to go by.
        lg::arc(p, r.centre, r.radius, r.start, r.sweep);
      }
    }
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  for (const State& state : states) {
    for (const QColor& backdrop : backdrops) {
      for (const Ring& r : rings) {
        SCOPED_TRACE(::testing::Message()
                     << state.name << ", backdrop " << backdrop.name(QColor::HexArgb).toStdString()
                     << ", radius " << r.radius << ", width " << r.width << ", sweep " << r.sweep);
        const QImage qt = draw(backdrop, state, r, false);
        const QImage ours = draw(backdrop, state, r, true);
        // An empty Ring has radius, width and alpha 0, so this is the bare backdrop. Without the
        // check, two images in which nothing showed would agree and pass.
        EXPECT_NE(qt, draw(backdrop, state, {}, false));  // something was drawn
        EXPECT_LE(worstDifference(qt, ours), 2);
      }
    }
  }
}

// Ellipse outlines through the hairlines are drawEllipse's very bytes: a
// circle and the holo globe's meridians from flat to round, sub-pixel
// centres, over clear and over an opaque backdrop; under a scale (a pen
// two device pixels wide) Qt draws them.
TEST(LgOutline, EllipsesAreQtsBytes) {
  struct Shape {
    QPointF centre;
    double rx, ry;
  };
  // Some shapes test the limits: a radius of 0 folds the ellipse into a line, and the last one,
  // centred at (20.25, 60.5) with radii 35 and 80, runs off the left and top edges.
  const Shape shapes[] = {{{1126.4, 144}, 108, 108},  {{1126.4, 144}, 0, 108},
                          {{1126.4, 144}, 0.37, 108}, {{1126.4, 144}, 6.2, 108},
                          {{1126.4, 144}, 71.9, 108}, {{140.7, 10.8}, 13.5, 13.5},
                          {{20.25, 60.5}, 35, 80}};
  const QColor backdrops[] = {Qt::transparent, QColor(0x0B, 0x12, 0x24), QColor(57, 242, 255, 30)};
  for (const bool scaled : {false, true}) {
    for (const QColor& backdrop : backdrops) {
      for (const Shape& e : shapes) {
        SCOPED_TRACE(::testing::Message() << e.rx << " x " << e.ry << " at " << e.centre.x()
                                          << (scaled ? ", scaled" : ""));
        const auto draw = [&](bool rows) {
          QImage image(scaled ? 2600 : 1280, scaled ? 520 : 260,
                       QImage::Format_ARGB32_Premultiplied);
          image.fill(backdrop);
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          if (scaled) p.scale(2, 2);
          lg::pen(p, 0xFF39F2FF, 0.1, 1);
          if (rows) {
            lg::outline(p, e.centre, e.rx, e.ry);
          } else {
            p.drawEllipse(e.centre, e.rx, e.ry);
          }
          p.end();
          return image;
        };
        const QImage qt = draw(false);
        QImage blank(qt.size(), qt.format());
        blank.fill(backdrop);
        ASSERT_NE(qt, blank);  // something was drawn
        EXPECT_EQ(draw(true), qt);
      }
    }
  }
}

// The holo sky as the stage steps it, at full and lite and through a turn
// of its meridians (one of them flat at the start), is the bytes Qt draws.
TEST(HoloAmbient, TheGlobeIsQtsDrawing) {
  for (const StageQuality quality : {StageQuality::full, StageQuality::lite}) {
    fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    base::ValueNotifier<double> clock(0);
    // One painter and one drive serve all the times of a quality, so what the drive carries from
    // frame to frame builds up through the rising clock values. The painter is given the clock's
    // address, so the clock has to outlive it.
    const auto painter =
        HoloArt::ambient(PackPalette::of(LiquidStyle::holo), &clock, quality, drive);
    for (const double t : {0.0, 0.016, 12.3, 45.0, 97.5}) {
      SCOPED_TRACE(::testing::Message() << int(quality) << " at " << t);
      clock.set(t);
      // The drive steps once for a clock value: both see the same frame.
      const auto draw = [&](bool spans) {
        QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        ui::SpanCanvas::setEnabled(spans);
        {
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          painter->paint(p, QSizeF(1280, 720));
        }
        ui::SpanCanvas::setEnabled(true);
        return image;
      };
      // The row loops draw first, so it is their paint that steps the drive to the new time; Qt's
      // paint then finds the clock unchanged and draws from the same state.
      const QImage ours = draw(true);
      EXPECT_EQ(ours, draw(false));
    }
  }
}

// The holo sky tells where it draws: not a pixel outside that box (grown
// by a pixel) at any quality, through its glows' sweep, on a wide and a
// small stage; the cosmic sky does not tell.
TEST(HoloAmbient, DrawsNothingOutsideItsReach) {
  for (const QSize size : {QSize(1280, 720), QSize(163, 90)}) {
    for (const StageQuality quality :
         {StageQuality::full, StageQuality::lite, StageQuality::minimal}) {
      fx::FlashGovernor flashes;
      AmbientDrive drive(&flashes);
      base::ValueNotifier<double> clock(0);
      const auto painter =
          HoloArt::ambient(PackPalette::of(LiquidStyle::holo), &clock, quality, drive);
      for (const double t : {0.0, 3.5, 11.25, 22.5, 40.0, 44.9}) {
        SCOPED_TRACE(::testing::Message() << size.width() << " " << int(quality) << " at " << t);
        clock.set(t);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          painter->paint(p, QSizeF(size));
        }
        ASSERT_FALSE(painter->reach().isEmpty());
        // toAlignedRect rounds outwards to whole pixels, and one more on each side leaves room for
        // antialiased edges. reach() is read after the paint, with the clock still at the time
        // just drawn.
        const QRect reach = painter->reach().toAlignedRect().adjusted(-1, -1, 1, 1);
        int outside = 0;
        for (int y = 0; y < size.height(); ++y) {
          const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
          // The image began fully transparent, so a value other than 0 means a pixel was touched;
          // the condition adds 1 for each one outside the box.
          for (int x = 0; x < size.width(); ++x) outside += row[x] != 0 && !reach.contains(x, y);
        }
        EXPECT_EQ(outside, 0);
      }
    }
  }
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  base::ValueNotifier<double> clock(2);
  const auto cosmic =
      CosmicArt::ambient(PackPalette::of(LiquidStyle::cosmic), &clock, StageQuality::full, drive);
  QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  cosmic->paint(p, QSizeF(160, 90));
  EXPECT_TRUE(cosmic->reach().isEmpty());
}

// A wash walked row by row shows the glow Qt's gradient fills within a
// level: over backdrops, off the image's edge, translated and scaled, at
// the sizes and alphas the nebulae and ink washes breathe at.
TEST(LgWash, DrawsTheGlowQtFills) {
  struct Wash {
    QPointF centre;
    double radius;
    Argb colour;
    double alpha;
  };
  // The first wash spans x from -83.2 to 134.4, so part of its glow lies off the image and its
  // rows have to be cut at the left edge.
  const Wash washes[] = {
      {{25.6, 72.3}, 108.8, 0xFF8A5CFF, 0.095}, {{294.4, 172.8}, 108.8, 0xFF39F2FF, 0.075},
      {{19.2, 81.6}, 102.4, 0xFF3A2F2A, 0.065}, {{200.8, 134.3}, 102.4, 0xFF3A2F2A, 0.045},
      {{160.5, 120.5}, 200, 0xFFFFB86B, 0.3},
  };
  const QTransform transforms[] = {QTransform(), QTransform::fromTranslate(7.25, -5.5),
                                   QTransform::fromScale(1.5, 1.5)};
  const QColor backdrops[] = {Qt::transparent, QColor(0x14, 0x10, 0x2A), QColor(0xF4, 0xF1, 0xEA)};
  const auto draw = [](const QColor& backdrop, const QTransform& t, const Wash& w, bool kept) {
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(t);
    if (kept) {
      lg::wash(p, w.centre, w.radius, w.colour, w.alpha);
    } else {
      lg::glow(p, w.centre, w.radius, w.colour, w.alpha);
    }
    p.end();
    return image;
  };
  for (const QTransform& t : transforms) {
    for (const QColor& backdrop : backdrops) {
      for (const Wash& w : washes) {
        SCOPED_TRACE(::testing::Message()
                     << "backdrop " << backdrop.name().toStdString() << ", radius " << w.radius
                     << ", alpha " << w.alpha << ", scale " << t.m11());
        const QImage qt = draw(backdrop, t, w, false);
        EXPECT_NE(qt, draw(backdrop, t, {{}, 0, 0, 0}, false));  // something was drawn
        EXPECT_LE(worstDifference(qt, draw(backdrop, t, w, true)), 1);
      }
    }
  }
}

// Whole charge and burst hooks, whose rings, arcs and dashes the row loops
// draw, show what Qt alone draws within 2 levels, at a few ages.
TEST(FamilyHooks, ChargesAndBurstsDrawWhatQtDraws) {
  const PackPalette& cosmic = PackPalette::of(LiquidStyle::cosmic);
  const PackPalette& holo = PackPalette::of(LiquidStyle::holo);
  const PackPalette& ink = PackPalette::of(LiquidStyle::ink);
  QPainterPath outline, round;
  outline.addRect(QRectF(170, 170, 60, 60));
  round.addEllipse(QPointF(200, 200), 34, 34);
  const auto burstOf = [](const PackPalette& palette, double age) {
    LgBurst b;
    b.center = {200, 200};
    b.size = 40;
    b.age = age;
    b.palette = palette;
    // Fixed numbers instead of chance: k = 1, 2 and 3 give 0.37, 0.74 and 0.11, and no k from 0 up
    // goes past 0.99. Both drawings of a burst thus get the same numbers, and a difference can
    // only come from how they are drawn.
    b.rnd = [](int k) { return (k * 37 % 100) / 100.0; };
    return b;
  };
  struct Hook {
    const char* name;
    std::function<void(QPainter&, double)> draw;  // at a progress or age
  };
  const Hook hooks[] = {
      {"cosmic charge",
       [&](QPainter& p, double t) {
         CosmicArt::charge(p, {200, 200}, cosmic.good, 80, t, 0.6, 1.5);
       }},
      {"cosmic burst", [&](QPainter& p, double t) { CosmicArt::burst(p, burstOf(cosmic, t)); }},
      {"holo charge",
       [&](QPainter& p, double t) {
         // t reaches this hook through two arguments instead of one: at 0.3 they are 60 * 1.3 = 78
         // and 1.5 + 0.3 = 1.8.
         HoloArt::charge(p, {200, 200}, holo.good, outline, 60 * (1 + t), 0.6, 1.5 + t);
       }},
      {"holo charge, round outline",
       [&](QPainter& p, double t) {
         HoloArt::charge(p, {200, 200}, holo.good, round, 68 * (1 + t), 0.6, 1.5 + t);
       }},
      {"holo burst", [&](QPainter& p, double t) { HoloArt::burst(p, burstOf(holo, t)); }},
      {"ink charge",
       [&](QPainter& p, double t) {
         InkArt::charge(p, {200, 200}, ink.good, 80, t, 0.6, 1.5);
       }},
      {"ink burst", [&](QPainter& p, double t) { InkArt::burst(p, burstOf(ink, t)); }},
  };
  const auto draw = [](const Hook& hook, double t, bool spans) {
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x14, 0x10, 0x2A));
    ui::SpanCanvas::setEnabled(spans);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      hook.draw(p, t);
    }
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  for (const Hook& hook : hooks) {
    for (const double t : {0.05, 0.3, 0.6}) {
      SCOPED_TRACE(::testing::Message() << hook.name << " at " << t);
      EXPECT_LE(worstDifference(draw(hook, t, false), draw(hook, t, true)), 2);
    }
  }
}

// A painter that records the frames it was handed.
class Probe final : public LgAmbientPainter {
 public:
  using LgAmbientPainter::LgAmbientPainter;
  // One entry for each call of paintAmbient, so the size tells how often the base class let a
  // paint through, and the entries what it passed on.
  std::vector<AmbientFrame> frames;

 protected:
  void paintAmbient(QPainter&, QSizeF, const AmbientFrame& frame) override {
    frames.push_back(frame);
  }
};

// The card backs and faces, drawn every frame of a memory board (the ink
// face's stroke and the cosmic face's glow by the row loops), show what Qt
// alone draws within 2 levels.
TEST(FamilyCards, BacksAndFacesDrawWhatQtDraws) {
  const QRectF rect(140, 120, 120, 160), iconRect(170, 170, 60, 60);
  const QPointF centre = rect.center();
  QPainter* canvas = nullptr;
  const auto cardOf = [&](const PackPalette& pal) {
    LgCard c;
    // The card is filled with pointers, so rect, centre, iconRect and the palette have to live
    // until it is drawn. pal is taken by reference for that reason: the address of a copy would be
    // dead once this lambda returned.
    c.rect = &rect;
    c.centre = &centre;
    c.iconRect = &iconRect;
    c.side = 120;
    c.iconSide = 60;
    c.palette = &pal;
    // The icon callback does nothing, so the comparison covers the card's own art. The line
    // callback sets a pen on whatever canvas points to at the time it is called, as the variable
    // itself is captured by reference.
    c.icon = [](const QRectF&, Argb, Argb, double) {};
    c.line = [&canvas](Argb colour, double width, double alpha) {
      lg::pen(*canvas, colour, alpha, width);
    };
    return c;
  };
  struct Card {
    const char* name;
    LiquidStyle style;
    void (*draw)(const LgCard&, const PackPalette&);
  };
  const Card cards[] = {
      {"cosmic back", LiquidStyle::cosmic,
       [](const LgCard& c, const PackPalette&) { CosmicArt::back(c); }},
      {"cosmic face", LiquidStyle::cosmic,
       [](const LgCard& c, const PackPalette& p) {
         CosmicArt::face(c, p.primary, p.secondary, *c.iconRect, 60);
       }},
      {"holo back", LiquidStyle::holo,
       [](const LgCard& c, const PackPalette&) { HoloArt::back(c); }},
      {"holo face", LiquidStyle::holo,
       [](const LgCard& c, const PackPalette& p) {
         HoloArt::face(c, p.primary, p.secondary, *c.iconRect, 60);
       }},
      {"ink back", LiquidStyle::ink, [](const LgCard& c, const PackPalette&) { InkArt::back(c); }},
      {"ink face", LiquidStyle::ink,
       [](const LgCard& c, const PackPalette& p) {
         InkArt::face(c, p.primary, p.secondary, *c.iconRect, 60);
       }},
  };
  for (const Card& card : cards) {
    SCOPED_TRACE(card.name);
    const PackPalette& pal = PackPalette::of(card.style);
    const auto draw = [&](bool spans) {
      QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor(0xF4, 0xF1, 0xEA));
      ui::SpanCanvas::setEnabled(spans);
      {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Both routes to the painter have to be set before the card draws: canvas for the line
        // callback and c.canvas for the card's own calls. canvas is set anew each time, as the
        // painter of the draw before is gone.
        canvas = &p;
        LgCard c = cardOf(pal);
        c.canvas = &p;
        card.draw(c, pal);
      }
      ui::SpanCanvas::setEnabled(true);
      return image;
    };
    const QImage qt = draw(false);
    QImage blank(qt.size(), qt.format());
    blank.fill(QColor(0xF4, 0xF1, 0xEA));
    EXPECT_NE(qt, blank);  // something was drawn
    EXPECT_LE(worstDifference(qt, draw(true)), 2);
  }
}

TEST(LgAmbientPainter, EmptyAreaNeitherDrawsNorStepsTheDrive) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  base::ValueNotifier<double> clock(3);
  Probe probe(PackPalette::of(LiquidStyle::cosmic), &clock, StageQuality::full, drive);
  RecordingDevice device;
  QPainter p(&device);
  // A zero or negative side must return before the drive is touched. lastClock starts at -1 and
  // takes the clock's value on a step, so it tells the two apart: still -1 after these sizes, 3
  // after a real area.
  for (const QSizeF size : {QSizeF(0, 50), QSizeF(50, 0), QSizeF(-1, 5)}) probe.paint(p, size);
  EXPECT_TRUE(probe.frames.empty());
  EXPECT_EQ(drive.lastClock, -1);  // never stepped
  probe.paint(p, QSizeF(50, 50));
  ASSERT_EQ(probe.frames.size(), 1u);
  EXPECT_EQ(drive.lastClock, 3);
}

TEST(LgAmbientPainter, WithoutAClockTheTimeStandsStill) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  // A null clock is allowed: each paint then gets kRestTime, and the second does not move on from
  // the first.
  Probe probe(PackPalette::of(LiquidStyle::ink), nullptr, StageQuality::full, drive);
  RecordingDevice device;
  QPainter p(&device);
  probe.paint(p, QSizeF(80, 60));
  probe.paint(p, QSizeF(80, 60));
  ASSERT_EQ(probe.frames.size(), 2u);
  for (const auto& f : probe.frames) EXPECT_DOUBLE_EQ(f.time, AmbientDrive::kRestTime);
}

TEST(LgAmbientPainter, RepaintsOnPaletteIdentityQualityOrClock) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes), other(&flashes);
  base::ValueNotifier<double> clock, clock2;
  const PackPalette& pal = PackPalette::of(LiquidStyle::holo);
  const PackPalette copy = pal;  // equal colours, another object
  const Probe base(pal, &clock, StageQuality::full, drive);
  struct Row {
    const char* what;
    Probe next;
    bool repaint;
  };
  // The new painter is asked about the old one, and identity decides: clock and clock2 both hold
  // their default value, yet changing one for the other means a repaint. A different drive alone
  // does not.
  const Row rows[] = {
      {"same inputs, another drive", Probe(pal, &clock, StageQuality::full, other), false},
      {"palette copy", Probe(copy, &clock, StageQuality::full, drive), true},
      {"quality", Probe(pal, &clock, StageQuality::lite, drive), true},
      {"other clock", Probe(pal, &clock2, StageQuality::full, drive), true},
      {"no clock", Probe(pal, nullptr, StageQuality::full, drive), true},
  };
  for (const Row& r : rows) EXPECT_EQ(r.next.shouldRepaint(base), r.repaint) << r.what;
}

TEST(CosmicAmbient, StarCountFollowsTheDensityWithinItsBounds) {
  // The rows fit 82 stars for each unit of density, rounded and held within 6 to 110: 1.25 gives
  // 102.5, so 103, and 0.35 gives 28.7, so 29. 0 and -2 meet the floor, and 5 would give 410.
  const std::pair<double, int> rows[] = {{1.0, 82}, {1.25, 103}, {0.6, 49}, {0.35, 29},
                                         {0.0, 6},  {-2, 6},     {5.0, 110}};
  for (const auto& [density, stars] : rows)
    EXPECT_EQ(CosmicArt::starCount(density), stars) << density;
}

// Builds a new painter for each call but paints with the caller's drive, so two calls with one
// drive share its state. The width of the default size, 320, is also the one the wave test counts
// points for.
std::vector<PaintOp> paintOnce(LgAmbientMaker make, LiquidStyle style, StageQuality quality,
                               const base::ValueNotifier<double>* clock, AmbientDrive& drive,
                               QSize size = {320, 200}) {
  RecordingDevice device(size);
  QPainter p(&device);
  make(PackPalette::of(style), clock, quality, drive)->paint(p, QSizeF(size));
  p.end();
  return device.ops();
}

int countFills(const std::vector<PaintOp>& ops) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) {
    return o.kind == PaintOp::Kind::path && o.fills();
  }));
}

int countStrokes(const std::vector<PaintOp>& ops) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) {
    return o.kind == PaintOp::Kind::path && o.strokes();
  }));
}

TEST(FamilyAmbient, LayersPerQuality) {
  // The hero intensity: density 1 at full, 0.65 at lite, 0.35 at minimal.
  struct Row {
    const char* name;
    LgAmbientMaker make;
    LiquidStyle style;
    StageQuality quality;
    int fills, strokes;
  };
  // The star counts follow starCount: 0.65 * 82 = 53.3 gives 53 at lite, and 0.35 * 82 = 28.7
  // gives 29 at minimal, where the stars are the only fills left. A layer added to or taken from a
  // background has to be entered here too.
  const Row rows[] = {
      // Two nebulae, the stars, two orbit dots; two orbits.
      {"cosmic full", &CosmicArt::ambient, LiquidStyle::cosmic, StageQuality::full, 2 + 82 + 2, 2},
      {"cosmic lite", &CosmicArt::ambient, LiquidStyle::cosmic, StageQuality::lite, 2 + 53 + 2, 2},
      {"cosmic minimal", &CosmicArt::ambient, LiquidStyle::cosmic, StageQuality::minimal, 29, 0},
      // The globe (circle, two meridians, three parallels) and two glows.
      {"holo full", &HoloArt::ambient, LiquidStyle::holo, StageQuality::full, 2, 6},
      {"holo minimal", &HoloArt::ambient, LiquidStyle::holo, StageQuality::minimal, 0, 6},
      // Two washes, two wave bodies, the sun; two wave lines.
      {"ink full", &InkArt::ambient, LiquidStyle::ink, StageQuality::full, 5, 2},
      {"ink minimal", &InkArt::ambient, LiquidStyle::ink, StageQuality::minimal, 2, 2},
  };
  base::ValueNotifier<double> clock(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    const auto ops = paintOnce(r.make, r.style, r.quality, &clock, drive);
    EXPECT_EQ(countFills(ops), r.fills);
    EXPECT_EQ(countStrokes(ops), r.strokes);
  }
}

TEST(FamilyAmbient, ARepeatedPaintEqualsTheFirst) {
  const std::pair<LgAmbientMaker, LiquidStyle> packs[] = {
      {&CosmicArt::ambient, LiquidStyle::cosmic},
      {&HoloArt::ambient, LiquidStyle::holo},
      {&InkArt::ambient, LiquidStyle::ink}};
  base::ValueNotifier<double> clock(12.5);
  for (const auto& [make, style] : packs) {
    for (const StageQuality q : {StageQuality::full, StageQuality::lite, StageQuality::minimal}) {
      fx::FlashGovernor flashes;
      AmbientDrive drive(&flashes);
      const auto first = paintOnce(make, style, q, &clock, drive);
      // The clock has not moved and the drive is the same, so the second paint must not step it;
      // otherwise moving parts would shift between the two lists.
      const auto again = paintOnce(make, style, q, &clock, drive);
      ASSERT_EQ(first.size(), again.size());
      ASSERT_FALSE(first.empty());
      for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].devicePath(), again[i].devicePath()) << i;
        EXPECT_EQ(first[i].pen, again[i].pen) << i;
        EXPECT_EQ(first[i].brush, again[i].brush) << i;
      }
    }
  }
}

// The family's backgrounds drawn with the row loops (ink's wave bodies,
// the washes) and with kept runs (the cosmic orbits; the holo globe and
// ink's waves while the time stands, laid from the second paint on) show
// what Qt alone draws within 2 levels, per quality, painted again too.
TEST(FamilyAmbient, RowLoopsDrawWhatQtDraws) {
  const std::pair<LgAmbientMaker, LiquidStyle> packs[] = {
      {&CosmicArt::ambient, LiquidStyle::cosmic},
      {&HoloArt::ambient, LiquidStyle::holo},
      {&InkArt::ambient, LiquidStyle::ink}};
  base::ValueNotifier<double> clock(17.25);
  const auto draw = [&](LgAmbientMaker make, LiquidStyle style, StageQuality q, bool spans) {
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF4, 0xF1, 0xEA));
    ui::SpanCanvas::setEnabled(spans);
    // Drive and painter are made anew for each draw, so runs kept from one paint to the next have
    // to outlive both. The three paints below go through that, at a clock that stays at 17.25.
    fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      make(PackPalette::of(style), &clock, q, drive)->paint(p, QSizeF(image.size()));
    }
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  for (const auto& [make, style] : packs) {
    for (const StageQuality q : {StageQuality::full, StageQuality::lite, StageQuality::minimal}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(style) << " quality " << static_cast<int>(q));
      const QImage qt = draw(make, style, q, false);
      for (int paint = 0; paint < 3; ++paint)
        EXPECT_LE(worstDifference(qt, draw(make, style, q, true)), 2) << paint;
    }
  }
}

TEST(InkAmbient, WavesAreSampledEveryEightOrSixteenPixels) {
  for (const double w : {320.0, 1280.0, 37.0}) {
    // A width of 320 calls for about 43 points at a step of 8 and 23 at 16: the steps across plus
    // three. The tolerance of one leaves room for rounding where the step does not divide the
    // width, as at 37.
    EXPECT_NEAR(InkArt::wavePoints(w, true), w / 8 + 3, 1) << w;
    EXPECT_NEAR(InkArt::wavePoints(w, false), w / 16 + 3, 1) << w;
  }
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  base::ValueNotifier<double> clock(2);
  for (const StageQuality q : {StageQuality::full, StageQuality::lite}) {
    const auto ops = paintOnce(&InkArt::ambient, LiquidStyle::ink, q, &clock, drive);
    const auto strokes = std::count_if(ops.begin(), ops.end(), [&](const PaintOp& o) {
      // Wave lines are told from other strokes by their element count, one move or line for each
      // point, so the width here has to be the 320 that paintOnce uses by default.
      return o.strokes() &&
             o.path.elementCount() == InkArt::wavePoints(320, q == StageQuality::full);
    });
    EXPECT_EQ(strokes, 2);
  }
}

// A wave's line through the row loops lands on Qt's pixels, round caps
// and all, while its ends lie beyond the device; otherwise it is Qt's.
TEST(InkAmbient, WaveLinesDrawWhatQtDraws) {
  const struct {
    const char* name;
    double step;
    QPointF shift;
    double scale;
    bool taken;
  } cases[] = {
      {"full", 8, {}, 1, true},
      {"lite", 16, {}, 1, true},
      {"moved up by whole pixels", 8, {0, -2}, 1, true},
      {"moved down by half a pixel", 8, {0, 0.5}, 1, true},
      // The first segment reaches the device: its cap would show.
      {"moved right", 8, {3, 0}, 1, false},
      {"moved left", 8, {-3, 0}, 1, false},
      {"scaled", 8, {}, 2, false},
  };
  constexpr int kW = 320, kH = 180;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QPointF> wave;
    // Goes from one step before the left edge to one step past the right: with a step of 8 from -8
    // to 328, which is 43 points. That keeps both round caps off the image until the wave is
    // shifted sideways: moved right by 3, the first segment covers -5 to 3.
    for (double x = -c.step; x <= kW + c.step; x += c.step)
      wave.emplace_back(x, 150 + 6 * std::sin(x / 70.4 + 0.3) + 2.1 * std::sin(x / 28.8 - 0.2));
    // At alpha 26 a pixel blended twice, as where two segments meet, would come out darker, so the
    // loops have to blend each pixel once like Qt's stroke.
    const QPen pen(QColor(30, 28, 40, 26), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto draw = [&](bool rows, bool* taken) {
      QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor(0xF4, 0xF1, 0xEA));
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(c.shift);
      // At scale 2 the wave lies from about y = 284 down, under an image 180 high, so that case
      // tests the refusal and not the pixels.
      p.scale(c.scale, c.scale);
      p.setPen(pen);
      // A refused line falls back to drawPolyline with the same pen and points, so a false return
      // must have drawn nothing. For Qt's own drawing strokeWaveLine is not called and taken is
      // left alone.
      if (!(rows && (*taken = InkArt::strokeWaveLine(p, wave.data(), int(wave.size()), pen))))
        p.drawPolyline(wave.data(), int(wave.size()));
      p.end();
      return image;
    };
    bool taken = false, unused = false;
    const QImage ours = draw(true, &taken);
    EXPECT_EQ(taken, c.taken);
    EXPECT_TRUE(ours == draw(false, &unused));
  }
}

}  // namespace
}  // namespace qv::stage
