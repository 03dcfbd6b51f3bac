/*
 * Paints the escape room and its puzzle symbols with QPainter and finds the theme colours they
 * use. Sizes are mostly fractions of the canvas, so the pictures scale with their widgets. Both
 * widgets draw into an image first and copy it on later paints: symbols share one small store,
 * while each room picture keeps its own image and drops it when an input changes. A symbol asks
 * the nearest board above it for colours, and the board remembers its theme for one turn of the
 * event loop.
 */
#include "games_engine_play/ui/escape_art.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::play {
namespace {

QColor colourOf(Argb argb) {
  // fromRgba keeps the alpha byte, which QColor's plain QRgb constructor ignores; the faint cabin
  // lines depend on it.
  return QColor::fromRgba(argb);
}

void fillRect(QPainter& p, QRectF r, Argb colour) {
  p.fillRect(r, colourOf(colour));
}

// Leaves the painter without a pen and with this brush, so code that draws outlines afterwards
// must set its own.
void fillDisc(QPainter& p, QPointF c, double r, Argb colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colourOf(colour));
  p.drawEllipse(c, r, r);
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (QPointF pt : points) {
    if (first) {
      path.moveTo(pt);
      first = false;
    } else {
      path.lineTo(pt);
    }
  }
  path.closeSubpath();
  return path;
}

void paintLibrary(QPainter& p, double w, double h) {
  for (double x0 : {0.04 * w, 0.74 * w}) {
    fillRect(p, QRectF(QPointF(x0, 0.1 * h), QPointF(x0 + 0.22 * w, 0.72 * h)), 0xFF2A1A10);
    // Four pixels are kept free at each side of the shelf. At a width of 400 that leaves 88 - 8 =
    // 80, so each book gets 16 and is drawn 14 wide with a gap of 2.
    const double u = 0.22 * w - 8;
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 5; ++k) {
        fillRect(p, QRectF(x0 + 4 + k * u / 5, 0.13 * h + j * 0.16 * h, u / 5 - 2, 0.12 * h),
                 kSlotColours[(j + k) % 4]);
      }
    }
  }
}

void paintLaboratory(QPainter& p, double w, double h) {
  fillRect(p, QRectF(QPointF(0.05 * w, 0.58 * h), QPointF(0.30 * w, 0.62 * h)), 0xFFB0BEC5);
  fillRect(p, QRectF(QPointF(0.70 * w, 0.58 * h), QPointF(0.95 * w, 0.62 * h)), 0xFFB0BEC5);
  for (int i = 0; i < 4; ++i) {
    // The first two flasks stand on the left bench, at 0.09 and 0.19 of the width, and the other
    // two on the right, at 0.74 and 0.84.
    const double x = i < 2 ? 0.09 * w + 0.1 * w * i : 0.74 * w + 0.1 * w * (i - 2);
    fillDisc(p, QPointF(x, 0.5 * h), 0.06 * h, stage::withAlpha(kSlotColours[i], 0.85));
    // The foot runs from 0.55 to 0.58 of the height: it overlaps the disc, which ends at 0.56, and
    // meets the top of the bench.
    fillRect(p, QRectF(x - 0.015 * h, 0.55 * h, 0.03 * h, 0.03 * h), 0xFFCFD8DC);
  }
}

void paintCabin(QPainter& p, double w, double h) {
  for (double x : {0.15 * w, 0.85 * w}) {
    fillDisc(p, QPointF(x, 0.38 * h), 0.13 * h, 0xFF8D6E3F);
    // The smaller disc covers the middle of the larger one and leaves a rim 0.035 of the height
    // wide.
    fillDisc(p, QPointF(x, 0.38 * h), 0.095 * h, 0xFF7FB3D5);
  }
  // The discs above switched the pen off, so it has to be set again before the lines.
  p.setPen(QPen(colourOf(0x22000000), 1));
  p.setBrush(Qt::NoBrush);
  for (int k = 1; k <= 5; ++k) {
    const double y = k * 0.72 * h / 6;
    p.drawLine(QPointF(0, y), QPointF(w, y));
  }
}

}  // namespace

// Defined here so that the header can do with a forward declaration of the colour scheme.
struct BoardScheme::Kept {
  stage::GameColorScheme scheme;
};

BoardScheme::BoardScheme(QWidget* board) : board_(board) {}

// Must stay in this file: destroying the unique_ptr needs the complete Kept type.
BoardScheme::~BoardScheme() = default;

// The returned reference lasts until the kept scheme is dropped, so callers should use it at once
// and not store it.
const stage::GameColorScheme& BoardScheme::scheme() const {
  if (!kept_) {
    kept_ = std::make_unique<Kept>(Kept{gameThemeOf(board_).scheme});
    // Good for this turn: a stage, pack or parent may change before the next.
    QTimer::singleShot(0, board_, [this] { forgetScheme(); });
  }
  return kept_->scheme;
}

void BoardScheme::forgetScheme() const {
  // Dropping early is harmless: a timer still pending finds nothing, or clears a newer copy at the
  // cost of one more lookup.
  kept_.reset();
}

const stage::GameColorScheme& schemeFor(const QWidget* widget) {
  for (const QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
    // BoardScheme is not a QWidget, so this is a cross-cast that succeeds for a widget class
    // deriving from both. The search starts at the parent, and the nearest board wins.
    if (const auto* board = dynamic_cast<const BoardScheme*>(w)) return board->scheme();
  }
  return gameThemeOf(widget).scheme;
}

QPainterPath escapeSymbolPath(int symbol, QSizeF size) {
  const QPointF c(size.width() / 2, size.height() / 2);
  // On a 100 by 100 canvas the centre is 50 and r is 42, which leaves a margin of 8 around the
  // circle.
  const double r = 0.42 * std::min(size.width(), size.height());
  QPainterPath path;
  switch (symbol) {
    case 0:
      path.addEllipse(c, r, r);
      return path;
    case 1:
      return polygon(
          {{c.x(), c.y() - r}, {c.x() + r, c.y() + 0.8 * r}, {c.x() - r, c.y() + 0.8 * r}});
    case 2: {
      const double s = 1.7 * r;
      path.addRect(QRectF(c.x() - s / 2, c.y() - s / 2, s, s));
      return path;
    }
    case 3: {
      for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart. The first is at -90 degrees, which points up because y
        // grows downwards; even corners lie on the outer radius and odd ones at 0.45 of it.
        const double a = (i * 36.0 - 90.0) * std::numbers::pi / 180.0;
        const double d = i % 2 == 0 ? r : 0.45 * r;
        const QPointF pt(c.x() + d * std::cos(a), c.y() + d * std::sin(a));
        if (i == 0) {
          path.moveTo(pt);
        } else {
          path.lineTo(pt);
        }
      }
      path.closeSubpath();
      return path;
    }
    case 4: {
      QPainterPath bite;
      path.addEllipse(c, r, r);
      // The cut-out disc sits to the right and slightly up, so the crescent that remains lies on
      // the left.
      bite.addEllipse(QPointF(c.x() + 0.55 * r, c.y() - 0.2 * r), 0.8 * r, 0.8 * r);
      return path.subtracted(bite);
    }
    default:
      return polygon({{c.x(), c.y() - r},
                      {c.x() + 0.8 * r, c.y()},
                      {c.x(), c.y() + r},
                      {c.x() - 0.8 * r, c.y()}});
  }
}

void paintEscapeSymbol(QPainter& painter, QSizeF size, int symbol, Argb colour) {
  // Saving and restoring keeps the caller's pen, brush and render hints. The symbol is drawn from
  // the painter's current origin.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colourOf(colour));
  painter.drawPath(escapeSymbolPath(symbol, size));
  painter.restore();
}

// --- EscapeSymbol ---

EscapeSymbol::EscapeSymbol(int symbol, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
  setFixedSize(size, size);
  hideFromAccessibility(this);
  // Clicks pass through to the control that carries the symbol.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EscapeSymbol::setSymbol(int symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

// A picker shows each symbol four times over and the clue card again:
// the few looks are drawn once and laid down after.
void EscapeSymbol::paintEvent(QPaintEvent*) {
  ++paints_;
  struct Look {
    int symbol;
    QSize size;
    qreal dpr;
    Argb colour;
    bool operator==(const Look&) const = default;
  };
  // Shared by all symbols, and unlocked because widgets paint on the GUI thread.
  static std::vector<std::pair<Look, QImage>> kept;
  // Colour and pixel ratio are part of the key, so a theme change or a move to another screen gets
  // a new image instead of a stale one.
  const Look look{symbol_, size(), devicePixelRatioF(), schemeFor(this).onSurface};
  auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == look; });
  if (it == kept.end()) {
    // The image is sized in device pixels: a side of 24 at a ratio of 2 gives 48. Setting the
    // ratio lets the drawing keep using logical units.
    QImage image(look.size * look.dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.dpr);
    image.fill(Qt::transparent);
    {
      // The inner block ends this painter before the image is moved into the store.
      QPainter ip(&image);
      paintEscapeSymbol(ip, look.size, look.symbol, look.colour);
    }
    // Drops the look that was added first, however recently it was used, and so caps the store at
    // 32.
    if (kept.size() >= 32) kept.erase(kept.begin());
    kept.emplace_back(look, std::move(image));
    // Erasing and appending both invalidate the earlier iterator, so it is taken again.
    it = kept.end() - 1;
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), it->second);
}

// --- EscapeRoomPainter ---

Argb EscapeRoomPainter::wall() const noexcept {
  const Argb base = kWalls[theme()];
  // A tint is blended with the theme's own colour and does not replace it, so the themes stay
  // distinct under one tint.
  return wallTint ? stage::lerpArgb(base, *wallTint, 0.55) : base;
}

Argb EscapeRoomPainter::floor() const noexcept {
  const Argb base = kFloors[theme()];
  return floorTint ? stage::lerpArgb(base, *floorTint, 0.55) : base;
}

void EscapeRoomPainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width();
  const double h = size.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  fillRect(p, QRectF(0, 0, w, 0.72 * h), wall());
  fillRect(p, QRectF(QPointF(0, 0.72 * h), QPointF(w, h)), floor());

  const QRectF door(QPointF(0.4 * w, 0.2 * h), QPointF(0.6 * w, 0.72 * h));
  // The frame is a larger rectangle laid down first; the door then covers all but a 4 pixel
  // border.
  fillRect(p, door.adjusted(-4, -4, 4, 4), kFrame);
  fillRect(p, door, escaped ? kDoorLit : kDoorWood);
  if (!escaped) {
    const double dw = door.width();
    const double dh = door.height();
    const QPointF lock = door.center() + QPointF(0, 0.1 * dh);
    fillDisc(p, lock, 0.14 * dw, 0xFFC9A227);
    const QPointF bar = lock + QPointF(0, 0.12 * dw);
    fillRect(p, QRectF(bar.x() - 0.07 * dw, bar.y() - 0.025 * dw, 0.14 * dw, 0.05 * dw), kFrame);
  }

  switch (theme()) {
    case 0:
      paintLibrary(p, w, h);
      break;
    case 1:
      paintLaboratory(p, w, h);
      break;
    default:
      paintCabin(p, w, h);
      break;
  }

  for (int i = 0; i < 3; ++i) {
    // The door's width, 0.2 of the room, is split in three with a lamp over the middle of each
    // part, at about 0.433, 0.5 and 0.567 of the width.
    const QPointF c(0.4 * w + (i + 0.5) * 0.2 * w / 3, 0.11 * h);
    const double r = 0.05 * h;
    p.setPen(QPen(colourOf(0xFFEEEEEE), 2));
    // Lamps light from the left: with two puzzles solved, lamps 0 and 1 are lit.
    p.setBrush(colourOf(i < solved ? kLampLit : kLampDark));
    p.drawEllipse(c, r, r);
  }
  p.restore();
}

// --- EscapeRoomPicture ---

EscapeRoomPicture::EscapeRoomPicture(QWidget* parent) : QWidget(parent) {
  hideFromAccessibility(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EscapeRoomPicture::setPainter(const EscapeRoomPainter& painter) {
  // An equal painter keeps the finished picture; otherwise the picture is cleared so that the next
  // paint rebuilds it.
  if (!painter.shouldRepaint(painter_)) return;
  painter_ = painter;
  picture_ = QImage();
  update();
}

void EscapeRoomPicture::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  picture_ = QImage();
  update();
}

// The room is kept as a picture until its inputs or size change: the board
// around it repaints it with every new view.
void EscapeRoomPicture::paintEvent(QPaintEvent*) {
  ++paints_;
  const qreal dpr = devicePixelRatioF();
  // Both sides round size times ratio in the same way, so a fractional ratio does not force a
  // rebuild on every paint.
  if (picture_.isNull() || picture_.size() != size() * dpr || picture_.devicePixelRatio() != dpr) {
    picture_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(dpr);
    // The corners outside the rounded clip are never painted, so they must start out transparent
    // rather than hold leftover memory.
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    painter_.paint(p, size());
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), picture_);
}

}  // namespace qv::games::play
