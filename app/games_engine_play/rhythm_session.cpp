/*
 * Plays a shared memory game in which the players take turns to repeat a growing pad pattern. Each
 * round starts in a show phase, which ends when the current player is ready or the timer runs out,
 * and then an echo phase checks taps one by one. A completed echo adds a pad and passes the turn;
 * a wrong tap, an echo timeout or the longest pattern leads to finish. There the streak is
 * compared with the pair's stored best, and any gain is kept until creditCallTally hands it out.
 */
#include "games_engine_play/rhythm_session.h"

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/game_bests.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"
#include "games_engine_play/play_args.h"

namespace qv::games::play {

namespace {

[[noreturn]] void badRhythmSnapshot() {
  throw FormatError("bad rhythm snapshot");
}

// Splits code points above 0xFFFF into a surrogate pair. U+1F600 less 0x10000 is 0xF600, which
// gives 0xD83D and 0xDE00.
std::vector<char16_t> utf16Units(std::string_view s) {
  std::vector<char16_t> out;
  for (char32_t cp : decodeUtf8(s)) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

// The key does not depend on argument order: both ("bob","ann") and ("ann","bob") give
// "rhythm:ann|bob". Names are compared by UTF-16 units, which can differ from UTF-8 byte order for
// characters above 0xFFFF; changing the comparison would orphan bests stored under the old order.
std::string RhythmBest::key(std::string_view a, std::string_view b) {
  auto ua = utf16Units(a), ub = utf16Units(b);
  bool aFirst = !std::lexicographical_compare(ub.begin(), ub.end(), ua.begin(), ua.end());
  std::string_view first = aFirst ? a : b, second = aFirst ? b : a;
  std::string k = "rhythm:";
  k.append(first);
  k.push_back('|');
  k.append(second);
  return k;
}

std::int64_t RhythmBest::of(std::string_view a, std::string_view b) {
  return GameBests::of(key(a, b));
}

void RhythmBest::record(std::string_view a, std::string_view b, std::int64_t value) {
  GameBests::record(key(a, b), value);
}

RhythmSession::RhythmSession(std::vector<std::string> players, std::int64_t seed,
                             const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  start();
}

// The masked draws give pads 0..3. The stored best is read up front so that finish can measure the
// gain against it.
void RhythmSession::start() {
  pattern_.clear();
  for (std::size_t i = 0; i < kStartLength; ++i)
    pattern_.push_back(static_cast<int>(rng().nextUint32() & 3u));
  pos_ = 0;
  turn_ = 0;
  echoing_ = false;
  finished_ = false;
  streak_ = 0;
  failedAt_ = -1;
  wrongPad_ = -1;
  best_ = players().size() >= 2 ? RhythmBest::of(players()[0], players()[1]) : 0;
  timer().start(kShowTime);
}

std::optional<std::string> RhythmSession::currentPlayer() const {
  // The check for an empty player list also keeps the modulo below from dividing by zero.
  if (finished_ || players().empty()) return std::nullopt;
  return players()[turn_ % players().size()];
}

// Reached both by a ready action and by a show timeout, so the echo starts from pad 0 with a fresh
// timer either way.
void RhythmSession::beginEcho() {
  echoing_ = true;
  pos_ = 0;
  timer().start(kEchoTime);
}

ActionResult RhythmSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  if (currentPlayer() != by) return ActionResult::rejected("not_your_turn");
  if (action.type == "ready") {
    if (echoing_) return ActionResult::rejected("wrong_phase");
    beginEcho();
    return ActionResult::accepted();
  }
  if (action.type == "tap") {
    if (!echoing_) return ActionResult::rejected("wrong_phase");
    auto pad = intArg(action.data, "pad");
    if (!pad || *pad < 0 || *pad >= kPads) return ActionResult::rejected("out_of_range");
    // One wrong pad ends the game for both players; the position and the pad are kept for the
    // views.
    if (*pad != pattern_[pos_]) {
      failedAt_ = static_cast<std::int64_t>(pos_);
      wrongPad_ = *pad;
      return finish();
    }
    // With three pads, the first two taps move pos_ to 1 and 2 and return here; the third makes it
    // 3 and completes the round.
    if (++pos_ < pattern_.size()) return ActionResult::accepted();
    ++streak_;
    // The streak is raised before this check, so the final round counts too. Here pos_ stays equal
    // to the pattern length.
    if (pattern_.size() >= kMaxLength) return finish();
    pattern_.push_back(rng().nextInt(kPads));
    pos_ = 0;
    echoing_ = false;
    turn_ = (turn_ + 1) % players().size();
    timer().start(kShowTime);
    return ActionResult::accepted();
  }
  return ActionResult::rejected("bad_action");
}

// A show timeout merely starts the echo, while an echo timeout loses. No wrong pad is recorded
// then, as none was tapped.
ActionResult RhythmSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (echoing_) {
    failedAt_ = static_cast<std::int64_t>(pos_);
    return finish();
  }
  beginEcho();
  return ActionResult::accepted();
}

ActionResult RhythmSession::finish() {
  finished_ = true;
  timer().stop();
  // The old best must be saved before it is overwritten. A best of 5 and a streak of 8 give a gain
  // of 3; a streak of 4 gives 0.
  std::int64_t oldBest = best_;
  if (streak_ > best_) best_ = streak_;
  if (players().size() >= 2) RhythmBest::record(players()[0], players()[1], best_);
  gain_ = std::max<std::int64_t>(0, streak_ - oldBest);
  recordResult(std::nullopt);
  return ActionResult::ended();
}

// Each player gets the full gain, not a share. Clearing it afterwards means a second call adds
// nothing.
void RhythmSession::creditCallTally(ScoreTally& callTally) {
  if (gain_ == 0) return;
  for (const auto& p : players()) callTally.add(p, gain_);
  gain_ = 0;
}

// Holds the fields shared by view and snapshot. The turn is written as a player's id, and is null
// once the game is finished.
Json RhythmSession::common() const {
  auto turn = currentPlayer();
  Json j = Json::object();
  j["phase"] = echoing_ ? "echo" : "show";
  j["length"] = pattern_.size();
  j["pos"] = pos_;
  j["streak"] = streak_;
  j["best"] = best_;
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["failedAt"] = failedAt_;
  j["wrongPad"] = wrongPad_;
  return j;
}

Json RhythmSession::viewFor(const std::string&) const {
  Json j = common();
  // The pattern is hidden during the echo, when it is the answer, and shown again after the end.
  j["pattern"] = (!echoing_ || finished_) ? Json(pattern_) : Json(nullptr);
  j["timer"] = timer().toJson();
  return j;
}

Json RhythmSession::snapshot() const {
  Json j = common();
  j["patternFull"] = pattern_;
  writeBaseState(j);
  return j;
}

// Only the pattern is demanded by this function's own checks; absent plain fields fall back to
// defaults. Members are assigned after validation, so a refused pattern or position changes
// nothing.
void RhythmSession::restore(const Json& s) {
  const Json* full = member(s, "patternFull");
  if (!full || !full->is_array()) throwType("patternFull", "a list of integers");
  std::vector<int> pattern;
  for (const auto& e : *full) {
    auto n = integerOf(e);
    if (!n) throwType("patternFull", "a list of integers");
    if (*n < 0 || *n >= kPads) badRhythmSnapshot();
    pattern.push_back(static_cast<int>(*n));
  }
  std::int64_t pos = readIntegerOr(s, "pos", 0);
  bool echoing = false;
  if (const Json* ph = member(s, "phase"))
    echoing = ph->is_string() && ph->get_ref<const std::string&>() == "echo";
  std::int64_t streak = readIntegerOr(s, "streak", 0);
  bool finished = isTrue(s, "finished");
  std::int64_t failedAt = readIntegerOr(s, "failedAt", -1);
  std::int64_t wrongPad = readIntegerOr(s, "wrongPad", -1);
  std::int64_t best = readIntegerOr(s, "best", 0);
  auto turnId = readOptText(s, "turn");
  readRng(s);
  readObject(s, "timer");
  // Taps index the pattern at the position.
  if (pattern.size() < kStartLength || pattern.size() > kMaxLength || pos < 0 ||
      pos > static_cast<std::int64_t>(pattern.size()) ||
      (echoing && !finished && pos >= static_cast<std::int64_t>(pattern.size()))) {
    // A position equal to the length is valid for a game finished at the longest pattern, but in a
    // running echo the next tap would read past the end.
    badRhythmSnapshot();
  }
  refuseZeroRng(s, "bad rhythm snapshot");

  pattern_ = std::move(pattern);
  pos_ = static_cast<std::size_t>(pos);
  echoing_ = echoing;
  streak_ = streak;
  finished_ = finished;
  failedAt_ = failedAt;
  wrongPad_ = wrongPad;
  best_ = best;
  // An absent or unknown turn falls back to the first player.
  turn_ = 0;
  if (turnId) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (players()[i] == *turnId) turn_ = i;
    }
  }
  // The gain is not part of the snapshot, so a restored finished game credits nothing again.
  gain_ = 0;
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built once on first use and then shared; the factory dereferences the clock, so the session
// parameters must supply one.
const GameDefinition& rhythmDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "rhythm";
    d.title = "Rhythm Pad Sync";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Watch the growing pad pattern and repeat it, taking turns.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<RhythmSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::play
