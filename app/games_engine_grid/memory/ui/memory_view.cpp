/*
 * Turns the host's view map for the memory game into a score line and a grid of card widgets.
 * readMemoryView reduces the map to faces, states and a row count; rebuildGrid applies these to
 * the kept cards and places them in a new grid, whose taps send a flip with the card's index.
 * refresh is the entry for a new view, while resize and show events rebuild only when the window
 * height changes the cell limit. Nothing here decides whether cards match: the board draws what
 * the view says.
 */
#include "games_engine_grid/memory/ui/memory_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

using stage::MemoryCardState;

// Views come from the host: a number that is no whole index counts as none.
std::optional<std::int64_t> indexOf(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return truncatedOf(v);
}

// A missing map, a player not in it or a count without a value reads as 0, so the score line can
// be written before any pair is found.
std::int64_t pairsOf(const Json& view, const std::string& player) {
  const Json* pairs = member(view, "pairs");
  if (pairs == nullptr || !pairs->is_object()) return 0;
  const Json* n = member(*pairs, player);
  return n != nullptr ? truncatedOf(*n).value_or(0) : 0;
}

}  // namespace

MemoryLayout readMemoryView(const Json& view) {
  MemoryLayout out;
  if (const Json* cards = member(view, "cards"); cards != nullptr && cards->is_array()) {
    for (const Json& c : *cards) {
      // Null, like any other entry that is not a string, still takes a slot, so positions here
      // stay equal to the session's card indices.
      out.cards.push_back(c.is_string() ? std::optional(c.get<std::string>()) : std::nullopt);
    }
  }
  std::vector<bool> matched(out.cards.size(), false);
  if (const Json* m = member(view, "matched"); m != nullptr && m->is_array()) {
    for (const Json& i : *m) {
      const auto index = indexOf(i);
      // Indices outside the cards are dropped; they would write past the end of matched.
      if (index && *index >= 0 && *index < static_cast<std::int64_t>(matched.size())) {
        matched[static_cast<std::size_t>(*index)] = true;
      }
    }
  }
  out.pendingHide = isTrue(view, "pendingHide");
  for (std::size_t i = 0; i < out.cards.size(); ++i) {
    // The order of these tests matters: a card without a face is down even if listed as matched,
    // and a matched card stays matched while a mismatch waits to be hidden. What is left face up
    // during pendingHide is the mismatch itself.
    if (!out.cards[i]) {
      out.states.push_back(MemoryCardState::down);
    } else if (matched[i]) {
      out.states.push_back(MemoryCardState::matched);
    } else if (out.pendingHide) {
      out.states.push_back(MemoryCardState::mismatch);
    } else {
      out.states.push_back(MemoryCardState::up);
    }
  }
  // Rounds up so a part-filled last row counts: 16 cards give 19 / 4 = 4 rows, 18 give 21 / 4 = 5,
  // and none give 0.
  out.rows = static_cast<int>((out.cards.size() + MemoryView::kColumns - 1) / MemoryView::kColumns);
  return out;
}

// From a height of 460 the rows share 55% of the window, below that what remains after 175. With 4
// rows, a height of 800 gives 110 and a height of 400 gives 56.25. The clamps keep the result
// within 80 to 170 or 44 to 170, and zero rows count as one to avoid dividing by zero.
double memoryMaxCell(double windowHeight, int rows) {
  const double r = std::max(rows, 1);
  if (windowHeight >= 460) return std::clamp(0.55 * windowHeight / r, 80.0, 170.0);
  return std::clamp((windowHeight - 175) / r, 44.0, 170.0);
}

// The index counts from 0 and the label from 1, so index 0 without a face reads "Card 1, Card,
// face down".
QString memoryCardLabel(int index, const std::optional<std::string>& face) {
  const QString head = QStringLiteral("Card %1, ").arg(index + 1);
  if (!face) return head + QStringLiteral("Card, face down");
  return head + QStringLiteral("Card, face up, ") + QString::fromStdString(*face);
}

QWidget* buildMemoryView(QWidget* parent, const GameViewContext& context) {
  if (!gridBoardCanShow("memory", context.view())) return new MissingGameView(parent);
  return new MemoryView(context, parent);
}

MemoryView::MemoryView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("memory-view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget;
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  contentLayout_->setSpacing(12);
  auto* scores = new QWidget(content_);
  auto* row = new QHBoxLayout(scores);
  row->setContentsMargins(0, 0, 0, 0);
  own_ = new LiveText(QString(), TextRole::titleMedium, scores, Qt::AlignCenter);
  own_->setObjectName(QStringLiteral("memory-score-own"));
  peer_ = new LiveText(QString(), TextRole::titleMedium, scores, Qt::AlignCenter);
  peer_->setObjectName(QStringLiteral("memory-score-peer"));
  row->addWidget(own_, 1);
  row->addWidget(peer_, 1);
  contentLayout_->addWidget(scores);
  holder_ = new SizedByWidth(content_);
  contentLayout_->addWidget(holder_);
  board_ = new stage::MemoryBoard(content_, this);
  outer->addWidget(board_);
  // Comes last because it writes to both score labels and fills holder_, which must exist by then.
  refresh();
}

// Null outside the cards; the cell builder in rebuildGrid relies on this for the empty cells of a
// part-filled last row.
stage::MemoryCard* MemoryView::card(int index) const {
  return index >= 0 && index < static_cast<int>(cards_.size()) ? cards_[index] : nullptr;
}

// Flips also wait while a mismatch is showing, when the session would reject them as "pending".
bool MemoryView::canFlip(const MemoryLayout& layout) const {
  return context_.isMyTurn() && !context_.finished() && !layout.pendingHide;
}

void MemoryView::refresh() {
  const Json& view = context_.view();
  own_->setLive(QStringLiteral("You: %1").arg(pairsOf(view, context_.selfId())));
  peer_->setLive(QString::fromStdString(context_.peerName()) +
                 QStringLiteral(": %1").arg(pairsOf(view, context_.peerId())));
  rebuildGrid();
}

// The grid is made again on every view (its tap handler and labels follow
// the view); the cards move over into it and animate their new states.
void MemoryView::rebuildGrid() {
  const MemoryLayout layout = readMemoryView(context_.view());
  const bool flip = canFlip(layout);
  const int n = static_cast<int>(layout.cards.size());
  for (int i = 0; i < n; ++i) {
    stage::MemoryCardConfig config;
    config.index = i;
    config.columns = kColumns;
    config.rows = layout.rows;
    config.face = layout.cards[i];
    config.state = layout.states[i];
    config.enabled = flip && !layout.cards[i];
    config.ownTurn = context_.isMyTurn();
    // A widget stays with its card index across rebuilds, so reconfigure takes the same card from
    // its old state to its new one.
    if (i < static_cast<int>(cards_.size())) {
      cards_[i]->reconfigure(config);
    } else {
      cards_.push_back(new stage::MemoryCard(config, {}, content_));
    }
  }
  // A view with fewer cards than the last one leaves widgets over. Each is retired and dropped
  // from cards_, so card() cannot return it.
  while (static_cast<int>(cards_.size()) > n) {
    retire(cards_.back());
    cards_.pop_back();
  }

  TileGridBoard::Options o;
  o.rows = layout.rows;
  o.columns = kColumns;
  o.gap = 4;
  o.minCell = 44;
  // Kept so that later resize and show events can tell whether the limit has moved.
  builtMaxCell_ = memoryMaxCell(window()->height(), layout.rows);
  o.maxCell = builtMaxCell_;
  TileGridBoard::OnTap onTap;
  // When no flip is allowed onTap stays empty. Otherwise the handler holds its own copies of the
  // context and faces, so it judges a tap by the same layout the grid was drawn from.
  if (flip) {
    const GameViewContext context = context_;
    const std::vector<std::optional<std::string>> cards = layout.cards;
    onTap = [context, cards](int r, int c) {
      const int i = r * kColumns + c;
      // With 18 cards the fifth row has two cells, 18 and 19, that hold no card; taps there and on
      // face-up cards send nothing.
      if (i >= static_cast<int>(cards.size()) || cards[i]) return;
      context.send(GameAction("flip", Json{{"index", i}}));
    };
  }
  auto* grid = new TileGridBoard(
      o,
      [this](QWidget* parent, int r, int c) -> QWidget* {
        stage::MemoryCard* card = this->card(r * kColumns + c);
        if (card == nullptr) return new QWidget(parent);
        // Moves the kept card out of its earlier parent into this grid.
        card->setParent(parent);
        return card;
      },
      std::move(onTap),
      [layout](int r, int c) {
        const int i = r * kColumns + c;
        return i < static_cast<int>(layout.cards.size()) ? memoryCardLabel(i, layout.cards[i])
                                                          : QString();
      },
      false);
  grid->setObjectName(QStringLiteral("memory-grid"));
  holder_->setChild(grid);
  grid_ = grid;
  // Qt hides a widget when its parent changes, so the moved cards must be shown again.
  for (stage::MemoryCard* card : cards_) card->show();
}

void MemoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Both sides come from the same function, so the exact comparison is sound. With 4 rows, heights
  // from 460 to 581 all clamp to 80, and resizing among them keeps the grid.
  if (grid_ != nullptr &&
      memoryMaxCell(window()->height(), readMemoryView(context_.view()).rows) != builtMaxCell_) {
    rebuildGrid();
  }
}

void MemoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window may differ from the one the grid was measured against if the board was built before
  // it was placed there, so the limit is checked again on showing.
  if (memoryMaxCell(window()->height(), readMemoryView(context_.view()).rows) != builtMaxCell_) {
    rebuildGrid();
  }
}

}  // namespace qv::games::grid
