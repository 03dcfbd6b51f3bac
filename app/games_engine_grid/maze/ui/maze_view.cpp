/*
 * Draws the maze for whichever role the viewer holds and sends their presses back as actions. A
 * refresh or a change of window size runs build, which reads the view map, replaces the whole
 * panel and hands the cells through mapFrame to MazeMap. The map widget outlives these rebuilds:
 * setInputs compares new inputs with the previous ones to decide whether a step or a celebration
 * starts, and painting then follows the two tweens. A pressed direction is not applied locally;
 * the board moves when a later view reports it.
 */
#include "games_engine_grid/maze/ui/maze_view.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_grid/maze/maze_session.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

// All direction tables here, the pad's places included, share one index: 0 north, 1 east, 2 south,
// 3 west, the same as the bits of a cell's mask.
constexpr std::array<const char*, 4> kLetters = {"N", "E", "S", "W"};
constexpr std::array<const char*, 4> kNames = {"North", "East", "South", "West"};
// Unit offsets in cells: x to the right, y down.
constexpr std::array<QPointF, 4> kUnits = {QPointF(0, -1), QPointF(1, 0), QPointF(0, 1),
                                           QPointF(-1, 0)};

// A missing key, a value that is no number and a number that cannot be truncated all give the
// fallback, so a malformed view still draws.
std::int64_t intOr(const Json& view, std::string_view key, std::int64_t fallback) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_number()) return fallback;
  return truncatedOf(*v).value_or(fallback);
}

// The limit of a million either way makes the cast to int exact and keeps later cell arithmetic
// far from overflow.
std::optional<int> optInt(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const auto n = truncatedOf(*v);
  if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

// A bad entry becomes -1, which is painted as outside, instead of being dropped: positions in the
// list are cell numbers, and a dropped entry would shift all the cells after it.
std::vector<int> intsOf(const Json& view, std::string_view key) {
  std::vector<int> out;
  const Json* list = member(view, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    const auto n = v.is_number() ? truncatedOf(v) : std::nullopt;
    out.push_back(n && *n >= -1 && *n <= 15 ? static_cast<int>(*n) : -1);
  }
  return out;
}

std::optional<std::string> textOf(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

double easeOut(double t) {
  return stage::ease(stage::Easing::easeOut, t);
}

// Multiplies the colour's own alpha instead of replacing it, so a theme colour that is already
// translucent stays in proportion.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0) * c.alphaF());
  return c;
}

// The theme colours the map paints with.
struct MapColours {
  QColor fg, open, outside, flag, marker, ring, trail;
};

// Optional scheme colours fall back to ones that are always present. The outside colour is mixed
// from one part text colour and nine parts surface, so it stays near the background in light and
// dark themes alike.
MapColours mapColours(const QWidget* w) {
  const stage::GameColorScheme& s = gameThemeOf(w).scheme;
  MapColours c;
  c.fg = argbColor(s.onSurface);
  c.open = argbColor(s.surfaceContainerHighest.value_or(s.surface));
  const QColor surface = argbColor(s.surface);
  c.outside = QColor::fromRgbF(c.fg.redF() * 0.1 + surface.redF() * 0.9,
                               c.fg.greenF() * 0.1 + surface.greenF() * 0.9,
                               c.fg.blueF() * 0.1 + surface.blueF() * 0.9);
  c.flag = argbColor(s.tertiary.value_or(s.secondary));
  c.marker = argbColor(s.primary);
  c.ring = argbColor(s.onPrimary);
  c.trail = argbColor(s.secondary);
  return c;
}

// Moving the origin to the centre before scaling makes the marker squash around its own middle. c
// is the side of a cell, so the marker is 0.52 of a cell wide at scale 1.
void drawMarker(QPainter& p, QPointF centre, double c, double sx, double sy,
                const MapColours& col) {
  p.save();
  p.translate(centre);
  p.scale(sx, sy);
  p.setPen(Qt::NoPen);
  p.setBrush(col.marker);
  p.drawEllipse(QPointF(0, 0), 0.26 * c, 0.26 * c);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(col.ring, 2));
  p.drawEllipse(QPointF(0, 0), 0.14 * c, 0.14 * c);
  p.restore();
}

// Leaves its pen and empty brush on the painter, so code that draws afterwards has to set its own.
void drawRing(QPainter& p, QPointF centre, double radius, double width, QColor colour) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, width));
  p.drawEllipse(centre, radius, radius);
}

// A panel's controls column, opened by its centred intro text.
QVBoxLayout* introColumn(QWidget* controls, const QString& text) {
  auto* l = new QVBoxLayout(controls);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  auto* intro = plainLabel(text, TextRole::body, controls);
  intro->setAlignment(Qt::AlignCenter);
  intro->setWordWrap(true);
  l->addWidget(intro);
  return l;
}

// One pad button: an arrow (or a blocked sign) above its letter.
class DirButton final : public QAbstractButton {
 public:
  // The fixed size equals that of the empty spacers in dirPad; change both together or the cross
  // loses its shape.
  DirButton(int dir, bool blocked, bool outlined, QWidget* parent)
      : QAbstractButton(parent), dir_(dir), blocked_(blocked), outlined_(outlined) {
    setFixedSize(64, 52);
    setCursor(Qt::PointingHandCursor);
  }
  // Called on every pointer up or cancel, inside the button or not.
  std::function<void()> onLift;

 protected:
  // The base handler runs first, so a click has been sent before the aim is taken away.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QAbstractButton::mouseReleaseEvent(e);
    if (onLift) onLift();
  }
  // A cancelled touch brings no release with it, so the aim would stay on the map if it were not
  // lifted here.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::TouchCancel && onLift) onLift();
    return QAbstractButton::event(e);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const stage::GameColorScheme& s = gameThemeOf(this).scheme;
    QColor fill = argbColor(s.secondaryContainer.value_or(s.surface));
    QColor fg = argbColor(s.onSecondaryContainer.value_or(s.onSurface));
    if (!isEnabled()) {
      fill = faded(argbColor(s.onSurface), 0.12);
      fg = faded(argbColor(s.onSurface), 0.38);
    } else if (isDown()) {
      fill = fill.lighter(115);
    }
    // Inset by half of the 3 pixel outline, so that the stroke is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(outlined_ ? QPen(argbColor(s.primary), 3) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 12, 12);
    const QRectF icon(width() / 2.0 - 10, 6, 20, 20);
    p.setPen(QPen(fg, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (blocked_) {
      p.drawEllipse(icon.adjusted(2, 2, -2, -2));
      p.drawLine(QPointF(icon.left() + 5, icon.bottom() - 5),
                 QPointF(icon.right() - 5, icon.top() + 5));
    } else {
      p.save();
      p.translate(icon.center());
      // The arrow path points up and is turned clockwise by a quarter for each direction: 0 stays
      // north, 1 gives 90 degrees for east, 3 gives 270 for west.
      p.rotate(90.0 * dir_);
      QPainterPath arrow;
      arrow.moveTo(0, 8);
      arrow.lineTo(0, -7);
      arrow.moveTo(-6, -1);
      arrow.lineTo(0, -7);
      arrow.lineTo(6, -1);
      p.drawPath(arrow);
      p.restore();
    }
    QFont f = font();
    f.setPointSizeF(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRectF(0, 28, width(), 20), Qt::AlignCenter, QString::fromLatin1(kLetters[dir_]));
  }

 private:
  int dir_;
  bool blocked_;
  bool outlined_;
};

}  // namespace

// Anything but the four capital letters gives none, so an unknown hint simply shows no suggestion.
std::optional<int> mazeDirOf(const std::string& letter) {
  for (int d = 0; d < 4; ++d) {
    if (letter == kLetters[d]) return d;
  }
  return std::nullopt;
}

// Both conditions must hold. A window of 800 x 700 is wide, as 800 exceeds 770; one of 800 x 750
// is not, as the limit is then 825.
bool mazeWide(double width, double height) {
  return width >= 600 && width > 1.1 * height;
}

// The height limit never pushes the side below 180, but the width may. Width 376, height 800 and
// maximum 360 give 360; a height of 250 gives 180; a width of 120 gives 120 whatever the height.
double mazeMapSide(double width, double screenHeight, double maxSide) {
  return std::min(width, std::max(180.0, std::min(maxSide, 0.6 * screenHeight)));
}

// Turns a cell index into words counted from 1: cell 8 on side 6 is "row 2, column 3". A side of 0
// is raised to 1 so that the division holds.
QString mazeWhere(int cell, int side) {
  const int n = std::max(side, 1);
  return QStringLiteral("row %1, column %2").arg(cell / n + 1).arg(cell % n + 1);
}

// The part of the step, in cells, that the close-up still has to slide. It stays 1 until p = 0.12,
// eases to 0 by 0.46 and is one half at 0.29. The bounds match the flight phase of mazeMarkerPose,
// so maze and marker move together.
double mazeSlide(double p) {
  const double t = std::clamp((p - 0.12) / 0.34, 0.0, 1.0);
  const double e = t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
  return 1 - e;
}

// Three phases along the unit direction u: a short pull backwards with a squash, a flight that
// stretches the marker along its way, and a landing wobble that dies away. From p = 1 on the
// default pose is returned.
MazeMarkerPose mazeMarkerPose(double p, QPointF u) {
  MazeMarkerPose m;
  if (p >= 1) return m;
  const bool horizontal = u.x() != 0;
  const bool vertical = u.y() != 0;
  if (p < 0.12) {
    const double t = easeOut(p / 0.12);
    m.offset = -u * 0.1 * t;
    // Winding up to the east shrinks the width towards 0.86 and raises the height towards 1.12; a
    // vertical step swaps the two.
    m.sx = 1 + t * (vertical ? 0.12 : -0.14);
    m.sy = 1 + t * (horizontal ? 0.12 : -0.14);
  } else if (p < 0.46) {
    const double s = std::sin((p - 0.12) / 0.34 * std::numbers::pi);
    m.offset = u * 0.12 * s;
    m.sx = 1 + (horizontal ? 0.3 * s : -0.15 * s);
    m.sy = 1 + (vertical ? 0.3 * s : -0.15 * s);
  } else {
    const double q = (p - 0.46) / 0.54;
    // A damped swing that starts at 0.26: landing from a horizontal step begins at 0.74 wide and
    // 1.26 high, and has all but settled when q reaches 1.
    const double w = std::exp(-4 * q) * std::cos(11 * q) * 0.26;
    m.sx = horizontal ? 1 - w : 1 + w;
    m.sy = vertical ? 1 - w : 1 + w;
  }
  return m;
}

// A view that the maze board cannot show gets the placeholder, so MazeView is built only for views
// that passed the check.
QWidget* buildMazeView(QWidget* parent, const GameViewContext& context) {
  if (!gridBoardCanShow("maze", context.view())) return new MissingGameView(parent);
  return new MazeView(context, parent);
}

// --- MazeMap ---

MazeMap::MazeMap(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("maze-map"));
  hideFromAccessibility(this);
}

MazeMap::~MazeMap() = default;

// With no tween the step counts as finished. Painting treats any value below 1 as a step in
// progress.
double MazeMap::stepProgress() const {
  return c_ ? c_->value() : 1.0;
}

double MazeMap::celebrationProgress() const {
  return f_ ? f_->value() : 1.0;
}

// Works on differences, since rebuilds and aim changes send inputs as well. A step starts only if
// the move count rose on the mover's board, so the same view sent twice does not replay it. The
// first inputs never start a step but may start a celebration.
void MazeMap::setInputs(MazeMapInputs inputs) {
  const MazeMapInputs before = std::move(in_);
  const bool first = first_;
  first_ = false;
  in_ = std::move(inputs);
  stage::StageScope* moving = movingStage(this);
  // Taken once, when this map first serves the mover, and kept by the widget from then on.
  if (in_.mover && !claim_) claim_ = std::make_unique<BoardClaim>(false);

  if (!first && in_.moves > before.moves && in_.mover && in_.lastDir) {
    stepDir_ = in_.lastDir;
    fired_ = false;
    // Without a moving stage there is no tween: the impact comes at once and progress reads 1, so
    // the board is painted at rest.
    if (moving == nullptr) {
      c_.reset();
      impact(false);
    } else {
      moving->placement()->whoosh();
      ++whooshes_;
      // A new tween replaces one that is still running, so quick moves start over from 0 instead
      // of queueing.
      c_ = std::make_unique<stage::Tween>(this, *moving->values().scheduler,
                                          *moving->values().time, [this] { stepFrame(); });
      c_->set(0);
      c_->run(1, kStepMs);
    }
  }
  // Only the change to celebrating counts, so a resize after the win does not repeat it. A board
  // whose first inputs are already a won round does celebrate.
  if (in_.celebrate && (first || !before.celebrate)) {
    fired_ = false;
    if (moving == nullptr) {
      f_.reset();
      impact(true);
    } else {
      f_ = std::make_unique<stage::Tween>(this, *moving->values().scheduler,
                                          *moving->values().time, [this] { celebrationFrame(); });
      f_->set(0);
      f_->run(1, kCelebrateMs);
    }
  }
  update();
}

// fired_ lets the impact through once per step, on the first frame at or past kStepImpact. A frame
// that is already at 1 fires nothing.
void MazeMap::stepFrame() {
  const double p = stepProgress();
  if (!fired_ && p >= kStepImpact && p < 1) {
    fired_ = true;
    if (in_.mover) impact(false);
  }
  update();
}

void MazeMap::celebrationFrame() {
  const double r = celebrationProgress();
  if (!fired_ && r >= kCelebrateImpact && r < 1) {
    fired_ = true;
    impact(true);
  }
  update();
}

// Needs a visible map with a width and a stage that has placement; otherwise it is skipped and not
// counted. The point hit is the middle of the close-up for the mover and the marker's cell on a
// full map.
void MazeMap::impact(bool strong) {
  if (!isVisible() || width() <= 0) return;
  stage::StageScope* scope = stage::StageScope::maybeOf(this);
  if (scope == nullptr || scope->placement() == nullptr) return;
  const double c = width() / static_cast<double>(std::max(in_.side, 1));
  QPointF at = QRectF(rect()).center();
  if (!in_.mover && in_.marker) at = rectOf(*in_.marker, c).center();
  ++impacts_;
  scope->placement()->impactAt(this, true, strong, 1.4 * c, at);
}

// Cell i counted row by row: with side 6 and c = 60, cell 8 has its top left corner at (120, 60).
QRectF MazeMap::rectOf(int i, double c) const {
  const int n = std::max(in_.side, 1);
  return QRectF((i % n) * c, (i / n) * c, c, c);
}

// Paints in two layers. The base may be shifted by a running step; the painter is then restored,
// so the overlay with the mover's marker keeps its place while the maze slides beneath it.
void MazeMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const MapColours col = mapColours(this);
  const int n = std::max(in_.side, 1);
  const double c = width() / static_cast<double>(n);
  const double step = stepProgress();

  // The base: walls, hatching, start, flag and (off the mover's board) the
  // marker, slid along the step on the mover's close-up.
  p.save();
  p.setClipRect(rect());
  // The inputs already show the cells after the move. After a step east the picture therefore
  // starts one cell to the right, where those cells were before, and slides back to 0.
  if (in_.mover && stepDir_ && step < 1) p.translate(kUnits[*stepDir_] * c * mazeSlide(step));
  // Taking the smaller count lets a list that is too short leave cells unpainted instead of being
  // read past its end.
  const int count = std::min(n * n, static_cast<int>(in_.cells.size()));
  for (int i = 0; i < count; ++i) {
    const QRectF r = rectOf(i, c);
    const int mask = in_.cells[i];
    // Must come before the bit tests: -1 has all bits set and would pass for a cell open on all
    // sides.
    if (mask < 0) {
      p.fillRect(r, col.outside);
      p.setPen(QPen(faded(col.fg, 0.35), 1));
      p.drawLine(r.bottomLeft(), r.topRight());
      continue;
    }
    p.fillRect(r, col.open);
    p.setPen(QPen(col.fg, 3, Qt::SolidLine, Qt::RoundCap));
    // A cleared bit is a wall. Mask 6 is open to the east and south, so it gets its top and left
    // lines.
    if ((mask & 1) == 0) p.drawLine(r.topLeft(), r.topRight());
    if ((mask & 2) == 0) p.drawLine(r.topRight(), r.bottomRight());
    if ((mask & 4) == 0) p.drawLine(r.bottomLeft(), r.bottomRight());
    if ((mask & 8) == 0) p.drawLine(r.topLeft(), r.bottomLeft());
  }
  if (in_.start && *in_.start >= 0) {
    const QRectF r = rectOf(*in_.start, c);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(std::max(1, static_cast<int>(0.4 * c)));
    p.setFont(f);
    p.setPen(col.fg);
    p.drawText(QRectF(r.left() + 0.08 * c, r.top() + 0.04 * c, c, c), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("S"));
  }
  if (in_.exit >= 0) {
    // The flag uses the middle 60 percent of the cell, with the pole a fifth of the way into that
    // box.
    const QRectF r = rectOf(in_.exit, c).adjusted(0.2 * c, 0.2 * c, -0.2 * c, -0.2 * c);
    const double x0 = r.left() + 0.2 * r.width();
    QPainterPath flag;
    flag.moveTo(x0, r.top());
    flag.lineTo(r.right(), r.top() + 0.28 * r.height());
    flag.lineTo(x0, r.top() + 0.56 * r.height());
    flag.closeSubpath();
    p.fillPath(flag, col.flag);
    p.setPen(QPen(col.fg, 2.5));
    p.drawLine(QPointF(x0, r.top()), QPointF(x0, r.bottom()));
  }
  if (!in_.mover && in_.marker) drawMarker(p, rectOf(*in_.marker, c).center(), c, 1, 1, col);
  p.restore();

  // The overlay.
  const QPointF centre = QRectF(rect()).center();
  if (in_.mover) {
    // The faint target appears only at rest, because during a step the cells under the overlay are
    // still moving.
    if (in_.aimDir && step >= 1) {
      const QPointF u = kUnits[*in_.aimDir];
      const QPointF at = centre + u * c;
      p.setPen(Qt::NoPen);
      p.setBrush(faded(col.marker, 0.35));
      p.drawEllipse(at, 0.26 * c, 0.26 * c);
      drawRing(p, at, 0.34 * c, 2, faded(col.marker, 0.7));
      p.setPen(QPen(faded(col.marker, 0.7), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(centre + u * 0.3 * c, centre + u * 0.62 * c);
    }
    MazeMarkerPose pose;
    if (stepDir_ && step < 1) {
      const QPointF u = kUnits[*stepDir_];
      pose = mazeMarkerPose(step, u);
      if (step >= 0.12 && step < 0.46) {
        // The same sine as in mazeMarkerPose, so the trail is longest and strongest when the
        // marker is stretched most, at step 0.29.
        const double s = std::sin((step - 0.12) / 0.34 * std::numbers::pi);
        p.setPen(QPen(faded(col.trail, 0.55 * s), 0.22 * c, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre - u * c * 0.9 * s, centre + pose.offset * c);
      } else if (step >= 0.46) {
        // The landing ring grows from 0.3 to 1.2 cells while it thins from 3.5 to 0.5 pixels and
        // fades out.
        const double v = std::clamp((step - 0.46) / 0.54, 0.0, 1.0);
        drawRing(p, centre, (easeOut(v) * 0.9 + 0.3) * c, 3 * (1 - v) + 0.5,
                 faded(col.trail, 1 - v));
      }
    }
    drawMarker(p, centre + pose.offset * c, c, pose.sx, pose.sy, col);
  }
  const double r = celebrationProgress();
  if (r < 1) {
    // The celebration centres on the marker, or on the exit when the view names no marker. The
    // mover's close-up always uses its middle.
    const std::optional<int> spotCell = in_.marker ? in_.marker : std::optional<int>(in_.exit);
    const QPointF spot = in_.mover ? centre
                                   : (spotCell && *spotCell >= 0 ? rectOf(*spotCell, c).center()
                                                                 : centre);
    const double f = r - 0.2;
    if (!in_.mover && in_.marker) {
      // The marker swells from 0.6 to 1.3 in the first fifth. The second formula also starts at
      // 1.3, so there is no jump, and then swings down towards 1.
      const double g = r < 0.2 ? 0.6 + (1.3 - 0.6) * r / 0.2
                               : 1 + 0.3 * std::exp(-5 * f) * std::cos(16 * f);
      drawMarker(p, spot, c, g, g, col);
    }
    // Three rings start one after another, at r = 0.2, 0.32 and 0.44, each spreading from 0.3
    // towards 1.9 cells.
    for (int k = 0; k < 3; ++k) {
      const double h = std::clamp((f - 0.12 * k) / 0.6, 0.0, 1.0);
      if (h <= 0) continue;
      drawRing(p, spot, (easeOut(h) * 1.6 + 0.3) * c, (1 - h) * 3.5 + 0.5, faded(col.flag, 1 - h));
    }
  }
}

// --- MazeView ---

MazeView::MazeView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("maze-view"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 8, 8, 8);
  layout_->setSpacing(12);
  header_ = new LiveText(QString(), TextRole::titleSmall, this, Qt::AlignCenter);
  header_->setObjectName(QStringLiteral("maze-header"));
  header_->setWordWrap(true);
  layout_->addWidget(header_);
  map_ = new MazeMap(this);
  map_->hide();
  refresh();
}

MazeView::~MazeView() = default;

// pad_ is filled in direction order, so the direction is its index. After a round the pad is
// empty, and the size check makes this return null.
QAbstractButton* MazeView::padButton(const std::string& letter) const {
  const auto d = mazeDirOf(letter);
  return d && static_cast<std::size_t>(*d) < pad_.size() ? pad_[*d] : nullptr;
}

void MazeView::refresh() {
  build();
}

// Compares the window's size, not the widget's own, because build lays out by the window. Size
// changes that a rebuild itself causes in this widget therefore do not start another one.
void MazeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window()->size() != builtFor_) build();
}

// Changes only the map's inputs. A full build here would replace the pad while one of its buttons
// is still held down. The move count stays the same, so no step is started.
void MazeView::setAim(std::optional<int> dir) {
  if (aim_ == dir) return;
  aim_ = dir;
  MazeMapInputs in = map_->inputs();
  if (in.mover) {
    in.aimDir = aim_;
    map_->setInputs(std::move(in));
  }
}

void MazeView::build() {
  const Json& view = context_.view();
  builtFor_ = window()->size();
  const int size = static_cast<int>(intOr(view, "size", MazeSession::kSize));
  const std::string phase = textOf(view, "phase").value_or("play");
  const std::int64_t round = intOr(view, "round", 0);
  const std::int64_t rounds = intOr(view, "rounds", 1);
  const std::int64_t wins = intOr(view, "wins", 0);
  // Rounds count from 0 in the view and from 1 on screen, so round 0 of 4 reads "Round 1 of 4".
  QString head = QStringLiteral("Round %1 of %2    Team score: %3").arg(round + 1).arg(rounds).arg(wins);
  if (phase == "play") {
    head += QStringLiteral("    Moves: %1 of %2")
                .arg(intOr(view, "moves", 0))
                .arg(intOr(view, "budget", 0));
  }
  header_->setLive(head);

  // The map board outlives the panel it sits in.
  map_->hide();
  // Taken out before the old panel is retired, or it would go with it as a child. It stays hidden
  // here when the new panel has no map.
  map_->setParent(this);
  if (panel_ != nullptr) {
    layout_->removeWidget(panel_);
    retire(panel_);
  }
  // These pointed into the old panel; they are cleared because the new one may create only some of
  // them.
  frame_ = nullptr;
  outcome_ = nullptr;
  hint_ = nullptr;
  next_ = nullptr;
  pad_.clear();
  wide_ = mazeWide(window()->width(), window()->height());
  // Outside "play" both players get the same panel. During play, whoever is not the named mover
  // gets the navigator's panel.
  if (phase != "play") {
    panel_ = roundOver(view, size);
  } else if (textOf(view, "mover") == context_.selfId()) {
    panel_ = moverPanel(view);
  } else {
    panel_ = navigatorPanel(view, size);
  }
  layout_->addWidget(panel_, 1);
  panel_->show();
  updateGeometry();
}

// Adds what all panels share, moves and the last direction sent, and keeps the aim for the mover
// only. A wide window of 800 leaves 400 - 24 = 376 for the map, which mazeMapSide may reduce
// further.
QWidget* MazeView::mapFrame(MazeMapInputs inputs, const QString& label, double maxSide) {
  const double available =
      std::max(1.0, (wide_ ? window()->width() / 2.0 : window()->width()) - 24.0);
  const double side = mazeMapSide(available, window()->height(), maxSide);
  inputs.moves = static_cast<int>(intOr(context_.view(), "moves", 0));
  inputs.lastDir = lastSent_;
  inputs.aimDir = inputs.mover ? aim_ : std::nullopt;
  auto* area = new QWidget;
  auto* centre = new QHBoxLayout(area);
  centre->setContentsMargins(0, 0, 0, 0);
  frame_ = new QWidget(area);
  frame_->setObjectName(QStringLiteral("maze-map-frame"));
  const int s = static_cast<int>(std::lround(side));
  frame_->setFixedSize(s, s);
  setAccessibleRole(frame_, QAccessible::Graphic);
  frame_->setAccessibleName(label);
  auto* fill = new QVBoxLayout(frame_);
  fill->setContentsMargins(0, 0, 0, 0);
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::panel;
  o.padding = QMargins(6, 6, 6, 6);
  map_->setParent(nullptr);
  auto* surface = new stage::LiquidSurface(map_, o, frame_);
  fill->addWidget(surface);
  // Changing a widget's parent hides it, so the map has to be shown again.
  map_->show();
  centre->addStretch(1);
  centre->addWidget(frame_);
  centre->addStretch(1);
  // The board sizes itself inside the surface before it takes the inputs,
  // so an impact at once finds it laid out.
  map_->setInputs(std::move(inputs));
  return area;
}

// Side by side, each half keeps to the top; stacked, the stretch at the end takes the spare
// height, so map and controls stay together.
QWidget* MazeView::split(QWidget* map, QWidget* controls, bool stack) {
  auto* box = new QWidget;
  QBoxLayout* l = (wide_ && !stack) ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(box));
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(16);
  if (wide_ && !stack) {
    l->addWidget(map, 1, Qt::AlignTop);
    l->addWidget(controls, 1, Qt::AlignTop);
  } else {
    l->addWidget(map);
    l->addWidget(controls);
    l->addStretch(1);
  }
  return box;
}

// Lays the four buttons out as a cross in a 3 x 3 grid, with spacers in the corners and the
// centre. The row around it only centres the pad.
QWidget* MazeView::dirPad(const QString& label, const PadKeys& keys) {
  auto* pad = new QWidget;
  pad->setObjectName(QStringLiteral("maze-pad-") + label.toLower());
  auto* grid = new QGridLayout(pad);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  constexpr std::array<std::pair<int, int>, 4> places = {
      std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 1}, std::pair{1, 0}};
  for (const auto& [r, c] : {std::pair{0, 0}, std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 0},
                             std::pair{2, 2}}) {
    auto* empty = new QWidget(pad);
    empty->setFixedSize(64, 52);
    grid->addWidget(empty, r, c);
  }
  for (int d = 0; d < 4; ++d) {
    const bool on = keys.enabled[d];
    // A wall and a pad that is merely disabled look different: out of turn, an open direction is
    // greyed but keeps its arrow, while a wall shows the blocked sign.
    const bool blocked = keys.walls && !keys.open[d];
    auto* b = new DirButton(d, blocked, keys.outline == d, nullptr);
    b->setObjectName(QStringLiteral("maze-dir-%1-%2").arg(label, kLetters[d]));
    b->setEnabled(on);
    b->setAccessibleName(blocked ? QStringLiteral("%1, wall").arg(kNames[d])
                                 : QStringLiteral("%1 %2").arg(label, kNames[d]));
    if (on) {
      // The handler is copied into the connection because keys belongs to the caller and is gone
      // by the time of a click.
      const auto press = keys.press;
      connect(b, &QAbstractButton::clicked, b, [press, d] { press(d); });
      if (keys.aims) {
        // Pressing sets the aim and lifting clears it, even when the pointer has left the button
        // and no click follows.
        connect(b, &QAbstractButton::pressed, this, [this, d] { setAim(d); });
        b->onLift = [this] { setAim(std::nullopt); };
      }
    }
    pad_.push_back(b);
    auto* lift = new stage::LiftOnTouch(
        "maze-dir-" + label.toStdString() + "-" + kLetters[d], b, on, pad);
    grid->addWidget(lift, places[d].first, places[d].second);
  }
  auto* row = new QWidget;
  auto* centre = new QHBoxLayout(row);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addStretch(1);
  centre->addWidget(pad);
  centre->addStretch(1);
  return row;
}

// All nine entries must be integers before anything is drawn; otherwise the placeholder takes the
// panel's place, and cells[4] below is known to exist.
QWidget* MazeView::moverPanel(const Json& view) {
  const Json* local = member(view, "local");
  if (local == nullptr || !local->is_array() || local->size() != 9) return new MissingGameView;
  for (const Json& v : *local) {
    if (!integerOf(v)) return new MissingGameView;
  }
  const std::vector<int> cells = intsOf(view, "local");
  // Index 4 is the cell under the marker. Raising -1 to 0 matters, as -1 has every bit set and
  // would open all four directions.
  const int here = std::max(cells[4], 0);
  const int exitLocal = optInt(view, "exitLocal").value_or(-1);
  const std::optional<int> hint = mazeDirOf(textOf(view, "hint").value_or(""));
  const bool canMove = context_.isMyTurn() && !context_.finished();

  PadKeys keys;
  QStringList openNames;
  for (int d = 0; d < 4; ++d) {
    keys.open[d] = (here & (1 << d)) != 0;
    keys.enabled[d] = canMove && keys.open[d];
    if (keys.open[d]) openNames << QString::fromLatin1(kNames[d]).toLower();
  }
  keys.walls = true;
  keys.outline = hint;
  keys.aims = true;
  const GameViewContext context = context_;
  keys.press = [this, context](int d) {
    // Remembered before sending, so a view that arrives during the call already finds the
    // direction for its step animation.
    lastSent_ = d;
    context.send(GameAction("move", Json{{"dir", kLetters[d]}}));
  };
  QString label = QStringLiteral("Nearby cells. Open directions: %1.")
                      .arg(openNames.isEmpty() ? QStringLiteral("none") : openNames.join(", "));
  if (exitLocal >= 0) label += QStringLiteral(" The exit is next to you or under you.");

  MazeMapInputs in;
  in.cells = cells;
  in.side = 3;
  // An index outside the nine cells becomes -1, for which no flag is painted.
  in.exit = exitLocal >= 0 && exitLocal <= 8 ? exitLocal : -1;
  in.marker = 4;
  in.mover = true;
  QWidget* map = mapFrame(std::move(in), label, 260);

  auto* controls = new QWidget;
  QVBoxLayout* l = introColumn(controls, QStringLiteral("You steer the marker (the dot). Describe "
                                                        "what you see to your partner, who holds "
                                                        "the full map."));
  if (hint) {
    static constexpr std::array<const char*, 4> kArrows = {"\u2191", "\u2192", "\u2193", "\u2190"};
    hint_ = new LiveText(QString(), TextRole::titleSmall, controls, Qt::AlignCenter);
    hint_->setObjectName(QStringLiteral("maze-hint"));
    hint_->setLive(QStringLiteral("%1 Partner suggests: %2")
                       .arg(QString::fromUtf8(kArrows[*hint]), kNames[*hint]));
    l->addWidget(hint_);
  }
  l->addWidget(dirPad(QStringLiteral("Move"), keys));
  l->addSpacing(8);
  return split(map, controls, false);
}

// The inputs carry no marker, in keeping with the navigator's view. The pad has all directions on
// and no walls, since a suggestion is not checked against the maze; a press sends "hint" and
// leaves lastSent_ alone.
QWidget* MazeView::navigatorPanel(const Json& view, int size) {
  const int exit = optInt(view, "exit").value_or(0);
  const int start = optInt(view, "start").value_or(0);
  MazeMapInputs in;
  in.cells = intsOf(view, "maze");
  in.side = size;
  in.exit = exit;
  in.start = start;
  // The first arg replaces both %1 marks and the second call fills the other two together. Size 6,
  // start 8 and exit 35 read "6 by 6. Start at row 2, column 3. Exit at row 6, column 6."
  const QString label = QStringLiteral("Maze map, %1 by %1. Start at %2. Exit at %3.")
                            .arg(size)
                            .arg(mazeWhere(start, size), mazeWhere(exit, size));
  QWidget* map = mapFrame(std::move(in), label, 360);

  auto* controls = new QWidget;
  QVBoxLayout* l = introColumn(controls, QStringLiteral("You are the navigator. Guide your partner "
                                                        "to the exit flag; you cannot see the "
                                                        "marker, so ask what they see."));
  auto* heading = plainLabel(QStringLiteral("Suggest a direction"), TextRole::titleSmall, controls);
  heading->setAlignment(Qt::AlignCenter);
  setAccessibleRole(heading, QAccessible::Heading);
  l->addWidget(heading);
  PadKeys keys;
  keys.enabled = {true, true, true, true};
  keys.open = {true, true, true, true};
  const GameViewContext context = context_;
  keys.press = [context](int d) {
    context.send(GameAction("hint", Json{{"dir", kLetters[d]}}));
  };
  l->addWidget(dirPad(QStringLiteral("Suggest"), keys));
  l->addSpacing(8);
  return split(map, controls, false);
}

// Serves "between" and "over" alike. An unknown reason keeps the plain "Round over.", and the last
// round shows the team's total in place of its own result.
QWidget* MazeView::roundOver(const Json& view, int size) {
  const std::string phase = textOf(view, "phase").value_or("play");
  const std::string reason = textOf(view, "reason").value_or("");
  QString headline = QStringLiteral("Round over.");
  if (reason == "exit") headline = QStringLiteral("You reached the exit together!");
  if (reason == "moves") headline = QStringLiteral("Out of moves before the exit.");
  if (reason == "time") headline = QStringLiteral("Time ran out before the exit.");
  QString text;
  if (phase == "over") {
    text = headline + QStringLiteral(" Final team score: %1 of %2 rounds.")
                          .arg(intOr(view, "wins", 0))
                          .arg(intOr(view, "rounds", 1));
  } else {
    const Json* results = member(view, "results");
    // The last entry belongs to the round just ended, because the session appends one per round. A
    // missing or malformed list counts as lost.
    const bool won = results != nullptr && results->is_array() && !results->empty() &&
                     results->back().is_boolean() && results->back().get<bool>();
    text = headline + (won ? QStringLiteral(" Round won.") : QStringLiteral(" Round lost."));
  }
  const int exit = optInt(view, "exit").value_or(0);
  const std::optional<int> marker = optInt(view, "marker");

  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  outcome_ = new LiveText(QString(), TextRole::titleMedium, box, Qt::AlignCenter);
  outcome_->setObjectName(QStringLiteral("maze-outcome"));
  outcome_->setWordWrap(true);
  outcome_->setLive(text);
  l->addWidget(outcome_);
  MazeMapInputs in;
  in.cells = intsOf(view, "maze");
  in.side = size;
  in.exit = exit;
  in.start = optInt(view, "start");
  in.marker = marker;
  // Only reaching the exit celebrates. Since the value stays true while this panel is shown,
  // setInputs has to look for the change.
  in.celebrate = reason == "exit";
  const QString label = QStringLiteral("Full maze, %1 by %1. Exit at %2. Marker ended at %3.")
                            .arg(size)
                            .arg(mazeWhere(exit, size), mazeWhere(marker.value_or(0), size));
  l->addWidget(mapFrame(std::move(in), label, 360));
  // After the final round there is nothing to go on to, so no button is made and next_ stays null.
  // Between rounds both players see it, and the session accepts it from either.
  if (phase == "between") {
    const GameViewContext context = context_;
    auto* next = new GameButton(ButtonLook::filled, QStringLiteral("Next round (roles swap)"),
                                [context] { context.send(GameAction("next", Json::object())); },
                                box);
    next->setObjectName(QStringLiteral("maze-next"));
    next->setMinimum(QSize(48, 48));
    next_ = next;
    l->addWidget(next, 0, Qt::AlignHCenter);
  }
  l->addStretch(1);
  return box;
}

}  // namespace qv::games::grid
