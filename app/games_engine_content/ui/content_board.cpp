/*
 * Reads typed values out of a game view and shows them on a board whose whole body is replaced at
 * each refresh. ContentBoard::refresh has the subclass build a new body, swaps it for the old one,
 * gives the focus back by object name, and only then announces the live regions that changed.
 * During build, live and speak merely note what each region says in saying_; said_ holds what the
 * previous build said. The remaining functions supply columns, fonts, measured text heights and
 * symbols drawn by code, which ContentGlyph and symbolButton put on screen.
 */
#include "games_engine_content/ui/content_board.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "base/ui/accessibility.h"
#include "games_art/art_icons.h"
#include "games_core/json_read.h"
#include "games_ui/stage/style/game_theme.h"

namespace qv::games::content {

QString viewText(const Json& view, std::string_view key, const QString& fallback) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_string()) return fallback;
  return QString::fromStdString(v->get<std::string>());
}

int viewInt(const Json& view, std::string_view key, int fallback) {
  const Json* v = member(view, key);
  if (v == nullptr) return fallback;
  const auto n = truncatedOf(*v);
  if (!n) return fallback;
  // Values outside the range of int are pinned to its ends instead of wrapping: 3000000000 becomes
  // 2147483647.
  return static_cast<int>(std::clamp<std::int64_t>(*n, INT_MIN, INT_MAX));
}

bool viewFlag(const Json& view, std::string_view key) {
  return isTrue(view, key);
}

bool viewFlagOf(const Json& view, std::string_view key, const std::string& id) {
  const Json* map = member(view, key);
  return map != nullptr && map->is_object() && isTrue(*map, id);
}

// The fallback covers a missing map, a map that is not an object, a missing id and a value that is
// no number.
int viewIntOf(const Json& view, std::string_view key, const std::string& id, int fallback) {
  const Json* map = member(view, key);
  return map != nullptr && map->is_object() ? viewInt(*map, id, fallback) : fallback;
}

std::vector<std::string> viewTexts(const Json& view, std::string_view key) {
  std::vector<std::string> out;
  const Json* list = member(view, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    // Entries that are not text are dropped without leaving a gap, so later ones move up: ["a", 5,
    // "b"] gives "a" and "b", and an index into the result may differ from the one in the view.
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

ToneLevel viewTone(const Json& view) {
  const Json* v = member(view, "tone");
  return v != nullptr ? toneOrLight(*v) : ToneLevel::light;
}

// --- ContentBoard ---

ContentBoard::ContentBoard(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
}

void ContentBoard::refresh() {
  // The focused control keeps the focus when the new body has its like.
  QString focused;
  if (body_ != nullptr) {
    if (QWidget* f = body_->focusWidget(); f != nullptr && body_->isAncestorOf(f)) {
      focused = f->objectName();
    }
  }
  // build fills saying_ through live and speak, so it has to start empty.
  saying_.clear();
  // The old body is still in place while build runs, and body_ still points to it. build must
  // return a widget, since the result is used below without a check.
  QWidget* next = build();
  if (body_ != nullptr) {
    layout_->removeWidget(body_);
    // A button of the old body may be the one being pressed.
    retire(body_);
  }
  body_ = next;
  layout_->addWidget(body_);
  body_->show();
  // A control without an object name cannot be matched, so it loses the focus at a rebuild.
  if (!focused.isEmpty()) {
    if (auto* w = body_->findChild<QWidget*>(focused); w != nullptr && w->isEnabled()) {
      w->setFocus(Qt::OtherFocusReason);
    }
  }
  // The record is made anew from this build's regions. A region that was absent drops out and is
  // announced again when it returns, even with the same text.
  std::map<std::string, QString> said;
  for (const auto& [region, s] : saying_) {
    const auto it = said_.find(region);
    // The first build is silent because built_ is still false. The announcement waits until the
    // new body is in the layout and shown.
    if (built_ && (it == said_.end() || it->second != s.text)) ui::announce(s.widget, s.text);
    said[region] = s.text;
  }
  said_ = std::move(said);
  // The entries point at widgets of the current body, which the next refresh retires, so they are
  // not kept.
  saying_.clear();
  built_ = true;
}

LiveText* ContentBoard::live(const char* region, const QString& text, TextRole role,
                             QWidget* parent, Qt::Alignment alignment) {
  auto* label = new LiveText(text, role, parent, alignment);
  label->setObjectName(QString::fromLatin1(region));
  // Nothing is announced here; refresh does that after the swap. A second call with the same
  // region in one build replaces the first entry.
  saying_[region] = Said{label, text};
  return label;
}

// For a region that is not a LiveText. The text is the widget's accessible name, the announcement
// and the value compared at the next refresh.
void ContentBoard::speak(const char* region, QWidget* widget, const QString& text) {
  widget->setAccessibleName(text);
  saying_[region] = Said{widget, text};
}

QWidget* boardColumn(QWidget* parent, QVBoxLayout** layout) {
  auto* column = new QWidget(parent);
  auto* l = new QVBoxLayout(column);
  l->setContentsMargins(16, 16, 16, 16);
  l->setSpacing(12);
  if (layout != nullptr) *layout = l;
  return column;
}

QFont displayFont(TextRole role, double factor) {
  QFont f = roleFont(role);
  // A QFont is sized either in points or in pixels, and the unit not in use reads as -1, so the
  // one that is set gets scaled. Pixel sizes are cut to whole numbers: 15 times 1.5 gives 22.
  if (f.pointSizeF() > 0) {
    f.setPointSizeF(f.pointSizeF() * factor);
  } else if (f.pixelSize() > 0) {
    f.setPixelSize(static_cast<int>(f.pixelSize() * factor));
  }
  f.setWeight(QFont::Bold);
  return f;
}

int wrappedHeight(const QFont& font, const QString& text, int width) {
  // One cache serves all callers and has no lock, so calls must stay on the GUI thread.
  static QHash<QString, int> known;
  // The null characters keep the parts of the key apart. Without them, width 1 with text "23" and
  // width 12 with text "3" would share a key.
  const QString key = font.key() + QChar(0) + QString::number(width) + QChar(0) + text;
  if (const auto it = known.constFind(key); it != known.constEnd()) return *it;
  // Bounded: a board's texts at a few widths fit many times over.
  if (known.size() >= 2048) known.clear();
  // The height of 100000 only leaves room for wrapping, and the result is the height the text
  // really takes. A width of zero or less is measured as 1.
  const int h = QFontMetrics(font)
                    .boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text)
                    .height();
  known.insert(key, h);
  return h;
}

QLabel* boardText(const QString& text, TextRole role, QWidget* parent, Qt::Alignment alignment) {
  QLabel* label = plainLabel(text, role, parent);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  return label;
}

// --- symbols ---

namespace {

QPainterPath heartPath(const QRectF& b) {
  QPainterPath p;
  const double w = b.width();
  const double h = b.height();
  // Starts at the bottom tip, goes up round the left lobe to the notch, then mirrors both curves
  // back down the right. In a box of 100 by 100 the tip is at (50, 88) and the notch at (50, 28).
  p.moveTo(b.left() + w * 0.5, b.top() + h * 0.88);
  p.cubicTo(b.left() + w * 0.1, b.top() + h * 0.6, b.left() - w * 0.02, b.top() + h * 0.3,
            b.left() + w * 0.22, b.top() + h * 0.16);
  p.cubicTo(b.left() + w * 0.36, b.top() + h * 0.08, b.left() + w * 0.47, b.top() + h * 0.18,
            b.left() + w * 0.5, b.top() + h * 0.28);
  p.cubicTo(b.left() + w * 0.53, b.top() + h * 0.18, b.left() + w * 0.64, b.top() + h * 0.08,
            b.left() + w * 0.78, b.top() + h * 0.16);
  p.cubicTo(b.left() + w * 1.02, b.top() + h * 0.3, b.left() + w * 0.9, b.top() + h * 0.6,
            b.left() + w * 0.5, b.top() + h * 0.88);
  p.closeSubpath();
  return p;
}

void star(QPainter& p, QPointF c, double r) {
  QPainterPath path;
  path.moveTo(c.x(), c.y() - r);
  // Using the centre as control point bends each side inwards, which gives four sharp points. With
  // r 8, the middle of this side lies only 2 right of and 2 above the centre.
  path.quadTo(c, QPointF(c.x() + r, c.y()));
  path.quadTo(c, QPointF(c.x(), c.y() + r));
  path.quadTo(c, QPointF(c.x() - r, c.y()));
  path.quadTo(c, QPointF(c.x(), c.y() - r));
  p.drawPath(path);
}

}  // namespace

void paintContentSymbol(QPainter& p, ContentSymbol symbol, const QRectF& box,
                        const QColor& colour) {
  const double s = std::min(box.width(), box.height());
  if (s <= 0) return;
  // Symbols are drawn in the largest centred square, so they are never stretched. A box of 40 by
  // 24 gives s 24 with 8 left free on either side.
  const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  // Maps fractions of the square to painter coordinates, so the shapes below scale with s.
  auto at = [&b, s](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke is a tenth of the size but at least 1.5, which keeps small symbols legible: 2.4 at
  // size 24, 1.5 at size 10.
  QPen pen(colour, std::max(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (symbol) {
    case ContentSymbol::check:
      p.drawPolyline(QPolygonF({at(0.18, 0.52), at(0.42, 0.75), at(0.84, 0.28)}));
      break;
    case ContentSymbol::cross:
      p.drawLine(at(0.24, 0.24), at(0.76, 0.76));
      p.drawLine(at(0.76, 0.24), at(0.24, 0.76));
      break;
    case ContentSymbol::arrowUp:
      p.drawLine(at(0.5, 0.82), at(0.5, 0.2));
      p.drawPolyline(QPolygonF({at(0.24, 0.46), at(0.5, 0.2), at(0.76, 0.46)}));
      break;
    case ContentSymbol::arrowDown:
      p.drawLine(at(0.5, 0.18), at(0.5, 0.8));
      p.drawPolyline(QPolygonF({at(0.24, 0.54), at(0.5, 0.8), at(0.76, 0.54)}));
      break;
    case ContentSymbol::bell:
      // The icon call takes a size but no position, so the painter's origin is moved to the
      // square's corner. The restore at the end undoes it.
      p.translate(b.topLeft());
      games_art::paintArtIcon(p, "bell", colour, s);
      break;
    case ContentSymbol::heart:
      p.drawPath(heartPath(b.adjusted(s * 0.06, s * 0.08, -s * 0.06, -s * 0.04)));
      break;
    case ContentSymbol::laugh: {
      p.drawEllipse(b.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
      // Qt counts arc angles in sixteenths of a degree. From 0 over 180 degrees is the upper half
      // of the ellipse, so each eye is an arch.
      p.drawArc(QRectF(at(0.3, 0.34), at(0.44, 0.46)), 0, 180 * 16);
      p.drawArc(QRectF(at(0.56, 0.34), at(0.7, 0.46)), 0, 180 * 16);
      QPainterPath mouth;
      mouth.moveTo(at(0.3, 0.58));
      mouth.lineTo(at(0.7, 0.58));
      mouth.quadTo(at(0.5, 0.86), at(0.3, 0.58));
      p.setBrush(colour);
      p.drawPath(mouth);
      break;
    }
    case ContentSymbol::sparkles:
      p.setBrush(colour);
      // The filled stars get a thinner outline, since the usual width with its round joins would
      // blunt their points.
      pen.setWidthF(std::max(1.0, s * 0.04));
      p.setPen(pen);
      star(p, at(0.4, 0.56), s * 0.3);
      star(p, at(0.76, 0.24), s * 0.16);
      star(p, at(0.78, 0.78), s * 0.12);
      break;
    case ContentSymbol::handHeart:
      p.drawPath(heartPath(QRectF(at(0.3, 0.08), at(0.76, 0.5))));
      p.drawPolyline(QPolygonF(
          {at(0.08, 0.62), at(0.3, 0.62), at(0.52, 0.7), at(0.74, 0.66), at(0.92, 0.58)}));
      p.drawPolyline(QPolygonF({at(0.08, 0.86), at(0.36, 0.86), at(0.62, 0.82), at(0.92, 0.7)}));
      break;
    case ContentSymbol::partyPopper: {
      QPainterPath cone;
      cone.moveTo(at(0.12, 0.9));
      cone.lineTo(at(0.32, 0.36));
      cone.lineTo(at(0.66, 0.7));
      cone.closeSubpath();
      p.drawPath(cone);
      p.setBrush(colour);
      // Set after the cone is drawn, so that the cone keeps its outline and the dots are plain
      // filled circles.
      p.setPen(Qt::NoPen);
      for (const QPointF& c : {at(0.56, 0.18), at(0.82, 0.3), at(0.76, 0.54), at(0.44, 0.1)}) {
        p.drawEllipse(c, s * 0.05, s * 0.05);
      }
      break;
    }
    case ContentSymbol::bulb: {
      // The arc runs from -40 to 220 degrees and leaves a gap of 100 degrees centred on the
      // bottom, where the lines of the neck follow.
      p.drawArc(QRectF(at(0.22, 0.08), at(0.78, 0.62)), -40 * 16, 260 * 16);
      p.drawLine(at(0.38, 0.58), at(0.38, 0.72));
      p.drawLine(at(0.62, 0.58), at(0.62, 0.72));
      p.drawLine(at(0.38, 0.74), at(0.62, 0.74));
      p.drawLine(at(0.42, 0.88), at(0.58, 0.88));
      break;
    }
  }
  p.restore();
}

ContentGlyph::ContentGlyph(ContentSymbol symbol, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size) {
  setFixedSize(size, size);
  hideFromAccessibility(this);
  // Mouse events pass through to the widget beneath, so a glyph laid on a button does not swallow
  // the tap.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ContentGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is looked up at each paint, so a repaint after a theme change picks up the new one.
  paintContentSymbol(p, symbol_, QRectF(rect()), argbColor(gameThemeOf(this).scheme.onSurface));
}

GameButton* symbolButton(ContentSymbol symbol, const QString& label, ButtonLook look,
                         std::function<void()> onTap, QWidget* parent, int symbolSize) {
  auto* button = new GameButton(look, label, std::move(onTap), parent);
  button->setIconPainter(
      [symbol](QPainter& p, const QRectF& box, const QColor& colour) {
        paintContentSymbol(p, symbol, box, colour);
      },
      symbolSize);
  return button;
}

}  // namespace qv::games::content
