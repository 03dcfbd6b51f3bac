/*
 * Draws the would you rather game from the JSON view in its context and sends the player's presses
 * back as actions. WyrBoard::build() picks the section by phase, with a finished game taking
 * precedence, and fills the given column anew. Choices, locks and scores come from the view, so
 * the widgets follow the game and do not decide it. The exception is the discussion prompt, whose
 * uncovering is kept in the board and survives rebuilds within one reveal. OptionButton measures
 * and paints itself, and its two calculations have to agree.
 */
#include "games_engine_content/wyr/ui/wyr_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "games_core/json_read.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {
namespace {

// Returns a reference, so the fallback is a static empty object that outlives the call. With it, a
// view without a prompt yields empty texts instead of an error.
const Json& promptOf(const Json& view) {
  static const Json none = Json::object();
  const Json* p = member(view, "prompt");
  return p != nullptr && p->is_object() ? *p : none;
}

QString optionText(const Json& view, const char* key) {
  return qtext(textAt(promptOf(view), key).value_or(""));
}

// A pick in the reveal: the letter, the name and the chosen option.
QWidget* pickCard(const QString& name, bool a, const Json& view, QWidget* parent) {
  // Filled in by cardWith() with the new card's layout.
  QVBoxLayout* column = nullptr;
  GameCard* card = cardWith(column, parent, 4);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(roundBadge(a ? QStringLiteral("A") : QStringLiteral("B"), card));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(plainLabel(name, TextRole::labelLarge, card));
  const QString text = optionText(view, a ? "a" : "b");
  texts->addWidget(textLine(text, TextRole::body, card));
  row->addLayout(texts, 1);
  column->addLayout(row);
  // Hides the badge and the labels from assistive technology and gives the card one sentence
  // instead, such as "You picked A: ..." with the option's text. This has to come after all
  // children are added, since findChildren() sees only those that exist.
  for (QWidget* child : card->findChildren<QWidget*>()) hideFromAccessibility(child);
  card->setAccessibleName(name + QStringLiteral(" picked ") +
                          (a ? QStringLiteral("A: ") : QStringLiteral("B: ")) + text);
  setAccessibleRole(card, QAccessible::StaticText);
  return card;
}

}  // namespace

// A view without a phase gets the placeholder, so no board is built for it.
QWidget* buildWyrView(QWidget* parent, const GameViewContext& context) {
  if (!hasPhase(context.view())) return new MissingGameView(parent);
  return new WyrBoard(context, parent);
}

ToneLevel wyrToneLevel(const Json& view) {
  return textAt(view, "tone") == "medium" ? ToneLevel::medium : ToneLevel::light;
}

// --- OptionButton ---

OptionButton::OptionButton(const QString& letter, const QString& text, bool ownPick, bool enabled,
                           std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), letter_(letter), ownPick_(ownPick) {
  setText(text);
  setFont(roleFont(TextRole::body));
  // Checkable just to report the own pick as checked. nextCheckState() is overridden to do
  // nothing, so a click does not flip the mark; it changes when a later view builds a new button.
  setCheckable(true);
  setChecked(ownPick);
  // The own pick is disabled even if the caller passes enabled, so it cannot be sent again.
  setEnabled(enabled && !ownPick);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  QString spoken = QStringLiteral("Option ") + letter + QStringLiteral(": ") + text;
  if (ownPick) spoken += QStringLiteral(", your locked pick");
  setAccessibleName(spoken);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag layouts would not ask heightForWidth(), and long texts would not get the
  // height they need when wrapped.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

QSize OptionButton::sizeHint() const {
  return {320, heightForWidth(320)};
}

QSize OptionButton::minimumSizeHint() const {
  return {kMinTap, kMinHeight};
}

// Takes from the width the left margin 16, the badge 32, its gap 12, the right margin 16 and, for
// the own pick, 32 for the lock. A width of 320 leaves 244 for the text, or 212 with the lock.
// paintEvent() uses the same numbers; change both together, or the text is wrapped differently
// from how it was measured.
int OptionButton::heightForWidth(int width) const {
  const int textWidth = std::max(40, width - 16 - 32 - 12 - (ownPick_ ? 32 : 0) - 16);
  // The 10000 is merely a height large enough to let the text wrap freely; the width is what
  // limits it.
  const QRect box =
      QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
  // 24 is the room above and below the text together. Text up to 32 high stays at the minimum of
  // 56; text 60 high gives 84.
  return std::max(kMinHeight, box.height() + 24);
}

void OptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // The own pick is a plain filled button, the other one tonal.
  QColor fill =
      ownPick_
          ? argbColor(s.primary)
          : argbColor(s.secondaryContainer.value_or(s.surfaceContainerHighest.value_or(s.surface)));
  QColor fg =
      ownPick_ ? argbColor(s.onPrimary) : argbColor(s.onSecondaryContainer.value_or(s.onSurface));
  // The own pick is disabled too but keeps its full colour, so after locking in just the other
  // option looks faded.
  if (!isEnabled() && !ownPick_) {
    fill.setAlphaF(0.5f);
    fg.setAlphaF(0.5f);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  // Centred vertically: at the minimum height of 56 the badge starts at 12. It ends at x 48, and
  // the text begins 12 further on, at 60.
  const QRectF badge(16, (height() - 32) / 2.0, 32, 32);
  p.setPen(QPen(fg, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(badge);
  p.setFont(roleFont(TextRole::labelLarge));
  p.drawText(badge, Qt::AlignCenter, letter_);
  double right = width() - 16;
  if (ownPick_) {
    // The lock mark.
    const QRectF lock(right - 20, height() / 2.0 - 4, 20, 14);
    p.setPen(QPen(fg, 2));
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle. It starts at
    // the right and runs over the top, forming the shackle above the lock's body.
    p.drawArc(QRectF(lock.left() + 4, lock.top() - 9, 12, 16), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    p.drawRoundedRect(lock, 3, 3);
    // The lock's width of 20 and a gap of 12, matching the 32 that heightForWidth() takes off.
    right -= 32;
  }
  p.setPen(fg);
  // Back from the badge's font to the one heightForWidth() measured with.
  p.setFont(font());
  p.drawText(QRectF(60, 0, right - 60, height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
}

// --- WyrBoard ---

WyrBoard::WyrBoard(const GameViewContext& context, QWidget* parent)
    : ColumnBoard(context, parent, kMaxWidth) {
  setObjectName(QStringLiteral("wyr-board"));
  // The first fill is started here because, while a base constructor runs, a virtual call does not
  // yet reach this class's build().
  refresh();
}

bool WyrBoard::discussShown() const {
  return discuss_.count(context().selfId()) > 0;
}

// Empty when the view has no picks object or no text for this player. An empty result compares
// unequal to both "a" and "b".
std::optional<std::string> WyrBoard::pickOf(const std::string& id) const {
  const Json* picks = member(context().view(), "picks");
  if (picks == nullptr || !picks->is_object()) return std::nullopt;
  return textAt(*picks, id);
}

void WyrBoard::build(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  const std::string phase = textAt(view, "phase").value_or("");
  const bool finished = context().finished();
  const bool revealing = !finished && phase == "reveal";
  // Clears the uncovered prompts when the board enters a reveal, not on each build of it. After a
  // press on the show button the rebuild finds wasReveal_ true and keeps the set; a build in the
  // next pick phase makes it false, so the following reveal starts covered again.
  if (revealing && !wasReveal_) discuss_.clear();
  wasReveal_ = revealing;
  column->addWidget(header(body));
  // Comes before the phase checks, so the end card is shown whatever phase the view still names.
  // Returning here also leaves out the "End game" button.
  if (finished) {
    column->addWidget(over(body));
    return;
  }
  if (phase == "optin") {
    optIn(column);
  } else if (phase == "pick") {
    pick(column);
  } else if (phase == "reveal") {
    reveal(column);
  } else {
    column->addWidget(new MissingGameView(body));
  }
  auto* end = new GameButton(
      ButtonLook::text, QStringLiteral("End game"), [this] { context().send(GameAction("end")); },
      body);
  end->setObjectName(QStringLiteral("end-game"));
  column->addWidget(end, 0, Qt::AlignRight);
}

QWidget* WyrBoard::header(QWidget* parent) {
  const Json& view = context().view();
  const auto round = intAt(view, "round", 1);
  const auto rounds = intAt(view, "rounds", 1);
  const auto matches = intAt(view, "matches", 0);
  const auto played = intAt(view, "played", 0);
  QWidget* row = spreadLabels(
      {{QStringLiteral("round"), QStringLiteral("Round %1 of %2").arg(round).arg(rounds)},
       {QStringLiteral("same-picks"),
        QStringLiteral("Same picks: %1 of %2").arg(matches).arg(played)}},
      parent);
  // One sentence for assistive technology in place of the two texts.
  for (QWidget* part : row->findChildren<QWidget*>()) hideFromAccessibility(part);
  row->setObjectName(QStringLiteral("header"));
  setAccessibleRole(row, QAccessible::StaticText);
  liveRegion(QStringLiteral("header"), row,
             QStringLiteral("Round %1 of %2. Same picks: %3 of %4.")
                 .arg(round)
                 .arg(rounds)
                 .arg(matches)
                 .arg(played));
  return row;
}

void WyrBoard::optIn(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  const std::string tone = textAt(view, "tone").value_or("light");
  auto* chips = new QWidget(body);
  chips->setObjectName(QStringLiteral("question-style"));
  auto* row = new QHBoxLayout(chips);
  row->setContentsMargins(0, 0, 0, 0);
  for (const auto& [name, label] : {std::pair{"light", "Neutral"}, {"medium", "Playful"}}) {
    const bool selected = tone == name;
    // Copied into a plain variable because, before C++20, a lambda could not capture a structured
    // binding.
    const std::string sent = name;
    auto* chip = new ChoiceChip(
        QString::fromLatin1(label), selected,
        [this, selected, sent] {
          // Pressing the style already in use sends nothing.
          if (!selected) context().send(GameAction("tone", Json{{"tone", sent}}));
        },
        chips);
    chip->setObjectName(QStringLiteral("tone-") + QString::fromLatin1(name));
    row->addWidget(chip);
  }
  row->addStretch(1);
  chips->setAccessibleName(QStringLiteral("Question style"));
  setAccessibleRole(chips, QAccessible::Grouping);
  column->addWidget(chips);
  const bool own = entryTrue(view, "accepted", context().selfId());
  auto* card = new RoundOptIn(
      wyrToneLevel(view), own,
      [this] {
        context().send(GameAction("optin", Json{{"accept", true}}));
      },
      [this] {
        context().send(GameAction("optin", Json{{"accept", false}}));
      },
      body);
  card->setObjectName(QStringLiteral("optin"));
  column->addWidget(card);
  QLabel* note =
      textLine(QStringLiteral("Choosing \"Not this round\" ends the game for both of you."),
               TextRole::bodySmall, body, Qt::AlignCenter);
  note->setObjectName(QStringLiteral("note"));
  column->addWidget(note);
  // Shown while the peer waits for this player; once the own acceptance is in the view, the line
  // is left out.
  if (entryTrue(view, "accepted", context().peerId()) && !own) {
    column->addWidget(live(QStringLiteral("peer-ready"),
                           qtext(context().peerName()) + QStringLiteral(" is ready."),
                           TextRole::body, body, Qt::AlignCenter));
  }
}

void WyrBoard::pick(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  auto* prompt = new PromptCard(
      optionText(view, "text"), wyrToneLevel(view), [this] { context().send(GameAction("skip")); },
      std::nullopt, {}, body);
  column->addWidget(prompt);
  const auto own = pickOf(context().selfId());
  // A pick present in the view counts as locked even without the "locked" flag, so the buttons
  // cannot stay open beside a marked choice.
  const bool ownLocked = entryTrue(view, "locked", context().selfId()) || own.has_value();
  const bool peerLocked = entryTrue(view, "locked", context().peerId());
  for (const char* choice : {"a", "b"}) {
    const bool mine = own == choice;
    const std::string sent = choice;
    // With "b" locked in, A is built with mine false and enabled false and appears faded, while B
    // is filled and carries the lock. Before any pick both are open.
    auto* button = new OptionButton(
        QString::fromLatin1(choice).toUpper(), optionText(view, choice), mine, !ownLocked,
        [this, sent] {
          context().send(GameAction("pick", Json{{"choice", sent}}));
        },
        body);
    button->setObjectName(QStringLiteral("option-") + QString::fromLatin1(choice));
    column->addWidget(button);
  }
  const QString peer = qtext(context().peerName());
  QString status;
  // The order of the tests matters: the case of both locked must come first, or it would be taken
  // for waiting on the peer. The peer's lock is announced, but not which side they took.
  if (ownLocked && peerLocked)
    status = QStringLiteral("Both locked in.");
  else if (ownLocked)
    status = QStringLiteral("Locked in. Waiting for ") + peer + QStringLiteral(".");
  else if (peerLocked)
    status = peer + QStringLiteral(" has locked in. Your pick is private until you both choose.");
  else
    status = QStringLiteral("Your pick stays private until you both lock in.");
  column->addWidget(live(QStringLiteral("status"), status, TextRole::body, body, Qt::AlignCenter));
}

void WyrBoard::reveal(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  QLabel* text = textLine(optionText(view, "text"), TextRole::titleMedium, body, Qt::AlignCenter);
  text->setObjectName(QStringLiteral("card-text"));
  column->addWidget(text);
  QWidget* mine = pickCard(QStringLiteral("You"), pickOf(context().selfId()) == "a", view, body);
  mine->setObjectName(QStringLiteral("pick-own"));
  column->addWidget(mine);
  QWidget* theirs =
      pickCard(qtext(context().peerName()), pickOf(context().peerId()) == "a", view, body);
  theirs->setObjectName(QStringLiteral("pick-peer"));
  column->addWidget(theirs);
  const bool same = isTrue(view, "same");
  auto* outcome = new QWidget(body);
  auto* row = new QHBoxLayout(outcome);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  QLabel* mark = plainLabel(same ? QStringLiteral("\u2661") : QStringLiteral("\u21c4"),
                            TextRole::titleMedium, outcome);
  // The symbol is decoration; the live text beside it says the same in words.
  hideFromAccessibility(mark);
  row->addWidget(mark);
  LiveText* said = live(
      QStringLiteral("outcome"),
      same ? QStringLiteral("Matched! You picked the same.") : QStringLiteral("Different picks."),
      TextRole::titleSmall, outcome);
  said->setWordWrap(false);
  row->addWidget(said);
  row->addStretch(1);
  column->addWidget(outcome);
  if (auto discuss = textAt(view, "discuss")) {
    // Asked for the current selfId(), so when two seats share the board each uncovers the prompt
    // separately.
    if (!discussShown()) {
      auto* show = new GameButton(
          ButtonLook::text, QStringLiteral("Show a discuss prompt"),
          [this] {
            // This player's own uncovering; nothing is sent.
            discuss_.insert(context().selfId());
            // The insert must come first, since this rebuild reads discussShown() to decide
            // between the button and the card.
            refresh();
          },
          body);
      show->setObjectName(QStringLiteral("show-discuss"));
      column->addWidget(show, 0, Qt::AlignHCenter);
    } else {
      QVBoxLayout* inCard = nullptr;
      GameCard* card = cardWith(inCard, body);
      card->setObjectName(QStringLiteral("discuss"));
      inCard->addWidget(textLine(qtext(*discuss), TextRole::body, card));
      column->addWidget(card);
    }
  }
  // Changes just the button's text: both "Finish" and "Next round" send the same "next" action.
  // Round 5 of 5 shows "Finish", as does a view without round numbers, where both default to 1.
  const bool last = intAt(view, "round", 1) >= intAt(view, "rounds", 1);
  auto* next = new GameButton(
      ButtonLook::filled, last ? QStringLiteral("Finish") : QStringLiteral("Next round"),
      [this] { context().send(GameAction("next")); }, body);
  next->setMinimum({kMinTap, 48});
  next->setObjectName(QStringLiteral("next"));
  column->addWidget(next, 0, Qt::AlignHCenter);
}

QWidget* WyrBoard::over(QWidget* parent) {
  const Json& view = context().view();
  const auto played = intAt(view, "played", 0);
  // Without a played round the score is left out, so a game ended early does not read "0 of 0
  // times".
  const QString text =
      played > 0 ? QStringLiteral("The game is over. You picked the same side %1 of %2 times.")
                       .arg(intAt(view, "matches", 0))
                       .arg(played)
                 : QStringLiteral("The game is over.");
  QVBoxLayout* column = nullptr;
  GameCard* card = cardWith(column, parent);
  card->setObjectName(QStringLiteral("over"));
  column->addWidget(
      live(QStringLiteral("over"), text, TextRole::titleMedium, card, Qt::AlignCenter));
  return card;
}

}  // namespace qv::games::content
