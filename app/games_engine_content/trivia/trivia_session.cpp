/*
 * Runs a trivia match as a small state machine: buzz, answer, reveal, then the next question.
 * Player actions and timeouts both lead to judge() or reveal(), which set the outcome and the
 * timer. After a reveal the match waits for hideMismatch() to move on, until the tenth reveal ends
 * it and records the result. Positions of answers are as shown on screen, and perm_ maps them back
 * to the bank's options.
 */
#include "games_engine_content/trivia/trivia_session.h"

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_content/session_json.h"
#include "games_engine_content/trivia/trivia_content.h"

namespace qv::games::content {

namespace {

[[noreturn]] void badTriviaSnapshot() {
  throw FormatError("bad trivia snapshot");
}

}  // namespace

TriviaSession::TriviaSession(std::vector<std::string> players, std::int64_t seed,
                             const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  deal();
}

// Shuffles each category's indices and takes the first two, so five categories give the ten
// questions that kQuestions expects; each needs at least two. The second shuffle mixes the
// categories. The order of the shuffles decides which match a seed produces.
void TriviaSession::deal() {
  const TriviaBank& bank = triviaBank();
  std::vector<int> draw;
  for (const auto& category : bank.categories) {
    std::vector<int> list(category.count);
    // A category with first 30 and count 3 lists 30, 31, 32.
    for (int j = 0; j < category.count; ++j) list[j] = category.first + j;
    rng().shuffle(list);
    draw.insert(draw.end(), list.begin(), list.begin() + std::min(2, category.count));
  }
  rng().shuffle(draw);
  order_ = std::move(draw);
  index_ = 0;
  scores_.clear();
  for (const auto& p : players()) scores_.emplace_back(p, 0);
  finished_ = false;
  winner_.reset();
  startQuestion();
}

// Resets what belongs to one question and draws a new answer order. Scores, order_ and index_
// carry over, so index_ must already point at the question to open.
void TriviaSession::startQuestion() {
  std::vector<int> perm = {0, 1, 2, 3};
  rng().shuffle(perm);
  std::copy(perm.begin(), perm.end(), perm_.begin());
  phase_ = "buzz";
  buzzer_.reset();
  picked_.reset();
  pickedBy_.reset();
  solver_.reset();
  locked_.clear();
  eliminated_.clear();
  outcome_ = "none";
  timer().start(kBuzzWindow);
}

// Option 0 is the correct one in the bank, so the position holding 0 is the answer: with perm_ {2,
// 0, 3, 1} that is position 1. The fallback is not reached while perm_ is a permutation, which the
// shuffle and restore() both ensure.
int TriviaSession::correctPosition() const {
  for (int i = 0; i < 4; ++i) {
    if (perm_[i] == 0) return i;
  }
  return 0;
}

// The pointer refers to an entry of players(), and is null when there is no second player.
const std::string* TriviaSession::other(const std::string& player) const {
  for (const auto& p : players()) {
    if (p != player) return &p;
  }
  return nullptr;
}

ActionResult TriviaSession::apply(const GameAction& action, const std::string& by) {
  // The finished check comes first, so after the end even an outsider gets "finished".
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  if (action.type == "buzz") {
    if (phase_ != "buzz") return ActionResult::rejected("not_open");
    buzzer_ = by;
    phase_ = "answer";
    timer().start(kAnswerWindow);
    return ActionResult::accepted();
  }
  if (action.type == "answer") {
    if (phase_ != "answer") return ActionResult::rejected("not_answering");
    if (by != buzzer_) return ActionResult::rejected("not_your_turn");
    // The range is checked on the wide integer before the cast to int. A refused choice, including
    // one already shown to be wrong, costs nothing: the player is not locked and the timer keeps
    // running.
    auto choice = intArg(action.data, "choice");
    if (!choice || *choice < 0 || *choice > 3) return ActionResult::rejected("out_of_range");
    if (eliminated_.count(*choice)) return ActionResult::rejected("already_wrong");
    return judge(by, static_cast<int>(*choice));
  }
  return ActionResult::rejected("bad_action");
}

// Silence in the buzz phase reveals the answer with no one at fault. Silence while answering is
// judged as a miss, but with no choice to eliminate. A timeout during a reveal is refused.
ActionResult TriviaSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (phase_ == "buzz") {
    outcome_ = "none";
    return reveal();
  }
  if (phase_ == "answer" && buzzer_) return judge(*buzzer_, std::nullopt);
  return ActionResult::rejected("timeout");
}

// On a timeout, player is a reference to the text inside buzzer_, so it must not be read after
// buzzer_ is reassigned or reset. That is why the uses of it come before the handover and before
// reveal().
ActionResult TriviaSession::judge(const std::string& player, std::optional<int> answer) {
  picked_ = answer;
  pickedBy_ = player;
  if (answer && *answer == correctPosition()) {
    for (auto& [id, points] : scores_) {
      if (id == player) ++points;
    }
    // Scores restored from a snapshot may lack this player; the entry is then added with this
    // first point.
    if (std::none_of(scores_.begin(), scores_.end(),
                     [&](const auto& e) { return e.first == player; })) {
      scores_.emplace_back(player, 1);
    }
    outcome_ = "correct";
    solver_ = player;
    return reveal();
  }
  // A miss locks the player out and hands the question straight to the other one, with no new buzz
  // and a fresh answer window. If the other is locked too, the question ends as wrong, so two
  // players get at most one try each.
  if (answer) eliminated_.insert(*answer);
  locked_.insert(player);
  const std::string* next = other(player);
  if (!next || locked_.count(*next)) {
    outcome_ = "wrong";
    return reveal();
  }
  buzzer_ = *next;
  phase_ = "answer";
  timer().start(kAnswerWindow);
  return ActionResult::accepted();
}

// Indices 0 to 8 stop here with the answer showing. Index 9 is the last question and ends the
// match; equal points leave the winner empty.
ActionResult TriviaSession::reveal() {
  phase_ = "reveal";
  buzzer_.reset();
  timer().stop();
  if (index_ < kQuestions - 1) return ActionResult::accepted();
  finished_ = true;
  // Looks points up by name, not by position, because restore() fills scores_ in the order of the
  // JSON keys.
  auto pointsOf = [&](std::size_t seat) -> std::int64_t {
    if (seat >= players().size()) return 0;
    for (const auto& [id, points] : scores_) {
      if (id == players()[seat]) return points;
    }
    return 0;
  };
  std::int64_t a = pointsOf(0), b = pointsOf(1);
  if (a > b) {
    winner_ = players()[0];
  } else if (b > a) {
    winner_ = players()[1];
  } else {
    winner_.reset();
  }
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

// A repeated call finds the buzz phase and does nothing, so one reveal moves the match on by one
// question.
void TriviaSession::hideMismatch() {
  if (!pendingHide()) return;
  ++index_;
  startQuestion();
}

std::optional<std::string> TriviaSession::currentPlayer() const {
  if (phase_ == "answer" && !finished_) return buzzer_;
  return std::nullopt;
}

// Goes into the snapshot and into the view that players receive, so nothing secret may be added
// here. The question order, perm_ and the correct position are left to the callers.
Json TriviaSession::common() const {
  Json j = Json::object();
  j["phase"] = phase_;
  j["index"] = index_;
  j["total"] = kQuestions;
  j["buzzer"] = orNull(buzzer_);
  j["locked"] = Json(std::vector<std::string>(locked_.begin(), locked_.end()));
  j["eliminated"] = Json(std::vector<std::int64_t>(eliminated_.begin(), eliminated_.end()));
  j["picked"] = orNull(picked_);
  j["pickedBy"] = orNull(pickedBy_);
  j["outcome"] = outcome_;
  j["solver"] = orNull(solver_);
  j["scores"] = mapOf(scores_);
  j["turn"] = orNull(currentPlayer());
  j["finished"] = finished_;
  j["winner"] = orNull(winner_);
  j["pendingHide"] = pendingHide();
  return j;
}

// The viewer is ignored, as both players see the same board. The correct position stays null until
// the reveal.
Json TriviaSession::viewFor(const std::string&) const {
  const TriviaBank& bank = triviaBank();
  const TriviaQuestion& q = bank.questions[order_[index_]];
  Json j = common();
  j["category"] = q.category;
  std::string name;
  for (const auto& c : bank.categories) {
    if (c.key == q.category) name = c.name;
  }
  j["categoryName"] = name;
  j["question"] = q.question;
  Json choices = Json::array();
  for (int i = 0; i < 4; ++i) choices.push_back(q.options[perm_[i]]);
  j["choices"] = std::move(choices);
  j["correct"] = phase_ == "reveal" ? Json(correctPosition()) : Json(nullptr);
  j["timer"] = timer().toJson();
  return j;
}

// The answer order is saved because restore() does not call startQuestion() and would otherwise
// show the choices differently.
Json TriviaSession::snapshot() const {
  Json j = common();
  j["order"] = order_;
  j["perm"] = perm_;
  writeBaseState(j);
  return j;
}

// Reads and checks the keys of this game into locals before the first member changes, so a refusal
// among those checks leaves the running match as it was.
void TriviaSession::restore(const Json& s) {
  const int bankSize = static_cast<int>(triviaBank().questions.size());
  const Json* order = member(s, "order");
  const Json* perm = member(s, "perm");
  // A match holds exactly ten questions; a shorter order would be read past
  // by the last reveals.
  if (!order || !order->is_array() || order->size() != kQuestions) badTriviaSnapshot();
  std::vector<int> newOrder;
  for (const auto& e : *order) {
    auto i = integerOf(e);
    if (!i || *i < 0 || *i >= bankSize) badTriviaSnapshot();
    newOrder.push_back(static_cast<int>(*i));
  }
  if (!perm || !perm->is_array() || perm->size() != 4) badTriviaSnapshot();
  std::array<int, 4> newPerm{};
  std::array<bool, 4> seen{};
  for (std::size_t k = 0; k < 4; ++k) {
    auto i = integerOf((*perm)[k]);
    // Four values in 0..3 with no repeat must form a permutation: {0, 1, 1, 3} fails at the second
    // 1. The range test has to stand before the lookup in seen.
    if (!i || *i < 0 || *i > 3 || seen[*i]) badTriviaSnapshot();
    seen[*i] = true;
    newPerm[k] = static_cast<int>(*i);
  }

  // An index outside the match is pulled back, not refused: 12 becomes 9 and -1 becomes 0.
  std::int64_t index = std::clamp<std::int64_t>(readInteger(s, "index"), 0, kQuestions - 1);
  std::string phase = readTextOr(s, "phase", "buzz");
  auto buzzer = readOptText(s, "buzzer");
  // An absent list is an error here, not an empty list.
  if (!member(s, "locked")) throwType("locked", "a list of texts");
  auto locked = readTextList(s, "locked");
  if (!member(s, "eliminated")) throwType("eliminated", "a list of integers");
  auto eliminated = readIntegerList(s, "eliminated");
  auto picked = readOptInteger(s, "picked");
  auto pickedBy = readOptText(s, "pickedBy");
  std::string outcome = readTextOr(s, "outcome", "none");
  auto solver = readOptText(s, "solver");
  const Json& scores = readObject(s, "scores");
  std::vector<std::pair<std::string, std::int64_t>> newScores;
  for (auto it = scores.begin(); it != scores.end(); ++it) {
    auto v = integerOf(it.value());
    if (!v) throwType("scores", "a map of integers");
    newScores.emplace_back(it.key(), *v);
  }
  bool finished = isTrue(s, "finished");
  auto winner = readOptText(s, "winner");
  // The phases the rules continue from; an answer phase needs its buzzer.
  if (phase != "buzz" && phase != "answer" && phase != "reveal") badTriviaSnapshot();
  // Without a valid buzzer no answer would be accepted, so the match could not continue by play.
  if (phase == "answer" && (!buzzer || !isPlayer(*buzzer))) badTriviaSnapshot();

  order_ = std::move(newOrder);
  perm_ = newPerm;
  index_ = static_cast<int>(index);
  phase_ = std::move(phase);
  buzzer_ = std::move(buzzer);
  locked_ = std::set<std::string>(locked.begin(), locked.end());
  eliminated_ = std::set<std::int64_t>(eliminated.begin(), eliminated.end());
  picked_ = picked;
  pickedBy_ = std::move(pickedBy);
  outcome_ = std::move(outcome);
  solver_ = std::move(solver);
  scores_ = std::move(newScores);
  finished_ = finished;
  winner_ = std::move(winner);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& triviaDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "trivia";
    d.title = "Trivia Showdown";
    d.category = GameCategory::competitive;
    d.description = "Buzz in first and pick the right answer from four choices.";
    // The clock pointer is dereferenced, so the parameters must carry one.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<TriviaSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content
