#include "base/ui/kept_text.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <string>

namespace qv::ui {
namespace {

struct Case {
  const char* what;
  QString text;
  int pixelSize;
  bool bold;
  QRectF rect;
  int flags;
};

QImage drawn(const Case& c, bool kept, QColor under) {
  QImage image(260, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(under);
  QPainter p(&image);
  p.translate(3.25, 1.5);
  QFont font;
  font.setPixelSize(c.pixelSize);
  font.setBold(c.bold);
  p.setFont(font);
  p.setPen(QColor(30, 200, 120, 230));
  kept ? drawKeptText(p, c.rect, c.flags, c.text) : p.drawText(c.rect, c.flags, c.text);
  return image;
}

// Every alignment, a wrapped text (the same text at two widths), one the
// box cuts off (clipped) and a mnemonic Qt strips: the kept layout gives
// drawText's pixels, on its first paint and on later ones, over a clear and
// an opaque ground.
TEST(KeptText, DrawsWhatDrawTextDraws) {
  const QString words = QStringLiteral("Tap tiles to spell a word");
  const Case cases[] = {
      {"left top", QStringLiteral("Round 2 / 5"), 15, false, {4, 4, 200, 40}, Qt::AlignLeft},
      {"centre", QStringLiteral("Words found (3)"), 13, true, {0, 0, 201, 51}, Qt::AlignCenter},
      {"right bottom",
       QStringLiteral("You 12 · Ana 9"),
       17,
       false,
       {10, 3, 180, 60},
       Qt::AlignRight | Qt::AlignBottom},
      {"vcentre, forced",
       QStringLiteral("ÉTÉ naïve"),
       14,
       false,
       {0, 0, 150.5, 33.3},
       Qt::AlignVCenter | Qt::TextForceLeftToRight | Qt::TextHideMnemonic},
      {"wrapped wide", words, 16, false, {0, 0, 240, 100}, Qt::AlignHCenter | Qt::TextWordWrap},
      {"wrapped narrow", words, 16, false, {0, 0, 90, 100}, Qt::AlignHCenter | Qt::TextWordWrap},
      {"cut off",
       QStringLiteral("A very long line that does not fit"),
       18,
       false,
       {5, 5, 100, 14},
       Qt::AlignLeft | Qt::AlignVCenter},
      {"mnemonic",
       QStringLiteral("&Submit"),
       14,
       false,
       {0, 0, 120, 30},
       Qt::AlignCenter | Qt::TextShowMnemonic},
  };
  for (const QColor under : {QColor(Qt::transparent), QColor(12, 20, 60)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const QImage fresh = drawn(c, false, under);
      QImage ground(fresh.size(), fresh.format());
      ground.fill(under);
      ASSERT_NE(fresh, ground);
      for (int paint = 0; paint < 2; ++paint) EXPECT_EQ(drawn(c, true, under), fresh);
    }
  }
}

// Each pixel a different colour, opaque or see-through.
QImage noise(QSize size, QImage::Format format, bool seeThrough) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int a = seeThrough ? (x * 7 + y * 3) % 256 : 255;
      const auto at = [&](int k) { return ((x * k + y * (k + 4)) % 256) * a / 255; };
      image.setPixel(x, y, qRgba(at(31), at(17), at(53), a));
    }
  }
  return image.convertToFormat(format);
}

// A widget that paints with the given function.
class Painted : public QWidget {
 public:
  explicit Painted(std::function<void(QPainter&)> paint) : paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// A text drawn again on a raster image is laid from its picture with
// drawText's pixels: glyphs pulled together until they share pixels (laid
// in several layers, in Qt's order), one glyph, wrapped lines, a box off
// the pixel grid, under a repaint's scattered clip, on opaque, see-through
// and RGB32 grounds. A painter moved by a fraction of a pixel is left to
// Qt. Each is drawn four times: the first by Qt, the second makes the
// picture, the later ones lay it.
TEST(KeptText, ATextDrawnAgainIsLaidWithDrawTextsPixels) {
  struct Case {
    const char* what;
    QString text;
    double spacing;  // pixels between letters, beside the font's
    QRectF rect;
    int flags;
    QPointF move;
    QRegion clip;  // a repaint's, when not empty
    bool pictured = true;
  };
  QRegion scattered;
  for (int i = 0; i < 9; ++i) scattered += QRect(5 + 23 * i, (i * 13) % 50, 9 + i, 31);
  const QString tight = QStringLiteral("AVAVA ffi Tyg WW");
  const Case cases[] = {
      {"a line", QStringLiteral("Round 2 / 5"), 0, {4, 4, 200, 40}, Qt::AlignCenter, {7, 3}, {}},
      {"glyphs sharing pixels",
       tight,
       -3,
       {0, 0, 240, 50},
       Qt::AlignLeft | Qt::AlignVCenter,
       {2, 5},
       {}},
      {"one glyph", QStringLiteral("W"), 0, {0, 0, 40, 40}, Qt::AlignCenter, {11, 0}, {}},
      {"wrapped",
       QStringLiteral("Tap tiles to spell a word"),
       0,
       {0, 0, 90, 100},
       Qt::AlignHCenter | Qt::TextWordWrap,
       {3, 1},
       {}},
      {"a box off the grid",
       tight,
       -2,
       {4.25, 2.5, 201.5, 33.3},
       Qt::AlignRight | Qt::AlignBottom,
       {1, 2},
       {}},
      {"under a scattered clip", tight, -3, {0, 0, 240, 50}, Qt::AlignCenter, {0, 0}, scattered},
      {"moved by a fraction",
       QStringLiteral("Round 2 / 5"),
       0,
       {4, 4, 200, 40},
       Qt::AlignCenter,
       {3.25, 1.5},
       {},
       false},
  };
  const QSize size(260, 110);
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    for (const bool seeThrough : {false, true}) {
      if (seeThrough && format == QImage::Format_RGB32) continue;
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (seeThrough ? ", see-through" : "") +
                     (format == QImage::Format_RGB32 ? ", RGB32" : ""));
        QFont font;
        font.setPixelSize(21);
        font.setBold(true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, c.spacing);
        const auto draw = [&](QPainter& p, bool kept) {
          p.translate(c.move);
          p.setFont(font);
          // A pen of its own per ground, so that each ground's texts are new.
          p.setPen(QColor(255, 230, 120,
                          seeThrough                       ? 200
                          : format == QImage::Format_RGB32 ? 255
                                                           : 235));
          kept ? drawKeptText(p, c.rect, c.flags, c.text) : p.drawText(c.rect, c.flags, c.text);
        };
        const auto shot = [&](bool kept) {
          QImage image = noise(size, format, seeThrough);
          if (c.clip.isEmpty()) {
            QPainter p(&image);
            draw(p, kept);
            return image;
          }
          Painted widget([&](QPainter& p) { draw(p, kept); });
          widget.setAttribute(Qt::WA_NoSystemBackground);
          widget.resize(size);
          widget.render(&image, QPoint(), c.clip, QWidget::RenderFlags());
          return image;
        };
        const QImage qt = shot(false);
        ASSERT_NE(qt, noise(size, format, seeThrough));
        const std::size_t before = keptTextPictures();
        for (int paint = 0; paint < 4; ++paint) EXPECT_EQ(shot(true), qt) << "paint " << paint;
        EXPECT_EQ(keptTextPictures() > before, c.pictured);
      }
    }
  }
}

// A kept elision and advance are the ones the font's metrics give, the
// same text narrowing and widening again, and another text between.
TEST(KeptText, ElidesAsTheMetricsDo) {
  QFont font;
  font.setPixelSize(15);
  const QString text = QStringLiteral("Shuffle tiles");
  for (const int width : {200, 60, 30, 60, 200, 0}) {
    EXPECT_EQ(keptElidedText(font, text, width),
              QFontMetrics(font).elidedText(text, Qt::ElideRight, width))
        << width;
  }
  for (const QString& t : {text, QStringLiteral("Submit"), text}) {
    EXPECT_EQ(keptAdvance(font, t), QFontMetrics(font).horizontalAdvance(t));
  }
}

// A kept label draws what a QLabel coloured by the same sheet draws:
// alignments, a margin, wrapped text, under an ancestor whose sheet colours
// labels otherwise, on a button's ground (a foreground other than the
// window text), painted twice and after a change of ink; the cases it
// leaves to QLabel (disabled, rich text) too.
TEST(KeptText, AKeptLabelDrawsWhatItsQLabelDraws) {
  struct LabelCase {
    const char* what;
    QString text;
    Qt::Alignment align;
    int margin;
    bool wrap;
    bool enabled;
    Qt::TextFormat format;
    QPalette::ColorRole ground = QPalette::Window;  // the parent's, which the label takes
  };
  const LabelCase cases[] = {
      {"centre", QStringLiteral("W"), Qt::AlignCenter, 0, false, true, Qt::PlainText},
      {"left", QStringLiteral("Your word: CAT"), Qt::AlignLeft | Qt::AlignVCenter, 0, false, true,
       Qt::PlainText},
      {"right bottom, margin", QStringLiteral("Round 2 / 5"), Qt::AlignRight | Qt::AlignBottom, 3,
       false, true, Qt::PlainText},
      {"wrapped", QStringLiteral("Tap tiles to spell a word"), Qt::AlignHCenter | Qt::AlignTop, 0,
       true, true, Qt::PlainText},
      {"disabled", QStringLiteral("No words yet"), Qt::AlignCenter, 0, false, false, Qt::PlainText},
      {"rich", QStringLiteral("<b>+3</b>"), Qt::AlignCenter, 0, false, true, Qt::RichText},
      {"empty", QString(), Qt::AlignCenter, 0, false, true, Qt::PlainText},
      {"on a button", QStringLiteral("P"), Qt::AlignCenter, 0, false, true, Qt::PlainText,
       QPalette::Button},
  };
  const auto shot = [](const LabelCase& c, bool kept, const QColor& ink) {
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("QLabel { color: rgb(200, 40, 40); }"));
    parent.resize(150, 70);
    parent.setBackgroundRole(c.ground);
    QLabel* label = kept ? new KeptLabel(&parent) : new QLabel(&parent);
    label->setGeometry(5, 4, 131, 61);
    QFont font;
    font.setPixelSize(17);
    font.setBold(true);
    label->setFont(font);
    label->setTextFormat(c.format);
    label->setText(c.text);
    label->setAlignment(c.align);
    label->setMargin(c.margin);
    label->setWordWrap(c.wrap);
    label->setEnabled(c.enabled);
    const auto colour = [&](const QColor& k) {
      if (kept) {
        static_cast<KeptLabel*>(label)->setInk(k);
        return;
      }
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, k);
      label->setPalette(palette);
      label->setStyleSheet(inkStyleSheet(k));
    };
    colour(QColor(10, 250, 90));
    colour(ink);
    if (c.ground == QPalette::Button) {
      EXPECT_EQ(label->foregroundRole(), QPalette::ButtonText);
    }
    QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(12, 20, 60));
    parent.render(&image, {}, {}, QWidget::DrawChildren);
    image.fill(QColor(12, 20, 60));
    parent.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
  };
  for (const QColor ink : {QColor(255, 238, 245), QColor(255, 238, 245, 140)}) {
    for (const LabelCase& c : cases) {
      SCOPED_TRACE(c.what);
      const QImage qt = shot(c, false, ink);
      QImage ground(qt.size(), qt.format());
      ground.fill(QColor(12, 20, 60));
      ASSERT_EQ(qt == ground, c.text.isEmpty());
      EXPECT_EQ(shot(c, true, ink), qt);
    }
  }
}

}  // namespace
}  // namespace qv::ui
