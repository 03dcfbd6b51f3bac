// Plain text drawn as QPainter::drawText(rect, flags, text) draws it, with
// its layout kept between paints: a button that shows the same text in the
// same font lays out and shapes it once, not on every paint.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstddef>

namespace qv::ui {

// The same pixels as painter.drawText(rect, flags, text). Texts and flags
// whose drawing Qt changes first (mnemonics, tabs, line breaks, justified
// or right-to-left layouts, decorated fonts) go to drawText. A text drawn
// a second time the same way on a raster image, by a painter that moves
// by whole pixels only, is laid from a picture of its glyphs.
void drawKeptText(QPainter& painter, const QRectF& rect, int flags, const QString& text);
// How many texts this thread keeps as pictures.
std::size_t keptTextPictures();

// QFontMetrics(font).elidedText(text, Qt::ElideRight, width), kept per
// text, font and width (eliding lays the text out).
QString keptElidedText(const QFont& font, const QString& text, int width);
// QFontMetrics(font).horizontalAdvance(text), kept the same way.
int keptAdvance(const QFont& font, const QString& text);

// The style sheet that colours a label's text `ink`, whatever sheet its
// ancestors have.
QString inkStyleSheet(const QColor& ink);

// A widget's paint kept with the pixels it found: Qt's raster engine blends
// each pixel from that pixel alone, so where the widget looks the same
// (`look` holds all its paint reads) and the pixels beneath are those it
// found last time, what it left then is its paint now. Kept where the
// painter draws the whole widget on a raster image at whole pixels.
class KeptPaint {
 public:
  // Lays what the last paint left and gives true where that holds;
  // otherwise notes what lies beneath, for keep() after the paint.
  bool lay(QPainter& painter, QSize size, const QByteArray& look);
  void keep(QPainter& painter);
  int lays() const noexcept { return lays_; }

 private:
  QByteArray look_, pending_;
  QImage found_, left_;
  QImage* image_ = nullptr;  // drawn on by the paint under way
  QRect place_;
  bool kept_ = false;
  int lays_ = 0;
};

// A label whose laid-out text is kept between paints: plain, enabled,
// unframed text in the one colour its own style sheet names (`setInk`) is
// drawn as QLabel draws it, through drawKeptText, and an empty one draws
// nothing without asking the style. Anything else (rich or selectable
// text, a frame or indent, a picture, another sheet) is QLabel's own paint.
class KeptLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The text's colour, in the palette and as the label's style sheet, so
  // an ancestor's sheet does not override it.
  void setInk(const QColor& ink);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool kept() const;
  QColor ink_;
  QString sheet_;  // the sheet setInk set
};

}  // namespace qv::ui
