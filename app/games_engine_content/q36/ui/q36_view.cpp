/*
 * Builds the question board from the JSON view: a progress line on top, a body chosen by phase,
 * and the counters at the bottom. Taps go out as "optin", "done" or "skip" actions through one
 * small helper. What has been accepted or done is read from the view on each build, so the board
 * keeps no game state of its own, only pointers to some of its widgets.
 */
#include "games_engine_content/q36/ui/q36_view.h"

#include <QVBoxLayout>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {

// Only the phase is required; the numbers read in build() have fallbacks.
bool q36BoardCanShow(const Json& view) {
  const Json* phase = member(view, "phase");
  return phase != nullptr && phase->is_string();
}

QWidget* buildQ36View(QWidget* parent, const GameViewContext& context) {
  if (!q36BoardCanShow(context.view())) return new MissingGameView(parent);
  return new Q36View(context, parent);
}

Q36View::Q36View(const GameViewContext& context, QWidget* parent) : ContentBoard(context, parent) {
  setObjectName(QStringLiteral("q36-view"));
  refresh();
}

QWidget* Q36View::build() {
  const Json& view = context().view();
  const std::string phase = viewText(view, "phase").toStdString();
  const ToneLevel tone = viewTone(view);
  const int set = viewInt(view, "set", 0) + 1;
  const int sets = viewInt(view, "setCount", 3);
  const QString peerName = QString::fromStdString(context().peerName());
  // Captures only this, and the handlers below copy it, so they stay usable after build() returns.
  auto send = [this](const char* type, Json data) {
    context().send(GameAction(type, std::move(data)));
  };

  QVBoxLayout* column = nullptr;
  QWidget* body = boardColumn(this, &column);
  QString progress = QStringLiteral("Set %1 of %2").arg(set).arg(sets);
  if (phase == "card") {
    progress += QStringLiteral(", question %1 of %2")
                    .arg(viewInt(view, "card", 0) + 1)
                    .arg(viewInt(view, "cardCount", 12));
  }
  progress_ = live("q36-progress", progress, TextRole::labelLarge, body, Qt::AlignCenter);
  column->addWidget(progress_);

  // These two exist only in the card phase. Clearing them first keeps them from pointing at
  // widgets of an earlier build.
  status_ = nullptr;
  done_ = nullptr;
  if (phase == "optin") {
    // The session clears this flag when a set starts, so the note appears only between a declined
    // set and the next one. If the last set is declined there is no further opt-in to show it on.
    if (viewFlag(view, "lastSetSkipped")) {
      QLabel* skipped =
          boardText(QStringLiteral("The previous set was skipped."), TextRole::body, body);
      skipped->setObjectName(QStringLiteral("q36-skipped"));
      column->addWidget(skipped);
    }
    column->addWidget(new RoundOptIn(
        tone, viewFlag(view, "selfAccepted"),
        [send] {
          // Agreeing and declining are the same action and differ only in the flag, which the
          // session requires.
          send("optin", Json{{"accept", true}});
        },
        [send] {
          send("optin", Json{{"accept", false}});
        },
        body));
  } else if (phase == "card") {
    const bool selfDone = viewFlag(view, "selfDone");
    // A second "done" from the same player would be rejected, so the button turns into a disabled
    // label without a handler. Skip remains on the card, so a waiting player can still move on.
    if (selfDone) {
      done_ = new GameButton(ButtonLook::filled, QStringLiteral("Waiting for ") + peerName, {});
      done_->setEnabled(false);
    } else {
      done_ = new GameButton(ButtonLook::filled, QStringLiteral("Done"),
                             [send] { send("done", Json::object()); });
    }
    done_->setObjectName(QStringLiteral("q36-done"));
    column->addWidget(new PromptCard(
        viewText(view, "text"), tone, [send] { send("skip", Json::object()); }, std::nullopt,
        {done_}, body));
    status_ =
        live("q36-status",
             viewFlag(view, "peerDone") ? peerName + QStringLiteral(" is done.")
                                        : QStringLiteral("Answer aloud or in chat, then tap Done."),
             TextRole::body, body, Qt::AlignCenter);
    column->addWidget(status_);
  } else {
    // Reached for "ended" and for any phase not handled above.
    auto* card = new GameCard(QMargins(16, 16, 16, 16));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(0, 0, 0, 0);
    QLabel* end = boardText(QStringLiteral("All sets are finished. Thank you for sharing."),
                            TextRole::titleMedium, card, Qt::AlignCenter);
    end->setObjectName(QStringLiteral("q36-finished"));
    l->addWidget(end);
    column->addWidget(card);
  }
  counters_ = boardText(QStringLiteral("Answered: %1   Skipped: %2")
                            .arg(viewInt(view, "answered", 0))
                            .arg(viewInt(view, "skipped", 0)),
                        TextRole::bodySmall, body, Qt::AlignCenter);
  counters_->setObjectName(QStringLiteral("q36-counters"));
  column->addWidget(counters_);
  // Takes up the spare height, so the content stays at the top.
  column->addStretch(1);
  return body;
}

}  // namespace qv::games::content
