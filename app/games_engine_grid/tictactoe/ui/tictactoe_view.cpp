/*
 * Turns the host's JSON view of a tic-tac-toe game into widgets and sends the player's taps back
 * as actions. Each refresh reads the view through readTttView() into a plain layout, then rebuilds
 * the player chips and the variant chooser, updates the status line and brings the board up to
 * date. The ultimate variant has its own board widget that stays in place and takes new state; the
 * other variants share a square grid that is made again while its cell faces move over. No rule is
 * decided here: a tap just sends an action, and marks change when a later view shows them. The
 * status position depends on whether the chooser exists, so chips, chooser, status and board are
 * handled in that order.
 */
#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "games_art/art_painters.h"
#include "games_art/ui/art_elements.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/paint/colour.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

// The order in which the chooser shows its chips.
constexpr TttVariant kVariants[] = {TttVariant::classic, TttVariant::four, TttVariant::ultimate,
                                    TttVariant::misere};

// Views come from the host: anything but a whole number counts as none.
std::optional<int> smallInt(const Json* v) {
  // A missing key arrives here as a null pointer, so callers can pass the result of member()
  // straight in.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const auto n = truncatedOf(*v);
  // The bound keeps the cast to int below from overflowing; a value such as 5000000000 reads as
  // none.
  if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

// A key that is missing or not an array gives an empty list. A bad entry becomes 0 instead of
// being dropped, so the entries after it keep their index.
std::vector<int> intList(const Json& view, std::string_view key) {
  std::vector<int> out;
  const Json* list = member(view, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) out.push_back(smallInt(&v).value_or(0));
  return out;
}

// Gives null for anything but 1 and 2, which covers both an empty cell (0) and a drawn board (3).
// Callers must test the result before using it.
QWidget* markArt(int value, QWidget* parent) {
  if (value == 1) return new games_art::ArtMark(games_art::ArtMarkKind::x, 0, parent);
  if (value == 2) return new games_art::ArtMark(games_art::ArtMarkKind::o, 0, parent);
  return nullptr;
}

std::uint32_t highlightOf(const QWidget* w) {
  const stage::GameColorScheme& s = gameThemeOf(w).scheme;
  return s.primaryContainer.value_or(s.primary);
}

// A square cell of an ultimate board: a button for assistive technology
// and the tap target. On a stage it holds its face (a placement cell, for
// the stage's ghost and impacts); off the stage the small board draws it.
class UltimateCell final : public QAbstractButton {
 public:
  // The button is enabled from birth while tappable_ starts false, so the check in the handler
  // holds back clicks until setTappable() has been called.
  UltimateCell(std::function<void()> tap, QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(this, &QAbstractButton::clicked, this, [this, tap = std::move(tap)] {
      if (tappable_) tap();
    });
  }
  // Adding the face to the layout makes it a child of this button. It lets mouse events through,
  // as it would otherwise cover the button and take its clicks.
  void setFace(TttCellFace* face) {
    if (face != nullptr) {
      layout()->addWidget(face);
      face->setAttribute(Qt::WA_TransparentForMouseEvents);
      face->show();
    }
  }
  void setTappable(bool on) {
    tappable_ = on;
    setEnabled(on);
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  bool tappable() const noexcept { return tappable_; }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so it needs a body. It stays empty because the
  // look comes from the face inside or from the painter widget behind.
  void paintEvent(QPaintEvent*) override {}

 private:
  bool tappable_ = false;
};

// The nine cells of a small board off the stage, drawn as one picture kept
// until a cell, the size or the colours change: nine tiles with their marks
// painted one by one cost a widget stack each, and most frames change none.
// Each tile is the plain liquid tile (a rounded box, its border the primary
// colour on the last move) with the mark inside its padding.
class UltimateCellsPainter final : public QWidget {
 public:
  struct Cell {
    int value = 0;
    bool last = false;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  // The buttons are kept for their geometry alone: redraw() reads where the layout put them and
  // draws a tile at each place.
  UltimateCellsPainter(std::array<QWidget*, 9> buttons, QWidget* parent)
      : QWidget(parent), buttons_(buttons) {
    setAttribute(Qt::WA_NoSystemBackground);
  }
  // An unchanged state returns before update(), so repeated views cost no repaint. With drawn
  // false nothing is painted, because on a stage the faces show the marks.
  void setCells(const std::array<Cell, 9>& cells, bool drawn) {
    if (cells == cells_ && drawn == drawn_) return;
    cells_ = cells;
    drawn_ = drawn;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!drawn_) return;
    const stage::GameColorScheme& s = gameThemeOf(this).scheme;
    // The values must follow the field order of Key. The colours are resolved here, so a theme
    // change alters the key and the picture is made again.
    const Key key{size(),
                  devicePixelRatioF(),
                  cells_,
                  stage::withAlpha(s.surfaceContainerHighest.value_or(s.surface), 0.5),
                  s.outlineVariant.value_or(s.outline),
                  s.primary};
    if (!(key == key_) || picture_.isNull()) {
      key_ = key;
      redraw();
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), picture_);
  }

 private:
  // What the kept picture depends on. A new input to redraw() must be added here too, or a stale
  // picture stays on screen. The button positions are represented by the widget size alone.
  struct Key {
    QSize size;
    qreal dpr = 0;
    std::array<Cell, 9> cells{};
    stage::Argb fill = 0, line = 0, primary = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  void redraw() {
    // The image is allocated in device pixels and then given the ratio, so the painter below works
    // in widget coordinates: a 200 x 200 widget at ratio 1.5 gets a 300 x 300 image.
    picture_ = QImage(size() * key_.dpr, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(key_.dpr);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    p.setRenderHint(QPainter::Antialiasing);
    for (std::size_t k = 0; k < 9; ++k) {
      const QRectF cell = QRectF(buttons_[k]->geometry());
      const Cell& c = cells_[k];
      // As the plain tile draws itself: the border inside the box.
      const double border = c.last ? 2 : 1;
      // A pen is centred on its path, so the box moves in by half the border to keep the stroke
      // inside the cell. A border of 2 gives an inset of 1 and a radius of 5, which leaves the
      // outer edge at radius 6.
      const QRectF box = cell.adjusted(border / 2, border / 2, -border / 2, -border / 2);
      p.setPen(QPen(argbColor(c.last ? key_.primary : key_.line), border));
      p.setBrush(argbColor(key_.fill));
      p.drawRoundedRect(box, 6 - border / 2, 6 - border / 2);
      if (c.value == 1 || c.value == 2) {
        const QRectF art = cell.adjusted(5, 5, -5, -5);
        // The art is painted from the origin, so the painter is moved to the cell. Without the
        // restore, the next tiles would be drawn shifted.
        p.save();
        p.translate(art.topLeft());
        games_art::paintArtMark(
            p, art.size(), c.value == 1 ? games_art::ArtMarkKind::x : games_art::ArtMarkKind::o, 0);
        p.restore();
      }
    }
  }

  std::array<QWidget*, 9> buttons_;
  std::array<Cell, 9> cells_{};
  bool drawn_ = true;
  // A default key has an invalid size, so the first paint of a widget with a real size does not
  // match it and draws the picture.
  Key key_;
  QImage picture_;
};

// A decided board's cover: the surface colour at 80 % with the winner's
// mark or "=".
class BoardCover final : public QWidget {
 public:
  // The result is fixed at construction. Results 1 and 2 show their mark, and any other value
  // falls through to "=". Mouse events pass through the cover, and the cells beneath are not
  // tappable once their board has a result.
  BoardCover(int result, QWidget* parent) : QWidget(parent) {
    hideFromAccessibility(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(12, 12, 12, 12);
    if (QWidget* art = markArt(result, this)) {
      l->addWidget(art);
    } else {
      auto* eq = new QLabel(QStringLiteral("="), this);
      QFont f = roleFont(TextRole::titleLarge);
      f.setBold(true);
      // A QFont set in pixels reports a point size of -1, so the size is doubled in whichever unit
      // the font uses.
      if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * 2);
      } else {
        f.setPixelSize(f.pixelSize() * 2);
      }
      eq->setFont(f);
      eq->setAlignment(Qt::AlignCenter);
      l->addWidget(eq);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = argbColor(gameThemeOf(this).scheme.surface);
    c.setAlphaF(0.8);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

TttLayout readTttView(const Json& view) {
  // The variant named by the view is taken first and then corrected by the cell count at the end,
  // so the cells must be read before that step.
  TttLayout l;
  if (const Json* v = member(view, "variant")) l.variant = tttVariantFromWire(*v);
  l.cells = intList(view, "cells");
  l.subs = intList(view, "subs");
  l.forced = smallInt(member(view, "forced"));
  for (int i : intList(view, "winLine")) l.winLine.insert(i);
  l.lastMove = smallInt(member(view, "lastMove"));
  l.finished = isTrue(view, "finished");
  l.canChooseVariant = isTrue(view, "canChooseVariant");
  if (const Json* w = member(view, "winner"); w != nullptr && w->is_string()) {
    l.winner = w->get<std::string>();
  }
  if (const Json* x = member(view, "xPlayer"); x != nullptr && x->is_string()) {
    l.xPlayer = x->get<std::string>();
  }
  // The board is laid out by the cell count the host sent, whatever it names.
  if (l.cells.size() == 81) l.variant = TttVariant::ultimate;
  if (l.cells.size() == 16) l.variant = TttVariant::four;
  // Classic and misère both have nine cells, so the count cannot tell them apart and a named
  // misère is kept. Nine cells under any other name become classic, while a count other than 81,
  // 16 or 9 leaves the named variant alone.
  if (l.cells.size() == 9 && l.variant != TttVariant::misere) l.variant = TttVariant::classic;
  // Exactly nine results from here on; missing ones read as 0, an undecided board.
  l.subs.resize(9, 0);
  return l;
}

// Serves cells and small boards alike; 3 has a meaning just as the result of a small board. The
// names must not contain a comma followed by a space, because UltimateBoard::sync() cuts
// accessible names at the last one.
QString tttMarkName(int value) {
  switch (value) {
    case 1:
      return QStringLiteral("X");
    case 2:
      return QStringLiteral("O");
    case 3:
      return QStringLiteral("drawn");
    default:
      return QStringLiteral("empty");
  }
}

QString tttVariantName(TttVariant v) {
  switch (v) {
    case TttVariant::classic:
      return QStringLiteral("Classic 3x3");
    case TttVariant::four:
      return QStringLiteral("4x4 four in a row");
    case TttVariant::ultimate:
      return QStringLiteral("Ultimate");
    case TttVariant::misere:
      return QStringLiteral("Misere 3x3");
  }
  // Reached just by a value outside the enum. The switch has no default, so compilers can warn
  // when a variant is added without a name.
  return {};
}

double tttMaxCell(double windowHeight, int side) {
  const double v = 0.55 * windowHeight / std::max(side, 1);
  return windowHeight >= 500 ? std::clamp(v, 110.0, 240.0) : std::clamp(v, 80.0, 240.0);
}

// Edge of one ultimate cell before rounding. Width 600 gives (584 - 52) / 9 = 59.1. No width gives
// (448 - 52) / 9 = 44, the lower bound, and width 400 would give 36.9 and is raised to 44.
double ultimateCellSize(std::optional<double> width) {
  const double w = width ? *width - 16 : 448;
  return std::clamp((w - 52) / 9, 44.0, 64.0);
}

// --- TttCellFace ---

TttCellFace::TttCellFace(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  // The mark box and the placement cell must exist before setInputs(), which fills both. Passing
  // in_ is fine there because the parameter is taken by value.
  markBox_ = new QWidget;
  auto* box = new QVBoxLayout(markBox_);
  box->setContentsMargins(0, 0, 0, 0);
  cell_ = new stage::PlacementCell({}, markBox_, this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(cell_);
  setInputs(in_);
}

// Replaces the mark art just when the value changes, so a view that repeats the same mark leaves
// the present art widget alone. Value 0 leaves the box empty.
void TttCellFace::showMark() {
  if (artValue_ == in_.value) return;
  if (art_ != nullptr) retire(art_);
  art_ = markArt(in_.value, markBox_);
  artValue_ = in_.value;
  if (art_ != nullptr) {
    markBox_->layout()->addWidget(art_);
    art_->show();
  }
}

void TttCellFace::setInputs(Inputs inputs) {
  in_ = std::move(inputs);
  showMark();
  stage::PlacementCellInputs p;
  p.index = in_.index;
  // Any value but 1 or 2 leaves the mark at its default, matching the empty mark box.
  if (in_.value == 1) p.mark = "X";
  if (in_.value == 2) p.mark = "O";
  p.mine = in_.mine;
  p.ghostMark = in_.ghost;
  p.canPlace = in_.ghostOffered;
  p.win = in_.win;
  p.raised = in_.last;
  // The highlight is passed on for winning cells alone, though the grid supplies it for every
  // cell.
  p.colour = in_.win ? in_.highlight : std::nullopt;
  cell_->setInputs(std::move(p));
}

// --- UltimateBoard ---

UltimateBoard::UltimateBoard(State state, std::function<void(int)> place, QWidget* parent)
    : QWidget(parent), s_(std::move(state)), place_(std::move(place)) {
  // Each small board is nested as box, panel, painter and buttons. The box is there so that a
  // cover can lie over the panel as its sibling.
  setObjectName(QStringLiteral("ttt-ultimate"));
  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(8);
  faces_.assign(81, nullptr);
  buttons_.resize(81);
  for (int b = 0; b < 9; ++b) {
    std::array<QWidget*, 9> cells{};
    for (int k = 0; k < 9; ++k) {
      // Cells are numbered board by board, not by rows of the whole 9 x 9 field: board 4, cell 7
      // is index 43.
      const int i = b * 9 + k;
      auto* button = new UltimateCell([this, i] { place_(i); }, nullptr);
      button->setObjectName(QStringLiteral("ttt-cell-%1").arg(i));
      // Index 43 becomes "Board 5, row 3, column 2, ". The trailing comma and space are needed:
      // sync() appends the mark name after them.
      button->setAccessibleName(
          QStringLiteral("Board %1, row %2, column %3, ").arg(b + 1).arg(k / 3 + 1).arg(k % 3 + 1));
      buttons_[i] = button;
      cells[static_cast<std::size_t>(k)] = button;
    }
    // The array is copied, so it has to be filled first. The buttons were made without a parent
    // and become children of this widget when the grid layout adds them.
    auto* inner = new UltimateCellsPainter(cells, nullptr);
    hideFromAccessibility(inner);
    auto* grid = new QGridLayout(inner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (int k = 0; k < 9; ++k) grid->addWidget(cells[static_cast<std::size_t>(k)], k / 3, k % 3);
    auto* panel = new stage::LiquidSurface(inner);
    panel->setObjectName(QStringLiteral("ttt-board-%1").arg(b));
    auto* box = new QWidget(this);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(panel);
    outer->addWidget(box, b / 3, b % 3);
    boxes_.push_back(box);
    panels_.push_back(panel);
    painters_.push_back(inner);
    covers_.push_back(nullptr);
  }
  // Has to come last, as it indexes the panels, painters, covers and buttons filled above.
  sync();
}

bool UltimateBoard::event(QEvent* event) {
  // A move to another parent can put the board on a stage or take it off, so both events look
  // again; followStage() returns at once if nothing changed.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) followStage();
  return QWidget::event(event);
}

// On a stage the cells are placement cells, which the stage's ghost lifts
// and whose marks land with its impacts; off it they are drawn.
void UltimateBoard::followStage() {
  const bool onStage = stage::StageScope::maybeOf(this) != nullptr;
  if (onStage == onStage_) return;
  onStage_ = onStage;
  for (int i = 0; i < 81; ++i) {
    if (onStage_) {
      // A new face knows just its index; the sync() at the end gives it its mark and also switches
      // the painter's own drawing off or back on.
      faces_[i] = new TttCellFace({.index = i});
      static_cast<UltimateCell*>(buttons_[i])->setFace(faces_[i]);
    } else if (faces_[i] != nullptr) {
      retire(faces_[i]);
      faces_[i] = nullptr;
    }
  }
  sync();
}

void UltimateBoard::setState(State state) {
  s_ = std::move(state);
  sync();
}

// Whether a move may go to this small board: the game runs, the board is undecided, and it is
// either the forced one or no board is forced. A forced board that already has a result is not
// active.
bool UltimateBoard::active(int board) const {
  return !s_.finished && s_.subs[board] == 0 && (!s_.forced || *s_.forced == board);
}

// The index must lie in 0..80; dividing by 9 gives its small board, so 43 is checked against board
// 4.
bool UltimateBoard::tappable(int index) const {
  return s_.canPlay && active(index / 9) && s_.cells[index] == 0;
}

// Null as long as the board has no result.
QWidget* UltimateBoard::cover(int board) const {
  return covers_[board];
}

void UltimateBoard::sync() {
  // The state may carry fewer entries than the loops below index, for instance when the view names
  // ultimate but sends no cells. Missing cells read as empty and missing boards as open.
  s_.cells.resize(81, 0);
  s_.subs.resize(9, 0);
  const std::uint32_t fill = s_.activeColour.value_or(highlightOf(this));
  for (int b = 0; b < 9; ++b) {
    stage::LiquidSurfaceOptions o;
    o.selected = active(b);
    // Replaces the alpha byte with 0x99, which is 153 of 255 or 60 %, and keeps the colour:
    // 0xff336699 becomes 0x99336699.
    if (o.selected) o.color = (fill & 0x00ffffffu) | 0x99000000u;
    // On the ultimate board the winning line holds small-board indices 0..8, whereas on the plain
    // grid it holds cell indices.
    o.win = s_.winLine.count(b) > 0;
    panels_[b]->setOptions(o);
    QString label = QStringLiteral("Board %1, ").arg(b + 1) + tttMarkName(s_.subs[b]);
    if (active(b) && s_.forced == b) label += QStringLiteral(", you must play here");
    if (o.win) label += QStringLiteral(", winning line");
    panels_[b]->setAccessibleName(label);
    const int result = s_.subs[b];
    if (result != 0 && covers_[b] == nullptr) {
      // The cover belongs to no layout, so it is sized by hand here and again in resizeEvent(). It
      // is made after the panel and raised above it.
      covers_[b] = new BoardCover(result, boxes_[b]);
      covers_[b]->setGeometry(boxes_[b]->rect());
      covers_[b]->show();
      covers_[b]->raise();
    } else if (result == 0 && covers_[b] != nullptr) {
      retire(covers_[b]);
      covers_[b] = nullptr;
    }
    std::array<UltimateCellsPainter::Cell, 9> drawn{};
    for (int k = 0; k < 9; ++k) {
      const int i = b * 9 + k;
      const int v = s_.cells[i];
      // An empty lastMove compares unequal to every index, so no cell is marked before the first
      // move.
      drawn[static_cast<std::size_t>(k)] = {v, s_.lastMove == i};
      if (faces_[i] != nullptr) {
        // The win flag and the ghost offer stay off here: a win is shown on the panels of the
        // winning boards.
        faces_[i]->setInputs({.index = i,
                              .value = v,
                              .win = false,
                              .last = s_.lastMove == i,
                              .mine = true,
                              .ghost = s_.ownMark == 1 ? "X" : "O",
                              .ghostOffered = false,
                              .highlight = std::nullopt});
      }
      auto* button = static_cast<UltimateCell*>(buttons_[i]);
      button->setTappable(tappable(i));
      const QString name = button->accessibleName();
      // Keeps the text up to and including the last comma and space, then adds the new mark:
      // "Board 5, row 3, column 2, empty" becomes "Board 5, row 3, column 2, X".
      button->setAccessibleName(name.left(name.lastIndexOf(QStringLiteral(", ")) + 2) +
                                tttMarkName(v));
    }
    static_cast<UltimateCellsPainter*>(painters_[b])->setCells(drawn, !onStage_);
  }
  sizeCells();
}

// Without a width the size falls back to the default in ultimateCellSize().
void UltimateBoard::setAvailableWidth(std::optional<double> width) {
  available_ = width;
  sizeCells();
}

void UltimateBoard::sizeCells() {
  const double cell = ultimateCellSize(available_);
  // Skips 81 size changes, and the layout passes they cause, when the computed edge is the same as
  // before.
  if (cell == cell_) return;
  cell_ = cell;
  // Rounded down, so 59.1 gives 59 and the cells do not exceed the computed share.
  const int edge = static_cast<int>(cell);
  for (QWidget* b : buttons_) b->setFixedSize(edge, edge);
}

void UltimateBoard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (int b = 0; b < 9; ++b) {
    if (covers_[b] != nullptr) covers_[b]->setGeometry(boxes_[b]->rect());
  }
}

// --- TictactoeView ---

QWidget* buildTictactoeView(QWidget* parent, const GameViewContext& context) {
  // A view that the check does not accept gets the placeholder widget, and no TictactoeView is
  // built for it.
  if (!gridBoardCanShow("tictactoe", context.view())) return new MissingGameView(parent);
  return new TictactoeView(context, parent);
}

TictactoeView::TictactoeView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("tictactoe-view"));
  // The layout and the status label must exist before refresh(), which inserts the label at its
  // place.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  status_ = new LiveText(QString(), TextRole::titleMedium, this, Qt::AlignCenter);
  status_->setObjectName(QStringLiteral("ttt-status"));
  refresh();
}

// Finds the face on whichever board is present and gives null for an index outside it.
TttCellFace* TictactoeView::face(int index) const {
  if (ultimate_ != nullptr) return index >= 0 && index < 81 ? ultimate_->face(index) : nullptr;
  return index >= 0 && index < static_cast<int>(faces_.size()) ? faces_[index] : nullptr;
}

bool TictactoeView::canPlay(const TttLayout& l) const {
  // Either the context or the view itself may report the end of the game; one of them is enough to
  // stop play.
  return context_.isMyTurn() && !(context_.finished() || l.finished);
}

int TictactoeView::ownMark(const TttLayout& l) const {
  // Whoever is not named as xPlayer plays O, so a view without that name also gives 2.
  return l.xPlayer == context_.selfId() ? 1 : 2;
}

void TictactoeView::refresh() {
  const TttLayout l = readTttView(context_.view());
  buildChips(l);
  buildChooser(l);
  QString status;
  if (context_.finished() || l.finished) {
    // A finished game without a winner counts as a draw.
    if (!l.winner) {
      status = QStringLiteral("Draw");
    } else if (*l.winner == context_.selfId()) {
      status = QStringLiteral("You win");
    } else {
      status = QString::fromStdString(context_.peerName()) + QStringLiteral(" wins");
    }
  } else {
    switch (l.variant) {
      case TttVariant::ultimate:
        status = l.forced
                     ? QStringLiteral("Play on the highlighted board.")
                     : QStringLiteral("The sent board is finished, so play on any open board.");
        break;
      case TttVariant::classic:
        status = QStringLiteral("Get three in a row.");
        break;
      case TttVariant::four:
        status = QStringLiteral("Get four in a row on the 4x4 board.");
        break;
      case TttVariant::misere:
        status = QStringLiteral("Avoid three in a row: whoever makes one loses.");
        break;
    }
  }
  status_->setLive(tttVariantName(l.variant) + QStringLiteral(". ") + status);
  // The chooser comes and goes between views, so the label is taken out and put back: index 2
  // after chips and chooser, or index 1 right after the chips.
  layout_->removeWidget(status_);
  layout_->insertWidget(chooser_ != nullptr ? 2 : 1, status_);
  buildBoard(l);
}

void TictactoeView::buildChips(const TttLayout& l) {
  auto* chips = new QWidget(this);
  chips->setObjectName(QStringLiteral("ttt-chips"));
  auto* row = new QHBoxLayout(chips);
  row->setContentsMargins(0, 0, 0, 0);
  const std::int64_t own = ownMark(l);
  const Json* wins = member(context_.view(), "wins");
  // A missing table, player or usable number counts as zero wins.
  auto winsOf = [wins](const std::string& id) -> std::int64_t {
    if (wins == nullptr || !wins->is_object()) return 0;
    const Json* n = member(*wins, id);
    return n != nullptr ? truncatedOf(*n).value_or(0) : 0;
  };
  struct Chip {
    std::string id;
    QString name;
    int mark;
  };
  for (const Chip& c :
       {Chip{context_.selfId(), QStringLiteral("You"), static_cast<int>(own)},
        Chip{context_.peerId(), QString::fromStdString(context_.peerName()), own == 1 ? 2 : 1}}) {
    auto* chip = new QWidget(chips);
    auto* h = new QHBoxLayout(chip);
    h->setContentsMargins(0, 0, 0, 0);
    QWidget* art = markArt(c.mark, chip);
    if (art == nullptr) art = new QWidget(chip);
    art->setFixedSize(28, 28);
    h->addWidget(art);
    const std::int64_t n = winsOf(c.id);
    h->addWidget(
        new ElidedLabel(c.name + QStringLiteral(": %1").arg(n), TextRole::labelLarge, chip), 1);
    chip->setAccessibleName(c.name + QStringLiteral(" plays ") + tttMarkName(c.mark) +
                            QStringLiteral(", wins %1").arg(n));
    setAccessibleRole(chip, QAccessible::StaticText);
    row->addWidget(chip, 1, Qt::AlignCenter);
  }
  // The new row takes the old one's slot, so the chips stay at index 0, which the fixed indices of
  // the chooser and the status rely on.
  if (chips_ != nullptr) {
    layout_->replaceWidget(chips_, chips);
    retire(chips_);
  } else {
    layout_->insertWidget(0, chips);
  }
  chips_ = chips;
}

void TictactoeView::buildChooser(const TttLayout& l) {
  // The old chooser goes first in every case, so it vanishes as soon as the turn passes or the
  // variant can no longer be chosen.
  if (chooser_ != nullptr) {
    layout_->removeWidget(chooser_);
    retire(chooser_);
    chooser_ = nullptr;
  }
  if (!(canPlay(l) && l.canChooseVariant)) return;
  chooser_ = new QWidget(this);
  chooser_->setObjectName(QStringLiteral("ttt-chooser"));
  auto* col = new QVBoxLayout(chooser_);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(plainLabel(QStringLiteral("Choose a board"), TextRole::labelLarge, chooser_));
  auto* chipsRow = new QWidget(chooser_);
  auto* wrap = new WrapLayout(8, 8, chipsRow);
  // The chips' handlers hold their own copy of the context and do not reach through this view.
  const GameViewContext context = context_;
  for (TttVariant v : kVariants) {
    auto* chip = new ChoiceChip(
        tttVariantName(v), v == l.variant,
        [context, v] {
          // Nothing is switched locally; the board changes when a view with the new variant
          // arrives.
          context.send(GameAction("variant", Json{{"variant", wireOf(v)}}));
        },
        chipsRow);
    wrap->addWidget(chip);
  }
  col->addWidget(chipsRow);
  layout_->insertWidget(1, chooser_);
}

void TictactoeView::buildBoard(const TttLayout& l) {
  const bool play = canPlay(l);
  if (l.variant == TttVariant::ultimate) {
    // The faces were moved into the grid, so they go with its holder, and the list is cleared to
    // drop the pointers to them.
    if (grid_ != nullptr) {
      layout_->removeWidget(grid_->parentWidget());
      retire(grid_->parentWidget());
      grid_ = nullptr;
      faces_.clear();
    }
    // The values follow the field order of State. The last one is the active colour; left empty,
    // it makes the board use the theme's highlight.
    UltimateBoard::State s{l.cells,   l.subs,     l.forced,
                           l.winLine, l.lastMove, context_.finished() || l.finished,
                           play,      ownMark(l), std::nullopt};
    // The board is kept across views and just gets new state, so its 81 buttons and any faces
    // survive. The tap handler stays the one made with the first view.
    if (ultimate_ == nullptr) {
      const GameViewContext context = context_;
      ultimate_ = new UltimateBoard(
          std::move(s),
          [context](int i) {
            context.send(GameAction("place", Json{{"index", i}}));
          },
          this);
      layout_->addWidget(ultimate_, 0, Qt::AlignHCenter);
    } else {
      ultimate_->setState(std::move(s));
    }
    // Before the first layout there may be no width yet; resizeEvent() then supplies it.
    if (width() > 0) ultimate_->setAvailableWidth(width());
    return;
  }
  if (ultimate_ != nullptr) {
    layout_->removeWidget(ultimate_);
    retire(ultimate_);
    ultimate_ = nullptr;
  }
  buildGrid(l);
}

// The grid is made again on every view (its tap handler and labels follow
// the view); the faces move over into it and animate their new marks.
void TictactoeView::buildGrid(const TttLayout& l) {
  const int side = sideOf(l.variant);
  const int n = side * side;
  const bool play = canPlay(l);
  const int own = ownMark(l);
  const std::uint32_t highlight = highlightOf(this);
  // Faces are made anew when the count changes, 9 to 16 or back. A switch between classic and
  // misère keeps the same nine.
  if (static_cast<int>(faces_.size()) != n) {
    for (TttCellFace* f : faces_) retire(f);
    faces_.clear();
    for (int i = 0; i < n; ++i) faces_.push_back(new TttCellFace({.index = i}, this));
  }
  for (int i = 0; i < n; ++i) {
    // A view with fewer cells than the grid leaves the rest empty.
    const int v = i < static_cast<int>(l.cells.size()) ? l.cells[i] : 0;
    faces_[i]->setInputs({.index = i,
                          .value = v,
                          .win = l.winLine.count(i) > 0,
                          .last = l.lastMove == i,
                          .mine = v == own,
                          .ghost = own == 1 ? "X" : "O",
                          .ghostOffered = play && v == 0,
                          .highlight = highlight});
  }
  TileGridBoard::Options o;
  o.rows = side;
  o.columns = side;
  o.gap = 4;
  o.minCell = 44;
  // Remembered so that resizeEvent() can tell whether the window height calls for a new grid.
  builtMaxCell_ = tttMaxCell(window()->height(), side);
  o.maxCell = builtMaxCell_;
  // Left empty when the player may not move, so the grid gets no tap handler.
  TileGridBoard::OnTap onTap;
  if (play) {
    const GameViewContext context = context_;
    // Row 1, column 2 on side 3 is index 5. The handler holds a copy of this view's cells, which
    // stays right because each view brings a new grid and handler.
    onTap = [context, cells = l.cells, side](int r, int c) {
      const int i = r * side + c;
      if (i >= static_cast<int>(cells.size())) return;
      if (cells[i] != 0) {
        // A tap on a taken cell is refused here and sends no action.
        context.refuse("occupied");
        return;
      }
      context.send(GameAction("place", Json{{"index", i}}));
    };
  }
  auto* grid = new TileGridBoard(
      o,
      [this, side](QWidget* parent, int r, int c) -> QWidget* {
        // Hands out an existing face instead of a new one. It cannot be null, as the list holds
        // side x side faces by now and buildBoard() has already dropped the ultimate board that
        // face() would ask first.
        TttCellFace* f = face(r * side + c);
        f->setParent(parent);
        return f;
      },
      std::move(onTap),
      [l, side](int r, int c) {
        const int i = r * side + c;
        const int v = i < static_cast<int>(l.cells.size()) ? l.cells[i] : 0;
        QString s = QStringLiteral("Row %1, column %2, ").arg(r + 1).arg(c + 1) + tttMarkName(v);
        if (l.winLine.count(i) > 0) s += QStringLiteral(", winning line");
        return s;
      },
      false);
  grid->setObjectName(QStringLiteral("ttt-grid"));
  // The cast relies on the grid being a direct child of the holder it was given to below; the
  // holder itself is reused, so its place in the layout stays.
  SizedByWidth* holder =
      grid_ != nullptr ? static_cast<SizedByWidth*>(grid_->parentWidget()) : nullptr;
  if (holder == nullptr) {
    holder = new SizedByWidth(this);
    layout_->addWidget(holder);
  }
  holder->setChild(grid);
  grid_ = grid;
  // QWidget::setParent() hides a widget, so the faces that moved over must be shown again.
  for (TttCellFace* f : faces_) f->show();
}

void TictactoeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (ultimate_ != nullptr) ultimate_->setAvailableWidth(width());
  if (grid_ != nullptr) {
    // The grid is made again just when its largest cell changes. With side 3, going from height
    // 1400 to 1500 stays at the cap of 240 and rebuilds nothing, while 900 to 950 moves it from
    // 165 to about 174.
    const TttLayout l = readTttView(context_.view());
    if (tttMaxCell(window()->height(), sideOf(l.variant)) != builtMaxCell_) buildGrid(l);
  }
}

}  // namespace qv::games::grid
