// A game board built again from a new view map, as the shell does on every
// state: the games controller in self-play takes one action, the board
// follows with its new body, and the layout and the old body's deletion
// run. Each board alternates between two views of its real rules. Goal:
// under 4 ms a rebuild, inside one frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "games_core/game_bests.h"
#include "games_engine_content/q36/q36_session.h"
#include "games_engine_content/storyswap/storyswap_session.h"
#include "games_engine_content/trivia/trivia_session.h"
#include "games_engine_content/ui/content_view_builders.h"
#include "games_engine_content/ui/testing/scripted_game.h"
#include "games_engine_content/values/values_session.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"

namespace {

using qv::games::GameAction;
using qv::games::GameDefinition;
using qv::games::GameSession;
using qv::games::Json;

constexpr const char* kA = qv::games::GamesController::kSeatA;
constexpr const char* kB = qv::games::GamesController::kSeatB;

// Two views of one game's rules, as the first seat sees them.
struct Views {
  Json first;
  Json second;
};

// Applies one move and returns the first seat's view whoever made it. The result of the move is
// dropped, so callers have to pass moves the rules accept at that point.
Json act(GameSession& s, const char* type, Json data, const char* by) {
  (void)s.apply(GameAction(type, std::move(data)), by);
  return s.viewFor(kA);
}

// The pair is the question before anyone buzzes and the same question after the first seat has
// buzzed and answered wrongly.
Views triviaViews() {
  qv::games::content::TriviaSession s({kA, kB}, 7);
  Views v;
  v.first = s.viewFor(kA);
  (void)act(s, "buzz", Json::object(), kA);
  const Json snap = s.snapshot();
  // Stops at the first choice whose perm entry is not 0: a perm starting 0, 2 gives choice 1, one
  // starting 2, 0 gives choice 0. The loop has no bound of its own and relies on a non-zero entry
  // being there.
  int wrong = 0;
  while (snap["perm"][wrong] == 0) ++wrong;
  v.second = act(s, "answer", Json{{"choice", wrong}}, kA);
  return v;
}

// From the view before either seat opts in to the one where both have and only the other seat is
// done.
Views q36Views() {
  auto s = qv::games::content::q36Definition().create({kA, kB}, 7, "bench", Json::object());
  Views v;
  v.first = s->viewFor(kA);
  (void)act(*s, "optin", Json{{"accept", true}}, kA);
  (void)act(*s, "optin", Json{{"accept", true}}, kB);
  v.second = act(*s, "done", Json::object(), kB);
  return v;
}

// The first view is taken once both seats have opted in, the second once both have submitted, with
// the first seat submitting last.
Views valuesViews() {
  auto s = qv::games::content::valuesDefinition().create({kA, kB}, 7, "bench", Json::object());
  (void)act(*s, "optin", Json{{"accept", true}}, kA);
  Views v;
  v.first = act(*s, "optin", Json{{"accept", true}}, kB);
  (void)act(*s, "submit", Json::object(), kB);
  v.second = act(*s, "submit", Json::object(), kA);
  return v;
}

// The ranking alone (ten rows), the other player submitting.
Views rankViews() {
  auto s = qv::games::content::valuesDefinition().create({kA, kB}, 7, "bench", Json::object());
  (void)act(*s, "optin", Json{{"accept", true}}, kA);
  Views v;
  v.first = act(*s, "optin", Json{{"accept", true}}, kB);
  // The second view is a copy edited by hand, not a move in the session, so the two differ in
  // nothing but the other seat's submitted flag.
  v.second = v.first;
  v.second["submitted"][kB] = true;
  return v;
}
// The reveal alone, another alignment.
Views revealViews() {
  // Starts from the view after both submissions and uses it for both sides; only the alignment is
  // then overwritten in the second.
  Views v = valuesViews();
  v.first = v.second;
  v.second["alignment"] = 3;
  return v;
}

// Runs from the untouched session to one where both seats have accepted, the first is done and the
// other has reacted with four stickers. The views that act returns on the way are dropped; only
// the last state is kept.
Views storyswapViews() {
  auto s = qv::games::content::storyswapDefinition().create({kA, kB}, 7, "bench", Json::object());
  Views v;
  v.first = s->viewFor(kA);
  (void)act(*s, "accept", Json::object(), kA);
  (void)act(*s, "accept", Json::object(), kB);
  (void)act(*s, "done", Json::object(), kA);
  for (const char* sticker : {"heart", "laugh", "wow", "hug"}) {
    (void)act(*s, "react", Json{{"sticker", sticker}}, kB);
  }
  v.second = s->viewFor(kA);
  return v;
}

// Drives a real controller and board from a scripted game that is given the address of shown_.
// Changing shown_ and then playing an action is what brings the other view to the board, without
// running the game's real rules inside the timed loop.
struct Screen {
  Screen(const std::string& gameId, Views views) : views_(std::move(views)) {
    // Filled before the definition gets its address and self-play starts, so the game has a view
    // to show from the beginning.
    shown_ = views_.first;
    side = std::make_unique<qv::games::testing::Side>(
        "me", "peer", scheduler,
        std::vector<GameDefinition>{
            qv::games::content::testing::scriptedDefinition(gameId, &shown_)});
    side->host.setDevBuild(true);
    side->controller->startSelfPlay(gameId);
    qv::games::provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new qv::games::GameViewContainer(
        *side->controller, qv::games::content::contentViewBuilders(), {}, false, &root));
    root.resize(440, 900);
    root.show();
    // Lets the first show and layout happen here, ahead of the timed loop.
    QApplication::processEvents();
  }
  // The body runs before any member is destroyed, so the controller is disposed of while the
  // board's widgets still exist. The muting is static state that outlives this screen, hence the
  // reset for the next benchmark in the process.
  ~Screen() {
    side->controller->dispose();
    qv::games::GameBests::setMuted(false);
  }
  // The other view, shown and laid out; the old body is gone after it.
  void next() {
    // The constructor showed the first view, so the first call shows the second, the next call the
    // first again, and so on; no two calls in a row show the same view.
    flip_ = !flip_;
    shown_ = flip_ ? views_.second : views_.first;
    side->controller->play(GameAction("next", Json::object()));
    QCoreApplication::sendPostedEvents();
    // Qt leaves deferred deletions out of the plain call above when no event loop is running, so
    // they are asked for by type. Without this the old bodies would pile up from pass to pass and
    // their deletion would go untimed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  Views views_;
  // Has to stay at one address and outlive side, whose definition points to it; being declared
  // earlier, it is destroyed later.
  Json shown_;
  bool flip_ = false;
  qv::base::VirtualClock clock;
  qv::base::VirtualScheduler scheduler{clock};
  std::unique_ptr<qv::games::testing::Side> side;
  qv::games::GamesUiLocalizationsEn texts;
  // Declared last and so destroyed first: the container inside it refers to the controller that
  // side owns.
  QWidget root;
};

// The views and the screen are made before the loop, so only next() is timed. The goal is merely
// printed beside the result; nothing here fails when a rebuild takes longer.
void rebuild(benchmark::State& state, const std::string& gameId,
             const std::function<Views()>& make) {
  Screen screen(gameId, make());
  for (auto _ : state) screen.next();
  state.counters["goal_ms"] = 4;
}

void BM_TriviaBoardRebuild(benchmark::State& state) {
  rebuild(state, "trivia", triviaViews);
}
void BM_Q36BoardRebuild(benchmark::State& state) {
  rebuild(state, "q36", q36Views);
}
void BM_ValuesBoardRebuild(benchmark::State& state) {
  rebuild(state, "values", valuesViews);
}
void BM_StoryswapBoardRebuild(benchmark::State& state) {
  rebuild(state, "storyswap", storyswapViews);
}
// Uses the same game id as the full values board, so only the pair of views sets the two figures
// apart.
void BM_ValuesRankRebuild(benchmark::State& state) {
  rebuild(state, "values", rankViews);
}
void BM_ValuesRevealRebuild(benchmark::State& state) {
  rebuild(state, "values", revealViews);
}

BENCHMARK(BM_TriviaBoardRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Q36BoardRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuesBoardRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoryswapBoardRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuesRankRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValuesRevealRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
