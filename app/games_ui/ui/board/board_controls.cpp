/*
 * Builds the grid, card row and conversation cards out of the caller's content and callbacks. Grid
 * cells and hand cards are both wrapped in a TapArea, which turns a release inside its bounds into
 * the caller's callback, or into a refusal note when there is none. The grid derives its cell edge
 * from cellSize wherever it needs one, so its size hint, its height for a width and its real
 * layout follow one rule, and it is laid out again on each resize. The hand fixes its card size
 * once, in its constructor.
 */
#include "games_ui/ui/board/board_controls.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "base/ui/scope.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/stage_seams.h"

namespace qv::games {

namespace {

// One tappable (or read-only) place: taps on release inside it, previews
// the press through the stage's ghost; one node for assistive technology.
class TapArea final : public QWidget, public AccessiblePress {
 public:
  // An empty onTap makes the area read-only: it is announced as static text, keeps the normal
  // cursor and previews nothing. An empty ghostId turns off the preview but leaves taps working,
  // which is how CardHand uses it.
  TapArea(QWidget* content, std::function<void()> onTap, std::optional<std::string> ghostId,
          QString label, QWidget* parent = nullptr)
      : QWidget(parent), onTap_(std::move(onTap)), ghostId_(std::move(ghostId)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content != nullptr) {
      // The label given to this area stands for the content, which would otherwise be read out a
      // second time.
      hideFromAccessibility(content);
      layout->addWidget(content);
    }
    setAccessibleName(label);
    setAccessibleRole(this, onTap_ ? QAccessible::Button : QAccessible::StaticText);
    if (onTap_) setCursor(Qt::PointingHandCursor);
  }
  void accessiblePress() override {
    if (onTap_) onTap_();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (ghostId_) {
      const stage::StageScope* scope = stage::StageScope::maybeOf(this);
      stage::StagePlacement* placement = scope != nullptr ? scope->placement() : nullptr;
      // The preview is skipped on a read-only place and while any placement board is active.
      if (placement != nullptr && onTap_ && stage::PlacementBoards::active() == 0) {
        (void)placement->setGhost(*ghostId_, "");
      }
    }
    // Accepting keeps the press from travelling on to the parent, so the matching release arrives
    // here.
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Comes before the bounds check, so the preview also ends when the finger slid off, and it is
    // gone by the time the callback runs.
    clear();
    if (rect().contains(event->position().toPoint())) {
      if (onTap_) {
        onTap_();
      } else if (GamesController* controller = ui::findScope<GamesController>(this)) {
        // A place that takes no tap says why instead of only rippling.
        controller->noteRefusal(controller->isMyTurn() ? "unavailable" : "not_your_turn");
      }
    }
    event->accept();
  }
  // A cancelled touch or a hidden widget may never see its release, so the ghost is cleared here
  // as well. The event still goes on to QWidget.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::TouchCancel || event->type() == QEvent::Hide) clear();
    return QWidget::event(event);
  }

 private:
  void clear() {
    if (!ghostId_) return;
    const stage::StageScope* scope = stage::StageScope::maybeOf(this);
    if (scope != nullptr && scope->placement() != nullptr) scope->placement()->clearGhost();
  }
  std::function<void()> onTap_;
  std::optional<std::string> ghostId_;
};

QLabel* wrapped(const QString& text, TextRole role, QWidget* parent) {
  QLabel* label = plainLabel(text, role, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Deep leaves the switch and shares the final return, so each path yields a name. Without a
// default label the compiler can warn when a new tone is added.
QString toneName(ToneLevel tone) {
  switch (tone) {
    case ToneLevel::light:
      return QStringLiteral("Light");
    case ToneLevel::medium:
      return QStringLiteral("Medium");
    case ToneLevel::deep:
      break;
  }
  return QStringLiteral("Deep");
}

// --- TileGridBoard ---

double TileGridBoard::cellSize(const Options& o, std::optional<double> width,
                               std::optional<double> height) {
  // With the default options a width of 200 gives (200 - 2 * 4) / 3 = 64. A height of 150 would
  // lower that to 142 / 3, about 47.3. Without a width, 64 per column is assumed, gaps included.
  const double w = width.value_or(o.columns * 64.0);
  double cell = (w - o.gap * (o.columns - 1)) / o.columns;
  if (height) cell = std::min(cell, (*height - o.gap * (o.rows - 1)) / o.rows);
  cell = std::min(cell, o.maxCell);
  // The minimum is applied last and so wins over the space: at width 100 the default grid computes
  // 30.7, is raised to 44 and becomes 140 wide, which is when the board scrolls sideways.
  return std::max(cell, o.minCell);
}

std::string TileGridBoard::cellId(int row, int column) {
  return "tgb-" + std::to_string(row) + "-" + std::to_string(column);
}

TileGridBoard::TileGridBoard(Options options, CellBuilder builder, OnTap onTap, Label label,
                             bool boundedHeight, QWidget* parent)
    : QWidget(parent), o_(options), onTap_(std::move(onTap)), bounded_(boundedHeight) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The grid keeps the size layOut gives it instead of being stretched to the viewport; a smaller
  // grid is centred by the alignment below.
  scroll_->setWidgetResizable(false);
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->viewport()->setAutoFillBackground(false);
  grid_ = new QWidget;
  for (int r = 0; r < o_.rows; ++r) {
    for (int c = 0; c < o_.columns; ++c) {
      // The builder gets a null parent; its widget is handed to the ShockCell that wraps it.
      QWidget* content = builder ? builder(nullptr, r, c) : nullptr;
      // One id names the shock cell, the press ghost and the widget, so the three must stay the
      // same string.
      const std::string id = cellId(r, c);
      auto* shock = new stage::ShockCell(content, id);
      // Stays empty on a read-only board. Wrapping an empty onTap_ in the lambda would give a
      // non-empty function, and each cell would present itself as a button.
      std::function<void()> tap;
      if (onTap_) tap = [this, r, c] { onTap_(r, c); };
      auto* area = new TapArea(shock, std::move(tap), id, label ? label(r, c) : QString(), grid_);
      area->setObjectName(QString::fromStdString(id));
      cells_.push_back(area);
    }
  }
  scroll_->setWidget(grid_);
  // setWidget turns on the background fill; the board's own backdrop shows
  // between the cells instead.
  grid_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  // Must follow the loop above, because layOut positions the cells through cellAt.
  layOut();
}

QWidget* TileGridBoard::cellAt(int row, int column) const {
  if (row < 0 || column < 0 || row >= o_.rows || column >= o_.columns) return nullptr;
  // Cells were added row by row: with 3 columns, row 2, column 1 is index 2 * 3 + 1 = 7.
  return cells_[static_cast<std::size_t>(row * o_.columns + column)];
}

int TileGridBoard::gridWidth() const {
  return static_cast<int>(std::lround(o_.columns * cell_ + o_.gap * (o_.columns - 1)));
}

// Works from the width asked about and not from cell_, since layouts ask about widths the board
// does not have yet. A width of 200 gives cells of 64 and a height of 200; a width of 100 gives
// 140 plus the scroll bar, as the minimum cell makes the grid wider than the board.
int TileGridBoard::heightForWidth(int width) const {
  const double cell =
      cellSize(o_, width > 0 ? std::optional<double>(width) : std::nullopt, std::nullopt);
  const double grid = o_.rows * cell + o_.gap * (o_.rows - 1);
  // The half pixel absorbs rounding in the division, so a grid that exactly fills the width is not
  // taken for a scrolling one.
  const bool scrolls = o_.columns * cell + o_.gap * (o_.columns - 1) > width + 0.5;
  return static_cast<int>(std::ceil(grid)) +
         (scrolls ? scroll_->horizontalScrollBar()->sizeHint().height() : 0);
}

// With no space given, the default 3 by 3 board asks for cells of about 61.3 and a size of 192 by
// 192.
QSize TileGridBoard::sizeHint() const {
  const double cell = cellSize(o_, std::nullopt, std::nullopt);
  return {static_cast<int>(std::lround(o_.columns * cell + o_.gap * (o_.columns - 1))),
          static_cast<int>(std::lround(o_.rows * cell + o_.gap * (o_.rows - 1)))};
}

void TileGridBoard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void TileGridBoard::layOut() {
  const std::optional<double> w = width() > 0 ? std::optional<double>(width()) : std::nullopt;
  // Height limits the cells on a bounded board only; otherwise the board's height follows from its
  // cells, and using it here would make each depend on the other.
  const std::optional<double> h =
      bounded_ && height() > 0 ? std::optional<double>(height()) : std::nullopt;
  cell_ = cellSize(o_, w, h);
  for (int r = 0; r < o_.rows; ++r) {
    for (int c = 0; c < o_.columns; ++c) {
      // Each position is computed from the exact cell edge and rounded at the end. With an edge of
      // 61.33, columns start at 0, 65 and 131; adding up rounded steps of 65 would drift to 130.
      const QRectF box(c * (cell_ + o_.gap), r * (cell_ + o_.gap), cell_, cell_);
      cellAt(r, c)->setGeometry(box.toRect());
    }
  }
  grid_->resize(gridWidth(),
                static_cast<int>(std::lround(o_.rows * cell_ + o_.gap * (o_.rows - 1))));
}

// --- CardHand ---

double CardHand::textScale() {
  const double base = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
  const double now = QApplication::font().pointSizeF();
  // pointSizeF is -1 for a font sized in pixels, and no ratio can be taken from that. Otherwise 12
  // over a base of 10 gives 1.2.
  if (!(base > 0) || !(now > 0)) return 1;
  return std::max(1.0, now / base);
}

QSize CardHand::cardSize(int width, int height, double scale) {
  const double factor = scale > 1 ? scale : 1;
  // Only the height grows with the text: 120 at scale 1.5 becomes 180, and 200 stops at 240
  // instead of 300. The upper bound is never below the given height, since std::clamp needs
  // ordered bounds.
  const int h = std::clamp(static_cast<int>(std::lround(height * factor)), height,
                           std::max(height, kMaxHeight));
  return {std::max(width, 44), h};
}

// The height is capped before scaling, so no card exceeds kMaxHeight. The text scale is read once
// here; a later font change needs a new hand.
CardHand::CardHand(int count, CardBuilder builder, OnTap onTap, std::set<int> selected, Label label,
                   int cardWidth, int cardHeight, QWidget* parent)
    : QWidget(parent), card_(cardSize(cardWidth, std::min(cardHeight, kMaxHeight), textScale())) {
  setAccessibleName(QStringLiteral("Your hand, %1 cards").arg(count));
  setAccessibleRole(this, QAccessible::Grouping);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 0, 8, 0);
  h->setSpacing(8);
  for (int i = 0; i < count; ++i) {
    const bool chosen = selected.contains(i);
    stage::LiquidSurfaceOptions o;
    o.role = stage::LiquidRole::piece;
    o.selected = chosen;
    o.phaseIndex = i;
    o.breathe = true;
    o.pressable = true;
    QWidget* content = builder ? builder(nullptr, i) : nullptr;
    auto* surface = new stage::LiquidSurface(content, o);
    surface->setFixedSize(card_);
    std::function<void()> tap;
    // Each card keeps its own copy of onTap, because the parameter ends with the constructor.
    if (onTap) tap = [onTap, i] { onTap(i); };
    auto* area = new TapArea(surface, std::move(tap), std::nullopt, label ? label(i) : QString());
    area->setFixedSize(card_);
    auto* lift =
        new stage::LiftOnTouch("card-" + std::to_string(i), area, static_cast<bool>(onTap));
    lift->setFixedSize(card_);
    area->setProperty("selected", chosen);
    // The row is 16 pixels higher than a card, so a selected card at the top stands 16 pixels
    // above the others at the bottom.
    h->addWidget(lift, 0, chosen ? Qt::AlignTop : Qt::AlignBottom);
    // cardAt hands out the tap area, not the lift around it.
    cards_.push_back(area);
  }
  row->setFixedHeight(card_.height() + 16);
  // The row is passed over once its cards are in, so the scroll area can size it from the complete
  // layout.
  scroll->setWidget(row);
  row->setAutoFillBackground(false);
  outer->addWidget(scroll);
  // Space for the scroll bar is reserved even while it is hidden, so its appearance does not cut
  // into the cards.
  setFixedHeight(card_.height() + 16 + scroll->horizontalScrollBar()->sizeHint().height());
}

QWidget* CardHand::cardAt(int index) const {
  if (index < 0 || index >= static_cast<int>(cards_.size())) return nullptr;
  return cards_[static_cast<std::size_t>(index)];
}

// --- ToneChip ---

ToneChip::ToneChip(ToneLevel tone, QWidget* parent) : QWidget(parent), tone_(tone) {
  setAccessibleName(QStringLiteral("Tone: ") + toneName(tone));
  setAccessibleRole(this, QAccessible::StaticText);
}

QSize ToneChip::sizeHint() const {
  const QFontMetrics m(roleFont(TextRole::labelLarge));
  // Left margin, icon, gap, text and right margin. The first three add up to the 34 where
  // paintEvent starts the text, so change both together.
  return {10 + 18 + 6 + m.horizontalAdvance(toneName(tone_)) + 12, 32};
}

void ToneChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(argbColor(s.outline), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, 8, 8);
  const GameIcon icon = tone_ == ToneLevel::light    ? GameIcon::sun
                        : tone_ == ToneLevel::medium ? GameIcon::cloud
                                                     : GameIcon::drop;
  paintGameIcon(p, icon, QRectF(10, (height() - 18) / 2.0, 18, 18), argbColor(s.onSurface));
  p.setFont(roleFont(TextRole::labelLarge));
  p.setPen(argbColor(s.onSurface));
  p.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignLeft | Qt::AlignVCenter,
             toneName(tone_));
}

// --- RoundOptIn ---

RoundOptIn::RoundOptIn(ToneLevel tone, bool waiting, std::function<void()> onAccept,
                       std::function<void()> onDecline, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard(QMargins(16, 16, 16, 16));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(
      wrapped(QStringLiteral("Ready for a ") + toneName(tone) + QStringLiteral(" round?"),
              TextRole::titleMedium, card));
  column->addSpacing(8);
  column->addWidget(wrapped(QStringLiteral("Both of you need to agree before this round starts. "
                                           "You can say no at any time."),
                            TextRole::body, card));
  column->addSpacing(12);
  // While waiting, no buttons are made and both callbacks are dropped unused.
  if (waiting) {
    auto* live = new LiveText(QString(), TextRole::body, card);
    live->setObjectName(QStringLiteral("optin-waiting"));
    live->setLive(QStringLiteral("Waiting for your friend to agree..."));
    column->addWidget(live);
  } else {
    auto* buttons = new QWidget(card);
    auto* wrap = new WrapLayout(8, 8, buttons);
    wrap->addWidget(new GameButton(ButtonLook::filled, QStringLiteral("I am in"),
                                   std::move(onAccept), buttons));
    wrap->addWidget(new GameButton(ButtonLook::outlined, QStringLiteral("Not this round"),
                                   std::move(onDecline), buttons));
    column->addWidget(buttons);
  }
  outer->addWidget(card);
}

// --- PromptCard ---

PromptCard::PromptCard(const QString& text, ToneLevel tone, std::function<void()> onSkip,
                       std::optional<QString> skipLabel, std::vector<QWidget*> actions,
                       QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GameCard(QMargins(16, 16, 16, 16));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new ToneChip(tone, card), 0, Qt::AlignLeft);
  column->addSpacing(12);
  QLabel* prompt = wrapped(text, TextRole::titleMedium, card);
  prompt->setObjectName(QStringLiteral("prompt-text"));
  column->addWidget(prompt);
  column->addSpacing(12);
  auto* buttons = new QWidget(card);
  auto* wrap = new WrapLayout(8, 8, buttons);
  // Null entries are skipped, and the rest keep their order ahead of the skip button.
  for (QWidget* action : actions) {
    if (action != nullptr) wrap->addWidget(action);
  }
  auto* skip = new GameButton(ButtonLook::outlined, skipLabel.value_or(QStringLiteral("Skip")),
                              std::move(onSkip), buttons);
  skip->setObjectName(QStringLiteral("prompt-skip"));
  wrap->addWidget(skip);
  column->addWidget(buttons);
  // The layout receives the anchor returned for the card, not the card itself.
  outer->addWidget(seams::heroAnchor("prompt", true, card));
}

}  // namespace qv::games
