/*
 * Turns the Values Sort view JSON into widgets, one panel for each phase. buildValuesView makes
 * the board or a placeholder, and ValuesView::build picks the panel by "phase". Each panel reads
 * the view once, in its constructor; its buttons do not change it but send an action through the
 * board's context, and the result shows when a panel is built from a newer view. Ranking and
 * reveal both look cards up by id through cardsById, whose pointers are good only as long as that
 * view.
 */
#include "games_engine_content/values/ui/values_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {
namespace values {
namespace {

// The panel's column; the games viewport around the board scrolls it.
QVBoxLayout* scroll(QWidget* panel) {
  auto* l = new QVBoxLayout(panel);
  l->setContentsMargins(16, 16, 16, 16);
  l->setSpacing(12);
  // Lets the panel take the full width, while its height follows its content.
  panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return l;
}

// The buttons of all panels here send through this. Actions without details, such as "submit" and
// "skip", carry an empty object and not null.
void send(const ContentBoard& board, const char* type, Json data = Json::object()) {
  board.context().send(GameAction(type, std::move(data)));
}

// A null entry stands for a card the view does not describe and gives an empty text, so callers
// need no check of their own.
QString entryText(const Json* entry, const char* key) {
  return entry != nullptr ? viewText(*entry, key) : QString();
}

// Gives an empty list when "orders" is missing or not an object; the column then has a heading and
// no lines.
std::vector<std::string> orderOf(const Json& view, const std::string& id) {
  const Json* orders = member(view, "orders");
  return orders != nullptr && orders->is_object() ? viewTexts(*orders, id)
                                                  : std::vector<std::string>{};
}

// Filled to a fraction of its width in the primary colour.
class AlignmentBar final : public QWidget {
 public:
  // The clamp keeps the fill inside the bar whatever the view says: 130 percent comes in as 1.3
  // and is drawn as 1.0.
  AlignmentBar(double fraction, QWidget* parent)
      : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)) {
    setFixedHeight(8);
    // The bar only repeats the percentage that its card already speaks.
    hideFromAccessibility(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    // This scheme colour is optional, so the outline colour stands in when a theme lacks it.
    p.setBrush(argbColor(s.surfaceContainerHighest.value_or(s.outline)));
    p.drawRoundedRect(box, 4, 4);
    p.setBrush(argbColor(s.primary));
    // Drawn over the full-width track: at 200 wide and a fraction of 0.37 the fill is 74 wide.
    p.drawRoundedRect(QRectF(0, 0, box.width() * fraction_, box.height()), 4, 4);
  }

 private:
  double fraction_;
};

}  // namespace

// Maps each card id to its entry in the view. The pointers lead into the view passed in, so the
// map must not outlive it or be used after it changes, and a temporary must not be passed. Missing
// or non-array "cards" give an empty map, and entries without a string id are left out. With a
// repeated id the first entry stays, as emplace does not overwrite.
std::map<std::string, const Json*> cardsById(const Json& view) {
  std::map<std::string, const Json*> out;
  const Json* cards = member(view, "cards");
  if (cards == nullptr || !cards->is_array()) return out;
  for (const Json& c : *cards) {
    const Json* id = member(c, "id");
    if (id != nullptr && id->is_string()) out.emplace(id->get<std::string>(), &c);
  }
  return out;
}

// --- OptIn ---

OptIn::OptIn(ToneLevel tone, ContentBoard& board, QWidget* parent) : QWidget(parent) {
  // Both answers go out as the same "optin" action and differ only in "accept". The callbacks hold
  // the board by reference, so it has to outlive this panel; it does, since ValuesView passes
  // itself as both board and parent.
  setObjectName(QStringLiteral("values-optin"));
  QVBoxLayout* l = values::scroll(this);
  const Json& view = board.context().view();
  l->addWidget(boardText(
      QStringLiteral("Values Sort: you each secretly rank the same 10 values, then compare."),
      TextRole::body, this));
  l->addWidget(new RoundOptIn(
      tone, viewFlagOf(view, "accepted", board.context().selfId()),
      [&board] {
        send(board, "optin", Json{{"accept", true}});
      },
      [&board] {
        send(board, "optin", Json{{"accept", false}});
      },
      this));
  l->addStretch(1);
}

// --- RankRow ---

namespace {
constexpr int kRowPad = 8;
constexpr int kRankWidth = 40;
}  // namespace

// The number, label and description are painted by the row itself; only the two arrow buttons are
// child widgets. The rank counts from 1, so up is off at rank 1 and down at rank total, and a
// single row has both off. A locked row has both off at any rank.
RankRow::RankRow(int rank, int total, const QString& label, const QString& description, bool locked,
                 std::function<void()> up, std::function<void()> down, QWidget* parent)
    : GameCard(QMargins(), parent), rank_(rank), label_(label), description_(description) {
  // The buttons show a symbol and no text, so the tip with the card's label is what tells one
  // row's arrows from another's.
  up_ = symbolButton(ContentSymbol::arrowUp, QString(), ButtonLook::icon, std::move(up), this, 24);
  up_->setTip(QStringLiteral("Move ") + label + QStringLiteral(" up"));
  up_->setEnabled(!locked && rank != 1);
  down_ = symbolButton(ContentSymbol::arrowDown, QString(), ButtonLook::icon, std::move(down), this,
                       24);
  down_->setTip(QStringLiteral("Move ") + label + QStringLiteral(" down"));
  down_->setEnabled(!locked && rank != total);
  // No layout: a parent layout would ask a layout of the row, not the row,
  // for its height at a width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without a layout of its own, the row is asked for heightForWidth only if its size policy says
  // so. Without this flag a narrow row would get the height meant for the 360 of sizeHint, and
  // longer wrapped text would not fit.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Painted text is not seen by a screen reader, so the name has to carry all of it, as in "Rank 1
  // of 10, Calm. About Calm".
  setAccessibleName(QStringLiteral("Rank %1 of %2, ").arg(rank).arg(total) + label +
                    QStringLiteral(". ") + description);
  setAccessibleRole(this, QAccessible::Grouping);
}

// The space for text between the rank number and the buttons. The left side takes 8 + 40 + 12 =
// 60, the right side the padding, two buttons and a gap of 8. At least 40 is kept so that wrapping
// never gets a zero or negative width. The height is left at 0, as callers use only the left edge
// and the width.
QRect RankRow::textBox(int width) const {
  const int left = kRowPad + kRankWidth + 12;
  const int right = kRowPad + 2 * kMinTap + 8;
  return {left, kRowPad, std::max(40, width - left - right), 0};
}

// Besides the result this stores the two text heights, which paintEvent needs, so they always
// belong to the width asked for last.
int RankRow::heightForWidth(int width) const {
  // Layouts ask again and again for the same width; the paint reuses it.
  if (width == measuredWidth_) return measuredHeight_;
  const QRect box = textBox(width);
  titleHeight_ = wrappedHeight(roleFont(TextRole::titleSmall), label_, box.width());
  descriptionHeight_ = wrappedHeight(roleFont(TextRole::bodySmall), description_, box.width());
  measuredWidth_ = width;
  // With a title 20 high and a description 32 high the text takes 20 + 2 + 32 = 54, and with the
  // padding the row is 70. For short texts kMinTap takes over, so the buttons still fit.
  measuredHeight_ = std::max(kMinTap, titleHeight_ + 2 + descriptionHeight_) + 2 * kRowPad;
  return measuredHeight_;
}

// Places the buttons by hand, since the row has no layout: down at the right edge, up directly to
// its left, both centred in height. textBox reserves this same space, so the two have to change
// together.
void RankRow::resizeEvent(QResizeEvent*) {
  const int y = (height() - kMinTap) / 2;
  down_->setGeometry(width() - kRowPad - kMinTap, y, kMinTap, kMinTap);
  up_->setGeometry(width() - kRowPad - 2 * kMinTap, y, kMinTap, kMinTap);
}

QSize RankRow::sizeHint() const {
  return {360, heightForWidth(360)};
}

void RankRow::paintEvent(QPaintEvent* event) {
  // The card is painted first, so the number and texts come out on top of it.
  GameCard::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fg = argbColor(gameThemeOf(this).scheme.onSurface);
  p.setPen(fg);
  p.setFont(roleFont(TextRole::titleLarge));
  p.drawText(QRect(kRowPad, 0, kRankWidth, height()), Qt::AlignCenter, QString::number(rank_));
  (void)heightForWidth(width());
  // The call above is needed even though its result is dropped: a layout may have measured another
  // width last, and the stored text heights must fit the present one.
  const QRect box = textBox(width());
  const QFont titleFont = roleFont(TextRole::titleSmall);
  const QFont smallFont = roleFont(TextRole::bodySmall);
  // Centres title and description as one block: in a row 70 high with texts of 20 and 32 it starts
  // at (70 - 54) / 2 = 8.
  int y = (height() - titleHeight_ - 2 - descriptionHeight_) / 2;
  p.setFont(titleFont);
  p.drawText(QRect(box.left(), y, box.width(), titleHeight_), Qt::TextWordWrap, label_);
  y += titleHeight_ + 2;
  p.setFont(smallFont);
  p.drawText(QRect(box.left(), y, box.width(), descriptionHeight_), Qt::TextWordWrap, description_);
}

// --- Rank ---

Rank::Rank(ToneLevel tone, ContentBoard& board, QWidget* parent) : QWidget(parent) {
  // Lays out the prompt, the status line and one row for each id in "order". Whether the own seat
  // has submitted decides both whether there is a submit button and whether the rows are locked.
  setObjectName(QStringLiteral("values-rank"));
  QVBoxLayout* l = values::scroll(this);
  const GameViewContext& context = board.context();
  const Json& view = context.view();
  const bool mine = viewFlagOf(view, "submitted", context.selfId());
  const bool theirs = viewFlagOf(view, "submitted", context.peerId());
  const QString peerName = QString::fromStdString(context.peerName());
  std::vector<QWidget*> actions;
  // After submitting, no button is made and submit_ is not set here, so users of submit() must
  // expect null. The pass button of the prompt card stays in either case.
  if (!mine) {
    submit_ = new GameButton(ButtonLook::filled, QStringLiteral("Submit my ranking"),
                             [&board] { send(board, "submit"); });
    submit_->setObjectName(QStringLiteral("values-submit"));
    actions.push_back(submit_);
  }
  l->addWidget(new PromptCard(
      QStringLiteral("Put these values in order, most important to you at the top. Your order "
                     "stays hidden until you both submit."),
      tone, [&board] { send(board, "skip"); }, QStringLiteral("Pass this round"),
      std::move(actions), this));
  QString status;
  // Both flags are tested first; otherwise the next branch would say that it waits for a peer who
  // has already submitted.
  if (mine && theirs) {
    status = QStringLiteral("Both submitted.");
  } else if (mine) {
    status = QStringLiteral("Submitted. Waiting for ") + peerName + QStringLiteral(".");
  } else if (theirs) {
    status = peerName + QStringLiteral(" has submitted.");
  } else {
    status = peerName + QStringLiteral(" is still ranking.");
  }
  status_ = board.live("values-status", status, TextRole::body, this);
  l->addWidget(status_);
  const auto cards = cardsById(view);
  const std::vector<std::string> order = viewTexts(view, "order");
  // The count comes from "order" and not from "cards": a card missing from the order gets no row,
  // while an id without a card still gets one.
  const int total = static_cast<int>(order.size());
  for (int i = 0; i < total; ++i) {
    const std::string& id = order[static_cast<std::size_t>(i)];
    const auto it = cards.find(id);
    const Json* entry = it != cards.end() ? it->second : nullptr;
    // The id is copied because the vector it comes from is gone when the constructor returns,
    // while the buttons live on. A dir of -1 moves the card towards rank 1, and 1 moves it away.
    auto move = [&board, id](int dir) { send(board, "move", Json{{"id", id}, {"dir", dir}}); };
    auto* row = new RankRow(
        i + 1, total, Reveal::name(cards, id), entryText(entry, "desc"), mine, [move] { move(-1); },
        [move] { move(1); }, this);
    // Rows are named by position, counted from 1, so this name stays in place when cards swap.
    row->setObjectName(QStringLiteral("values-row-%1").arg(i + 1));
    // Named by the card: the focus follows a card that moves.
    row->up()->setObjectName(QStringLiteral("values-up-") + QString::fromStdString(id));
    row->down()->setObjectName(QStringLiteral("values-down-") + QString::fromStdString(id));
    rows_.push_back(row);
    l->addWidget(row);
  }
  l->addStretch(1);
}

// --- Reveal ---

QString Reveal::name(const std::map<std::string, const Json*>& cards, const std::string& id) {
  // A card without an entry and one with an empty label both fall back to the id, so no row or
  // line is left without a name. The ranking uses this too.
  const auto it = cards.find(id);
  const QString label = it != cards.end() ? entryText(it->second, "label") : QString();
  return label.isEmpty() ? QString::fromStdString(id) : label;
}

// Shows the result from top to bottom: the alignment card, the shared values, then both orders
// side by side with the own one first. Nothing in it sends an action.
Reveal::Reveal(ContentBoard& board, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("values-reveal"));
  QVBoxLayout* l = values::scroll(this);
  const GameViewContext& context = board.context();
  const Json& view = context.view();
  const auto cards = cardsById(view);
  const std::vector<std::string> overlaps = viewTexts(view, "overlaps");

  const int percent = viewInt(view, "alignment", 0);
  // Made without a parent; adding it to the panel's layout further down gives it one.
  auto* card = new GameCard(QMargins(16, 16, 16, 16));
  alignment_ = card;
  auto* c = new QVBoxLayout(card);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(8);
  QLabel* heading = boardText(QStringLiteral("Alignment"), TextRole::titleMedium, card);
  setAccessibleRole(heading, QAccessible::Heading);
  c->addWidget(heading);
  QLabel* number = plainLabel(QStringLiteral("%1%").arg(percent), TextRole::titleLarge, card);
  number->setFont(displayFont(TextRole::titleLarge, 2));
  number->setObjectName(QStringLiteral("values-alignment-number"));
  c->addWidget(number);
  // Dividing by 100.0 keeps the fraction: 37 gives 0.37, where whole-number division would give 0.
  c->addWidget(new AlignmentBar(percent / 100.0, card));
  card->setObjectName(QStringLiteral("values-alignment"));
  board.speak("values-alignment", card, QStringLiteral("Alignment %1%").arg(percent));
  setAccessibleRole(card, QAccessible::StaticText);
  // The card speaks "Alignment 37%" as one text, so its heading and number are hidden to keep them
  // from being read a second time.
  for (QWidget* w : {static_cast<QWidget*>(heading), static_cast<QWidget*>(number)}) {
    hideFromAccessibility(w);
  }
  l->addWidget(card);

  QLabel* sharedHeading =
      boardText(QStringLiteral("Shared top values"), TextRole::titleSmall, this);
  setAccessibleRole(sharedHeading, QAccessible::Heading);
  l->addWidget(sharedHeading);
  QStringList names;
  for (const auto& id : overlaps) names << name(cards, id);
  shared_ = boardText(names.isEmpty()
                          ? QStringLiteral("No value is in both top five lists. Talk about why!")
                          : names.join(QStringLiteral(", ")),
                      TextRole::body, this);
  shared_->setObjectName(QStringLiteral("values-shared"));
  l->addWidget(shared_);

  auto* columns = new QWidget(this);
  auto* row = new QHBoxLayout(columns);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  // Both columns get the same stretch and so share the width evenly. They are aligned at the top
  // so that rank 1 stands level on both sides even if one list is shorter.
  row->addWidget(
      column(QStringLiteral("You"), orderOf(view, context.selfId()), cards, overlaps, 0, columns),
      1, Qt::AlignTop);
  row->addWidget(column(QString::fromStdString(context.peerName()), orderOf(view, context.peerId()),
                        cards, overlaps, 1, columns),
                 1, Qt::AlignTop);
  l->addWidget(columns);
  l->addWidget(boardText(QStringLiteral("\u2605 marks a value in both top five lists."),
                         TextRole::bodySmall, this));
  l->addStretch(1);
}

// Builds one player's list and collects its lines in entries_[index], 0 for the own seat and 1 for
// the peer. The order is shown as given, with ranks counted from 1.
QWidget* Reveal::column(const QString& heading, const std::vector<std::string>& order,
                        const std::map<std::string, const Json*>& cards,
                        const std::vector<std::string>& overlaps, int index, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("values-column-%1").arg(index));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  QLabel* head = boardText(heading, TextRole::titleSmall, box);
  setAccessibleRole(head, QAccessible::Heading);
  l->addWidget(head);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[i];
    // Shared values are matched by id and not by label, so the result does not depend on how the
    // names fall back.
    const bool shared = std::find(overlaps.begin(), overlaps.end(), id) != overlaps.end();
    const QString label = name(cards, id);
    // One line each: an unwrapped label is far cheaper to lay out.
    QLabel* line = plainLabel(QStringLiteral("%1. ").arg(i + 1) + label +
                                  (shared ? QStringLiteral("  \u2605") : QString()),
                              TextRole::body, box);
    line->setWordWrap(false);
    if (shared) {
      QFont f = line->font();
      f.setWeight(QFont::Bold);
      line->setFont(f);
    }
    // The spoken name says in words what the star and bold type show. A shared "Fun" in second
    // place reads "2. Fun" with a star on screen and "You, rank 2, Fun, shared top value" aloud.
    line->setAccessibleName(heading + QStringLiteral(", rank %1, ").arg(i + 1) + label +
                            (shared ? QStringLiteral(", shared top value") : QString()));
    entries_[index].push_back(line);
    l->addWidget(line);
  }
  return box;
}

// --- Ended ---

Ended::Ended(ContentBoard& board, QWidget* parent) : QWidget(parent) {
  // Only the reason "declined" has its own text; a missing, null or different reason reads as
  // passed. This panel is also the one for phases that ValuesView::build does not know.
  setObjectName(QStringLiteral("values-ended"));
  QVBoxLayout* l = values::scroll(this);
  const bool declined = viewText(board.context().view(), "reason") == QStringLiteral("declined");
  l->addWidget(board.live("values-ended-text",
                          declined ? QStringLiteral("The round was declined. No problem, nothing "
                                                    "was shared.")
                                   : QStringLiteral("The round was passed. Nothing was shared."),
                          TextRole::titleMedium, this, Qt::AlignCenter));
  l->addStretch(1);
}

}  // namespace values

// Asks only whether there is a phase, not whether it is a known one.
bool valuesBoardCanShow(const Json& view) {
  return member(view, "phase") != nullptr;
}

// The check comes first because a view without a phase would match no name in build and would
// wrongly tell the players that the round was passed.
QWidget* buildValuesView(QWidget* parent, const GameViewContext& context) {
  if (!valuesBoardCanShow(context.view())) return new MissingGameView(parent);
  return new ValuesView(context, parent);
}

ValuesView::ValuesView(const GameViewContext& context, QWidget* parent)
    : ContentBoard(context, parent) {
  setObjectName(QStringLiteral("values-view"));
  // The first panel is made here and not in the base constructor, where virtual calls would not
  // yet reach this class.
  refresh();
}

// Makes a new panel for the current view, with this board as its parent. An unknown phase gets the
// ended panel, so the result is never null.
QWidget* ValuesView::build() {
  const Json& view = context().view();
  const std::string phase = viewText(view, "phase").toStdString();
  const ToneLevel tone = viewTone(view);
  if (phase == "optin") return new values::OptIn(tone, *this, this);
  if (phase == "rank") return new values::Rank(tone, *this, this);
  if (phase == "reveal") return new values::Reveal(*this, this);
  return new values::Ended(*this, this);
}

}  // namespace qv::games::content
