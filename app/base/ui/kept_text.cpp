#include "base/ui/kept_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMovie>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPicture>
#include <QPixmap>
#include <QRawFont>
#include <QRegion>
#include <QStyle>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ui/span_canvas.h"

namespace qv::ui {

namespace {

// What a layout depends on: the width only where lines wrap.
struct LayoutKey {
  QString text;
  QFont font;
  int dpi = 0;
  double width = -1;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
  std::size_t operator()(const LayoutKey& k) const noexcept {
    return qHashMulti(0, k.text, k.font, k.dpi, k.width, static_cast<int>(k.direction));
  }
};

// A text laid out as drawText lays it: lines at whole pixels one under the
// other, the block's widest line and its height.
struct Laid {
  std::unique_ptr<QTextLayout> layout;
  double width = 0, height = 0;
};

Laid layOut(const LayoutKey& k) {
  Laid laid;
  // The painter's font is already the device's (its points in pixels at
  // the device's resolution, which the key holds).
  laid.layout = std::make_unique<QTextLayout>(k.text, k.font);
  QTextOption option;
  option.setTextDirection(k.direction);
  option.setAlignment(Qt::AlignLeft);
  laid.layout->setTextOption(option);
  laid.layout->setCacheEnabled(true);
  const double lineWidth = k.width >= 0 ? k.width : 0x01000000;
  const double leading = QFontMetricsF(k.font).leading();
  double height = -leading;
  laid.layout->beginLayout();
  for (QTextLine line = laid.layout->createLine(); line.isValid();
       line = laid.layout->createLine()) {
    line.setLineWidth(lineWidth);
    height += leading;
    height = qCeil(height);
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();
    laid.width = std::max(laid.width, line.naturalTextWidth());
  }
  laid.layout->endLayout();
  laid.height = height;
  return laid;
}

// A label's set of texts is small; a thread that drew many drops them all.
constexpr std::size_t kMaxKept = 512;
thread_local std::unordered_map<LayoutKey, Laid, LayoutKeyHash> kept;

// What `make(key)` gives, kept under `key`; the reference holds until the
// next call on `map`.
template <class T, class Make>
const T& keptBy(std::unordered_map<LayoutKey, T, LayoutKeyHash>& map, LayoutKey key, Make&& make) {
  auto at = map.find(key);
  if (at == map.end()) {
    if (map.size() >= kMaxKept) map.clear();
    T made = make(key);
    at = map.emplace(std::move(key), std::move(made)).first;
  }
  return at->second;
}

constexpr int kKeptFlags = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignAbsolute |
                           Qt::AlignTop | Qt::AlignBottom | Qt::AlignVCenter | Qt::TextSingleLine |
                           Qt::TextDontClip | Qt::TextExpandTabs | Qt::TextShowMnemonic |
                           Qt::TextWordWrap | Qt::TextHideMnemonic | Qt::TextForceLeftToRight;

// The direction drawText lays the text in.
Qt::LayoutDirection directionOf(const QPainter& painter, int flags) {
  return (flags & Qt::TextForceLeftToRight) ? Qt::LeftToRight : painter.layoutDirection();
}

bool keepable(const QPainter& painter, int flags, const QString& text) {
  if ((flags & ~kKeptFlags) != 0) return false;
  // Right to left, Qt mirrors the alignment and moves lines by their
  // leading spaces.
  const Qt::LayoutDirection direction = directionOf(painter, flags);
  if (direction == Qt::RightToLeft ||
      (direction == Qt::LayoutDirectionAuto && text.isRightToLeft())) {
    return false;
  }
  const QFont& font = painter.font();
  if (font.underline() || font.overline() || font.strikeOut()) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\r' || u == u'\n' || u == u'\t' || u == u'&' || u == u'\x9c' ||
        u == QChar::LineSeparator || u == QChar::ParagraphSeparator) {
      return false;
    }
  }
  return true;
}

// Where each line of a laid text starts, as drawText places it in `r`.
QPointF lineOrigin(const QTextLine& line, const QRectF& r, int flags, double yoff) {
  const double advance = line.horizontalAdvance();
  double x = 0;
  if (flags & Qt::AlignRight) {
    x = r.width() - advance;
  } else if (flags & Qt::AlignHCenter) {
    x = (r.width() - advance) / 2;
  }
  return {r.x() + x, r.y() + yoff};
}

void drawLines(QPainter& painter, const Laid& laid, const QRectF& r, int flags, double yoff) {
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    line.draw(&painter, lineOrigin(line, r, flags, yoff));
  }
}

// A text's picture, for painters on a raster image that only move by whole
// pixels: Qt blends a text glyph by glyph, each glyph's coverage once with
// the pen's colour, so a glyph drawn on nothing and laid source-over gives
// its pixels. Glyphs that share no pixel are laid as one layer; one that
// shares a pixel with the layer before starts another, so each pixel is
// blended in Qt's order.
struct TextLayer {
  QImage image;  // premultiplied, cut to its glyphs' pixels
  QPoint at;     // from the text box's whole-pixel corner
};
struct TextPicture {
  bool tried = false;  // drawn once: a text drawn twice is given a picture
  bool usable = false;
  std::vector<TextLayer> layers;
  qsizetype bytes = 0;
};

// What a text's pixels depend on beside its layout: its box within a whole
// pixel, the flags that place it, the pen and the painter's state.
struct PictureKey {
  LayoutKey layout;
  double x = 0, y = 0, width = 0, height = 0;  // the box, x and y within a pixel
  int flags = 0;
  QRgba64 colour;
  double opacity = 1;
  int hints = 0;
  QImage::Format format = QImage::Format_Invalid;
  bool operator==(const PictureKey&) const = default;
};

struct PictureKeyHash {
  std::size_t operator()(const PictureKey& k) const noexcept {
    return qHashMulti(LayoutKeyHash{}(k.layout), k.x, k.y, k.width, k.height, k.flags,
                      static_cast<quint64>(k.colour), k.opacity, k.hints,
                      static_cast<int>(k.format));
  }
};

// The pictures a thread keeps, dropped together past a budget.
constexpr qsizetype kPictureBudget = 4 << 20;
constexpr qsizetype kMaxPictured = 160;       // characters
constexpr double kMaxPicturedArea = 1 << 17;  // pixels
thread_local std::unordered_map<PictureKey, TextPicture, PictureKeyHash> pictures;
thread_local qsizetype pictureBytes = 0;

// The raster image a painter draws text on, when it moves only by whole
// pixels and blends a solid pen source-over with no clip of its own.
using ImageTarget = WholePixelTarget;

std::optional<ImageTarget> imageTarget(QPainter& painter) {
  if (painter.pen().brush().style() != Qt::SolidPattern) return std::nullopt;
  std::optional<ImageTarget> target = wholePixelTarget(painter);
  if (!target || painter.device()->devicePixelRatioF() != 1.0) return std::nullopt;
  return target;
}

// A clear image to draw the text on, at the device's resolution, so fonts
// sized in points come out the same.
QImage clearImage(QSize size, const QPaintDevice& device) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDotsPerMeterX(qRound(device.logicalDpiX() / 0.0254));
  image.setDotsPerMeterY(qRound(device.logicalDpiY() / 0.0254));
  return image;
}

void takeState(QPainter& to, const QPainter& from) {
  to.setRenderHints(from.renderHints());
  to.setFont(from.font());
  to.setPen(from.pen());
  to.setOpacity(from.opacity());
}

quint32* pixelsAt(QImage& image, int y) {
  return reinterpret_cast<quint32*>(image.scanLine(y));
}
const quint32* pixelsAt(const QImage& image, int y) {
  return reinterpret_cast<const quint32*>(image.constScanLine(y));
}

// The box of an image's pixels that are not clear, within `within`.
QRect inked(const QImage& image, const QRect& within) {
  QRect box;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    const quint32* row = pixelsAt(image, y);
    int l = within.left(), r = within.right();
    while (l <= r && row[l] == 0) ++l;
    if (l > r) continue;
    while (row[r] == 0) --r;
    box |= QRect(l, y, r - l + 1, 1);
  }
  return box;
}

void clearRect(QImage& image, const QRect& r) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    std::fill_n(pixelsAt(image, y) + r.left(), r.width(), 0u);
}

// Lays the layers onto `image`, their corner at `corner`, within `clip`.
void layLayers(const std::vector<TextLayer>& layers, QImage& image, QPoint corner,
               const QRegion& clip) {
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  for (const TextLayer& layer : layers) {
    const QRect place = QRect(corner + layer.at, layer.image.size()) & image.rect();
    const QRegion within = clip.isEmpty() ? QRegion(place) : clip & place;
    for (const QRect& r : within) {
      for (int y = r.top(); y <= r.bottom(); ++y) {
        const quint32* from = pixelsAt(layer.image, y - corner.y() - layer.at.y()) +
                              (r.left() - corner.x() - layer.at.x());
        auto* line = reinterpret_cast<quint32*>(bits + y * stride) + r.left();
        pixel::layRow(from, line, r.width());
      }
    }
  }
}

// Draws the text glyph by glyph and splits it into layers; none where that
// does not give drawText's pixels (glyphs that do not come apart by
// character, a glyph cut by the picture's edge, a blend that depends on
// what lies beneath).
std::vector<TextLayer> makeLayers(const QPainter& painter, QImage::Format format, const Laid& laid,
                                  const QRectF& box, int flags, double yoff, QSize size) {
  const QPaintDevice& device = *painter.device();
  QImage whole = clearImage(size, device);
  {
    QPainter p(&whole);
    takeState(p, painter);
    drawLines(p, laid, box, flags, yoff);
  }
  const QRect all(QPoint(0, 0), size);
  const QRect ink = inked(whole, all);
  if (ink.isEmpty() || !all.adjusted(1, 1, -1, -1).contains(ink)) return {};

  std::vector<TextLayer> layers;
  QImage layer = clearImage(size, device), glyph = clearImage(size, device);
  QRect layerInk;
  const auto close = [&] {
    if (layerInk.isEmpty()) return;
    layers.push_back({layer.copy(layerInk), layerInk.topLeft()});
    clearRect(layer, layerInk);
    layerInk = QRect();
  };
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    const QPointF origin = lineOrigin(line, box, flags, yoff);
    for (int c = line.textStart(); c < line.textStart() + line.textLength(); ++c) {
      const QList<QGlyphRun> runs = line.glyphRuns(c, 1);
      // The glyphs' ink as the font gives it; a glyph drawn past it goes
      // amiss, and the replay below fails.
      QRectF reach;
      for (const QGlyphRun& run : runs) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype k = 0; k < glyphs.size() && k < places.size(); ++k) {
          reach |= font.boundingRect(glyphs[k]).translated(places[k]);
        }
      }
      const QRect area = reach.translated(origin).toAlignedRect().adjusted(-2, -2, 2, 2) & all;
      if (area.isEmpty()) continue;
      clearRect(glyph, area);
      {
        QPainter p(&glyph);
        takeState(p, painter);
        for (const QGlyphRun& run : runs) p.drawGlyphRun(origin, run);
      }
      const QRect g = inked(glyph, area);
      if (g.isEmpty()) continue;
      // Shares a pixel with the layer so far: Qt blends it over that.
      bool shared = false;
      for (int y = g.top(); y <= g.bottom() && !shared; ++y) {
        const quint32* a = pixelsAt(std::as_const(glyph), y);
        const quint32* b = pixelsAt(std::as_const(layer), y);
        for (int x = g.left(); x <= g.right() && !shared; ++x) shared = a[x] != 0 && b[x] != 0;
      }
      if (shared) close();
      for (int y = g.top(); y <= g.bottom(); ++y) {
        const quint32* a = pixelsAt(std::as_const(glyph), y);
        quint32* b = pixelsAt(layer, y);
        for (int x = g.left(); x <= g.right(); ++x) {
          if (a[x] != 0) b[x] = a[x];
        }
      }
      layerInk |= g;
    }
  }
  close();

  // The layers laid on nothing are the text drawn whole, and laid on a
  // ground of many levels they are the text drawn on it.
  QImage replay = clearImage(size, device);
  layLayers(layers, replay, QPoint(0, 0), QRegion());
  if (replay != whole) return {};
  QImage ground = clearImage(size, device).convertToFormat(format);
  for (int y = 0; y < size.height(); ++y) {
    quint32* row = pixelsAt(ground, y);
    for (int x = 0; x < size.width(); ++x) {
      const auto v = static_cast<quint32>((x * 37 + y * 91) & 0xFF);
      row[x] = 0xFF000000u | (v << 16) | (((v * 7) & 0xFF) << 8) | ((v * 13) & 0xFF);
    }
  }
  QImage drawn = ground, laidOn = ground;
  {
    QPainter p(&drawn);
    takeState(p, painter);
    drawLines(p, laid, box, flags, yoff);
  }
  layLayers(layers, laidOn, QPoint(0, 0), QRegion());
  if (drawn != laidOn) return {};
  return layers;
}

// Where a text's picture goes and what it is kept under.
struct PicturePlace {
  ImageTarget target;
  PictureKey key;
  QRectF box;     // the text's box in the picture
  QPoint corner;  // the picture's top left on the image
};

// The box moved to within a pixel of the picture's corner, which lies a
// margin above and left of it: glyphs reach past their advances.
constexpr int kMargin = 4;

std::optional<PicturePlace> picturePlace(QPainter& painter, const QRectF& r, int flags,
                                         const QString& text) {
  // Long texts (a page of them) are seldom drawn again alike.
  if (text.size() > kMaxPictured) return std::nullopt;
  std::optional<ImageTarget> target = imageTarget(painter);
  if (!target) return std::nullopt;
  const double fx = std::floor(r.x()), fy = std::floor(r.y());
  const QRectF box(r.x() - fx + kMargin, r.y() - fy + kMargin, r.width(), r.height());
  PictureKey key{LayoutKey{text, painter.font(), painter.device()->logicalDpiY(),
                           (flags & Qt::TextWordWrap) ? std::max(0.0, r.width()) : -1.0,
                           directionOf(painter, flags)},
                 box.x(),
                 box.y(),
                 r.width(),
                 r.height(),
                 flags,
                 painter.pen().color().rgba64(),
                 painter.opacity(),
                 static_cast<int>(painter.renderHints().toInt()),
                 target->image->format()};
  const QPoint corner = target->origin + QPoint(static_cast<int>(fx), static_cast<int>(fy)) -
                        QPoint(kMargin, kMargin);
  return PicturePlace{std::move(*target), std::move(key), box, corner};
}

// Lays a text from its picture where it has one.
bool layKept(const PicturePlace& place) {
  const auto at = pictures.find(place.key);
  if (at == pictures.end() || !at->second.usable) return false;
  layLayers(at->second.layers, *place.target.image, place.corner, place.target.system);
  return true;
}

// A text drawn once is noted; drawn a second time, its picture is made and
// laid. False where it is left to Qt.
bool makePicture(const QPainter& painter, const PicturePlace& place, const Laid& laid, double xoff,
                 double yoff, int flags) {
  if (laid.width * laid.height > kMaxPicturedArea) return false;
  auto at = pictures.find(place.key);
  if (at == pictures.end()) {
    if (pictureBytes > kPictureBudget || pictures.size() >= 4 * kMaxKept) {
      pictures.clear();
      pictureBytes = 0;
    }
    pictures.emplace(place.key, TextPicture{.tried = true});
    return false;
  }
  TextPicture& picture = at->second;
  if (!picture.tried) return false;
  picture.tried = false;  // made once
  const QRectF& box = place.box;
  const QRectF reach = box | QRectF(box.x() + xoff, box.y() + yoff, laid.width, laid.height);
  const QSize size(static_cast<int>(std::ceil(reach.right())) + kMargin,
                   static_cast<int>(std::ceil(reach.bottom())) + kMargin);
  picture.layers = makeLayers(painter, place.target.image->format(), laid, box, flags, yoff, size);
  if (picture.layers.empty()) return false;
  picture.usable = true;
  for (const TextLayer& l : picture.layers) picture.bytes += l.image.sizeInBytes();
  pictureBytes += picture.bytes;
  layLayers(picture.layers, *place.target.image, place.corner, place.target.system);
  return true;
}

}  // namespace

void drawKeptText(QPainter& painter, const QRectF& r, int flags, const QString& text) {
  if (!painter.isActive() || text.isEmpty() || painter.pen().style() == Qt::NoPen) return;
  if (!keepable(painter, flags, text)) {
    painter.drawText(r, flags, text);
    return;
  }
  const std::optional<PicturePlace> place = picturePlace(painter, r, flags, text);
  if (place && layKept(*place)) return;
  const bool wrap = (flags & Qt::TextWordWrap) != 0;
  const Laid& laid =
      keptBy(kept,
             LayoutKey{text, painter.font(), painter.device()->logicalDpiY(),
                       wrap ? std::max(0.0, r.width()) : -1.0, directionOf(painter, flags)},
             layOut);
  double yoff = 0;
  if (flags & Qt::AlignBottom) {
    yoff = r.height() - laid.height;
  } else if (flags & Qt::AlignVCenter) {
    yoff = (r.height() - laid.height) / 2;
  }
  double xoff = 0;
  if (flags & Qt::AlignRight) {
    xoff = r.width() - laid.width;
  } else if (flags & Qt::AlignHCenter) {
    xoff = (r.width() - laid.width) / 2;
  }
  const bool clip = !(flags & Qt::TextDontClip) &&
                    !r.contains(QRectF(r.x() + xoff, r.y() + yoff, laid.width, laid.height));
  if (!clip && place && makePicture(painter, *place, laid, xoff, yoff, flags)) return;
  if (clip) {
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip);
  }
  drawLines(painter, laid, r, flags, yoff);
  if (clip) painter.restore();
}

namespace {

// Where a widget of `size` painted by `painter` lies on its raster image,
// when the painter draws all of it there at whole pixels.
std::optional<QRect> wholePaint(QPainter& painter, QSize size) {
  const std::optional<ImageTarget> target = imageTarget(painter);
  if (!target || painter.opacity() != 1) return std::nullopt;
  const QRect place(target->origin, size);
  if (!target->image->rect().contains(place)) return std::nullopt;
  if (!target->system.isEmpty() && !target->system.contains(place)) return std::nullopt;
  return place;
}

bool samePixels(const QImage& image, const QRect& place, const QImage& kept) {
  const auto bytes = static_cast<std::size_t>(place.width()) * sizeof(quint32);
  for (int y = 0; y < place.height(); ++y) {
    if (std::memcmp(pixelsAt(image, place.top() + y) + place.left(), pixelsAt(kept, y), bytes) !=
        0) {
      return false;
    }
  }
  return true;
}

// Copies `place` of `from` into `to` at `at`.
void copyPixels(const QImage& from, const QRect& place, QImage& to, QPoint at) {
  const auto bytes = static_cast<std::size_t>(place.width()) * sizeof(quint32);
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(to.constBits());
  for (int y = 0; y < place.height(); ++y) {
    std::memcpy(bits + (at.y() + y) * to.bytesPerLine() + at.x() * sizeof(quint32),
                pixelsAt(from, place.top() + y) + place.left(), bytes);
  }
}

}  // namespace

bool KeptPaint::lay(QPainter& painter, QSize size, const QByteArray& look) {
  pending_.clear();
  const std::optional<QRect> place = wholePaint(painter, size);
  if (!place) return false;
  QImage& image = *imageTarget(painter)->image;
  if (kept_ && look == look_ && found_.size() == size && found_.format() == image.format() &&
      samePixels(image, *place, found_)) {
    copyPixels(left_, QRect(QPoint(0, 0), size), image, place->topLeft());
    ++lays_;
    return true;
  }
  if (found_.size() != size || found_.format() != image.format()) {
    found_ = QImage(size, image.format());
    left_ = QImage(size, image.format());
  }
  copyPixels(image, *place, found_, QPoint(0, 0));
  kept_ = false;
  pending_ = look;
  image_ = &image;
  place_ = *place;
  return false;
}

void KeptPaint::keep(QPainter& painter) {
  if (pending_.isEmpty()) return;
  // The paint may have left the painter at another opacity or place.
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->paintDevice() != image_) return;
  copyPixels(*image_, place_, left_, QPoint(0, 0));
  look_ = pending_;
  pending_.clear();
  kept_ = true;
}

std::size_t keptTextPictures() {
  return static_cast<std::size_t>(std::count_if(pictures.begin(), pictures.end(),
                                                [](const auto& p) { return p.second.usable; }));
}

QString keptElidedText(const QFont& font, const QString& text, int width) {
  thread_local std::unordered_map<LayoutKey, QString, LayoutKeyHash> elided;
  return keptBy(
      elided, LayoutKey{text, font, 0, static_cast<double>(width)},
      [&](const LayoutKey&) { return QFontMetrics(font).elidedText(text, Qt::ElideRight, width); });
}

int keptAdvance(const QFont& font, const QString& text) {
  thread_local std::unordered_map<LayoutKey, int, LayoutKeyHash> advances;
  return keptBy(advances, LayoutKey{text, font},
                [&](const LayoutKey&) { return QFontMetrics(font).horizontalAdvance(text); });
}

QString inkStyleSheet(const QColor& ink) {
  return QStringLiteral("color: rgba(%1, %2, %3, %4);")
      .arg(ink.red())
      .arg(ink.green())
      .arg(ink.blue())
      .arg(ink.alpha());
}

void KeptLabel::setInk(const QColor& ink) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, ink);
  setPalette(palette);
  sheet_ = inkStyleSheet(ink);
  ink_ = ink;
  setStyleSheet(sheet_);
}

bool KeptLabel::kept() const {
  // Where QLabel draws plain text with the sheet's colour and nothing else
  // (no text control, frame, indent, shortcut or mirrored text), or draws
  // nothing at all (no text and no picture).
  if (sheet_.isEmpty() || styleSheet() != sheet_ || !isEnabled() ||
      frameShape() != QFrame::NoFrame || indent() > 0 || buddy() != nullptr) {
    return false;
  }
  if (text().isEmpty()) return pixmap().isNull() && picture().isNull() && movie() == nullptr;
  // The sheet's colour is the one of the label's foreground role, whichever.
  return textFormat() == Qt::PlainText &&
         !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
         !text().isRightToLeft();
}

void KeptLabel::paintEvent(QPaintEvent* event) {
  if (!kept()) {
    QLabel::paintEvent(event);
    return;
  }
  if (text().isEmpty()) return;
  QPainter painter(this);
  const int m = margin();
  const QRect box = contentsRect().adjusted(m, m, -m, -m);
  int flags = QStyle::visualAlignment(Qt::LeftToRight, alignment()) | Qt::TextForceLeftToRight;
  if (wordWrap()) flags |= Qt::TextWordWrap;
  painter.setPen(QPen(QBrush(ink_), painter.pen().widthF()));
  drawKeptText(painter, QRectF(box), flags, text());
}

}  // namespace qv::ui
