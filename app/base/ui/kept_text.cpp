#include "base/ui/kept_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMovie>
#include <QPaintDevice>
#include <QPicture>
#include <QPixmap>
#include <QStyle>
#include <QTextLayout>
#include <QtMath>

#include <cstddef>
#include <memory>
#include <unordered_map>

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

}  // namespace

void drawKeptText(QPainter& painter, const QRectF& r, int flags, const QString& text) {
  if (!painter.isActive() || text.isEmpty() || painter.pen().style() == Qt::NoPen) return;
  if (!keepable(painter, flags, text)) {
    painter.drawText(r, flags, text);
    return;
  }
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
  if (clip) {
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip);
  }
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    const double advance = line.horizontalAdvance();
    double x = 0;
    if (flags & Qt::AlignRight) {
      x = r.width() - advance;
    } else if (flags & Qt::AlignHCenter) {
      x = (r.width() - advance) / 2;
    }
    line.draw(&painter, QPointF(r.x() + x, r.y() + yoff));
  }
  if (clip) painter.restore();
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
