/*
 * Turns the game's JSON view into a checked JigsawState and plays it as child widgets: a table,
 * the pieces on it and, while one is selected, a button over each cell. refresh() reads a new
 * view, noteLocks() starts flights for newly locked pieces, and build() lays out the board from
 * that state plus the local drag, drop and selection. Mouse events pass from piece to table to the
 * pointer methods, which change the local state, send "move" or "place" actions and build again.
 * While flights run, a frame ticker drives stepSnaps(), which also ends in build().
 */
#include "games_engine_canvas/ui/jigsaw_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "base/clock.h"
#include "base/ui/frame_ticker.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::canvas {
namespace {

using stage::LiquidStyle;

// Limits of a dragged position in table units. The picture takes 1000 units and the border 300 on
// each side, so the range spans the 1600 units that JigsawGeometry::of divides the table's side
// by.
constexpr double kMinUnit = -300;
constexpr double kMaxUnit = 1300;

// Reads an array of numbers without changing its length: an entry that is no number becomes 0, so
// later entries keep their piece index and the caller's length check still counts them. The clamp
// comes before the cast so that a huge value cannot fall outside int. A missing member or one that
// is no array gives an empty list.
std::vector<int> intList(const Json& view, std::string_view key) {
  std::vector<int> out;
  const Json* list = member(view, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    const auto n = truncatedOf(v);
    out.push_back(n ? static_cast<int>(std::clamp<std::int64_t>(*n, -1000000, 1000000)) : 0);
  }
  return out;
}

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(c.alphaF() * a));
  return c;
}

// The theme colours the table and the cell targets draw with, already resolved to QColor.
struct TableColours {
  QColor surface, outlineVariant, outline, primary;
};

// Two of the roles are optional in the scheme: the container colour falls back to the plain
// surface, the variant outline to the outline.
TableColours coloursOf(const QWidget* w) {
  const stage::GameColorScheme& s = gameThemeOf(w).scheme;
  return {argbColor(s.surfaceContainerHighest.value_or(s.surface)),
          argbColor(s.outlineVariant.value_or(s.outline)), argbColor(s.outline),
          argbColor(s.primary)};
}

// The table: its ground, the guide picture at 28 % and the grid; its
// pieces are children. Pointer input goes to the board.
class TableBox final : public QWidget {
 public:
  TableBox(JigsawView* board, QWidget* parent) : QWidget(parent), board_(board) {
    setObjectName(QStringLiteral("jigsaw-table"));
    setAccessibleName(QStringLiteral("Jigsaw table"));
  }
  // Drops the kept pictures when the landscape or its pixel size changes. The table picture has to
  // go here too, because the comparison in paintEvent knows nothing of seed or palette; a changed
  // cell count or gap it finds by itself.
  void setPicture(std::uint32_t seed, ScenePalette palette, int size, JigsawGeometry geo) {
    const JigsawScenePainter next(seed, palette);
    if (!scene_ || next.shouldRepaint(*scene_) || geo.d != geo_.d) {
      guide_ = QPixmap();
      table_ = QPixmap();
    }
    scene_ = next;
    size_ = size;
    geo_ = geo;
    update();
  }

 protected:
  // The table under the pieces (its box, the guide picture and the grid)
  // is kept as one picture: a drag repaints the table every move, and its
  // lines and translucent layers cost more than the pieces over them.
  void paintEvent(QPaintEvent*) override {
    const TableColours c = coloursOf(this);
    // Together these values are the key of the kept table picture: a difference in one of them
    // draws it again, otherwise the old pixmap is copied to the screen.
    const Drawn now{size(),
                    devicePixelRatioF(),
                    {c.surface.rgba(), c.outlineVariant.rgba(), c.outline.rgba()},
                    size_,
                    geo_.d,
                    geo_.g};
    if (!(now == drawn_) || table_.isNull()) {
      const qreal dpr = devicePixelRatioF();
      table_ = QPixmap(size() * dpr);
      // With the ratio set, paintTable works in widget coordinates while the pixmap holds device
      // pixels.
      table_.setDevicePixelRatio(dpr);
      table_.fill(Qt::transparent);
      QPainter t(&table_);
      paintTable(t, c);
      t.end();
      drawn_ = now;
    }
    QPainter p(this);
    p.drawPixmap(QPointF(0, 0), table_);
  }

  void paintTable(QPainter& p, const TableColours& c) {
    p.fillRect(rect(), withAlpha(c.surface, 0.5));
    p.setPen(QPen(c.outlineVariant, 1));
    // The half pixel inset centres the 1 px pen on pixel centres and keeps the right and bottom
    // lines inside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // Without a scene or with a picture of no width just the ground and border are drawn; a guide
    // of zero pixels could not be painted into.
    if (!scene_ || geo_.d <= 0) return;
    if (guide_.isNull()) {
      const qreal dpr = devicePixelRatioF();
      // Rounded up so the guide's last fraction of a pixel has room: 312.5 at a ratio of 1 needs
      // 313 device pixels.
      const int px = static_cast<int>(std::ceil(geo_.d * dpr));
      guide_ = QPixmap(px, px);
      guide_.setDevicePixelRatio(dpr);
      guide_.fill(Qt::transparent);
      QPainter g(&guide_);
      scene_->paint(g, QSizeF(geo_.d, geo_.d));
    }
    // The opacity applies to the finished guide as one image. Set while the landscape was being
    // painted, it would let overlapping shapes show through each other.
    p.setOpacity(0.28);
    p.drawPixmap(QPointF(geo_.g, geo_.g), guide_);
    p.setOpacity(1);
    // The grid, in the outline colour at 60 %.
    p.setPen(QPen(withAlpha(c.outline, 0.6), 1));
    p.setBrush(Qt::NoBrush);
    const QRectF area(geo_.g, geo_.g, geo_.d, geo_.d);
    p.drawRect(area);
    // Inner lines alone, as the rectangle above drew the outer ones: with d = 500 and four cells
    // they lie at 125, 250 and 375.
    for (int i = 1; i < size_; ++i) {
      const double at = geo_.d * i / size_;
      p.drawLine(QPointF(area.left() + at, area.top()), QPointF(area.left() + at, area.bottom()));
      p.drawLine(QPointF(area.left(), area.top() + at), QPointF(area.right(), area.top() + at));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    board_->pointerDown(e->position());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // buttons() holds what is down during the move; button() is NoButton in a move event and
    // cannot be tested here.
    if (e->buttons() & Qt::LeftButton) board_->pointerMove(e->position());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) board_->pointerUp(e->position());
  }

 private:
  JigsawView* board_;
  std::optional<JigsawScenePainter> scene_;
  // What the kept table picture was drawn from. The defaulted comparison takes in each field, so a
  // new input to paintTable that can change by itself belongs here or must clear table_ in
  // setPicture.
  struct Drawn {
    QSize box;
    qreal dpr = 0;
    std::array<QRgb, 3> colours{};
    int cells = 0;
    double d = 0, g = 0;
    bool operator==(const Drawn&) const = default;
  };
  int size_ = 4;
  JigsawGeometry geo_;
  QPixmap guide_;
  QPixmap table_;
  Drawn drawn_;
};

// The space under the lines: the table's side from it, the table centred
// across and at its top. Laid out by its width (the games screens scroll),
// it asks for min(width, max(0.62 × the screen's height, 300)).
class TableArea final : public QWidget {
 public:
  explicit TableArea(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QScreen* s = screen();
    // On a screen 1000 high the limit is 620: a width of 500 gives 500 and a width of 900 gives
    // 620. A screen 400 high would give 248, so the floor of 300 applies. With no screen, 600
    // stands in for the height.
    const double h = std::max(0.62 * (s != nullptr ? s->size().height() : 600), 300.0);
    return static_cast<int>(std::min(static_cast<double>(width), h));
  }
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }
  QSize minimumSizeHint() const override { return {120, 120}; }
  // Called after each resize. The view hangs its build() here, since the table's side depends on
  // this widget's size and not just on the view's own.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (onResize) onResize();
  }
};

}  // namespace

// --- reading ---

std::optional<JigsawState> readJigsawView(const Json& view) {
  const Json* size = member(view, "size");
  const auto n = size != nullptr ? integerOf(*size) : std::nullopt;
  // The view comes from the peer: a size the rules never deal would divide
  // by zero or ask for millions of pieces.
  if (!n || *n < 4 || *n > 6) return std::nullopt;
  const Json* xs = member(view, "x");
  if (xs == nullptr || !xs->is_array()) return std::nullopt;
  JigsawState s;
  s.size = static_cast<int>(*n);
  s.count = s.size * s.size;
  s.x = intList(view, "x");
  s.y = intList(view, "y");
  const Json* locked = member(view, "lockedBy");
  if (locked != nullptr && locked->is_array()) {
    for (const Json& e : *locked) {
      if (e.is_string()) {
        s.lockedBy.emplace_back(e.get<std::string>());
      } else {
        // An entry that is no string means the piece is loose; it still takes its slot so the
        // index stays the piece number.
        s.lockedBy.emplace_back();
      }
    }
  }
  const auto count = static_cast<std::size_t>(s.count);
  // A missing or malformed y or lockedBy ends here as well, because it was read as an empty or
  // short list.
  if (s.x.size() != count || s.y.size() != count || s.lockedBy.size() != count) {
    return std::nullopt;
  }
  // Makes order a permutation: numbers out of range and repeats are skipped, and pieces not named
  // follow in index order. With 16 pieces, [3, 3, 20] becomes 3, 0, 1, 2, 4 and so on. Stacking
  // depends on this, since a piece left out would be neither raised nor found by a press.
  std::vector<bool> seen(count, false);
  for (int i : intList(view, "order")) {
    if (i < 0 || i >= s.count || seen[static_cast<std::size_t>(i)]) continue;
    seen[static_cast<std::size_t>(i)] = true;
    s.order.push_back(i);
  }
  for (int i = 0; i < s.count; ++i) {
    if (!seen[static_cast<std::size_t>(i)]) s.order.push_back(i);
  }
  if (const Json* seed = member(view, "sceneSeed")) s.sceneSeed = low32Of(*seed).value_or(0);
  s.locked = static_cast<int>(readNumberOr(view, "locked", 0));
  s.finished = isTrue(view, "finished");
  if (const Json* c = member(view, "completionMs")) s.completionMs = truncatedOf(*c).value_or(0);
  return s;
}

// Runs the full parse, so a view accepted here is one the constructor can read too.
bool jigsawCanShow(const Json& view) {
  return readJigsawView(view).has_value();
}

// Splits the table's side in the proportion 300 : 1000 : 300. A side of 800 gives a picture of
// 500, a gap of 150 and, with four cells across, cells of 125. The max() keeps a size of 0 from
// dividing by zero.
JigsawGeometry JigsawGeometry::of(double side, int size) {
  JigsawGeometry g;
  g.side = side;
  g.d = 1000 * side / 1600;
  g.g = 300 * side / 1600;
  g.cellPx = g.d / std::max(size, 1);
  return g;
}

// Leaves 8 px, of which layoutTable puts 4 above the table. Without a height the width alone
// decides, and an area narrower than 8 gives 0, not a negative side.
double jigsawTableSide(double width, std::optional<double> height) {
  const double side = height ? std::min(width - 8, *height - 8) : width - 8;
  return std::max(side, 0.0);
}

// Whole minutes and two-digit seconds, the rest of a second dropped: 125900 ms reads 2:05. Minutes
// run on past the hour, so 3725000 ms reads 62:05.
QString jigsawTime(std::int64_t ms) {
  const std::int64_t s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Returns the highest mark passed between two lock counts: 1 to 3 for the quarters, 4 for
// completion, 0 for none. With 16 pieces the marks are 4, 8 and 12, so going from 3 to 9 gives 2
// and reaching 16 gives 4. With 25 the first mark is 6.25 and the seventh piece passes it.
int jigsawMilestone(int before, int after, int count) {
  if (after <= before) return 0;
  int m = 0;
  constexpr double kQuarters[] = {0.25, 0.5, 0.75};
  for (int i = 0; i < 3; ++i) {
    const double at = kQuarters[i] * count;
    // Open below and closed above, so a count resting exactly on a mark does not pass it again at
    // the next lock.
    if (before < at && at <= after) m = i + 1;
  }
  if (after >= count) m = 4;
  return m;
}

double JigsawFlight::scaleAt(double f) const {
  if (paperDrop) return 1 + 0.45 * (1 - f) * (1 - f);
  return 1 + lift * std::sin(std::numbers::pi * f);
}

// Picks the duration in milliseconds and the easing of a snap for a style pack. The braced
// assignments replace the whole struct, which is why lift and paperDrop are set after them.
JigsawFlight JigsawFlight::of(std::optional<LiquidStyle> style) {
  using stage::EaseCurve;
  using stage::Easing;
  const EaseCurve inOut = EaseCurve::named(Easing::easeInOutCubic);
  const EaseCurve outCubic(stage::CubicBezier{0.215, 0.61, 0.355, 1});
  // Without a style the flight is as good as instant. It lasts 1 ms and not 0 because placePieces
  // divides the elapsed time by it.
  JigsawFlight f{1, inOut};
  if (!style) return f;
  switch (*style) {
    case LiquidStyle::neon:
      f = {190, EaseCurve(stage::CubicBezier{0.19, 1, 0.22, 1})};
      break;
    case LiquidStyle::glass:
      f = {380, inOut};
      f.lift = 0.1;
      break;
    case LiquidStyle::candy:
      // The last control value lies above 1, so the curve overshoots and the piece passes its cell
      // before it settles back.
      f = {420, EaseCurve(stage::CubicBezier{0.175, 0.885, 0.32, 1.275})};
      f.lift = 0.14;
      break;
    case LiquidStyle::paper:
      f = {230, EaseCurve(stage::CubicBezier{0.895, 0.03, 0.685, 0.22})};
      f.paperDrop = true;
      break;
    case LiquidStyle::retro:
      // This style takes its curve from the shared choreography signature; just the duration is
      // set here.
      f = {200, stage::ChoreoSig::of(*style).curve};
      break;
    case LiquidStyle::stained:
      f = {520, inOut};
      break;
    case LiquidStyle::clay:
      f = {400, inOut};
      f.lift = 0.09;
      break;
    case LiquidStyle::blueprint:
      f = {170, EaseCurve(stage::CubicBezier{0.165, 0.84, 0.44, 1})};
      break;
    case LiquidStyle::sunset:
      f = {520, inOut};
      f.lift = 0.1;
      break;
    case LiquidStyle::origami:
      f = {240, outCubic};
      break;
    case LiquidStyle::ink:
      f = {300, inOut};
      break;
    case LiquidStyle::cosmic:
      f = {520, inOut};
      f.lift = 0.08;
      break;
    case LiquidStyle::holo:
      f = {240, outCubic};
      break;
  }
  return f;
}

// --- JigsawPieceView ---

JigsawPieceView::JigsawPieceView(int index, QWidget* parent)
    : QAbstractButton(parent), index_(index) {
  setObjectName(QStringLiteral("jigsaw-piece-%1").arg(index));
  // Focus comes by keyboard alone; a mouse press leaves it where it was.
  setFocusPolicy(Qt::TabFocus);
}

// A press on the piece's shape lands on the piece, as a person sees it;
// the table plays it, as it plays one beside the pieces. Under a zoomed
// viewport the press came here already in the drawn piece's coordinates.
void JigsawPieceView::mousePressEvent(QMouseEvent* e) {
  toTable(e);
}

void JigsawPieceView::mouseMoveEvent(QMouseEvent* e) {
  toTable(e);
}

void JigsawPieceView::mouseReleaseEvent(QMouseEvent* e) {
  toTable(e);
}

void JigsawPieceView::toTable(QMouseEvent* e) {
  QWidget* table = parentWidget();
  if (table == nullptr) return;
  // The position is restated in table coordinates, while scene and global positions stay as they
  // are because they do not depend on the receiver.
  QMouseEvent copy(e->type(), mapToParent(e->position()), e->scenePosition(), e->globalPosition(),
                   e->button(), e->buttons(), e->modifiers(), e->pointingDevice());
  copy.setTimestamp(e->timestamp());
  QCoreApplication::sendEvent(table, &copy);
  // Accepted so that Qt does not pass the same press on to the parent a second time.
  e->accept();
}

// Takes the piece's look, its unscaled canvas side, its scale and its centre in table pixels. The
// look is painted into a layer at base size and just redrawn when the inputs or that side change;
// a new scale or centre merely moves and stretches the layer, which keeps drags and flights cheap.
void JigsawPieceView::setPiece(JigsawPiecePainter::Inputs inputs, double baseSide, double scale,
                               QPointF centre) {
  JigsawPiecePainter next(std::move(inputs));
  const JigsawPieceClipper clipper(next.inputs().sceneSeed, next.inputs().size, next.inputs().row,
                                   next.inputs().col);
  // The old clipper is kept while the shape is the same, since it holds the computed outline.
  if (!clipper_ || clipper.shouldReclip(*clipper_)) clipper_ = clipper;
  if (next.shouldRepaint(painter_) || baseSide != base_) stale_ = true;
  painter_ = std::move(next);
  base_ = baseSide;
  scale_ = scale;
  centre_ = centre;
  const double s = baseSide * scale;
  // Rounded outwards to whole pixels, so the box can be a little larger than s and off the true
  // centre. hits() and paintEvent() work from centre_ to make up for it.
  const QRect box = QRectF(centre.x() - s / 2, centre.y() - s / 2, s, s).toAlignedRect();
  if (box != geometry()) setGeometry(box);
  // A placed piece lets presses through to what lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents, painter_.inputs().locked);
  // Presses reach the piece about its shape, not the corners of its box
  // that show the pieces under it; the table's own test (`hits`) still
  // decides. The mask also clips painting, so it takes in the shadow and
  // the highlight's stroke.
  const Shape shape{base_, scale_, box.size()};
  if (clipper_ && base_ > 0 && shape != shape_) {
    shape_ = shape;
    // Read from the last call up: the outline's middle moves to the origin, is scaled there and
    // then lands in the middle of the box.
    QTransform t;
    t.translate(box.width() / 2.0, box.height() / 2.0);
    t.scale(scale_, scale_);
    t.translate(-base_ / 2, -base_ / 2);
    const QPainterPath outline = t.map(clipper_->clip(QSizeF(base_, base_)));
    QPainterPathStroker grow;
    // Half of the stroke falls outside the outline. A piece canvas of 150 px gets 18, so 9 px
    // around the shape, and small ones never less than 6.
    grow.setWidth(std::max(12.0, 0.12 * s));
    setMask(QRegion(outline.united(grow.createStroke(outline)).toFillPolygon().toPolygon()));
  }
  if (stale_) update();
}

bool JigsawPieceView::hits(QPointF local) const {
  if (!clipper_ || base_ <= 0) return false;
  // Back to the unscaled piece canvas about its centre.
  const QPointF inCentre = mapFromParent(centre_.toPoint()) + (centre_ - centre_.toPoint());
  // Undoes the scale about the centre: with base 200 and scale 1.1, a press 55 px right of the
  // centre tests x = 50 + 100 = 150 on the piece canvas.
  const QPointF p = (local - inCentre) / scale_ + QPointF(base_ / 2, base_ / 2);
  return clipper_->clip(QSizeF(base_, base_)).contains(p);
}

// Wider than hits(): the mask has the margin around the outline. Before a mask has been set the
// exact shape is asked instead.
bool JigsawPieceView::takesPress(QPointF local) const {
  return mask().isEmpty() ? hits(local) : mask().contains(local.toPoint());
}

void JigsawPieceView::paintEvent(QPaintEvent*) {
  if (base_ <= 0) return;
  const qreal dpr = devicePixelRatioF();
  if (stale_ || layer_.isNull()) {
    const int px = std::max(1, static_cast<int>(std::ceil(base_ * dpr)));
    // The pixmap is reused while its size fits; the clear below then removes the previous picture.
    if (layer_.width() != px) layer_ = QPixmap(px, px);
    layer_.setDevicePixelRatio(dpr);
    layer_.fill(Qt::transparent);
    QPainter lp(&layer_);
    painter_.paint(lp, QSizeF(base_, base_));
    stale_ = false;
    ++layerPaints_;
  }
  QPainter p(this);
  // Smoothing matters just when the layer is stretched; at scale 1 it would cost time for nothing.
  p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ != 1);
  const QPointF c = mapFromParent(centre_.toPoint()) + (centre_ - centre_.toPoint());
  const double s = base_ * scale_;
  // The source rectangle is in the layer's device pixels and the target in widget units, which is
  // why the two are given separately.
  p.drawPixmap(QRectF(c.x() - s / 2, c.y() - s / 2, s, s), layer_, QRectF(layer_.rect()));
}

// --- JigsawCellTarget ---

JigsawCellTarget::JigsawCellTarget(int row, int col, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("jigsaw-cell-%1-%2").arg(row).arg(col));
  setCursor(Qt::PointingHandCursor);
}

// A disabled target emits no clicked(), so a filled cell cannot be chosen; paintEvent shows it as
// a frame without the fill.
void JigsawCellTarget::setTarget(const QString& label, bool enabled, QColor colour) {
  setAccessibleName(label);
  setEnabled(enabled);
  colour_ = colour;
  update();
}

void JigsawCellTarget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (isEnabled()) p.fillRect(rect(), withAlpha(colour_, 0.12));
  p.setPen(QPen(withAlpha(colour_, 0.7), 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- JigsawView ---

QWidget* buildJigsawView(QWidget* parent, const GameViewContext& context) {
  if (!jigsawCanShow(context.view())) return new MissingGameView(parent);
  return new JigsawView(context, parent);
}

JigsawView::JigsawView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      choreoSource_([](const QWidget* w) { return stage::StageChoreo::of(w); }) {
  setObjectName(QStringLiteral("jigsaw-view"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  progress_ = new QWidget(this);
  progress_->setObjectName(QStringLiteral("jigsaw-progress"));
  // Wraps on narrow boards.
  auto* row = new WrapLayout(18, 2, progress_);
  placed_ = new LiveText(QString(), TextRole::labelLarge, progress_, Qt::AlignCenter);
  mine_ = new LiveText(QString(), TextRole::labelLarge, progress_, Qt::AlignCenter);
  peer_ = new LiveText(QString(), TextRole::labelLarge, progress_, Qt::AlignCenter);
  // The peer's chosen name is shown here, and plain text keeps markup in it from being
  // interpreted.
  peer_->setTextFormat(Qt::PlainText);
  done_ = new LiveText(QString(), TextRole::labelLarge, progress_, Qt::AlignCenter);
  QFont bold = done_->font();
  bold.setBold(true);
  done_->setFont(bold);
  for (QWidget* w : {static_cast<QWidget*>(placed_), static_cast<QWidget*>(mine_),
                     static_cast<QWidget*>(peer_), static_cast<QWidget*>(done_)}) {
    row->addWidget(w);
  }
  progress_->setContentsMargins(8, 0, 8, 0);
  col->addWidget(progress_);
  auto* hintRow = new QWidget(this);
  auto* h = new QHBoxLayout(hintRow);
  h->setContentsMargins(0, 0, 0, 0);
  hint_ = new LiveText(QString(), TextRole::body, hintRow, Qt::AlignCenter);
  hint_->setObjectName(QStringLiteral("jigsaw-hint"));
  hint_->setWordWrap(true);
  h->addWidget(hint_, 1);
  cancel_ = new GameButton(
      ButtonLook::text, QStringLiteral("Cancel"),
      [this] {
        // Ends the selection without telling the peer, as a selection is local until a cell is
        // tapped.
        selected_.reset();
        build();
      },
      hintRow);
  cancel_->setObjectName(QStringLiteral("jigsaw-cancel"));
  h->addWidget(cancel_);
  col->addWidget(hintRow);
  auto* area = new TableArea(this);
  area_ = area;
  col->addWidget(area_, 1);
  table_ = new TableBox(this, area_);
  // Connected after table_ exists, because build() moves it. A resize that comes before state_ is
  // read does no harm: build() returns at once without a state.
  area->onResize = [this] { build(); };
  state_ = readJigsawView(context_.view());
  build();
}

JigsawView::~JigsawView() = default;

// Builds again because the palette, the flights and the settling motion all come from the source.
void JigsawView::setChoreoSource(ChoreoSource source) {
  choreoSource_ = std::move(source);
  build();
}

std::optional<stage::StageChoreo> JigsawView::choreo() const {
  return choreoSource_ ? choreoSource_(this) : std::nullopt;
}

std::int64_t JigsawView::nowMs() const {
  // Monotonic: a wall clock stepped back would hold every flight.
  return context_.controller().clock().monotonicMs();
}

bool JigsawView::ticking() const {
  return ticker_ && ticker_->running();
}

JigsawPieceView* JigsawView::piece(int index) const {
  return index >= 0 && index < static_cast<int>(pieces_.size())
             ? pieces_[static_cast<std::size_t>(index)]
             : nullptr;
}

// The cells exist during a selection and are gone otherwise, so nullptr is a normal answer. They
// lie row by row: on a grid of four, row 1, column 2 is index 6.
JigsawCellTarget* JigsawView::cellTarget(int row, int col) const {
  if (!state_ || cells_.empty()) return nullptr;
  const int i = row * state_->size + col;
  return i >= 0 && i < static_cast<int>(cells_.size()) ? cells_[static_cast<std::size_t>(i)]
                                                       : nullptr;
}

// The texts in the order they are shown, empty ones left out, such as the completion line of a
// running game.
QString JigsawView::progressText() const {
  QStringList parts;
  for (const LiveText* t : {placed_, mine_, peer_, done_}) {
    if (!t->text().isEmpty()) parts << t->text();
  }
  return parts.join(QStringLiteral(" · "));
}

void JigsawView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  stage::attachToStage(owned_, this);
}

void JigsawView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  build();
}

void JigsawView::refresh() {
  // The old state is kept for noteLocks(), which finds new locks by comparing the two.
  const std::optional<JigsawState> before = std::move(state_);
  state_ = readJigsawView(context_.view());
  if (!state_) return;  // the frame shows the placeholder
  // A different count or seed means a different puzzle. Skipping noteLocks() here also means that
  // pieces already locked in it appear in place without flying.
  if (before && (before->count != state_->count || before->sceneSeed != state_->sceneSeed)) {
    // Another game: nothing local carries over.
    snaps_.clear();
    pending_.clear();
    dropTimers_.clear();
    selected_.reset();
    dragging_.reset();
    pressed_.reset();
    milestone_ = 0;
  } else {
    noteLocks(before);
  }
  build();
}

// Starts a flight for each piece that is locked now and was not before, and ends the local drag or
// waiting drop of that piece. It must run before build(), so the first frame shows the piece at
// its starting point and not already in its cell.
void JigsawView::noteLocks(const std::optional<JigsawState>& before) {
  const JigsawState& now = *state_;
  const std::int64_t t = nowMs();
  int k = 0;
  const std::string self = context_.selfId();
  for (int j = 0; j < now.count; ++j) {
    const auto& by = now.lockedBy[static_cast<std::size_t>(j)];
    if (!by) continue;
    if (before && before->isLocked(j)) continue;
    Snap s;
    // The flight starts where the person last saw the piece: where it was just dropped, else under
    // the pointer, else where the previous view had it.
    if (auto it = pending_.find(j); it != pending_.end()) {
      s.from = it->second;
    } else if (dragging_ == j) {
      s.from = dragPos_;
    } else if (before) {
      s.from =
          QPointF(before->x[static_cast<std::size_t>(j)], before->y[static_cast<std::size_t>(j)]);
    }
    // Pieces locked in one update leave one after another: the third starts 2 × kStaggerMs after
    // the first.
    s.startMs = t + kStaggerMs * k++;
    s.mine = *by == self;
    snaps_[j] = s;
    pending_.erase(j);
    dropTimers_.erase(j);
    if (dragging_ == j) dragging_.reset();
  }
  if (k > 0) startTicker();
  const int was =
      before ? static_cast<int>(std::count_if(before->lockedBy.begin(), before->lockedBy.end(),
                                              [](const auto& l) { return l.has_value(); }))
             : 0;
  const int is = static_cast<int>(std::count_if(now.lockedBy.begin(), now.lockedBy.end(),
                                                [](const auto& l) { return l.has_value(); }));
  // Kept until a piece lands, so the celebration follows the impact. Without an earlier view there
  // is nothing to compare and no milestone is raised.
  if (before) {
    if (const int m = jigsawMilestone(was, is, now.count); m > 0) milestone_ = m;
  }
}

// The ticker is made on first use and then restarted as needed. Its time step is ignored, since
// the flights are measured against nowMs().
void JigsawView::startTicker() {
  if (!ticker_) {
    ticker_ = std::make_unique<ui::FrameTicker>(this, context_.controller().scheduler(),
                                                context_.controller().clock(),
                                                [this](double) { stepSnaps(); });
  }
  if (!ticker_->running()) ticker_->start();
}

// One frame of the flights: reports landings to the choreography, drops flights that have settled,
// then builds. Removing comes before build(), so the last frame drawn shows the piece at rest at
// its normal size.
void JigsawView::stepSnaps() {
  if (snaps_.empty()) {
    if (ticker_) ticker_->stop();
    return;
  }
  const auto c = choreo();
  const JigsawFlight flight = JigsawFlight::of(c ? std::optional(c->style()) : std::nullopt);
  const std::int64_t now = nowMs();
  for (auto it = snaps_.begin(); it != snaps_.end();) {
    Snap& s = it->second;
    const std::int64_t t = now - s.startMs;
    // landed makes the impact happen once, although the flight stays in the map for kSnapKeepMs
    // more while the piece settles.
    if (t >= flight.ms && !s.landed) {
      s.landed = true;
      if (c) {
        if (const auto rect = c->rectOf(table_)) {
          // Converts table pixels to the choreography's coordinates: a table of 400 px shown 600
          // wide gives 1.5. targetPx was left there by placePieces().
          const double e = tablePx_ > 0 ? rect->width() / tablePx_ : 1;
          const QPointF at = rect->topLeft() + s.targetPx * e;
          c->impact(at, s.mine ? stage::ChoreoRole::good : stage::ChoreoRole::opponent,
                    milestone_ == 0, cellPx_ * 1.4 * e);
          if (milestone_ > 0) {
            // Taken and cleared together, so when several pieces land in one frame the first one
            // alone carries the milestone.
            const int m = std::exchange(milestone_, 0);
            moment(m, rect->center());
          }
        }
      }
    }
    if (t > flight.ms + kSnapKeepMs) {
      it = snaps_.erase(it);
    } else {
      ++it;
    }
  }
  build();
  if (snaps_.empty() && ticker_) ticker_->stop();
}

// Plays a milestone a little after the impact. The choreography is looked up when the delay is
// over and not captured, as it may have changed or gone by then.
void JigsawView::moment(int m, QPointF at) {
  moments_.push_back(
      context_.controller().scheduler().after(base::Millis(kMomentDelayMs), [this, m, at] {
        const auto c = choreo();
        if (!c) return;
        if (m >= 4) {
          c->celebrate(at);
        } else {
          c->streak(at, m);
        }
      }));
}

// Where a piece is shown, in table units: the drag comes first, then a drop still waiting for an
// answer, then the view. A locked piece skips the waiting drop, so the place in the view wins.
QPointF JigsawView::unitsOf(int p) const {
  if (dragging_ == p) return dragPos_;
  const auto i = static_cast<std::size_t>(p);
  if (!state_->isLocked(p)) {
    if (auto it = pending_.find(p); it != pending_.end()) return it->second;
  }
  return QPointF(state_->x[i], state_->y[i]);
}

// Pieces from bottom to top: locked, then loose in the view's order, then the dragged one. With
// order 2, 0, 1, piece 0 locked and 2 dragged, the result is 0, 1, 2. Drawing raises them in this
// order and pieceAt() reads it backwards, so a press finds what is seen on top.
std::vector<int> JigsawView::stacking() const {
  std::vector<int> out;
  if (!state_) return out;
  for (int p : state_->order) {
    if (state_->isLocked(p)) out.push_back(p);
  }
  for (int p : state_->order) {
    if (!state_->isLocked(p) && dragging_ != p) out.push_back(p);
  }
  if (dragging_ && !state_->isLocked(*dragging_)) out.push_back(*dragging_);
  return out;
}

// Safe to repeat with the same state. layoutTable() comes before the two placing steps because
// they read geo_ and builtPalette_, and the cells come last so that they end up above the pieces.
void JigsawView::build() {
  if (!state_) return;
  buildTexts();
  layoutTable();
  placePieces();
  placeCells();
}

void JigsawView::buildTexts() {
  const JigsawState& s = *state_;
  const bool finished = s.finished || context_.finished();
  const Json* per = member(context_.view(), "perPlayer");
  // A player without an entry, or with one that is no number, counts as 0.
  auto countOf = [per](const std::string& id) -> std::int64_t {
    if (per == nullptr || !per->is_object()) return 0;
    const Json* n = member(*per, id);
    return n != nullptr ? truncatedOf(*n).value_or(0) : 0;
  };
  placed_->setLive(QStringLiteral("Placed: %1 of %2").arg(s.locked).arg(s.count));
  mine_->setLive(QStringLiteral("You: %1").arg(countOf(context_.selfId())));
  peer_->setLive(qstr(context_.peerName()) +
                 QStringLiteral(": %1").arg(countOf(context_.peerId())));
  done_->setLive(finished ? QStringLiteral("Picture complete in ") + jigsawTime(s.completionMs)
                          : QString());
  done_->setVisible(finished);
  // A finished game has no selection, whatever selected_ still holds.
  const std::optional<int> sel = finished ? std::nullopt : selected_;
  if (sel && s.isLocked(*sel)) {
    // Locked by the peer: the selection ends after this frame, unless it
    // changed meanwhile.
    const int was = *sel;
    clearSelection_ = context_.controller().scheduler().after(base::Millis(0), [this, was] {
      if (selected_ == was) {
        selected_.reset();
        build();
      }
    });
  }
  const bool selecting = sel && !s.isLocked(*sel);
  if (finished) {
    hint_->setLive(QString());
  } else if (selecting) {
    hint_->setLive(QStringLiteral("Piece %1 selected. Tap a cell to place it.").arg(*sel + 1));
  } else {
    hint_->setLive(QStringLiteral("Drag pieces to their place, or tap a piece and then a cell."));
  }
  cancel_->setVisible(selecting);
}

void JigsawView::layoutTable() {
  // A whole number of pixels keeps the widget's size equal to the side the geometry is computed
  // from. An area of 520 × 408 gives a side of 400, placed at x = 60.
  const double side = std::floor(jigsawTableSide(area_->width(), area_->height()));
  geo_ = JigsawGeometry::of(side, state_->size);
  const QRect box(static_cast<int>((area_->width() - side) / 2), 4, static_cast<int>(side),
                  static_cast<int>(side));
  if (table_->geometry() != box) table_->setGeometry(box);
  cellPx_ = geo_.cellPx;
  tablePx_ = side;
  const auto c = choreo();
  ScenePalette palette;
  if (c) {
    const stage::PackPalette& pp = c->palette();
    palette = std::array<QRgb, 3>{pp.primary, pp.secondary, pp.good};
  }
  // table_ is held as a plain widget, but the constructor makes it a TableBox, so the cast holds.
  static_cast<TableBox*>(table_)->setPicture(state_->sceneSeed, palette, state_->size, geo_);
  builtPalette_ = palette;
}

// Brings each piece widget in line with the state: position, scale, glow, look, accessible text
// and stacking. The widgets are kept between calls and made anew just when the number of pieces
// changes.
void JigsawView::placePieces() {
  const JigsawState& s = *state_;
  if (static_cast<int>(pieces_.size()) != s.count) {
    for (JigsawPieceView* p : pieces_) retire(p);
    pieces_.clear();
    for (int i = 0; i < s.count; ++i) {
      auto* v = new JigsawPieceView(i, table_);
      // Serves the keyboard and accessibility tools, as mouse presses go by way of the table.
      connect(v, &QAbstractButton::clicked, this, [this, i] { tap(i); });
      pieces_.push_back(v);
      v->show();
    }
  }
  const bool finished = s.finished || context_.finished();
  const int sel = finished ? -1 : selected_.value_or(-1);
  const auto c = choreo();
  const JigsawFlight flight = JigsawFlight::of(c ? std::optional(c->style()) : std::nullopt);
  const stage::ChoreoSig& sig = stage::ChoreoSig::of(c ? std::optional(c->style()) : std::nullopt);
  const std::int64_t now = nowMs();
  const ScenePalette palette = builtPalette_.value_or(ScenePalette{});
  for (int p = 0; p < s.count; ++p) {
    const bool locked = s.isLocked(p);
    const bool selectedHere = sel == p && !locked;
    const bool dragged = dragging_ == p;
    QPointF centre = geo_.toPx(unitsOf(p));
    double scale = 1;
    // Pressed beats dragged or selected, so a held piece is the largest; a flight below overrides
    // both.
    if (pressed_ == p && !locked) {
      scale = 1.1;
    } else if (dragged || selectedHere) {
      scale = 1.07;
    }
    std::optional<QColor> glow;
    if (auto it = snaps_.find(p); it != snaps_.end()) {
      Snap& snap = it->second;
      // Stored before centre is changed for the flight, as stepSnaps() needs the final place for
      // the impact.
      snap.targetPx = centre;
      const double t = static_cast<double>(now - snap.startMs);
      const QPointF from = geo_.toPx(snap.from);
      // Not this piece's turn yet in the stagger: it waits at its starting point.
      if (t < 0) {
        centre = from;
        scale = 1;
      } else {
        const double f = std::clamp(t / flight.ms, 0.0, 1.0);
        // The curve shapes the path alone; the scale takes the plain progress, so an overshooting
        // curve does not distort the size.
        centre = from + (snap.targetPx - from) * flight.curve.transform(f);
        scale = flight.scaleAt(f);
        if (t >= flight.ms) {
          const double tau = (t - flight.ms) / 1000;
          const double amp = c ? sig.squash : 0.1;
          const double k = c ? sig.damping : 8;
          const double w = c ? sig.wobble : 12;
          // A damped swing after landing. With the plain values 0.1, 8 and 12 the scale starts at
          // 1.05, is about 0.993 after a quarter of a second and then dies away to 1.
          scale = 1 + 0.5 * amp * std::exp(-k * tau) * std::cos(w * tau);
          // Fades evenly over 0.6 s: half strength at 0.3 s, none from 0.6 s on.
          const double g = std::clamp(1 - tau / 0.6, 0.0, 1.0);
          if (g > 0 && c) {
            const stage::PackPalette& pp = c->palette();
            QColor colour = QColor::fromRgba(snap.mine ? pp.good : pp.secondary);
            glow = withAlpha(colour, g);
          }
        }
      }
    }
    JigsawPiecePainter::Inputs in;
    in.palette = palette;
    in.sceneSeed = s.sceneSeed;
    in.size = s.size;
    // A piece's number is also that of its home cell, counted row by row: on a grid of four, piece
    // 6 belongs in row 1, column 2. placeCells() relies on this when it asks isLocked() for a
    // cell.
    in.row = p / s.size;
    in.col = p % s.size;
    in.locked = locked;
    in.label = locked ? QString() : QString::number(p + 1);
    in.highlight = selectedHere || dragged;
    in.glow = glow;
    JigsawPieceView* v = pieces_[static_cast<std::size_t>(p)];
    v->setPiece(std::move(in), geo_.pieceSide(), scale, centre);
    const bool placed = locked || finished;
    QString label = QStringLiteral("Piece %1 of %2, ").arg(p + 1).arg(s.count) +
                    (placed ? QStringLiteral("placed") : QStringLiteral("not placed"));
    if (!placed && selectedHere) label += QStringLiteral(", selected");
    v->setAccessibleName(label);
    v->setEnabled(!placed);
    // A placed piece lets presses through to what lies on it: a picture,
    // not a control under the loose pieces dropped over it.
    if (placed) setAccessibleRole(v, QAccessible::Graphic);
  }
  // Raising from bottom to top leaves the siblings in exactly this order.
  for (int p : stacking()) pieces_[static_cast<std::size_t>(p)]->raise();
}

// The targets exist just while a loose piece is selected; lying over the pieces, they take the
// next press in place of the table.
void JigsawView::placeCells() {
  const JigsawState& s = *state_;
  const bool finished = s.finished || context_.finished();
  const bool selecting = !finished && selected_ && !s.isLocked(*selected_);
  if (!selecting) {
    // This can run inside a target's own clicked signal, by way of build(), so deleting the target
    // outright here would destroy the sender in the middle of its signal.
    for (JigsawCellTarget* c : cells_) retire(c);
    cells_.clear();
    return;
  }
  if (static_cast<int>(cells_.size()) != s.count) {
    for (JigsawCellTarget* c : cells_) retire(c);
    cells_.clear();
    for (int i = 0; i < s.count; ++i) {
      const int r = i / s.size, c = i % s.size;
      auto* t = new JigsawCellTarget(r, c, table_);
      connect(t, &QAbstractButton::clicked, this, [this, r, c] {
        if (!selected_) return;
        const int piece = *selected_;
        // Cleared before sending: if the send brings a new view at once, the build it causes must
        // not find the old selection.
        selected_.reset();
        context_.send(GameAction("place", Json{{"piece", piece}, {"row", r}, {"col", c}}));
        build();
      });
      cells_.push_back(t);
      t->show();
    }
  }
  const QColor primary = coloursOf(this).primary;
  for (int i = 0; i < s.count; ++i) {
    const int r = i / s.size, c = i % s.size;
    JigsawCellTarget* t = cells_[static_cast<std::size_t>(i)];
    const bool open = !s.isLocked(i);
    t->setTarget(QStringLiteral("Row %1, column %2, ").arg(r + 1).arg(c + 1) +
                     (open ? QStringLiteral("empty") : QStringLiteral("filled")),
                 open, primary);
    const double x0 = geo_.g + geo_.d * c / s.size, y0 = geo_.g + geo_.d * r / s.size;
    t->setGeometry(QRectF(x0, y0, geo_.cellPx, geo_.cellPx).toAlignedRect());
    t->raise();
  }
}

// The topmost loose piece at a table position, exact outlines first. Locked pieces are passed over
// in both rounds, so one never hides a loose piece from a press.
std::optional<int> JigsawView::pieceAt(QPointF at) const {
  if (!state_) return std::nullopt;
  const std::vector<int> order = stacking();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (state_->isLocked(*it)) continue;
    const JigsawPieceView* v = pieces_[static_cast<std::size_t>(*it)];
    // The box is tested first because it is much cheaper than the outline.
    if (v->geometry().contains(at.toPoint()) && v->hits(at - QPointF(v->pos()))) return *it;
  }
  // Off every shape, the topmost piece whose margin took the press: it
  // reached that piece, which is what the person pointed at.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (state_->isLocked(*it)) continue;
    const JigsawPieceView* v = pieces_[static_cast<std::size_t>(*it)];
    if (v->geometry().contains(at.toPoint()) && v->takesPress(at - QPointF(v->pos()))) return *it;
  }
  return std::nullopt;
}

// A press selects nothing yet; it notes the piece and draws it enlarged. Whether it becomes a tap
// or a drag is settled by the moves and the release.
void JigsawView::pointerDown(QPointF at) {
  if (!state_ || state_->finished || context_.finished()) return;
  pressed_ = pieceAt(at);
  pressAt_ = lastAt_ = at;
  if (pressed_) build();
}

void JigsawView::pointerMove(QPointF at) {
  // Smaller movements still count as a tap, so a slightly shaky press does not start a drag.
  if (!dragging_ && pressed_ &&
      (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
    dragStart(*pressed_);
  }
  if (dragging_) dragBy(at - lastAt_);
  // Kept up to date before the drag starts as well, so the first dragBy() gets the latest step and
  // not the whole way since the press. With a threshold of 10, moves of 6 and 5 shift the piece by
  // 5.
  lastAt_ = at;
}

void JigsawView::pointerUp(QPointF, bool cancelled) {
  // Cleared first, so the build at the end of each branch no longer draws the piece as pressed.
  // cancelled holds back the tap; a running drag ends in a drop either way.
  const std::optional<int> was = std::exchange(pressed_, std::nullopt);
  if (dragging_) {
    drop();
  } else if (was && !cancelled) {
    tap(*was);
  } else {
    build();
  }
}

// Selects a piece, or clears the selection if it was the selected one. Reached from a mouse
// release and from a piece's clicked signal, so it checks the game and the lock itself.
void JigsawView::tap(int p) {
  if (!state_ || state_->finished || context_.finished() || state_->isLocked(p)) return;
  selected_ = selected_ == p ? std::nullopt : std::optional(p);
  build();
}

void JigsawView::dragStart(int p) {
  // Needed because pressed_ outlives a drag ended by a lock, and the next move then comes here
  // again.
  if (state_->isLocked(p)) return;
  // The order matters: unitsOf() answers with dragPos_ once dragging_ is set, and the piece may be
  // standing at its pending place, which is erased below.
  dragPos_ = unitsOf(p);
  dragging_ = p;
  selected_.reset();
  pending_.erase(p);
  dropTimers_.erase(p);
}

void JigsawView::dragBy(QPointF delta) {
  if (!dragging_ || geo_.d <= 0) return;
  // Reports the drag to the stage's effects at the place before this step, given as fractions;
  // without a stage the drag works the same.
  if (stage::StageScope* scope = stage::StageScope::maybeOf(this);
      scope != nullptr && scope->placement() != nullptr && scope->placement()->gfx() != nullptr &&
      table_->width() > 0) {
    if (const auto f = scope->placement()->fractionOf(table_, geo_.toPx(dragPos_))) {
      scope->placement()->gfx()->drag({f->x(), f->y()});
    }
  }
  // Pixels to table units: with a picture 500 px wide, 10 px are 20 units.
  dragPos_ += delta * (1000 / geo_.d);
  dragPos_.setX(std::clamp(dragPos_.x(), kMinUnit, kMaxUnit));
  dragPos_.setY(std::clamp(dragPos_.y(), kMinUnit, kMaxUnit));
  const std::int64_t now = nowMs();
  const std::int64_t gap = context_.controller().isHost() ? kHostMoveMs : kGuestMoveMs;
  // Limits how often moves are sent, with separate gaps for host and guest. Steps in between are
  // not lost, because each message carries the full position and the drop sends the last one
  // regardless.
  if (!lastSent_ || now - *lastSent_ >= gap) {
    lastSent_ = now;
    sendMove(false);
  }
  build();
}

// Needs a running drag, as it reads dragging_ unchecked. Positions go out as whole units, and
// "drop" is present just in the final message.
void JigsawView::sendMove(bool isDrop) {
  Json data{{"piece", *dragging_},
            {"x", static_cast<int>(std::clamp(std::round(dragPos_.x()), kMinUnit, kMaxUnit))},
            {"y", static_cast<int>(std::clamp(std::round(dragPos_.y()), kMinUnit, kMaxUnit))}};
  if (isDrop) data["drop"] = true;
  context_.send(GameAction("move", std::move(data)));
}

void JigsawView::drop() {
  // Copied before the send, which may clear dragging_.
  const int p = *dragging_;
  sendMove(true);
  // The send may have locked the piece on the host, which ended the drag.
  if (dragging_ == p) {
    dragging_.reset();
    // Holds the piece where it was let go until a lock or a new drag removes the entry. If neither
    // comes within kPendingMs, the timer does, and the piece is shown where the view has it.
    pending_[p] = dragPos_;
    dropTimers_[p] = context_.controller().scheduler().after(base::Millis(kPendingMs), [this, p] {
      pending_.erase(p);
      dropTimers_.erase(p);
      build();
    });
  }
  build();
}

}  // namespace qv::games::canvas
