/*
 * Runs the game as a phase machine: each round goes optIn, write, guess, reveal, and "next" then
 * opens another round or ends the game as done. Players' moves enter through apply and expired
 * turns through onTimeout; both leave a turn through reveal(), so the timer stops in one place.
 * The round number alone decides who writes and who guesses. viewFor adds to common() only what
 * the viewer may see at that phase, while snapshot adds the full state, which restore reads back.
 */
#include "games_engine_content/twotruths/twotruths_session.h"

#include <algorithm>
#include <array>

#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"
#include "games_engine_content/text_clean.h"

namespace qv::games::content {

namespace {

// The order has to match the enum: nameOf uses the enum's value as an index, and restore turns the
// index back into a phase. The texts are also stored in snapshots and compared by the board, so
// renaming one breaks both.
constexpr std::array<std::string_view, 5> kTwotruthsPhases = {"optIn", "write", "guess", "reveal",
                                                              "done"};

}  // namespace

std::string_view nameOf(TwotruthsPhase phase) noexcept {
  return kTwotruthsPhases[static_cast<std::size_t>(phase)];
}

const ContentPack& twotruthsTopics() {
  return builtinPack("twotruths_topics");
}

TwotruthsSession::TwotruthsSession(std::vector<std::string> players, std::int64_t seed,
                                   const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  resetAll();
}

std::string TwotruthsSession::sanitize(const Json& value) {
  return sanitizeStatement(value);
}

// Clamps to the last player, so a one-player game gives that player both roles; a negative index
// turns into a huge unsigned number and lands there too. With no players it returns a static empty
// string, which keeps the reference valid.
const std::string& TwotruthsSession::seat(std::int64_t index) const {
  static const std::string none;
  if (players().empty()) return none;
  return players()[std::min<std::size_t>(static_cast<std::size_t>(index), players().size() - 1)];
}

// Seats swap each round: seat 0 writes in rounds 0 and 2, seat 1 in rounds 1 and 3, so over four
// rounds both write twice.
const std::string& TwotruthsSession::writer() const {
  return seat(round_ % 2);
}
const std::string& TwotruthsSession::guesser() const {
  return seat(1 - round_ % 2);
}

std::int64_t TwotruthsSession::scoreOf(std::size_t seat) const {
  return seat < scores_.size() ? scores_[seat] : 0;
}

void TwotruthsSession::resetAll() {
  round_ = 0;
  scores_.assign(players().size(), 0);
  winner_.reset();
  startRound();
}

// Leaves the round, scores and winner alone. Clearing accepted_ makes the players agree again
// before each round, and opting in has no time limit.
void TwotruthsSession::startRound() {
  phase_ = TwotruthsPhase::optIn;
  accepted_.clear();
  statements_.clear();
  lieIndex_ = -1;
  guess_.reset();
  skipped_ = false;
  timer().stop();
}

// The common way out of write and guess. Any point has to be counted before, as nothing is scored
// here or later.
ActionResult TwotruthsSession::reveal() {
  phase_ = TwotruthsPhase::reveal;
  timer().stop();
  return ActionResult::accepted();
}

// Without scoring, as after a decline, nobody wins and no result is recorded, even if points were
// made in earlier rounds. With scoring, a draw is recorded with an empty winner.
ActionResult TwotruthsSession::end(bool scoring) {
  phase_ = TwotruthsPhase::done;
  timer().stop();
  if (!scoring) {
    winner_.reset();
    return ActionResult::ended();
  }
  std::int64_t a = scoreOf(0), b = scoreOf(1);
  if (a == b) {
    winner_.reset();
  } else {
    winner_ = a > b ? seat(0) : seat(1);
  }
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

// Checks run from finished game to player, phase, turn and data, and state changes only once they
// have passed, so a rejected action leaves the round as it was.
ActionResult TwotruthsSession::apply(const GameAction& action, const std::string& by) {
  if (phase_ == TwotruthsPhase::done) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("unknown_player");
  const std::string& type = action.type;
  if (type == "accept") {
    if (phase_ != TwotruthsPhase::optIn) return ActionResult::rejected("wrong_phase");
    // A set, so accepting twice counts once.
    accepted_.insert(by);
    bool all = std::all_of(players().begin(), players().end(),
                           [&](const std::string& p) { return accepted_.count(p) > 0; });
    if (all) {
      phase_ = TwotruthsPhase::write;
      timer().start(kTurnTime);
    }
    return ActionResult::accepted();
  }
  if (type == "decline") {
    if (phase_ != TwotruthsPhase::optIn) return ActionResult::rejected("wrong_phase");
    return end(false);
  }
  if (type == "submit" || type == "skip") {
    if (phase_ != TwotruthsPhase::write) return ActionResult::rejected("wrong_phase");
    if (by != writer()) return ActionResult::rejected("not_your_turn");
    if (type == "skip") {
      skipped_ = true;
      return reveal();
    }
    const Json* list = member(action.data, "statements");
    if (!list || !list->is_array() || list->size() != 3) {
      return ActionResult::rejected("bad_statements");
    }
    auto lie = intArg(action.data, "lie");
    if (!lie || *lie < 0 || *lie > 2) return ActionResult::rejected("bad_lie");
    // Cleaned into a local list, so an empty third statement doesn't leave the first two stored.
    // No entry is dropped, which keeps the lie's index pointing at the same statement.
    std::vector<std::string> clean;
    for (const auto& v : *list) {
      clean.push_back(sanitize(v));
      if (clean.back().empty()) return ActionResult::rejected("empty_statement");
    }
    statements_ = std::move(clean);
    lieIndex_ = *lie;
    phase_ = TwotruthsPhase::guess;
    timer().start(kTurnTime);
    return ActionResult::accepted();
  }
  if (type == "guess" || type == "pass") {
    if (phase_ != TwotruthsPhase::guess) return ActionResult::rejected("wrong_phase");
    if (by != guesser()) return ActionResult::rejected("not_your_turn");
    if (type == "pass") return reveal();
    auto index = intArg(action.data, "index");
    if (!index || *index < 0 || *index > 2) return ActionResult::rejected("out_of_range");
    guess_ = *index;
    // Example: in round 1 seat 1 writes. With the lie at 2, a guess of 2 gives 1 - 1 = seat 0, the
    // guesser, the point; a guess of 0 gives it to seat 1, the writer.
    std::size_t scorer =
        static_cast<std::size_t>(*index == lieIndex_ ? 1 - round_ % 2 : round_ % 2);
    if (scorer < scores_.size()) ++scores_[scorer];
    return reveal();
  }
  // Open to each player, with no turn check. When two players both send it, the second finds optIn
  // and gets "wrong_phase". Round 2 moves on to 3; from 3, 3 + 1 < 4 fails and the game is scored.
  if (type == "next") {
    if (phase_ != TwotruthsPhase::reveal) return ActionResult::rejected("wrong_phase");
    if (round_ + 1 < kRounds) {
      ++round_;
      startRound();
      return ActionResult::accepted();
    }
    round_ = kRounds - 1;
    return end(true);
  }
  return ActionResult::rejected("bad_action");
}

// Running out of time to write counts as a skip, and running out of time to guess as a pass;
// neither scores.
ActionResult TwotruthsSession::onTimeout() {
  switch (phase_) {
    case TwotruthsPhase::write:
      skipped_ = true;
      return reveal();
    case TwotruthsPhase::guess:
      return reveal();
    case TwotruthsPhase::done:
      return ActionResult::rejected("finished");
    default:
      return ActionResult::rejected("timeout");
  }
}

std::optional<std::string> TwotruthsSession::currentPlayer() const {
  if (phase_ == TwotruthsPhase::write) return writer();
  if (phase_ == TwotruthsPhase::guess) return guesser();
  return std::nullopt;
}

// Holds only what every viewer may know; statements, lie and guess are left to the callers.
// scores_ is indexed by player, so it must have been sized to players() first, as resetAll and
// restore do.
Json TwotruthsSession::common() const {
  Json scores = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) scores[players()[i]] = scores_[i];
  Json j = Json::object();
  j["phase"] = nameOf(phase_);
  j["round"] = round_;
  j["roundsTotal"] = kRounds;
  j["writer"] = writer();
  j["guesser"] = guesser();
  j["accepted"] = std::vector<std::string>(accepted_.begin(), accepted_.end());
  j["scores"] = std::move(scores);
  j["turn"] = orNull(currentPlayer());
  j["finished"] = isFinished();
  j["winner"] = orNull(winner_);
  return j;
}

// During guess the statements go to everyone but the lie's index only to the writer; the others
// get null. A skipped round shows neither, even once revealed.
Json TwotruthsSession::viewFor(const std::string& viewer) const {
  bool shown = phase_ == TwotruthsPhase::reveal || phase_ == TwotruthsPhase::done;
  Json j = common();
  bool statements = phase_ == TwotruthsPhase::guess || (shown && !skipped_);
  j["statements"] = statements ? Json(statements_) : Json::array();
  bool lie = (shown && !skipped_) || (phase_ == TwotruthsPhase::guess && viewer == writer());
  j["lie"] = lie ? Json(lieIndex_) : Json(nullptr);
  j["guess"] = shown ? orNull(guess_) : Json(nullptr);
  j["skipped"] = shown ? skipped_ : false;
  j["timer"] = timer().toJson();
  return j;
}

// Contains the lie in every phase, so it is meant for restore and not for a player's board.
Json TwotruthsSession::snapshot() const {
  Json j = common();
  j["statements"] = statements_;
  j["lieIndex"] = lieIndex_;
  j["guess"] = orNull(guess_);
  j["skipped"] = skipped_;
  writeBaseState(j);
  return j;
}

void TwotruthsSession::restore(const Json& s) {
  // Stays in place when the phase is missing or its name is unknown.
  phase_ = TwotruthsPhase::optIn;
  if (const Json* p = member(s, "phase"); p && p->is_string()) {
    for (std::size_t i = 0; i < kTwotruthsPhases.size(); ++i) {
      if (kTwotruthsPhases[i] == p->get_ref<const std::string&>()) {
        phase_ = static_cast<TwotruthsPhase>(i);
      }
    }
  }
  // The round picks the writer's seat; keep it a round of the game.
  round_ = std::clamp<std::int64_t>(readNumberOr(s, "round", 0), 0, kRounds - 1);
  auto accepted = readTextList(s, "accepted");
  accepted_ = std::set<std::string>(accepted.begin(), accepted.end());
  statements_ = readTextList(s, "statements");
  lieIndex_ = readNumberOr(s, "lieIndex", -1);
  guess_ = readOptNumber(s, "guess");
  skipped_ = isTrue(s, "skipped");
  // Zeroed and sized first, so a player without a readable score starts at 0.
  scores_.assign(players().size(), 0);
  if (const Json* scores = member(s, "scores"); scores && scores->is_object()) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (const Json* v = member(*scores, players()[i])) {
        if (auto n = truncatedOf(*v)) scores_[i] = *n;
      }
    }
  }
  winner_ = readOptText(s, "winner");
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& twotruthsDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "twotruths";
    d.title = "Two Truths and a Lie";
    d.category = GameCategory::bonding;
    d.description = "Write two truths and a lie, then spot your partner's lie.";
    // Dereferences p.clock, so the parameters must carry one.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<TwotruthsSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content
