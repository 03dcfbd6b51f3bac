#include "games_ui/stage/ui/variety.h"

#include <gtest/gtest.h>

#include <QGraphicsEffect>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

class SolidBackground final : public QWidget {
 public:
  explicit SolidBackground(QColor colour) : colour_(colour) {}
  int paints = 0;
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter(this).fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

StyleVariant variantOf(double hue, bool mirror = false, double scale = 1) {
  StyleVariant v;
  v.hue = hue;
  v.mirror = mirror;
  v.scale = scale;
  return v;
}

QImage grab(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image);
  return image;
}

// Opaque but for one column: the last, past the four-pixel steps.
class EdgedBackground final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 200, 90));
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(width() - 1, 0, 1, height()), QColor(200, 20, 90, 100));
  }
};

TEST(VarietyBackdrop, TransformAndHueFilterOnlyWhereTheVariantAsks) {
  struct Case {
    const char* what;
    StyleVariant variant;
    StageQuality quality;
    bool transformed, filtered;
  };
  const Case cases[] = {
      {"pinned", variantOf(0), StageQuality::full, false, false},
      {"hue 1.0", variantOf(1.0), StageQuality::full, false, false},
      {"hue 1.01", variantOf(1.01), StageQuality::full, false, true},
      {"hue -12 at minimal", variantOf(-12), StageQuality::minimal, false, false},
      {"mirrored", variantOf(0, true), StageQuality::full, true, false},
      {"enlarged", variantOf(0, false, 1.08), StageQuality::lite, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VarietyBackdrop backdrop(c.variant, c.quality);
    backdrop.setBackground(new SolidBackground(Qt::red));
    EXPECT_EQ(backdrop.transformed(), c.transformed);
    EXPECT_EQ(backdrop.filtered(), c.filtered);
    EXPECT_EQ(backdrop.background()->graphicsEffect() != nullptr, c.transformed || c.filtered);
  }
}

TEST(VarietyBackdrop, TheHueTurnsOncePerVariantAndPictureNotPerFrame) {
  VarietyBackdrop backdrop(variantOf(120), StageQuality::full);
  backdrop.resize(64, 48);
  auto* bg = new SolidBackground(QColor(255, 0, 0));
  backdrop.setBackground(bg);
  QImage a = grab(backdrop);
  const QRgb turned = a.pixel(30, 20);
  EXPECT_GT(qGreen(turned), qRed(turned));  // red turned a third of the way round
  (void)grab(backdrop);
  EXPECT_EQ(backdrop.filterRuns(), 1);
  backdrop.setVariant(variantOf(-120), StageQuality::full);
  a = grab(backdrop);
  EXPECT_EQ(backdrop.filterRuns(), 2);
  EXPECT_GT(qBlue(a.pixel(30, 20)), qRed(a.pixel(30, 20)));
  // Pinned again: the background draws as itself.
  backdrop.setVariant(variantOf(0), StageQuality::full);
  EXPECT_EQ(bg->graphicsEffect(), nullptr);
  EXPECT_EQ(grab(backdrop).pixel(30, 20), qRgb(255, 0, 0));
}

// On a shown stage the turned picture stands while nothing in the
// background asked for a repaint: the background is not drawn again for
// every frame. An update() in it brings its new picture in.
TEST(VarietyBackdrop, AShownBackgroundIsDrawnAgainOnlyAfterItAskedForIt) {
  VarietyBackdrop backdrop(variantOf(120, true, 1.5), StageQuality::full);
  backdrop.resize(64, 48);
  auto* bg = new SolidBackground(QColor(255, 0, 0));
  backdrop.setBackground(bg);
  backdrop.show();
  const QImage first = grab(backdrop);
  const int paints = bg->paints;
  const int runs = backdrop.filterRuns();
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(grab(backdrop), first);
  EXPECT_EQ(bg->paints, paints);
  EXPECT_EQ(backdrop.filterRuns(), runs);
  bg->setColour(QColor(0, 0, 255));
  const QImage second = grab(backdrop);
  EXPECT_GT(bg->paints, paints);
  EXPECT_NE(second, first);
  EXPECT_GT(qRed(second.pixel(30, 20)), qBlue(second.pixel(30, 20)));  // blue turned to red
  // The same as an unshown backdrop draws it afresh.
  VarietyBackdrop fresh(variantOf(120, true, 1.5), StageQuality::full);
  fresh.resize(64, 48);
  fresh.setBackground(new SolidBackground(QColor(0, 0, 255)));
  EXPECT_EQ(grab(fresh), second);
}

// Every pixel, in the eight-wide lanes and the tail alike, is the matrix
// applied to its colour within a level, clamped to its alpha; a clear pixel
// stays as it was.
TEST(VarietyBackdrop, TheHueMatrixTurnsEveryPixelAsTheMatrixSays) {
  for (const double hue : {120.0, -37.5, 181.0}) {
    SCOPED_TRACE(hue);
    const auto m = variantOf(hue).hueMatrix();
    QImage image(13, 3, QImage::Format_ARGB32_Premultiplied);
    std::uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int a = x == 3 ? 0 : static_cast<int>(seed >> 24) | 1;
        const auto part = [&](int shift) {
          return static_cast<int>((seed >> shift) & 0xFF) * a / 255;
        };
        image.setPixel(x, y, qRgba(part(0), part(8), part(16), a));
      }
    }
    QImage turned = image.copy();
    VarietyBackdrop::applyHueMatrix(turned, m);
    QImage into;
    VarietyBackdrop::applyHueMatrix(image, into, m);
    EXPECT_EQ(into, turned);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y), q = turned.pixel(x, y);
        ASSERT_EQ(qAlpha(q), qAlpha(p));
        if (qAlpha(p) == 0) {
          EXPECT_EQ(q, p);
          continue;
        }
        const double c[3] = {double(qRed(p)), double(qGreen(p)), double(qBlue(p))};
        const int got[3] = {qRed(q), qGreen(q), qBlue(q)};
        for (int row = 0; row < 3; ++row) {
          const double want =
              std::clamp(m[row * 5] * c[0] + m[row * 5 + 1] * c[1] + m[row * 5 + 2] * c[2], 0.0,
                         double(qAlpha(p)));
          EXPECT_NEAR(got[row], want, 0.51) << x << "," << y << " row " << row;
        }
      }
    }
  }
}

// Eight pixels at a time the turn lays the bytes it lays one pixel at a
// time: opaque groups (saturated colours pushed past 0 and 255 among them),
// a group with one translucent pixel, translucent and clear groups, runs
// of one colour that repeat the last group's last pixel, opaque or not,
// and a tail past the last group.
TEST(VarietyBackdrop, TheHueTurnIsTheSameBytesEightPixelsAtATime) {
  const QRgb colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFF00};
  const QRgb runs[] = {0xFF204080, 0x80402010, 0xFFFF00FF, 0x00000000, 0xFF10F0A0, 0x40404000};
  QImage image(67, 7, QImage::Format_ARGB32_Premultiplied);
  std::uint32_t seed = 777;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      int a = 255;
      if (y == 1 && x % 8 == 5) a = 128;  // one translucent pixel a group
      if (y == 2) a = int(seed >> 24) | 1;
      if (y == 3) a = x % 3 == 0 ? 0 : 200;
      const auto part = [&](int shift) { return int((seed >> shift) & 0xFF) * a / 255; };
      QRgb pixel = y == 4 ? colours[(x / 3) % 6] : qRgba(part(0), part(8), part(16), a);
      if (y == 5) pixel = runs[(x / 7 + x / 19) % 6];
      if (y == 6) pixel = runs[(x / 16) % 6];
      image.setPixel(x, y, pixel);
    }
  }
  for (const double hue : {120.0, -37.5, 181.0, 60.0}) {
    SCOPED_TRACE(hue);
    const auto m = variantOf(hue).hueMatrix();
    QImage turned;
    VarietyBackdrop::applyHueMatrix(image, turned, m);
    QImage inPlace = image.copy();
    VarietyBackdrop::applyHueMatrix(inPlace, m);
    EXPECT_EQ(inPlace, turned);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // A one-pixel picture takes the one-pixel way.
        QImage one = image.copy(x, y, 1, 1);
        VarietyBackdrop::applyHueMatrix(one, m);
        EXPECT_EQ(turned.pixel(x, y), one.pixel(0, 0)) << x << "," << y;
      }
    }
  }
  // Turned in place, a group that repeats the last pixel's turn is turned
  // itself, not taken for a repeat of that pixel.
  {
    const auto m = variantOf(120).hueMatrix();
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.setPixel(0, 0, 0xFF306090);
    VarietyBackdrop::applyHueMatrix(one, m);
    QImage row(16, 1, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 16; ++x) row.setPixel(x, 0, x < 8 ? 0xFF306090 : one.pixel(0, 0));
    QImage into;
    VarietyBackdrop::applyHueMatrix(row, into, m);
    VarietyBackdrop::applyHueMatrix(row, m);
    EXPECT_EQ(row, into);
  }
  // A picture is opaque only where every pixel is, repeated groups too.
  const struct {
    QRgb first, rest;
    bool opaque;
  } looks[] = {{0xFF102030, 0xFF102030, true},
               {0xFF102030, 0x80102030, false},
               {0x00FFFFFF, 0xFF102030, false},
               {0x00000000, 0x00000000, false}};
  for (const auto& look : looks) {
    QImage row(24, 1, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 24; ++x) row.setPixel(x, 0, x < 8 ? look.first : look.rest);
    QImage turned;
    bool opaque = !look.opaque;
    VarietyBackdrop::applyHueMatrix(row, turned, variantOf(120).hueMatrix(), &opaque);
    EXPECT_EQ(opaque, look.opaque) << std::hex << look.first << " " << look.rest;
  }
}

// Runs of one colour, 1 to 40 pixels long, clear ones among them, that
// start and end anywhere in the eight-pixel steps: what washes and glows
// give the filter, whose column mix takes a run's pixel as it is.
QImage runsPicture(int w, int h, std::uint32_t seed) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  QRgb colour = 0;
  int left = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (left-- <= 0) {
        seed = seed * 1664525u + 1013904223u;
        left = static_cast<int>((seed >> 8) % 40);
        const int a = (seed >> 20) % 5 == 0 ? 0 : static_cast<int>(seed >> 24) | 1;
        const auto part = [&](int shift) {
          return static_cast<int>(((seed * 2654435761u) >> shift) & 0xFF) * a / 255;
        };
        colour = qRgba(part(0), part(8), part(16), a);
      }
      reinterpret_cast<QRgb*>(image.scanLine(y))[x] = colour;
    }
  }
  return image;
}

// The turned picture is the one the hue matrix and QPainter's smooth
// filter drew from it before, within 2 levels, over a table of scales,
// mirrors, hues and sizes on a picture of sharp noise and clear pixels and
// on one of runs.
TEST(VarietyBackdrop, TheTurnedPictureIsQtsSmoothFilterWithinTwoLevels) {
  struct Size {
    int w, h;
    double ratio;
  };
  std::uint32_t seed = 99;
  for (const Size size : {Size{1280, 720, 1}, Size{333, 217, 1}, Size{240, 136, 2}}) {
    for (const bool runs : {false, true}) {
      QImage source(size.w, size.h, QImage::Format_ARGB32_Premultiplied);
      if (runs) {
        source = runsPicture(size.w, size.h, seed);
      } else {
        for (int y = 0; y < size.h; ++y) {
          for (int x = 0; x < size.w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int a = (x / 40) % 3 == 0 ? 0 : ((x / 40) % 3 == 1 ? 255 : int(seed >> 24));
            const auto part = [&](int shift) { return int((seed >> shift) & 0xFF) * a / 255; };
            source.setPixel(x, y, qRgba(part(0), part(8), part(16), a));
          }
        }
      }
      source.setDevicePixelRatio(size.ratio);
      for (const double scale : {1.0, 1.013, 1.05, 1.1, 1.16, 1.5}) {
        for (const bool mirror : {false, true}) {
          for (const double hue : {0.0, 120.0, -37.5}) {
            SCOPED_TRACE(std::to_string(size.w) + (runs ? " runs" : " noise") + " scale " +
                         std::to_string(scale) + " mirror " + std::to_string(mirror) + " hue " +
                         std::to_string(hue));
            const auto m = variantOf(hue).hueMatrix();
            QImage filtered = source;
            if (hue != 0) VarietyBackdrop::applyHueMatrix(source, filtered, m);
            QImage qt(source.size(), QImage::Format_ARGB32_Premultiplied);
            qt.setDevicePixelRatio(size.ratio);
            qt.fill(Qt::transparent);
            {
              QPainter p(&qt);
              p.setRenderHint(QPainter::SmoothPixmapTransform);
              const QPointF c = QRectF(QPointF(), source.deviceIndependentSize()).center();
              p.translate(c);
              p.scale(mirror ? -scale : scale, scale);
              p.translate(-c);
              p.drawImage(QPointF(0, 0), filtered);
            }
            QImage ours;
            VarietyBackdrop::turnPicture(source, ours, mirror, scale, hue != 0 ? &m : nullptr);
            ASSERT_EQ(ours.size(), qt.size());
            EXPECT_EQ(ours.devicePixelRatio(), size.ratio);
            int worst = 0;
            for (int y = 0; y < qt.height(); ++y) {
              const uchar* a = qt.constScanLine(y);
              const uchar* b = ours.constScanLine(y);
              for (int i = 0; i < qt.width() * 4; ++i)
                worst = std::max(worst, std::abs(a[i] - b[i]));
            }
            EXPECT_LE(worst, 2);
          }
        }
      }
    }
  }
}

// A wash under a glow whose centre drifts, as a calm backdrop draws it,
// with a box over it where asked.
QImage drifted(int w, int h, QPointF centre, QRect box = {}, QColor boxColour = Qt::white) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  QLinearGradient wash(0, 0, 0, h);
  wash.setColorAt(0, QColor(20, 30, 90));
  wash.setColorAt(1, QColor(90, 20, 60));
  p.fillRect(image.rect(), wash);
  QRadialGradient glow(centre, 0.7 * std::max(w, h));
  glow.setColorAt(0, QColor(255, 120, 40, 60));
  glow.setColorAt(1, QColor(255, 120, 40, 0));
  p.fillRect(image.rect(), glow);
  if (!box.isEmpty()) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(box, boxColour);
  }
  return image;
}

// A turned picture brought up to date in part is, byte for byte, the one
// turned whole from the new picture, over a table of moves (a drift of a
// fraction of a pixel, a jump, nothing, boxes at the edges and corners
// where the filter clamps, a translucent box) for each kind of turn, on a
// width past the eight-pixel groups. The jump changes more than the share
// asked for: that turn is made whole, and the next is brought up to date
// from it.
TEST(VarietyBackdrop, ATurnBroughtUpToDateInPartIsTheWholeTurn) {
  constexpr int kW = 203, kH = 97;
  struct Move {
    const char* name;
    QPointF centre;
    QRect box;
    QColor colour = Qt::white;
  };
  const Move moves[] = {
      {"start", {100, 30}, {}},
      {"drift", {100.4, 30.2}, {}},
      {"still", {100.4, 30.2}, {}},
      {"drift back", {99.9, 30.1}, {}},
      {"jump", {40, 80}, {}},
      {"box top left", {40, 80}, {0, 0, 3, 2}},
      {"box past the groups", {40, 80}, {200, 40, 3, 5}},
      {"box bottom right", {40, 80}, {190, 90, 13, 7}},
      {"translucent box", {40, 80}, {60, 10, 9, 9}, QColor(0, 0, 0, 0)},
      {"box gone", {40.3, 80}, {}},
  };
  struct Turn {
    const char* name;
    bool mirror;
    double scale;
    double hue;
  };
  const Turn turns[] = {{"hue", false, 1, 40},     {"mirror", true, 1, 0},
                        {"scale", false, 1.07, 0}, {"all", true, 1.13, -25},
                        {"far", false, 1.5, 120},  {"mirror scaled", true, 1.02, 0}};
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.name);
    const auto m = variantOf(turn.hue).hueMatrix();
    const auto* hue = turn.hue != 0 ? &m : nullptr;
    const auto whole = [&](const QImage& source) {
      QImage turned;
      if (!turn.mirror && turn.scale == 1) {
        VarietyBackdrop::applyHueMatrix(source, turned, m);
      } else {
        VarietyBackdrop::turnPicture(source, turned, turn.mirror, turn.scale, hue);
      }
      return turned;
    };
    VarietyBackdrop::TurnKept kept;
    QImage target;
    for (const Move& move : moves) {
      SCOPED_TRACE(move.name);
      const QImage source = drifted(kW, kH, move.centre, move.box, move.colour);
      if (kept.source.isNull()) {
        EXPECT_FALSE(
            VarietyBackdrop::turnChanged(source, kept, target, turn.mirror, turn.scale, hue));
        kept.source = source.copy();
        target = whole(source);
        continue;
      }
      bool opaque = false;
      if (std::string(move.name) == "jump") {
        // Past the share asked for: only the kept picture is brought up
        // to date, the turn is left to be made whole.
        EXPECT_FALSE(VarietyBackdrop::turnChanged(source, kept, target, turn.mirror, turn.scale,
                                                  hue, &opaque, 0.05));
        EXPECT_EQ(kept.source, source);
        EXPECT_GT(kept.share, 0.05);
        target = whole(source);
        continue;
      }
      ASSERT_TRUE(VarietyBackdrop::turnChanged(source, kept, target, turn.mirror, turn.scale, hue,
                                               &opaque));
      EXPECT_EQ(target, whole(source));
      EXPECT_EQ(kept.source, source);
      EXPECT_EQ(opaque, move.colour.alpha() == 255);
    }
  }
}

// Only a picture of the kept one's size and format, turned by a scale of
// at least 1, is brought up to date in part.
TEST(VarietyBackdrop, ATurnIsBroughtUpToDateInPartOnlyFromAPictureLikeIt) {
  const auto m = variantOf(30).hueMatrix();
  const QImage source = drifted(40, 20, {10, 10});
  QImage target;
  VarietyBackdrop::turnPicture(source, target, false, 1.1, &m);
  struct Case {
    const char* name;
    QImage kept;
    double scale;
    const std::array<double, 20>* hue;
  };
  const Case cases[] = {
      {"other size", drifted(41, 20, {10, 10}), 1.1, &m},
      {"other format", source.convertToFormat(QImage::Format_RGB32), 1.1, &m},
      {"shrunk", source, 0.9, &m},
      {"no turn at all", source, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VarietyBackdrop::TurnKept kept{c.kept, {}};
    EXPECT_FALSE(VarietyBackdrop::turnChanged(source, kept, target, false, c.scale, c.hue));
  }
}

TEST(VarietyBackdrop, MirroringTurnsThePictureAboutItsCentre) {
  class Half final : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(QRect(0, 0, width() / 2, height()), Qt::blue);
      p.fillRect(QRect(width() / 2, 0, width() / 2, height()), Qt::yellow);
    }
  };
  VarietyBackdrop backdrop(variantOf(0, true), StageQuality::full);
  backdrop.resize(40, 20);
  backdrop.setBackground(new Half);
  const QImage image = grab(backdrop);
  EXPECT_EQ(image.pixel(5, 10), QColor(Qt::yellow).rgba());
  EXPECT_EQ(image.pixel(35, 10), QColor(Qt::blue).rgba());
}

// Over a busy stage a shown backdrop's standing picture is laid
// source-over: an opaque one covers what was there, a translucent one, or
// one with a single translucent column, lets it show through, turned or
// only filtered.
TEST(VarietyBackdrop, ItsPictureIsLaidOverTheStageAsQtBlendsIt) {
  struct Case {
    const char* what;
    StyleVariant variant;
    int background;  // 0 opaque, 1 translucent, 2 one translucent column
  };
  const Case cases[] = {
      {"filtered, opaque", variantOf(120), 0},
      {"filtered, translucent", variantOf(120), 1},
      {"filtered, one column", variantOf(120), 2},
      {"turned, opaque", variantOf(120, true, 1.5), 0},
      {"turned, translucent", variantOf(120, true, 1.5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VarietyBackdrop backdrop(c.variant, StageQuality::full);
    backdrop.resize(63, 41);
    if (c.background == 2) {
      backdrop.setBackground(new EdgedBackground);
    } else {
      backdrop.setBackground(
          new SolidBackground(c.background == 0 ? QColor(20, 200, 90) : QColor(20, 200, 90, 100)));
    }
    QImage stage(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < stage.height(); ++y) {
      for (int x = 0; x < stage.width(); ++x) stage.setPixel(x, y, qRgba(x * 4, y * 6, 77, 255));
    }
    backdrop.show();
    // Without the window's own background: the backdrop is a window here.
    const auto lay = [&](QImage image) {
      backdrop.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      return image;
    };
    QImage clear(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    const QImage picture = lay(clear);  // made here, standing below
    QImage expected = stage.copy();
    QPainter(&expected).drawImage(0, 0, picture);
    const QImage laid = lay(stage);
    EXPECT_EQ(laid, expected);
    EXPECT_EQ(laid == picture, c.background == 0);
  }
}

// Paints one picture; with `own`, also hands it to the effect as it
// stands (a kept background picture).
class PictureWidget final : public QWidget, public PictureBackground {
 public:
  explicit PictureWidget(bool own) : own_(own) {}
  void setPicture(QImage picture) {
    picture_ = std::move(picture);
    ++serial_;
    update();
  }
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override {
    // Its picture is not what it and a child shown over it draw.
    const bool child = std::any_of(children().begin(), children().end(), [](const QObject* o) {
      return o->isWidgetType() && !static_cast<const QWidget*>(o)->isHidden();
    });
    if (!own_ || child || ratio != picture_.devicePixelRatio()) return nullptr;
    serial = serial_;
    return &picture_;
  }
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter(this).drawImage(0, 0, picture_);
  }

 private:
  bool own_;
  QImage picture_;
  std::uint64_t serial_ = 0;
};

// A backdrop picture of sharp noise: opaque, translucent in places, or
// opaque but for its last column (past the eight-pixel steps).
QImage noisePicture(int w, int h, int kind, std::uint32_t seed) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int a = kind == 0 || (kind == 2 && x != w - 1) ? 255 : int(seed >> 24) | 1;
      const auto part = [&](int shift) { return int((seed >> shift) & 0xFF) * a / 255; };
      image.setPixel(x, y, qRgba(part(0), part(8), part(16), a));
    }
  }
  return image;
}

// Whether the background hands its own picture over or Qt draws it, a
// backdrop lays the same pixels over a busy stage as Qt's blend of its
// picture, frame after frame of a changing background: opaque pictures
// are copied, others blended, and a child over the background is drawn.
TEST(VarietyBackdrop, AChangingPictureIsLaidOverTheStageAsQtBlendsIt) {
  struct Case {
    const char* what;
    StyleVariant variant;
    int kind;  // as noisePicture
    bool child;
  };
  const Case cases[] = {
      {"filtered, opaque", variantOf(120), 0, false},
      {"filtered, translucent", variantOf(120), 1, false},
      {"filtered, last column", variantOf(-37.5), 2, false},
      {"turned, opaque", variantOf(120, true, 1.05), 0, false},
      {"turned, translucent", variantOf(120, true, 1.05), 1, false},
      {"turned, last column", variantOf(30, false, 1.02), 2, false},
      {"enlarged past the last column", variantOf(30, false, 1.5), 2, false},
      {"mirrored only", variantOf(0, true), 0, false},
      {"shrunk", variantOf(120, true, 0.9), 0, false},
      {"opaque, under a child", variantOf(120, true, 1.05), 0, true},
  };
  const QSize size(67, 41);
  QImage stage(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < stage.height(); ++y) {
    for (int x = 0; x < stage.width(); ++x) stage.setPixel(x, y, qRgba(x * 3, y * 6, 77, 255));
  }
  const auto lay = [](VarietyBackdrop& backdrop, QImage image) {
    backdrop.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  for (const Case& c : cases) {
    for (const bool own : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (own ? ", own picture" : ", drawn by Qt"));
      const auto hold = [&](VarietyBackdrop& backdrop, bool ownPicture) {
        backdrop.resize(size);
        auto* background = new PictureWidget(ownPicture);
        if (c.child) {
          auto* child = new QWidget(background);
          child->setGeometry(10, 5, 20, 12);
          child->setAutoFillBackground(true);
        }
        backdrop.setBackground(background);
        return background;
      };
      VarietyBackdrop backdrop(c.variant, StageQuality::full);
      PictureWidget* background = hold(backdrop, own);
      // The reference: the picture on a plain widget, drawn onto nothing.
      VarietyBackdrop plain(c.variant, StageQuality::full);
      PictureWidget* reference = hold(plain, false);
      for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const QImage picture = noisePicture(size.width(), size.height(), c.kind, 7 + frame);
        background->setPicture(picture);
        reference->setPicture(picture);
        QImage clear(size, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        const QImage shown = lay(plain, clear);
        QImage expected = stage.copy();
        QPainter(&expected).drawImage(0, 0, shown);
        EXPECT_EQ(lay(backdrop, stage), expected);
      }
      // Its own picture is taken without a paint of the background.
      EXPECT_EQ(background->paints == 0, own && !c.child);
    }
  }
}

// Frame after frame of a background whose picture changes in a box or
// whole (long enough for the effect to give up comparing and to look
// again), the effect lays what a whole turn of that frame's picture is.
TEST(VarietyBackdrop, ABackdropChangingInPartOrWholeIsTurnedWholeEveryFrame) {
  struct Phase {
    const char* what;
    bool whole;
    int frames;
  };
  const Phase phases[] = {{"a box", false, 4},
                          {"whole", true, 20},
                          {"a box again", false, 60},
                          {"whole once", true, 1},
                          {"a box after", false, 3}};
  const QSize size(67, 41);
  for (const StyleVariant& variant :
       {variantOf(120), variantOf(-40, true, 1.05), variantOf(0, false, 1.3)}) {
    SCOPED_TRACE(std::to_string(variant.hue) + " " + std::to_string(variant.scale));
    VarietyBackdrop backdrop(variant, StageQuality::full);
    backdrop.resize(size);
    auto* background = new PictureWidget(true);
    backdrop.setBackground(background);
    const auto m = variant.hueMatrix();
    QImage picture = noisePicture(size.width(), size.height(), 0, 3);
    std::uint32_t seed = 11;
    for (const Phase& phase : phases) {
      for (int frame = 0; frame < phase.frames; ++frame) {
        SCOPED_TRACE(std::string(phase.what) + " " + std::to_string(frame));
        if (phase.whole) {
          picture = noisePicture(size.width(), size.height(), 0, seed++);
        } else {
          QPainter(&picture).fillRect(QRect(frame * 5 % 60, frame * 3 % 35, 6, 5),
                                      QColor::fromRgb(seed++ * 2654435761u | 0xFF000000u));
        }
        background->setPicture(picture);
        QImage expected;
        if (backdrop.transformed()) {
          VarietyBackdrop::turnPicture(picture, expected, variant.mirror, variant.scale,
                                       backdrop.filtered() ? &m : nullptr);
        } else {
          VarietyBackdrop::applyHueMatrix(picture, expected, m);
        }
        QImage clear(size, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        backdrop.render(&clear, QPoint(), QRegion(), QWidget::DrawChildren);
        ASSERT_EQ(clear, expected);
      }
    }
  }
}

// A busy stage to lay pictures on, in `format`.
QImage busyStage(QSize size, QImage::Format format) {
  QImage stage(size, format);
  for (int y = 0; y < stage.height(); ++y) {
    for (int x = 0; x < stage.width(); ++x) stage.setPixel(x, y, qRgba(x * 3, y * 5, 77, 255));
  }
  return stage;
}

// A turn laid straight onto a stage is the whole turn laid there by Qt,
// byte for byte: opaque pictures, translucent ones and one opaque but for
// its last column, for each kind of turn, onto either format of stage at
// an offset. A picture not within the stage, or shrunk, is refused and
// the stage left as it was.
TEST(VarietyBackdrop, ATurnLaidStraightOntoTheStageIsTheWholeTurnLaidThere) {
  constexpr int kW = 83, kH = 37;
  const QPoint at(5, 3);
  struct Picture {
    const char* name;
    QImage image;
    int opaque;  // whether the rows the turn reads are: 1, 0, or −1 as the turn reaches
  };
  const Picture pictures[] = {{"drifted", drifted(kW, kH, {30.3, 12.6}), 1},
                              {"noise", noisePicture(kW, kH, 0, 5), 1},
                              {"translucent", noisePicture(kW, kH, 1, 9), 0},
                              {"last column", noisePicture(kW, kH, 2, 13), -1},
                              {"runs", runsPicture(kW, kH, 21), 0}};
  struct Turn {
    const char* name;
    bool mirror;
    double scale;
    double hue;
  };
  const Turn turns[] = {{"mirror", true, 1, 0},
                        {"scale", false, 1.07, 0},
                        {"all", true, 1.13, -25},
                        {"far", false, 1.5, 120},
                        {"mirror scaled", true, 1.02, 40}};
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    const QImage stage = busyStage(QSize(kW + 9, kH + 7), format);
    for (const Turn& turn : turns) {
      const auto m = variantOf(turn.hue).hueMatrix();
      const auto* hue = turn.hue != 0 ? &m : nullptr;
      for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::string(turn.name) + ", " + picture.name +
                     (format == QImage::Format_RGB32 ? ", RGB32" : ""));
        QImage turned;
        VarietyBackdrop::turnPicture(picture.image, turned, turn.mirror, turn.scale, hue);
        QImage expected = stage.copy();
        QPainter(&expected).drawImage(at, turned);
        QImage laid = stage.copy();
        bool opaque = picture.opaque != 1;
        ASSERT_TRUE(VarietyBackdrop::turnOnto(picture.image, laid, at, turn.mirror, turn.scale, hue,
                                              &opaque));
        EXPECT_EQ(laid, expected);
        if (picture.opaque >= 0) {
          EXPECT_EQ(opaque, picture.opaque == 1);
        }
      }
    }
    QImage laid = stage.copy();
    const QImage& picture = pictures[0].image;
    EXPECT_FALSE(VarietyBackdrop::turnOnto(picture, laid, QPoint(10, 0), false, 1.1, nullptr));
    EXPECT_FALSE(VarietyBackdrop::turnOnto(picture, laid, QPoint(0, -1), false, 1.1, nullptr));
    EXPECT_FALSE(VarietyBackdrop::turnOnto(picture, laid, at, false, 0.9, nullptr));
    EXPECT_EQ(laid, stage);
  }
}

// A backdrop whose picture changes whole frame after frame goes straight
// onto the stage once the effect stops comparing, and every frame is Qt's
// blend of the whole turn over a busy stage, also when the same picture
// is painted again whole or in part, or the variant changes under it.
TEST(VarietyBackdrop, APictureTurnedStraightOntoTheStageIsTheWholeTurnLaidThere) {
  const QSize size(67, 41);
  const QImage stage = busyStage(size, QImage::Format_ARGB32_Premultiplied);
  struct Case {
    const char* what;
    StyleVariant variant;
    int kind;  // as noisePicture
  };
  const Case cases[] = {{"opaque", variantOf(-40, true, 1.05), 0},
                        {"translucent", variantOf(120, false, 1.2), 1},
                        {"last column", variantOf(0, true, 1.02), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VarietyBackdrop backdrop(c.variant, StageQuality::full);
    backdrop.resize(size);
    auto* background = new PictureWidget(true);
    backdrop.setBackground(background);
    StyleVariant variant = c.variant;
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE(frame);
      if (frame == 8) {
        variant.hue += 15;
        backdrop.setVariant(variant, StageQuality::full);
      }
      const QImage picture = noisePicture(size.width(), size.height(), c.kind, 40 + frame);
      background->setPicture(picture);
      const auto m = variant.hueMatrix();
      QImage turned;
      VarietyBackdrop::turnPicture(picture, turned, variant.mirror, variant.scale,
                                   backdrop.filtered() ? &m : nullptr);
      QImage expected = stage.copy();
      QPainter(&expected).drawImage(0, 0, turned);
      QImage laid = stage.copy();
      backdrop.render(&laid, QPoint(), QRegion(), QWidget::DrawChildren);
      ASSERT_EQ(laid, expected);
      if (frame % 3 == 1) {
        // Painted again, whole and then in part, within the same picture.
        laid = stage.copy();
        backdrop.render(&laid, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(laid, expected);
        const QRect part(7, 4, 30, 20);
        laid = stage.copy();
        backdrop.render(&laid, part.topLeft(), QRegion(part), QWidget::DrawChildren);
        QImage partly = stage.copy();
        QPainter(&partly).drawImage(part.topLeft(), expected.copy(part));
        EXPECT_EQ(laid, partly);
      }
    }
    EXPECT_GT(backdrop.turnsOntoStage(), 4);
  }
}

// Hands over a picture up to date only within the rectangle it is asked
// for, noise elsewhere (made again whenever it is drawn), as a backdrop
// that draws only what the turn reads leaves its picture's rim.
class PartPictureWidget final : public QWidget, public PictureBackground {
 public:
  void setPicture(QImage picture) {
    whole_ = std::move(picture);
    drawn_ = {};
    update();
  }
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override {
    return currentPictureFor(ratio, serial, {});
  }
  const QImage* currentPictureFor(double, std::uint64_t& serial, const QRect& reads) override {
    const QRect area = reads.isEmpty() ? whole_.rect() : reads & whole_.rect();
    asked = asked.united(area);
    if (drawn_.isEmpty() || !drawn_.contains(area)) {
      picture_ = noisePicture(whole_.width(), whole_.height(), 1, 7 + std::uint32_t(++serial_));
      for (int y = area.top(); y <= area.bottom(); ++y) {
        std::memcpy(picture_.scanLine(y) + 4 * area.left(),
                    whole_.constScanLine(y) + 4 * area.left(), std::size_t(area.width()) * 4);
      }
      drawn_ = area;
    }
    serial = serial_;
    return &picture_;
  }
  QRect asked;  // every rectangle asked for, united

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, whole_); }

 private:
  QImage whole_, picture_;
  QRect drawn_;
  std::uint64_t serial_ = 0;
};

// The effect asks a backdrop for the part of its picture the turn reads
// and nothing beside it reaches the stage: every frame is Qt's blend of
// the whole turn of the whole picture, while the variant's scale and
// mirroring move that part (and the same picture is drawn again for a
// larger one), through the turns straight onto the stage, the kept turn
// and the comparisons between them. The part is all the turn reads: noise
// in a pixel it reads shows.
TEST(VarietyBackdrop, APictureUpToDateOnlyWhereTheTurnReadsIsTurnedAsTheWholeOne) {
  const QSize size(67, 41);
  const QImage stage = busyStage(size, QImage::Format_ARGB32_Premultiplied);
  VarietyBackdrop backdrop(variantOf(-40, false, 1.3), StageQuality::full);
  backdrop.resize(size);
  auto* background = new PartPictureWidget;
  backdrop.setBackground(background);
  struct Step {
    int from;  // the frame it begins at
    bool mirror;
    double scale;
  };
  // A shrinking scale widens the part read at the same picture.
  const Step steps[] = {{0, false, 1.3},  {9, false, 1.05},  {10, true, 1.05}, {30, true, 1.6},
                        {31, false, 1.6}, {55, false, 1.04}, {80, true, 1.13}};
  StyleVariant variant = variantOf(-40, false, 1.3);
  QImage picture;
  for (int frame = 0; frame < 100; ++frame) {
    SCOPED_TRACE(frame);
    for (const Step& step : steps) {
      if (step.from != frame) continue;
      variant.mirror = step.mirror;
      variant.scale = step.scale;
      backdrop.setVariant(variant, StageQuality::full);
    }
    // A new picture most frames; the same one again at each step.
    if (frame % 7 != 2 && std::none_of(std::begin(steps), std::end(steps),
                                       [&](const Step& s) { return s.from == frame; })) {
      picture = frame % 3 == 0 ? noisePicture(size.width(), size.height(), 0, 90 + frame)
                               : drifted(size.width(), size.height(), {20 + 0.3 * frame, 17});
      background->setPicture(picture);
    }
    const auto m = variant.hueMatrix();
    QImage turned;
    VarietyBackdrop::turnPicture(picture, turned, variant.mirror, variant.scale, &m);
    QImage expected = stage.copy();
    QPainter(&expected).drawImage(0, 0, turned);
    QImage laid = stage.copy();
    backdrop.render(&laid, QPoint(), QRegion(), QWidget::DrawChildren);
    ASSERT_EQ(laid, expected);
  }
  EXPECT_GT(backdrop.turnsOntoStage(), 20);
  EXPECT_NE(background->asked, QRect(QPoint(), size));  // only a part asked for
  // Each turn's rectangle is all it reads: noise outside it changes nothing.
  for (const Step& step : steps) {
    const QRect reads = VarietyBackdrop::turnReads(size, step.mirror, step.scale);
    SCOPED_TRACE(step.scale);
    EXPECT_LT(reads.width() * reads.height(), size.width() * size.height());
    QImage noisy = noisePicture(size.width(), size.height(), 1, 3);
    for (int y = reads.top(); y <= reads.bottom(); ++y) {
      std::memcpy(noisy.scanLine(y) + 4 * reads.left(), picture.constScanLine(y) + 4 * reads.left(),
                  std::size_t(reads.width()) * 4);
    }
    const auto m = variant.hueMatrix();
    QImage a, b;
    VarietyBackdrop::turnPicture(picture, a, step.mirror, step.scale, &m);
    VarietyBackdrop::turnPicture(noisy, b, step.mirror, step.scale, &m);
    EXPECT_EQ(a, b);
    VarietyBackdrop::turnPicture(picture, a, step.mirror, step.scale, nullptr);
    VarietyBackdrop::turnPicture(noisy, b, step.mirror, step.scale, nullptr);
    EXPECT_EQ(a, b);
  }
}

TEST(VarietyBody, TheBoardFadesInOverTheEntranceAndAgainForANewVariantOnly) {
  struct Case {
    bool reduced;
    int entranceMs;
    double fullAt;
  };
  for (const Case& c : {Case{true, 880, 220}, Case{false, 560, 392}, Case{false, 880, 616}}) {
    SCOPED_TRACE(c.entranceMs);
    EXPECT_LT(VarietyBody::opacityAt(c.fullAt - 10, c.reduced ? 220 : c.entranceMs, c.reduced),
              1.0);
    EXPECT_DOUBLE_EQ(VarietyBody::opacityAt(c.fullAt, c.reduced ? 220 : c.entranceMs, c.reduced),
                     1.0);
  }
  EXPECT_DOUBLE_EQ(VarietyBody::opacityAt(110, 220, true), 0.5);

  base::VirtualScheduler scheduler;
  StyleVariant v = variantOf(10);
  v.entranceMs = 640;
  v.angle = 1.0;
  VarietyBody body(new QWidget, v, false, scheduler, scheduler.clock());
  body.resize(100, 100);
  body.show();
  EXPECT_EQ(body.durationMs(), 640);
  EXPECT_TRUE(body.entering());
  EXPECT_NE(body.board()->graphicsEffect(), nullptr);
  scheduler.advance(460ms);
  EXPECT_DOUBLE_EQ(body.opacity(), 1.0);
  EXPECT_FALSE(body.entering());
  EXPECT_EQ(body.board()->graphicsEffect(), nullptr);
  body.setVariant(v, false);  // the same variant: no replay
  EXPECT_FALSE(body.entering());
  v.angle = 2.0;
  body.setVariant(v, true);
  EXPECT_TRUE(body.entering());
  EXPECT_EQ(body.durationMs(), 220);
  scheduler.advance(240ms);
  EXPECT_FALSE(body.entering());
}

}  // namespace
}  // namespace qv::stage
