/*
 * Draws the board from the JSON view in the context and turns taps into game actions; it never
 * changes the game itself. build() reads the phase, puts the points on top and hands the rest to
 * optIn(), question(), reveal() or done(). Those helpers pull text and option positions out of the
 * view through options() and optionAt(). The one piece of state kept here is the tone map, which
 * the chips write and localTone() reads.
 */
#include "games_engine_content/knowme/ui/knowme_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "games_core/json_read.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {

// build() treats a phase it can't read as the end of the game, so a view that fails hasPhase() is
// turned away here and gets the placeholder.
QWidget* buildKnowmeView(QWidget* parent, const GameViewContext& context) {
  if (!hasPhase(context.view())) return new MissingGameView(parent);
  return new KnowmeBoard(context, parent);
}

// refresh() is called here and not left to the base class, because a virtual call made while the
// base is being constructed would not reach this class's build().
KnowmeBoard::KnowmeBoard(const GameViewContext& context, QWidget* parent)
    : ColumnBoard(context, parent) {
  setObjectName(QStringLiteral("knowme-board"));
  refresh();
}

// Looks up without inserting, so a seat that has not touched a chip reads as light and leaves no
// entry behind.
ToneLevel KnowmeBoard::localTone() const {
  const auto it = tones_.find(context().selfId());
  return it != tones_.end() ? it->second : ToneLevel::light;
}

// An entry that isn't a string becomes an empty text instead of being dropped, because positions
// matter: in ["a", 3, "c"] the "c" must stay at index 2, the number its button sends and
// optionAt() looks up.
std::vector<std::string> KnowmeBoard::options() const {
  std::vector<std::string> out;
  const Json* list = member(context().view(), "options");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& o : *list) out.push_back(o.is_string() ? o.get<std::string>() : std::string());
  return out;
}

ToneLevel KnowmeBoard::viewTone() const {
  return toneAt(context().view(), "tone");
}

// A missing key, a value that isn't an integer and a position outside the list all give none. With
// four options, 3 gives the last one, while 4 and -1 give none.
std::optional<QString> KnowmeBoard::optionAt(std::string_view key) const {
  const Json* v = member(context().view(), key);
  if (v == nullptr) return std::nullopt;
  const auto at = integerOf(*v);
  const auto list = options();
  if (!at || *at < 0 || *at >= static_cast<std::int64_t>(list.size())) return std::nullopt;
  return qtext(list[static_cast<std::size_t>(*at)]);
}

void KnowmeBoard::build(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  column->addWidget(points(body));
  const std::string phase = textAt(view, "phase").value_or("");
  // The view counts rounds from 0, hence the +1 below: round 0 of 6 reads "Round 1 of 6".
  if (phase != "optin" && phase != "done") {
    QLabel* round = textLine(QStringLiteral("Round %1 of %2")
                                 .arg(intAt(view, "round", 0) + 1)
                                 .arg(intAt(view, "rounds", 0)),
                             TextRole::labelLarge, body, Qt::AlignCenter);
    round->setObjectName(QStringLiteral("round"));
    column->addWidget(round);
  }
  if (phase == "optin") {
    optIn(column);
  } else if (phase == "answer" || phase == "guess") {
    question(column, phase);
  } else if (phase == "reveal") {
    reveal(column);
  } else {
    column->addWidget(done(body));
  }
}

// Both scores are looked up by player id, not by seat order. The live region gets them joined into
// one sentence, so a change is announced with both numbers.
QWidget* KnowmeBoard::points(QWidget* parent) {
  const Json& view = context().view();
  const QString own = QStringLiteral("You: %1").arg(entryInt(view, "points", context().selfId()));
  const QString peer = qtext(context().peerName()) +
                       QStringLiteral(": %1").arg(entryInt(view, "points", context().peerId()));
  QWidget* row = spreadLabels(
      {{QStringLiteral("points-own"), own}, {QStringLiteral("points-peer"), peer}}, parent);
  row->setObjectName(QStringLiteral("points"));
  liveRegion(QStringLiteral("points"), row, own + QStringLiteral(", ") + peer);
  return row;
}

void KnowmeBoard::optIn(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  column->addWidget(
      textLine(QStringLiteral("Pick a tone. If you pick different tones, the gentler one is used."),
               TextRole::body, body));
  // Comes from the view, so the chips lock once the session has recorded the opt-in, not at the
  // tap.
  const bool opted = isTrue(view, "optedIn");
  auto* chips = new QWidget(body);
  chips->setObjectName(QStringLiteral("tones"));
  auto* row = new QHBoxLayout(chips);
  row->setContentsMargins(0, 0, 0, 0);
  for (ToneLevel tone : {ToneLevel::light, ToneLevel::medium, ToneLevel::deep}) {
    auto* chip = new ChoiceChip(
        toneName(tone), tone == localTone(),
        [this, tone] {
          // Only the tone this player will suggest; nothing is sent.
          tones_[context().selfId()] = tone;
          // The chips and the card below take their tone when they are built, so a new pick shows
          // only after a refresh.
          refresh();
        },
        chips);
    chip->setEnabled(!opted);
    chip->setObjectName(QStringLiteral("tone-") + QString::fromLatin1(nameOf(tone).data()));
    row->addWidget(chip);
  }
  row->addStretch(1);
  column->addWidget(chips);
  auto* card = new RoundOptIn(
      localTone(), opted,
      [this] {
        // The tone is read when the button is tapped, and this is the first time the session hears
        // of it.
        context().send(GameAction("optin", Json{{"tone", std::string(nameOf(localTone()))}}));
      },
      [this] { context().send(GameAction("decline")); }, body);
  card->setObjectName(QStringLiteral("optin"));
  column->addWidget(card);
  // Shown only to a player who still has to decide; after opting in, the note would ask for
  // nothing.
  if (isTrue(view, "peerOptedIn") && !opted) {
    column->addWidget(live(QStringLiteral("peer-ready"),
                           qtext(context().peerName()) + QStringLiteral(" is ready."),
                           TextRole::body, body));
  }
}

void KnowmeBoard::question(QVBoxLayout* column, const std::string& phase) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  // A missing key compares unequal to an id, so a view without roles makes this player neither
  // subject nor guesser: the status stays empty and no option buttons appear.
  const bool subject = textAt(view, "subject") == context().selfId();
  const bool guesser = textAt(view, "guesser") == context().selfId();
  const QString peer = qtext(context().peerName());
  QString status;
  if (phase == "answer") {
    if (subject)
      status = QStringLiteral("Pick your answer in secret.");
    else if (guesser)
      status = QStringLiteral("Waiting for ") + peer + QStringLiteral(" to answer.");
  } else {
    if (guesser)
      status = QStringLiteral("Guess what ") + peer + QStringLiteral(" picked.");
    else if (subject)
      status = QStringLiteral("Answer locked in. ") + peer + QStringLiteral(" is guessing.");
  }
  // Both roles get this card in both phases, so either player can send a skip.
  column->addWidget(new PromptCard(
      qtext(textAt(view, "question").value_or("")), viewTone(),
      [this] { context().send(GameAction("skip")); }, std::nullopt, {}, body));
  column->addWidget(live(QStringLiteral("about"),
                         QStringLiteral("The question is about ") +
                             (subject ? QStringLiteral("you") : peer) + QStringLiteral(". ") +
                             status,
                         TextRole::body, body, Qt::AlignCenter));
  // Only the player whose move it is gets buttons. Both moves use the same list and differ only in
  // the action type sent.
  if (phase == "answer" && subject) column->addWidget(optionButtons(body, "answer"));
  if (phase == "guess" && guesser) column->addWidget(optionButtons(body, "guess"));
  if (phase == "guess" && subject) {
    // Without a readable "secret" in the view the line is left out.
    if (auto answer = optionAt("secret")) {
      QLabel* line = textLine(QStringLiteral("Your answer: ") + *answer, TextRole::body, body,
                              Qt::AlignCenter);
      line->setObjectName(QStringLiteral("your-answer"));
      column->addWidget(line);
    }
  }
}

QWidget* KnowmeBoard::optionButtons(QWidget* parent, const char* action) {
  auto* list = new QWidget(parent);
  list->setObjectName(QStringLiteral("options"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const auto texts = options();
  // The click handlers run after this call has returned, so they hold their own copy of the type
  // and not the caller's pointer.
  const std::string type = action;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const int index = static_cast<int>(i);
    auto* button = new GameButton(
        ButtonLook::outlined, qtext(texts[i]),
        [this, type, index] {
          // Sends the position, not the text, so two options with the same wording stay distinct.
          context().send(GameAction(type, Json{{"index", index}}));
        },
        list);
    button->setMinimum({kMinTap, 48});
    button->setObjectName(QStringLiteral("option-%1").arg(index));
    column->addWidget(button);
  }
  return list;
}

void KnowmeBoard::reveal(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  QVBoxLayout* inCard = nullptr;
  GameCard* card = cardWith(inCard, body);
  card->setObjectName(QStringLiteral("reveal"));
  inCard->addWidget(
      textLine(qtext(textAt(view, "question").value_or("")), TextRole::titleMedium, card));
  const bool subject = textAt(view, "subject") == context().selfId();
  const QString none = QStringLiteral("No guess");
  QLabel* answered = textLine((subject ? QStringLiteral("You") : qtext(context().peerName())) +
                                  QStringLiteral(" answered: ") + optionAt("secret").value_or(none),
                              TextRole::body, card);
  answered->setObjectName(QStringLiteral("answered"));
  inCard->addWidget(answered);
  // A guess that is null or missing, as when none was made, reads "No guess".
  QLabel* guess =
      textLine(QStringLiteral("Guess: ") + optionAt("guess").value_or(none), TextRole::body, card);
  guess->setObjectName(QStringLiteral("guess"));
  inCard->addWidget(guess);
  const Json* secret = member(view, "secret");
  const Json* guessed = member(view, "guess");
  // The outcome is worked out here by comparing the raw values, and both keys must be present. A
  // secret of 2 matches a guess of 2, but not a null guess.
  const bool match = secret != nullptr && guessed != nullptr && *secret == *guessed;
  auto* row = new QHBoxLayout;
  QLabel* mark = plainLabel(match ? QStringLiteral("\u2714") : QStringLiteral("\u2298"),
                            TextRole::titleMedium, card);
  // The mark only repeats the outcome text beside it, which is a live region, so a screen reader
  // should not read it as well.
  hideFromAccessibility(mark);
  row->addWidget(mark);
  row->addWidget(
      live(QStringLiteral("outcome"),
           match ? QStringLiteral("Match! A point each.") : QStringLiteral("No match this time."),
           TextRole::titleSmall, card),
      1);
  inCard->addLayout(row);
  column->addWidget(card);
  auto* next = new GameButton(
      ButtonLook::filled, QStringLiteral("Next"), [this] { context().send(GameAction("next")); },
      body);
  next->setMinimum({kMinTap, 48});
  next->setObjectName(QStringLiteral("next"));
  column->addWidget(next, 0, Qt::AlignLeft);
}

// The declined case must come first: a declined game without a winner would otherwise read as a
// tie. build() also lands here for any phase it doesn't know.
QWidget* KnowmeBoard::done(QWidget* parent) {
  const Json& view = context().view();
  QString text;
  const auto winner = textAt(view, "winner");
  if (textAt(view, "endReason") == "declined")
    text = QStringLiteral("This round was not played.");
  else if (!winner)
    text = QStringLiteral("It is a tie. You know each other well.");
  else if (*winner == context().selfId())
    text = QStringLiteral("You guessed best this time.");
  else
    text = qtext(context().peerName()) + QStringLiteral(" guessed best this time.");
  return live(QStringLiteral("end"), text, TextRole::titleMedium, parent, Qt::AlignCenter);
}

}  // namespace qv::games::content
