/*
 * Draws a Battleship game from the host's JSON view and turns taps into game actions. Each refresh
 * reads the view into a BattleRead and builds a new page around it, either the placement board or
 * the battle with the enemy board and a mini map of the player's own waters. The cell widgets and
 * the mini map are not rebuilt: they move to a hidden keeper before the old page goes, so their
 * animations and last inputs carry over. What the view does not hold, such as the selected ship,
 * the direction, the pressed square and the notice, lives in BattleshipView and is read by the
 * next build. Pops and shot flights run on the stage's clock and fall back to still drawing when
 * there is no moving stage.
 */
#include "games_engine_grid/battleship/ui/battleship_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/registration/ui/board_stage.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/pieces/scale_effect.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/board_memory.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {

using namespace battleship_ui;

namespace {

const std::vector<int> kDefaultFleet = {5, 4, 3, 3, 2};

// Views come from the host: anything but a small whole number counts as none.
std::optional<int> bsInt(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const auto n = integerOf(*v);
  // The range is checked before the cast, so narrowing to int cannot change the number.
  if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

// Reads a list of squares as a set: entries that are not numbers or lie off the board are dropped,
// duplicates collapse, and a missing list gives an empty set. Later code can therefore index by
// these cells without checking them again.
std::set<int> ints(const Json* list) {
  std::set<int> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    if (auto n = bsInt(&v); n && *n >= 0 && *n < kSide * kSide) out.insert(*n);
  }
  return out;
}

// Unlike ints, this keeps the order of the list, which the placement helpers rely on: the first
// cell carries the ship's number and the position in the list sets each cell's pop delay. Squares
// off the board are dropped, so 98, 99, 100 reads as 98, 99.
std::vector<int> cellList(const Json& list) {
  std::vector<int> out;
  if (!list.is_array()) return out;
  for (const Json& v : list) {
    if (auto n = bsInt(&v); n && *n >= 0 && *n < kSide * kSide) out.push_back(*n);
  }
  return out;
}

int count(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  return v != nullptr && v->is_array() ? static_cast<int>(v->size()) : 0;
}

// Blends top over under and returns an opaque colour, so a tinted tile does not let the stage show
// through. With alpha 0.55, a channel of 1.0 over 0.2 gives 0.55 + 0.09 = 0.64.
QColor mixed(QColor top, double alpha, QColor under) {
  return QColor::fromRgbF(top.redF() * alpha + under.redF() * (1 - alpha),
                          top.greenF() * alpha + under.greenF() * (1 - alpha),
                          top.blueF() * alpha + under.blueF() * (1 - alpha), 1);
}

stage::Argb argbOf(QColor c) {
  return static_cast<stage::Argb>(c.rgba());
}

// The theme colours the screens use, with the derived ones filled in.
struct Colours {
  QColor primary, primaryContainer, secondary, secondaryContainer, onSecondaryContainer, error,
      onError, surface, surfaceHighest, outline, outlineVariant, onSurface, onSurfaceVariant;
};

// Colour roles that a theme may leave out fall back to a role it must have, for example
// primaryContainer to primary. The scheme is looked up from the widget, so the result belongs to
// the theme in force at the call; callers fetch it again instead of storing it.
Colours coloursOf(const QWidget* w) {
  const stage::GameColorScheme& s = gameThemeOf(w).scheme;
  auto pick = [](const std::optional<stage::Argb>& v, stage::Argb fallback) {
    return argbColor(v.value_or(fallback));
  };
  Colours c;
  c.primary = argbColor(s.primary);
  c.primaryContainer = pick(s.primaryContainer, s.primary);
  c.secondary = argbColor(s.secondary);
  c.secondaryContainer = pick(s.secondaryContainer, s.surface);
  c.onSecondaryContainer = pick(s.onSecondaryContainer, s.onSurface);
  c.error = argbColor(s.error);
  c.onError = pick(s.onError, s.onSurface);
  c.surface = argbColor(s.surface);
  c.surfaceHighest = pick(s.surfaceContainerHighest, s.surface);
  c.outline = argbColor(s.outline);
  c.outlineVariant = pick(s.outlineVariant, s.outline);
  c.onSurface = argbColor(s.onSurface);
  c.onSurfaceVariant = pick(s.onSurfaceVariant, s.onSurface);
  return c;
}

double easeOutBack(double t) {
  return stage::ease(stage::Easing::easeOutBack, t);
}

QPointF lerp(QPointF a, QPointF b, double t) {
  return a + (b - a) * t;
}

// a and b are opposite corners of the box; the second stroke joins the other two. The pen stays
// set on the painter afterwards, so a caller that goes on to draw filled shapes has to set its own
// pen again.
void drawX(QPainter& p, QPointF a, QPointF b, QColor colour, double width) {
  QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(a, b);
  p.drawLine(QPointF(b.x(), a.y()), QPointF(a.x(), b.y()));
}

enum class CellIcon { none, blocked, close, dot, flame };

void paintCellIcon(QPainter& p, CellIcon icon, QRectF box, QColor colour) {
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  const double s = box.width();
  switch (icon) {
    case CellIcon::none:
      return;
    case CellIcon::blocked: {
      p.setPen(QPen(colour, s * 0.12));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, s * 0.4, s * 0.4);
      p.drawLine(c + QPointF(-s * 0.28, s * 0.28), c + QPointF(s * 0.28, -s * 0.28));
      return;
    }
    case CellIcon::close:
      drawX(p, c - QPointF(s * 0.32, s * 0.32), c + QPointF(s * 0.32, s * 0.32), colour, s * 0.12);
      return;
    case CellIcon::dot:
      p.setPen(Qt::NoPen);
      // The dot has a fixed radius of 5, while the other icons scale with the box. ShotCellView
      // asks for a box of 10 to match it.
      p.setBrush(colour);
      p.drawEllipse(c, 5, 5);
      return;
    case CellIcon::flame: {
      // Three curves that start and end at the tip, so the path is closed and can be filled: down
      // the right side to the base, up the left side, then back to the tip.
      QPainterPath path;
      path.moveTo(c.x(), box.top() + s * 0.08);
      path.cubicTo(c.x() + s * 0.45, box.top() + s * 0.4, c.x() + s * 0.4, box.bottom() - s * 0.05,
                   c.x(), box.bottom() - s * 0.05);
      path.cubicTo(c.x() - s * 0.4, box.bottom() - s * 0.05, c.x() - s * 0.4, c.y(),
                   c.x() - s * 0.1, c.y() - s * 0.1);
      path.cubicTo(c.x() - s * 0.05, c.y() + s * 0.05, c.x() + s * 0.1, box.top() + s * 0.3, c.x(),
                   box.top() + s * 0.08);
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(path);
      return;
    }
  }
}

// A cell's content: a ship number or an icon, drawn centred.
class CellContent final : public QWidget {
 public:
  explicit CellContent(QWidget* parent = nullptr) : QWidget(parent) {
    // The content lies on top of the square, so it lets the mouse through; otherwise it would take
    // the presses meant for the square beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  void set(std::optional<int> number, CellIcon icon, QColor colour, double iconSize) {
    number_ = number;
    icon_ = icon;
    colour_ = colour;
    iconSize_ = iconSize;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A number takes the place of the icon, so a cell that is given both shows the number alone.
    if (number_) {
      QFont f = roleFont(TextRole::labelLarge);
      f.setBold(true);
      p.setFont(f);
      p.setPen(colour_);
      p.drawText(rect(), Qt::AlignCenter, QString::number(*number_));
      return;
    }
    // The icon shrinks with the cell when the cell is smaller than the wanted size, so it is not
    // cut off on a narrow board.
    const double s = std::min({iconSize_, double(width()), double(height())});
    paintCellIcon(p, icon_, QRectF(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                  colour_);
  }

 private:
  std::optional<int> number_;
  CellIcon icon_ = CellIcon::none;
  QColor colour_;
  double iconSize_ = 14;
};

void paintButtonIcon(QPainter& p, BsButton::Icon icon, QRectF box, QColor colour) {
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  const double s = box.width();
  QPen pen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Draws a filled triangle with its point at tip. The angle is taken in Qt's downward y axis: 0
  // points right and 180 points left. For an 18 pixel icon the head is about 5 long and 6.5 wide.
  // The brush goes back to none at the end, since the lines and paths drawn around it must stay
  // unfilled.
  auto arrowHead = [&](QPointF tip, double angleDeg) {
    const double a = qDegreesToRadians(angleDeg);
    const QPointF d(std::cos(a), std::sin(a));
    const QPointF n(-d.y(), d.x());
    QPolygonF head;
    head << tip << tip - d * s * 0.28 + n * s * 0.18 << tip - d * s * 0.28 - n * s * 0.18;
    p.setBrush(colour);
    p.drawPolygon(head);
    p.setBrush(Qt::NoBrush);
  };
  switch (icon) {
    case BsButton::Icon::rotate: {
      const QRectF arc(c - QPointF(s * 0.35, s * 0.3), QSizeF(s * 0.7, s * 0.7));
      // Qt counts arcs in sixteenths of a degree and a negative span runs clockwise. This one
      // starts at the top and sweeps 270 degrees round to the left, which leaves the upper left
      // quarter open; the arrow head sits at the start.
      p.drawArc(arc, 90 * 16, -270 * 16);
      arrowHead(QPointF(arc.center().x() + s * 0.02, arc.top()), 0);
      return;
    }
    case BsButton::Icon::shuffle: {
      const double l = box.left() + s * 0.1, r = box.right() - s * 0.15;
      const double t = box.top() + s * 0.28, b = box.bottom() - s * 0.28;
      p.drawLine(QPointF(l, b), QPointF(r, t));
      p.drawLine(QPointF(l, t), QPointF(l + s * 0.3, t));
      p.drawLine(QPointF(r - s * 0.3, b), QPointF(r, b));
      arrowHead(QPointF(r + s * 0.05, t), 0);
      arrowHead(QPointF(r + s * 0.05, b), 0);
      return;
    }
    case BsButton::Icon::undo: {
      QPainterPath path;
      path.moveTo(box.left() + s * 0.25, box.top() + s * 0.35);
      path.lineTo(box.left() + s * 0.6, box.top() + s * 0.35);
      path.cubicTo(box.right(), box.top() + s * 0.35, box.right(), box.bottom() - s * 0.1,
                   box.left() + s * 0.55, box.bottom() - s * 0.1);
      path.lineTo(box.left() + s * 0.3, box.bottom() - s * 0.1);
      p.drawPath(path);
      arrowHead(QPointF(box.left() + s * 0.08, box.top() + s * 0.35), 180);
      return;
    }
    case BsButton::Icon::clearAll: {
      // Three bars of equal length, each shifted right by a tenth of the box: from 0.1 to 0.7,
      // from 0.2 to 0.8 and from 0.3 to 0.9 of its width, at heights 0.3, 0.5 and 0.7.
      for (int i = 0; i < 3; ++i) {
        const double y = box.top() + s * (0.3 + 0.2 * i);
        p.drawLine(QPointF(box.left() + s * 0.1 + i * s * 0.1, y),
                   QPointF(box.right() - s * 0.1 + i * s * 0.0 - (2 - i) * s * 0.1, y));
      }
      return;
    }
    case BsButton::Icon::check: {
      QPolygonF tick;
      tick << QPointF(box.left() + s * 0.15, c.y())
           << QPointF(c.x() - s * 0.1, box.bottom() - s * 0.22)
           << QPointF(box.right() - s * 0.12, box.top() + s * 0.25);
      p.drawPolyline(tick);
      return;
    }
  }
}

}  // namespace

namespace battleship_ui {

// These words end the description of a square, after "Row 1, column 1, ", on both boards. The
// return after the switch serves a value outside the enum and gives an empty text.
QString kindWords(ShotKind kind) {
  switch (kind) {
    case ShotKind::water:
      return QStringLiteral("open water");
    case ShotKind::ship:
      return QStringLiteral("your ship");
    case ShotKind::hit:
      return QStringLiteral("hit");
    case ShotKind::miss:
      return QStringLiteral("miss");
    case ShotKind::sunk:
      return QStringLiteral("sunk ship");
    case ShotKind::revealed:
      return QStringLiteral("enemy ship");
  }
  return {};
}

// Reads every field on its own, so a missing or mistyped one leaves its default and does not stop
// the rest. No error is reported: callers get empty sets, zero counts or false, and have to treat
// those as normal input.
BattleRead readBattleView(const Json& view) {
  BattleRead r;
  if (const Json* p = member(view, "phase"); p != nullptr && p->is_string()) {
    r.phase = p->get<std::string>();
  }
  // The default fleet stands when "fleet" is missing or is not a list. A list that is present
  // replaces it even when empty, so callers still have to check an index against the fleet's size.
  r.fleet = kDefaultFleet;
  if (const Json* f = member(view, "fleet"); f != nullptr && f->is_array()) {
    r.fleet.clear();
    // A bad length becomes 0 and is not skipped, so that index i keeps meaning ship i here, in
    // myShips and in the actions sent. A list of 5, "x", 12 reads as 5, 0, 10.
    for (const Json& v : *f) r.fleet.push_back(std::clamp(bsInt(&v).value_or(0), 0, kSide));
  }
  if (const Json* ships = member(view, "myShips"); ships != nullptr && ships->is_array()) {
    // Unplaced ships are pushed as empty lists for the same reason: the position in the list is
    // the ship's number.
    for (const Json& s : *ships) r.myShips.push_back(cellList(s));
  }
  r.myReady = isTrue(view, "myReady");
  r.oppReady = isTrue(view, "oppReady");
  r.hits = ints(member(view, "hits"));
  r.misses = ints(member(view, "misses"));
  r.incomingHits = ints(member(view, "incomingHits"));
  r.incomingMisses = ints(member(view, "incomingMisses"));
  if (const Json* sunk = member(view, "oppSunk"); sunk != nullptr && sunk->is_array()) {
    for (const Json& s : *sunk) {
      // Sunk ships come as objects with a "cells" list, while the revealed ships below are plain
      // lists of cells. Both are flattened into one set, because the board needs to know only
      // whether a square belongs to such a ship, not to which.
      if (s.is_object()) r.sunk.merge(ints(member(s, "cells")));
    }
  }
  if (const Json* ships = member(view, "oppShips"); ships != nullptr && ships->is_array()) {
    for (const Json& s : *ships) r.revealed.merge(ints(&s));
  }
  r.myAfloat = count(view, "myAfloat");
  r.oppAfloat = count(view, "oppAfloat");
  if (const Json* w = member(view, "winner"); w != nullptr && w->is_string()) {
    r.winner = w->get<std::string>();
  }
  return r;
}

// The order of the tests decides what a square in several sets shows. Sunk comes before hit, so a
// square in both takes the sunk look, and revealed comes after the shots, so at the end it marks
// just the ship squares that were not hit.
ShotKind enemyKind(const BattleRead& r, int cell) {
  if (r.sunk.count(cell) > 0) return ShotKind::sunk;
  if (r.hits.count(cell) > 0) return ShotKind::hit;
  if (r.misses.count(cell) > 0) return ShotKind::miss;
  if (r.phase == "done" && r.revealed.count(cell) > 0) return ShotKind::revealed;
  return ShotKind::water;
}

QString lastText(const Json& view, const std::string& selfId, const QString& peerName) {
  const Json* last = member(view, "last");
  if (last == nullptr || !last->is_object()) {
    return QStringLiteral("Battle started. Hunt for the other fleet.");
  }
  const Json* by = member(*last, "by");
  const bool mine = by != nullptr && by->is_string() && by->get<std::string>() == selfId;
  const QString shooter = mine ? QStringLiteral("You") : peerName;
  const int cell = bsInt(member(*last, "cell")).value_or(0);
  // Cells count from 0 and people from 1: cell 47 reads as row 5, column 8. A missing cell falls
  // back to 0 and so reads as row 1, column 1.
  const QString place = QStringLiteral("row %1, column %2").arg(cell / 10 + 1).arg(cell % 10 + 1);
  const Json* result = member(*last, "result");
  const std::string res =
      result != nullptr && result->is_string() ? result->get<std::string>() : "";
  if (res == "sunk") {
    return QStringLiteral("%1 sank a ship of %2 squares at %3.")
        .arg(shooter)
        .arg(bsInt(member(*last, "len")).value_or(0))
        .arg(place);
  }
  // Both markers are filled in one call, so a "%2" inside the player's name is not taken for the
  // place. A result other than "sunk" or "hit", a missing one included, is told as a miss below.
  if (res == "hit") return QStringLiteral("%1 hit a ship at %2.").arg(shooter, place);
  return QStringLiteral("%1 missed at %2.").arg(shooter, place);
}

// Wide means the boards stand side by side. 800 x 600 qualifies, since 800 is over 1.15 * 600 =
// 690; 700 x 700 does not, as 700 is under 805 and under 900; 900 x 900 does by its width alone.
// Below 640 the boards are stacked whatever the height.
bool wideLayout(double width, double height) {
  return width >= 640 && (width > 1.15 * height || width >= 900);
}

double miniMapSide(std::optional<double> available, double screenHeight) {
  // The upper limit is itself kept at 160 or more, which holds it above the lower limit of 120;
  // std::clamp needs its bounds in order, so kMaxSide must not fall below 160. A screen 400 high
  // gives 128, raised to 160, so 300 available still yields a map of 160.
  const double upper = std::clamp(0.32 * screenHeight, 160.0, MiniMap::kMaxSide);
  return std::clamp(available.value_or(240), 120.0, upper);
}

// Gives the latest shot when it was fired at this player, and none when it was the player's own. A
// shot without a readable "by" counts as incoming. The cell must be a JSON integer on the board,
// since the mini map aims its flight at it; a missing result is taken as a miss.
std::optional<Incoming> incomingShot(const Json& view, const std::string& selfId) {
  const Json* last = member(view, "last");
  if (last == nullptr || !last->is_object()) return std::nullopt;
  const Json* by = member(*last, "by");
  if (by != nullptr && by->is_string() && by->get<std::string>() == selfId) return std::nullopt;
  const Json* cell = member(*last, "cell");
  if (cell == nullptr || !cell->is_number_integer()) return std::nullopt;
  const auto n = integerOf(*cell);
  if (!n || *n < 0 || *n >= kSide * kSide) return std::nullopt;
  const Json* result = member(*last, "result");
  const bool hit = result != nullptr && (*result == "hit" || *result == "sunk");
  return Incoming{static_cast<int>(*n), hit};
}

}  // namespace battleship_ui

// --- BsButton ---

BsButton::BsButton(bool filled, Icon icon, const QString& text, std::function<void()> onTap,
                   QWidget* parent)
    : QAbstractButton(parent), filled_(filled), icon_(icon) {
  // An empty onTap is how a page asks for a disabled button. The enabled state and the cursor have
  // to be read from it before the connect line, where it is moved into the handler and may no
  // longer be used.
  setText(text);
  setAccessibleName(text);
  setEnabled(static_cast<bool>(onTap));
  setCursor(onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFont(roleFont(TextRole::labelLarge));
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

QSize BsButton::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(this->text());
  // The 18 is the icon, the 8 the gap to the text, and 16 and 24 are the room at the sides, so a
  // text 80 wide asks for 146. paintEvent centres the same 18 + 8 + text, so a change to either
  // number belongs in both.
  return {std::max(kMinTap, 16 + 18 + 8 + text + 24), filled_ ? 48 : kMinTap};
}

void BsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Colours c = coloursOf(this);
  // Drawn one pixel inside the widget, so that the outline is not cut at its edge.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double radius = r.height() / 2;
  QColor fg;
  if (filled_) {
    QColor fill = isEnabled() ? c.primary : c.onSurface;
    if (!isEnabled()) fill.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    fg = isEnabled() ? argbColor(gameThemeOf(this).scheme.onPrimary) : c.onSurface;
  } else {
    QColor line = c.outline;
    if (!isEnabled()) line.setAlphaF(0.3);
    p.setPen(QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
    // Text on the stage in the accent: the primary alone read under 4.5:1
    // on the light packs' backdrop.
    fg = argbColor(gameThemeOf(this).scheme.accentInk());
  }
  // Applied after both branches, so the label and the icon fade alike on filled and outlined
  // buttons.
  if (!isEnabled()) fg.setAlphaF(0.38);
  const int text = fontMetrics().horizontalAdvance(this->text());
  const double x = (width() - (18 + 8 + text)) / 2.0;
  paintButtonIcon(p, icon_, QRectF(x, (height() - 18) / 2.0, 18, 18), fg);
  p.setPen(fg);
  // The text starts 18 + 8 = 26 after the icon's left edge. The 2 extra pixels of width are slack,
  // so rounding does not clip the last letter.
  p.drawText(QRectF(x + 26, 0, text + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
}

// --- ShipChip ---

ShipChip::ShipChip(int index, int length, bool placed, bool selected, std::function<void()> onTap,
                   QWidget* parent)
    : QAbstractButton(parent),
      length_(std::clamp(length, 0, kSide)),
      placed_(placed),
      selected_(selected) {
  // The spoken number is index + 1, the same number that shipNumber puts on the ship's first
  // square, so the chip and the board can be matched.
  setAccessibleName(QStringLiteral("Ship %1, %2 squares, %3")
                        .arg(index + 1)
                        .arg(length)
                        .arg(placed ? QStringLiteral("placed") : QStringLiteral("not placed")));
  setEnabled(static_cast<bool>(onTap));
  setCursor(onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

QSize ShipChip::sizeHint() const {
  // Squares are 10 wide with gaps of 2: five of them take 50 + 8 = 58. With the padding of 12 on
  // both sides and the 6 + 16 of the tick, a placed ship of five asks for 104. A length of 0 has
  // no gaps, hence the max.
  const int squares = length_ * 10 + std::max(length_ - 1, 0) * 2;
  return {std::max(kMinTap, 12 + squares + (placed_ ? 6 + 16 : 0) + 12), kMinTap};
}

void ShipChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Colours c = coloursOf(this);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(selected_ ? QPen(c.primary, 2) : QPen(c.outlineVariant, 1));
  p.setBrush(selected_ ? c.primaryContainer : c.surfaceHighest);
  p.drawRoundedRect(r, 8, 8);
  // The same sum as in sizeHint, used here to centre the row; the step of 12 below is a square of
  // 10 plus its gap of 2. Change these together.
  const int squares = length_ * 10 + std::max(length_ - 1, 0) * 2;
  double x = (width() - (squares + (placed_ ? 6 + 16 : 0))) / 2.0;
  const double y = (height() - 10) / 2.0;
  const stage::GameColorScheme& scheme = gameThemeOf(this).scheme;
  QColor square = selected_ ? argbColor(scheme.onPrimaryContainer.value_or(scheme.onPrimary))
                            : c.onSurfaceVariant;
  if (!isEnabled()) square.setAlphaF(0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(square);
  for (int i = 0; i < length_; ++i) p.drawRoundedRect(QRectF(x + i * 12, y, 10, 10), 2, 2);
  if (placed_) {
    paintButtonIcon(p, BsButton::Icon::check,
                    QRectF(x + squares + 6, (height() - 16) / 2.0, 16, 16), square);
  }
}

// --- PlaceCellView ---

PlaceCellView::PlaceCellView(int cell, QWidget* parent) : QWidget(parent), cell_(cell) {
  content_ = new CellContent;
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::tile;
  tile_ = new stage::LiquidSurface(content_, o, this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(1, 1, 1, 1);
  l->addWidget(tile_);
  effect_.ensure([this] { return new stage::ScaleEffect(this); });
  // Comes last in the constructor, because it reads the tile's options and writes to the content.
  sync();
}

PlaceCellView::~PlaceCellView() = default;

// No tween means the cell is at rest, and rest is full progress: normal size and fully visible.
double PlaceCellView::c() const {
  return c_ ? c_->value() : 1;
}

void PlaceCellView::setInputs(Inputs inputs) {
  // Compared before the old inputs are overwritten. Only a change from empty to occupied starts a
  // pop; a square that stays occupied while the ship on it changes is just recoloured. The colours
  // are synced first, so the pop already shows the ship and not the water.
  const bool landed = !in_.occupied && inputs.occupied;
  in_ = std::move(inputs);
  sync();
  if (landed) pop();
}

// Hides the cell at progress 0, waits for its turn in the ship, then runs the tween to 1. Without
// a moving stage it returns early and the cell simply shows. For a ship of five the delays are 0,
// 45, 90, 135 and 180 ms, with the big flag on the third cell at most. A second pop replaces the
// tween of the first.
void PlaceCellView::pop() {
  stage::StageScope* scope = movingStage(this);
  if (scope == nullptr) return;
  base::Scheduler& scheduler = *scope->values().scheduler;
  impacted_ = false;
  // The big flag is copied here, as the delay is below, so later inputs that carry no pop do not
  // change one that is under way.
  big_ = in_.pop && in_.pop->big;
  c_ =
      std::make_unique<stage::Tween>(this, scheduler, *scope->values().time, [this] { changed(); });
  c_->set(0);
  changed();
  const int delay = in_.pop ? in_.pop->delayMs : 0;
  timer_ = scheduler.after(base::Millis(delay), [this, delay] {
    // The stage is looked up again because motion may have been switched off during the wait. Only
    // the first cell of a ship has delay 0, so a ship makes one sound and not one per square.
    stage::StageScope* s = movingStage(this);
    if (delay == 0 && s != nullptr) s->placement()->whoosh();
    if (c_) c_->run(1, kPopMs);
  });
}

void PlaceCellView::changed() {
  // Runs on each step of the tween. The scale falls from 1.5 to 1 as t goes from 0 to 1;
  // easeOutBack passes 1 on its way, so the cell dips slightly below its normal size before it
  // settles. At t = 0 it is fully transparent, which is what hides it during the delay.
  const double t = c();
  if (stage::ScaleEffect* effect = effect_.get())
    effect->set(1.5 - 0.5 * easeOutBack(t), t <= 0 ? 0 : 1);
  // The steps do not land exactly on kImpactAt, so the first one at or past it fires the impact,
  // and impacted_ keeps the later ones from firing it again.
  if (big_ && !impacted_ && t >= kImpactAt) {
    impacted_ = true;
    if (stage::StageScope* s = stage::StageScope::maybeOf(this); s && s->placement()) {
      s->placement()->impactAt(this, true, false, 48);
    }
  }
}

void PlaceCellView::sync() {
  const Colours c = coloursOf(this);
  QColor fill = c.secondaryContainer;
  // An occupied square keeps the ship's colour under a preview; the tile's selected state and,
  // unless the square shows a number, the blocked icon still tell that the preview covers it.
  if (in_.occupied) {
    fill = c.onSurfaceVariant;
  } else if (in_.ghost == 1) {
    fill = mixed(c.primary, 0.55, c.secondaryContainer);
  } else if (in_.ghost == 2) {
    fill = mixed(c.error, 0.55, c.secondaryContainer);
  }
  // Starts from the tile's present options so that the role set in the constructor is kept.
  stage::LiquidSurfaceOptions o = tile_->options();
  o.color = argbOf(fill);
  o.selected = in_.ghost != 0;
  tile_->setOptions(o);
  auto* content = static_cast<CellContent*>(content_);
  if (in_.occupied && in_.number) {
    content->set(in_.number, CellIcon::none, c.surface, 14);
  } else if (in_.ghost == 2) {
    content->set(std::nullopt, CellIcon::blocked, c.onError, 14);
  } else {
    content->set(std::nullopt, CellIcon::none, c.surface, 14);
  }
}

// --- ShotCellView ---

ShotCellView::ShotCellView(int cell, QWidget* parent) : QWidget(parent), cell_(cell) {
  content_ = new CellContent;
  stage::PlacementCellInputs in;
  in.index = cell;
  in.padding = QMargins(2, 2, 2, 2);
  placement_ = new stage::PlacementCell(in, content_, this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(placement_);
  set(ShotKind::water, false, false);
}

// Maps a shot's outcome to the tile colour, the icon drawn on it and the inputs of the placement
// cell. Hit and sunk share the mark "X" and differ in tint and icon; a miss has "O". Water, the
// player's own ships and revealed ships carry no mark, because no shot landed there.
void ShotCellView::set(ShotKind kind, bool canFire, bool lastMine) {
  kind_ = kind;
  const Colours c = coloursOf(this);
  QColor fill = c.secondaryContainer;
  CellIcon icon = CellIcon::none;
  QColor iconColour = c.error;
  std::optional<std::string> mark;
  switch (kind) {
    case ShotKind::water:
    case ShotKind::ship:
      break;
    case ShotKind::revealed:
      fill = c.outline;
      break;
    case ShotKind::hit:
      fill = mixed(c.error, 0.22, c.secondaryContainer);
      icon = CellIcon::close;
      mark = "X";
      break;
    case ShotKind::miss:
      icon = CellIcon::dot;
      iconColour = c.onSecondaryContainer;
      mark = "O";
      break;
    case ShotKind::sunk:
      fill = mixed(c.error, 0.5, c.secondaryContainer);
      icon = CellIcon::flame;
      iconColour = c.onError;
      mark = "X";
      break;
  }
  static_cast<CellContent*>(content_)->set(std::nullopt, icon, iconColour,
                                           icon == CellIcon::dot ? 10 : 22);
  stage::PlacementCellInputs in;
  in.index = cell_;
  in.mark = mark;
  in.mine = true;
  in.ghostMark = "O";
  // Just open water on the player's turn accepts a shot, so squares already fired at are not
  // offered. The tap handler in enemyBlock makes the same test before it sends.
  in.canPlace = kind == ShotKind::water && canFire;
  in.raised = lastMine;
  in.colour = argbOf(fill);
  in.padding = QMargins(2, 2, 2, 2);
  in.push = kind != ShotKind::miss;
  placement_->setInputs(std::move(in));
}

// --- MiniMap ---

MiniMap::MiniMap(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("bs-minimap"));
  setAccessibleRole(this, QAccessible::Graphic);
  setSide(side_);
}

MiniMap::~MiniMap() = default;

// While a tween exists it gives the progress of the flight; otherwise still_ holds the value at
// which the map rests.
double MiniMap::c() const {
  return c_ ? c_->value() : still_;
}

void MiniMap::setSide(double side) {
  // The exact side is kept for the geometry of the impact, while the widget itself gets the
  // rounded size.
  side_ = side;
  const int s = static_cast<int>(std::lround(side));
  setFixedSize(s, s);
  // Qualified, because update with a view hides QWidget's repaint call of the same name.
  QWidget::update();
}

// Takes over the new view and starts a flight when it brings a shot that was not there before. The
// sets already contain that shot; paintEvent holds its mark back until the flight arrives.
void MiniMap::update(const Json& view, const std::string& selfId) {
  std::set<int> ships;
  if (const Json* mine = member(view, "myShips"); mine != nullptr && mine->is_array()) {
    for (const Json& s : *mine) ships.merge(ints(&s));
  }
  ships_ = std::move(ships);
  hits_ = ints(member(view, "incomingHits"));
  misses_ = ints(member(view, "incomingMisses"));
  setAccessibleName(QStringLiteral("Your waters. %1 of your squares hit, %2 enemy shots missed.")
                        .arg(hits_.size())
                        .arg(misses_.size()));
  const std::optional<Incoming> now = incomingShot(view, selfId);
  // The first view only records its latest shot, so opening a running game does not replay an old
  // one. last_ is stored before the return below for that reason. The player's own shot makes it
  // none, so the opponent's next shot differs from it and is shown, while a repeated view with the
  // same shot is ignored.
  const bool first = first_;
  first_ = false;
  const std::optional<Incoming> before = last_;
  last_ = now;
  QWidget::update();
  if (first || !now || now == before) return;
  cell_ = now->cell;
  hit_ = now->hit;
  // Cleared before a tween can run, since its steps call beat, which does nothing while the flag
  // is still set from the previous shot.
  beaten_ = false;
  if (stage::StageScope* scope = movingStage(this)) {
    scope->placement()->whoosh();
    // A new tween takes the place of one still in flight, so a quick second shot starts from 0 and
    // the earlier one is no longer animated.
    c_ = std::make_unique<stage::Tween>(this, *scope->values().scheduler, *scope->values().time,
                                        [this] {
                                          beat();
                                          QWidget::update();
                                        });
    c_->set(0);
    c_->run(1, kFlightMs);
  } else if (c_ && c_->running()) {
    // Motion was reduced mid-flight: the new shot shows at once.
    still_ = c_->value();
    c_.reset();
  }
  // Not animated, the shot's mark shows at once; its impact fires now
  // unless an earlier run had not reached it.
  if (!c_) {
    still_ = std::max(still_, 1.0);
    beat();
  }
}

void MiniMap::beat() {
  // Called on each step of the flight, but acts once per shot, at the first step that reaches the
  // impact. The flag is set before the stage is looked up, so a shot with no stage to show it is
  // also used up and does not fire later.
  if (beaten_ || !cell_ || c() < kImpactAt) return;
  beaten_ = true;
  stage::StageScope* scope = stage::StageScope::maybeOf(this);
  if (scope == nullptr || scope->placement() == nullptr) return;
  const double b = side_ / kSide;
  // The middle of the target square in widget coordinates. On a side of 200 a square is 20, so
  // cell 47, in row 4 and column 7, has its centre at (150, 90).
  const QPointF centre((*cell_ % kSide + 0.5) * b, (*cell_ / kSide + 0.5) * b);
  ++impacts_;
  scope->placement()->impactAt(this, false, hit_, 2 * b, centre);
}

void MiniMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Colours col = coloursOf(this);
  const double side = std::min(width(), height());
  const double b = side / kSide;
  const double t = c();
  // The flight and its impact are drawn strictly between the two ends; at rest the marks below are
  // the whole picture. Testing cell_ here is what makes reading it safe further down.
  const bool animating = cell_ && t > 0 && t < 1;
  p.fillRect(QRectF(0, 0, side, side), col.secondaryContainer);
  p.setPen(Qt::NoPen);
  p.setBrush(col.onSurfaceVariant);
  for (int cell : ships_) {
    // Inset by a pixel on each side, so the grid lines drawn next stay visible around the ships.
    p.drawRect(QRectF((cell % kSide) * b + 1, (cell / kSide) * b + 1, b - 2, b - 2));
  }
  p.setPen(QPen(col.outlineVariant, 1));
  for (int i = 0; i <= kSide; ++i) {
    p.drawLine(QPointF(i * b, 0), QPointF(i * b, side));
    p.drawLine(QPointF(0, i * b), QPointF(side, i * b));
  }
  // The view lists the shot as soon as it is fired, so its mark would give away the result before
  // the projectile lands.
  const bool hideLatest = animating && t < kImpactAt;
  for (int cell : hits_) {
    if (hideLatest && cell == *cell_) continue;
    const QPointF o((cell % kSide) * b, (cell / kSide) * b);
    drawX(p, o + QPointF(3, 3), o + QPointF(b - 3, b - 3), col.error, 2.5);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(col.onSecondaryContainer);
  for (int cell : misses_) {
    if (hideLatest && cell == *cell_) continue;
    p.drawEllipse(QPointF((cell % kSide + 0.5) * b, (cell / kSide + 0.5) * b), 0.15 * b, 0.15 * b);
  }
  if (!animating) return;
  const QPointF target((*cell_ % kSide + 0.5) * b, (*cell_ / kSide + 0.5) * b);
  // The shot comes from above the upper right corner, outside the widget: on a side of 200 it
  // starts at (220, -20). Its first stretch is therefore clipped.
  const QPointF start(1.1 * side, -0.1 * side);
  // The tween is split in two at kImpactAt. pr runs from 0 to 1 over the flight, and m further
  // down does the same over the impact, so each part can be timed without knowing the other's
  // length.
  const double pr = std::clamp(t / kImpactAt, 0.0, 1.0);
  const double e = stage::ease(stage::Easing::easeIn, pr);
  const QPointF head = lerp(start, target, e);
  if (t < kImpactAt) {
    QColor trail = col.secondary;
    trail.setAlphaF(0.85);
    p.setPen(QPen(trail, 0.22 * b, Qt::SolidLine, Qt::RoundCap));
    // The trail reaches a quarter of the path back from the head. Near the start it is held at 0,
    // so it grows out of the starting point and does not stick out behind it.
    p.drawLine(lerp(start, target, std::max(e - 0.25, 0.0)), head);
    p.setPen(Qt::NoPen);
    p.setBrush(col.secondary);
    p.drawEllipse(head, 0.22 * b, 0.22 * b);
    return;
  }
  const double m = std::clamp((t - kImpactAt) / (1 - kImpactAt), 0.0, 1.0);
  const QColor tone = hit_ ? col.error : col.secondary;
  p.setOpacity(1 - m);
  p.setPen(QPen(tone, 2.5 * (1 - m) + 0.5));
  p.setBrush(Qt::NoBrush);
  // The ring grows from 0.4 to 2.2 squares in radius while its stroke thins from 3 to 0.5 and its
  // opacity falls to 0, so it is gone when the tween ends.
  const double ring = (0.4 + 1.8 * stage::ease(stage::Easing::easeOut, m)) * b;
  p.drawEllipse(target, ring, ring);
  // The flash is 0 at both ends and strongest at m = 0.5, where 1.2 * 0.25 gives an opacity of
  // 0.3, so the mark under it can still be seen.
  p.setOpacity(std::clamp(1.2 * m * (1 - m), 0.0, 1.0));
  p.fillRect(QRectF(target - QPointF(b / 2, b / 2), QSizeF(b, b)),
             hit_ ? col.error : QColor(Qt::white));
  // The mark is drawn at full strength, so the opacity left from the flash has to be undone first.
  p.setOpacity(1);
  if (hit_) {
    drawX(p, target - QPointF(0.3 * b, 0.3 * b), target + QPointF(0.3 * b, 0.3 * b), col.error,
          2.5);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(col.onSecondaryContainer);
    // Ends at 0.15 of a square, the radius of a resting miss, so nothing jumps when the animation
    // stops. On the way it grows slightly beyond that; the max keeps the radius from going
    // negative.
    const double r = std::max(0.0, 0.15 * b * easeOutBack(m));
    p.drawEllipse(target, r, r);
  }
}

// --- BattleshipView ---

QWidget* buildBattleshipView(QWidget* parent, const GameViewContext& context) {
  // The readers in this code accept almost any input and would show an empty board, so a view that
  // cannot be shown is turned away here and gets the replacement widget.
  if (!gridBoardCanShow("battleship", context.view())) return new MissingGameView(parent);
  return new BattleshipView(context, parent);
}

BattleshipView::BattleshipView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("battleship-view"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scroll_ = boardScrollArea(this);
  l->addWidget(scroll_);
  // The hidden home of the pieces between two pages. It belongs to the view, so a piece that is on
  // no page still has an owner and goes when the view does.
  keeper_ = new QWidget(this);
  keeper_->hide();
  for (int i = 0; i < kSide * kSide; ++i) {
    placeCells_.push_back(new PlaceCellView(i, keeper_));
    shotCells_.push_back(new ShotCellView(i, keeper_));
  }
  miniMap_ = new MiniMap(keeper_);
  // The ship selected and the direction outlive the board (built again when
  // the game is opened from its chip).
  memory_ = BoardMemory::of(this);
  if (memory_ != nullptr) {
    const Json* kept = memory_->find(context_.controller().sessionId(), "battleship.placing");
    if (kept != nullptr && kept->is_object()) {
      // The fleet is not known yet, so the stored index is only held to a rough range; selected()
      // narrows it to the real fleet each time it is used.
      selected_ = std::clamp(kept->value("selected", 0), 0, kSide);
      horizontal_ = kept->value("horizontal", true);
    }
  }
  // Last, because the first build needs the scroll area, the pieces and the remembered selection.
  refresh();
}

void BattleshipView::remember() {
  if (memory_ == nullptr) return;
  // Kept per session, so two games do not share a selection. The key and the field names must
  // match those read in the constructor.
  memory_->keep(context_.controller().sessionId(), "battleship.placing",
                Json{{"selected", selected_}, {"horizontal", horizontal_}});
}

BattleshipView::~BattleshipView() = default;

QSize BattleshipView::screen() const {
  const QWidget* w = window();
  // The layout goes by the size of the whole window, not of this widget, whose size depends on the
  // page it is given. The fixed size stands in while the window has no width yet.
  return w != nullptr && w->width() > 0 ? w->size() : QSize(700, 700);
}

int BattleshipView::selected(const BattleRead& r) const {
  // An empty fleet gives 0 and not -1. In that case 0 is not a valid index either, which is why
  // callers compare the result with the fleet's size before they look up a length.
  return std::clamp(selected_, 0, std::max(static_cast<int>(r.fleet.size()) - 1, 0));
}

// The cells and the mini map outlive each build of the page around them.
void BattleshipView::keepPieces() {
  for (PlaceCellView* c : placeCells_) c->setParent(keeper_);
  for (ShotCellView* c : shotCells_) c->setParent(keeper_);
  miniMap_->setParent(keeper_);
}

// Builds the page anew from the current view; taps that change only local state end here too. The
// order matters: the pieces leave the old page first, the pointers into it are cleared, the new
// page is filled, and only then is the old one taken out and replaced.
void BattleshipView::refresh() {
  const BattleRead r = readBattleView(context_.view());
  // Read before anything moves, and set again once the new page is in place, so a tap further down
  // the page does not throw the player back to the top.
  const int scrollY = scroll_->verticalScrollBar()->value();
  // Must come before the old page is retired, since Qt deletes children together with their parent
  // and the pieces would go with it.
  keepPieces();
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(12);
  // These point into the old page. With board_ at null, the event filter also ignores the hide
  // events that arrive while the pieces change parents.
  headline_ = notice_ = peerLine_ = countLine_ = clockLine_ = nullptr;
  boardLabel_ = nullptr;
  board_ = nullptr;
  chips_.clear();
  std::fill(std::begin(buttons_), std::end(buttons_), nullptr);
  builtScreen_ = screen();
  placing_ = r.phase == "place";
  // Before the build, because buildBattle prints the text this prepares.
  noteAutoPlacing(r);
  // The mini map hears every view so that it knows the last shot at the
  // phase change.
  if (placing_) {
    buildPlacement(r, col);
  } else {
    buildBattle(r, col);
  }
  miniMap_->update(context_.view(), context_.selfId());
  // Extra height goes below the screen, never between its lines. What
  // wraps (rows of buttons, wrapped text) is left as it is: capped at its
  // hint's one line, a second line got no height.
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (w->hasHeightForWidth()) continue;
    if (w->parentWidget() == page || qobject_cast<QLabel*>(w) != nullptr) {
      QSizePolicy policy = w->sizePolicy();
      if (policy.verticalPolicy() != QSizePolicy::Fixed) {
        policy.setVerticalPolicy(QSizePolicy::Maximum);
        w->setSizePolicy(policy);
      }
    }
  }
  col->addStretch(1);
  // Taps rebuild the page from inside its own controls' handlers.
  if (QWidget* old = scroll_->takeWidget()) retire(old);
  scroll_->setWidget(page);
  // setWidget turns on the background fill; the stage shows through.
  page->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setValue(scrollY);
  updateGeometry();
}

QSize BattleshipView::sizeHint() const {
  return boardPageHint(scroll_, width()).value_or(QWidget::sizeHint());
}

// Lays out the placement page and connects its controls. Chips, the direction and the notice are
// local and end in a refresh; auto-place, remove, clear and ready are sent to the host, whose next
// view brings the result. Once the player is ready, every control gets an empty handler and is
// thereby disabled.
void BattleshipView::buildPlacement(const BattleRead& r, QVBoxLayout* page) {
  QWidget* parent = page->parentWidget();
  const int sel = selected(r);
  const bool ready = r.myReady;
  const QString peer = qstr(context_.peerName());
  // The host's list may be shorter than the fleet; a ship beyond its end counts as not placed.
  auto placed = [&r](int i) {
    return i < static_cast<int>(r.myShips.size()) && !r.myShips[i].empty();
  };

  headline_ = new LiveText(QString(), TextRole::titleSmall, parent, Qt::AlignCenter);
  headline_->setObjectName(QStringLiteral("bs-headline"));
  headline_->setWordWrap(true);
  headline_->setLive(ready ? QStringLiteral("Fleet locked in. Waiting for %1.").arg(peer)
                           : QStringLiteral("Place your fleet: pick a ship, then tap the board "
                                            "for its first square."));
  page->addWidget(headline_);

  auto* chipRow = new QWidget(parent);
  auto* chipWrap = new WrapLayout(8, 8, chipRow);
  for (int i = 0; i < static_cast<int>(r.fleet.size()); ++i) {
    std::function<void()> tap;
    if (!ready) {
      tap = [this, i] {
        selected_ = i;
        remember();
        refresh();
      };
    }
    auto* chip = new ShipChip(i, r.fleet[i], placed(i), i == sel, std::move(tap), chipRow);
    chip->setObjectName(QStringLiteral("bs-chip-%1").arg(i));
    chipWrap->addWidget(chip);
    chips_.push_back(chip);
  }
  page->addWidget(chipRow, 0, Qt::AlignHCenter);

  bool anyPlaced = false;
  for (int i = 0; i < static_cast<int>(r.myShips.size()); ++i) anyPlaced = anyPlaced || placed(i);
  // The handlers that send hold their own copy of the context, so they do not depend on this view
  // or on the local variables of this build.
  const GameViewContext context = context_;
  auto* buttonRow = new QWidget(parent);
  auto* buttonWrap = new WrapLayout(8, 8, buttonRow);
  // Slots 0 to 3 are direction, auto-place, remove and clear; slot 4 is the ready button below. An
  // empty tap disables the button, so the callers leave it empty when there is nothing to remove
  // or clear.
  auto add = [&](int slot, BsButton::Icon icon, const QString& text, std::function<void()> tap) {
    auto* b = new BsButton(false, icon, text, ready ? nullptr : std::move(tap), buttonRow);
    buttonWrap->addWidget(b);
    buttons_[slot] = b;
  };
  add(0, BsButton::Icon::rotate,
      horizontal_ ? QStringLiteral("Horizontal") : QStringLiteral("Vertical"), [this] {
        horizontal_ = !horizontal_;
        remember();
        refresh();
      });
  add(1, BsButton::Icon::shuffle, QStringLiteral("Auto-place"),
      [context] { context.send(GameAction("auto", Json::object())); });
  std::function<void()> remove;
  if (placed(sel))
    remove = [context, sel] { context.send(GameAction("remove", Json{{"ship", sel}})); };
  add(2, BsButton::Icon::undo, QStringLiteral("Remove ship"), std::move(remove));
  std::function<void()> clear;
  if (anyPlaced) clear = [context] { context.send(GameAction("clear", Json::object())); };
  add(3, BsButton::Icon::clearAll, QStringLiteral("Clear"), std::move(clear));
  page->addWidget(buttonRow, 0, Qt::AlignHCenter);

  // The notice survives rebuilds, a change of ship or direction included, until a placement passes
  // the local check in place().
  if (!noticeText_.isEmpty()) {
    notice_ = new LiveText(QString(), TextRole::body, parent, Qt::AlignCenter);
    notice_->setObjectName(QStringLiteral("bs-notice"));
    notice_->setLive(noticeText_);
    page->addWidget(notice_);
  }

  // Pops of what changed since the last placement build.
  std::vector<std::optional<Pop>> pops(kSide * kSide);
  // On the first placement build nothing has been shown yet, so there is nothing to compare with.
  // The list is indexed by cell, which is in range because cellList dropped the others.
  // shownShips_ is updated after the comparison, so a later build with the same ships finds no
  // change.
  if (shownShips_) {
    for (const Pop& p : placementPops(*shownShips_, r.myShips)) pops[p.cell] = p;
  }
  shownShips_ = r.myShips;
  std::set<int> occupied;
  for (const auto& s : r.myShips) occupied.insert(s.begin(), s.end());
  // Locking in ends a press that is still held, so its preview does not linger.
  if (ready) pressed_.reset();
  for (int i = 0; i < kSide * kSide; ++i) {
    PlaceCellView::Inputs in;
    in.occupied = occupied.count(i) > 0;
    in.number = shipNumber(r.myShips, i);
    const int len = sel < static_cast<int>(r.fleet.size()) ? r.fleet[sel] : 0;
    in.ghost = ghostFor(i, pressed_, r.myShips, sel, len, horizontal_, ready);
    in.pop = pops[i];
    placeCells_[i]->setInputs(in);
  }

  TileGridBoard::Options o;
  o.rows = kSide;
  o.columns = kSide;
  o.gap = 2;
  o.minCell = 22;
  o.maxCell = 110;
  TileGridBoard::OnTap onTap;
  if (!ready) onTap = [this](int row, int col) { place(row, col); };
  auto* board = new TileGridBoard(
      o, [this](QWidget*, int row, int col) -> QWidget* { return placeCells_[row * kSide + col]; },
      std::move(onTap),
      [occupied](int row, int col) {
        return QStringLiteral("Row %1, column %2, ").arg(row + 1).arg(col + 1) +
               kindWords(occupied.count(row * kSide + col) > 0 ? ShotKind::ship : ShotKind::water);
      },
      false, parent);
  board->setObjectName(QStringLiteral("bs-place-board"));
  // On a 700 x 700 window this gives 385: 0.55 of the height, which is less than the 684 left by
  // the page's margins.
  board->setMaximumWidth(
      static_cast<int>(boardWidth(builtScreen_.width(), builtScreen_.height(), false)));
  for (int i = 0; i < kSide * kSide; ++i) {
    // The board's own cells receive the mouse, so the held preview has to listen there. Each build
    // makes a new board and needs its filters installed again.
    board->cellAt(i / kSide, i % kSide)->installEventFilter(this);
  }
  auto* holder = new SizedByWidth(parent);
  holder->setChild(board);
  const int w = std::max(0, std::min(board->maximumWidth(), builtScreen_.width() - 16));
  holder->setFixedSize(w, board->heightForWidth(w));
  page->addWidget(holder, 0, Qt::AlignHCenter);
  board_ = board;

  // The view must list at least as many ships as the fleet has and none may be empty. The first
  // test also keeps the button disabled when the view has no ship list at all.
  bool all = !r.myShips.empty() && r.myShips.size() >= r.fleet.size();
  for (int i = 0; i < static_cast<int>(r.fleet.size()); ++i) all = all && placed(i);
  std::function<void()> readyTap;
  if (!ready && all) readyTap = [context] { context.send(GameAction("ready", Json::object())); };
  auto* readyButton =
      new BsButton(true, BsButton::Icon::check,
                   ready ? QStringLiteral("Ready") : QStringLiteral("Ready for battle"),
                   std::move(readyTap), parent);
  readyButton->setObjectName(QStringLiteral("bs-ready"));
  buttons_[4] = readyButton;
  page->addWidget(readyButton, 0, Qt::AlignHCenter);

  // The placement clock completes the fleets and starts the battle by
  // itself: said before it does, not only when.
  clockLine_ = new LiveText(QString(), TextRole::body, parent, Qt::AlignCenter);
  clockLine_->setObjectName(QStringLiteral("bs-clock"));
  clockLine_->setWordWrap(true);
  clockLine_->setLive(
      !ready
          ? QStringLiteral("When time runs out, the ships you have not placed are placed for you "
                           "and the battle starts.")
          : QStringLiteral("When time runs out, %1's fleet is placed for them and the battle "
                           "starts.")
                .arg(peer));
  page->addWidget(clockLine_);

  if (ready || r.oppReady) {
    peerLine_ = new LiveText(QString(), TextRole::body, parent, Qt::AlignCenter);
    peerLine_->setObjectName(QStringLiteral("bs-peer"));
    peerLine_->setLive(r.oppReady ? QStringLiteral("%1 is ready.").arg(peer)
                                  : QStringLiteral("%1 is still placing.").arg(peer));
    page->addWidget(peerLine_);
  }
}

// The battle that began on the placement clock says whose fleet it laid.
void BattleshipView::noteAutoPlacing(const BattleRead& r) {
  if (r.phase == "place") {
    placingReady_ = std::pair{r.myReady, r.oppReady};
    autoPlaced_.clear();
    return;
  }
  const Json& view = context_.view();
  const auto last = view.find("last");
  // The message lasts until the first shot, or until the game leaves the battle phase; from then
  // on the headline has its own news.
  if (r.phase != "battle" || (last != view.end() && !last->is_null())) {
    autoPlaced_.clear();
  } else if (placingReady_ && context_.controller().timeUp().has_value()) {
    const auto [mine, theirs] = *placingReady_;
    const QString peer = qstr(context_.peerName());
    if (!mine && !theirs) {
      autoPlaced_ = QStringLiteral("Time ran out: both fleets were placed. The battle has begun.");
    } else if (!mine) {
      autoPlaced_ =
          QStringLiteral("Time ran out: your fleet was placed for you. The battle has begun.");
    } else if (!theirs) {
      autoPlaced_ = QStringLiteral(
                        "Time ran out: %1's fleet was placed for them. The battle has "
                        "begun.")
                        .arg(peer);
    }
  }
  // The note is used once. Further refreshes before the first shot find none and leave autoPlaced_
  // as it is, so the message is not worked out again from later state.
  placingReady_.reset();
}

void BattleshipView::place(int row, int col) {
  // Read anew at the tap, so the check uses the ships as they stand now and not those of the build
  // that made the board.
  const BattleRead r = readBattleView(context_.view());
  if (r.myReady) return;
  const int sel = selected(r);
  const int len = sel < static_cast<int>(r.fleet.size()) ? r.fleet[sel] : 0;
  // A placement that cannot work is explained here and nothing is sent; selection and direction
  // stay, so the player can tap another square.
  if (auto notice = placementNotice(r.myShips, sel, row, col, len, horizontal_)) {
    noticeText_ = QString::fromStdString(*notice);
    refresh();
    return;
  }
  context_.send(GameAction(
      "place", Json{{"ship", sel}, {"row", row}, {"col", col}, {"horizontal", horizontal_}}));
  noticeText_.clear();
  // r is the view from before this placement, so the ship just sent may still look empty in it.
  // The search starts after that ship and reaches it last: with ships 0 and 1 placed and ship 2
  // just sent, 3 is chosen. Waiting for the host's answer is not needed.
  selected_ = nextSelection(r.myShips, sel, static_cast<int>(r.fleet.size()));
  remember();
  refresh();
}

// Updates the preview on the existing cells without building a new page, because it runs while one
// of the board's squares is handling a press, and a rebuild would replace the board under the
// pointer.
void BattleshipView::syncGhosts() {
  if (!placing_) return;
  const BattleRead r = readBattleView(context_.view());
  const int sel = selected(r);
  const int len = sel < static_cast<int>(r.fleet.size()) ? r.fleet[sel] : 0;
  for (int i = 0; i < kSide * kSide; ++i) {
    PlaceCellView::Inputs in = placeCells_[i]->inputs();
    in.ghost = ghostFor(i, pressed_, r.myShips, sel, len, horizontal_, r.myReady);
    // Removing the pop from the inputs does not stop one in progress, which took its delay and big
    // flag when it started. Cells whose inputs are unchanged are skipped.
    in.pop.reset();
    if (!(in == placeCells_[i]->inputs())) placeCells_[i]->setInputs(in);
  }
}

// Watches the placement board's squares to keep pressed_ on the one being held. The result always
// comes from the base class, so the board still receives the press and can turn it into a tap.
bool BattleshipView::eventFilter(QObject* watched, QEvent* event) {
  if (placing_ && board_ != nullptr) {
    const auto type = event->type();
    // Cancel and hide count as a release, since a real one may not follow them and the preview
    // would stay on the board.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
        type == QEvent::TouchCancel || type == QEvent::Hide) {
      for (int i = 0; i < kSide * kSide; ++i) {
        if (board_->cellAt(i / kSide, i % kSide) != watched) continue;
        const bool ready = readBattleView(context_.view()).myReady;
        // Stays empty for a release, a cancel or a hide, and for a press after the player has
        // locked in, so each of these clears the preview. Nothing is redrawn when the value is the
        // same as before.
        std::optional<int> now;
        if (type == QEvent::MouseButtonPress && !ready) now = i;
        if (now != pressed_) {
          pressed_ = now;
          syncGhosts();
        }
        break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Makes the text lines first and then arranges them: in one column with the boards on a narrow
// window, or beside the enemy board, above the mini map, on a wide one. The lines are created on
// the page and move to the side column when it is used.
void BattleshipView::buildBattle(const BattleRead& r, QVBoxLayout* page) {
  QWidget* parent = page->parentWidget();
  const bool done = r.phase == "done";
  const QString peer = qstr(context_.peerName());
  const std::string self = context_.selfId();
  headline_ = new LiveText(QString(), TextRole::titleSmall, parent, Qt::AlignCenter);
  headline_->setObjectName(QStringLiteral("bs-headline"));
  headline_->setWordWrap(true);
  QFont f = headline_->font();
  f.setWeight(QFont::DemiBold);
  headline_->setFont(f);
  if (done) {
    headline_->setLive(r.winner == self ? QStringLiteral("You sank the whole enemy fleet. Victory!")
                                        : QStringLiteral("%1 sank your whole fleet.").arg(peer));
  } else {
    headline_->setLive(lastText(context_.view(), self, peer));
  }
  if (!autoPlaced_.isEmpty() && !done) {
    clockLine_ = new LiveText(QString(), TextRole::body, parent, Qt::AlignCenter);
    clockLine_->setObjectName(QStringLiteral("bs-clock"));
    clockLine_->setWordWrap(true);
    clockLine_->setLive(autoPlaced_);
  }
  const int fleet = static_cast<int>(r.fleet.size());
  countLine_ = new LiveText(QString(), TextRole::body, parent, Qt::AlignCenter);
  countLine_->setObjectName(QStringLiteral("bs-count"));
  countLine_->setWordWrap(true);
  // The "%2" stands twice and one argument fills both places: 4 and 3 ships left of 5 read as "4
  // of 5" for the player and "3 of 5" for the opponent.
  countLine_->setLive(QStringLiteral("Your ships afloat: %1 of %2. %3: %4 of %2.")
                          .arg(r.myAfloat)
                          .arg(fleet)
                          .arg(peer)
                          .arg(r.oppAfloat));
  // Set before the blocks are built, since mineBlock takes its share of the width from it.
  wide_ = wideLayout(builtScreen_.width(), builtScreen_.height());
  if (!wide_) {
    page->addWidget(headline_);
    if (clockLine_ != nullptr) page->addWidget(clockLine_);
    page->addWidget(countLine_);
    page->addWidget(enemyBlock(r, false, parent), 0, Qt::AlignHCenter);
    page->addWidget(mineBlock(parent), 0, Qt::AlignHCenter);
    return;
  }
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(16);
  // The stretches 3 and 2 are the same split as the 0.6 and 0.4 by which enemyBlock and mineBlock
  // work out their widths; change them together.
  h->addWidget(enemyBlock(r, true, row), 3, Qt::AlignTop);
  auto* side = new QWidget(row);
  auto* v = new QVBoxLayout(side);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  headline_->setParent(side);
  countLine_->setParent(side);
  v->addWidget(headline_);
  if (clockLine_ != nullptr) {
    clockLine_->setParent(side);
    v->addSpacing(4);
    v->addWidget(clockLine_);
  }
  v->addSpacing(4);
  v->addWidget(countLine_);
  v->addSpacing(12);
  v->addWidget(mineBlock(side), 0, Qt::AlignHCenter);
  v->addStretch(1);
  h->addWidget(side, 2, Qt::AlignTop);
  page->addWidget(row);
}

// Refreshes the kept shot cells and puts them into a new board. One list of kinds, taken from the
// view of this build, serves the colours, the spoken words and the tap check, so all three agree
// on what a square is.
QWidget* BattleshipView::enemyBlock(const BattleRead& r, bool beside, QWidget* parent) {
  const bool done = r.phase == "done";
  const bool myTurn = context_.isMyTurn() && !done && !context_.finished();
  const std::string self = context_.selfId();
  std::optional<int> lastCell;
  bool lastMine = false;
  if (const Json* last = member(context_.view(), "last"); last != nullptr && last->is_object()) {
    lastCell = bsInt(member(*last, "cell"));
    const Json* by = member(*last, "by");
    lastMine = by != nullptr && by->is_string() && by->get<std::string>() == self;
  }
  std::vector<ShotKind> kinds(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) {
    kinds[i] = enemyKind(r, i);
    // Only the player's own latest shot is raised. The opponent's last shot also has a cell
    // number, but it refers to the player's board and would lift the wrong square here.
    shotCells_[i]->set(kinds[i], myTurn, lastMine && lastCell == i);
  }
  auto* block = new QWidget(parent);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* label = plainLabel(
      myTurn ? QStringLiteral("Enemy waters: tap to fire") : QStringLiteral("Enemy waters"),
      TextRole::labelLarge, block);
  label->setObjectName(QStringLiteral("bs-enemy-label"));
  label->setAlignment(Qt::AlignCenter);
  boardLabel_ = label;
  v->addWidget(label);
  TileGridBoard::Options o;
  o.rows = kSide;
  o.columns = kSide;
  o.gap = 2;
  o.minCell = 22;
  o.maxCell = 110;
  TileGridBoard::OnTap onTap;
  if (myTurn) {
    const GameViewContext context = context_;
    // Copies are captured because the handler outlives this function. The kinds are those of this
    // build; a new view brings a new board with its own list.
    onTap = [context, kinds](int row, int col) {
      if (kinds[row * kSide + col] != ShotKind::water) return;
      context.send(GameAction("shoot", Json{{"row", row}, {"col", col}}));
    };
  }
  auto* board = new TileGridBoard(
      o, [this](QWidget*, int row, int col) -> QWidget* { return shotCells_[row * kSide + col]; },
      std::move(onTap),
      [kinds](int row, int col) {
        return QStringLiteral("Row %1, column %2, ").arg(row + 1).arg(col + 1) +
               kindWords(kinds[row * kSide + col]);
      },
      false, block);
  board->setObjectName(QStringLiteral("bs-enemy-%1").arg(qstr(self)));
  const int maxW =
      static_cast<int>(boardWidth(builtScreen_.width(), builtScreen_.height(), beside));
  auto* holder = new SizedByWidth(block);
  holder->setChild(board);
  // The two 16s are the page's side margins of 8 each and the gap between the columns. On 1200 x
  // 800 the block may take 700 while boardWidth allows 496, so the board is 496 wide.
  const int avail =
      beside ? static_cast<int>((builtScreen_.width() - 16 - 16) * 0.6) : builtScreen_.width() - 16;
  const int w = std::max(0, std::min(maxW, avail));
  // As high as the board at the width it gets, so no space opens around it.
  holder->setFixedSize(w, board->heightForWidth(w));
  v->addWidget(holder, 0, Qt::AlignHCenter);
  board_ = board;
  return block;
}

// Puts the kept mini map under its label. It is sized here because its share depends on the
// layout, and before refresh hands it the view, so a flight that starts then uses the new size.
QWidget* BattleshipView::mineBlock(QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* label = plainLabel(QStringLiteral("Your waters"), TextRole::labelLarge, block);
  label->setAlignment(Qt::AlignCenter);
  v->addWidget(label);
  const double available =
      wide_ ? (builtScreen_.width() - 16 - 16) * 0.4 : builtScreen_.width() - 16.0;
  miniMap_->setSide(miniMapSide(available, builtScreen_.height()));
  miniMap_->setParent(block);
  v->addWidget(miniMap_, 0, Qt::AlignHCenter);
  // Qt hides a widget when its parent changes, so the map has to be shown again after it leaves
  // the keeper.
  miniMap_->show();
  return block;
}

void BattleshipView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Compared with the window size of the last build, so a resize that comes from the new page
  // itself does not start another build; only a change of the window does.
  if (screen() != builtScreen_) refresh();
}

}  // namespace qv::games::grid
