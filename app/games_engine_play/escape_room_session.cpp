/*
 * Runs a cooperative puzzle for two players: a digit code, a slot-to-symbol mapping and a symbol
 * sequence, solved in that order against one clock. The constructor deals all three puzzles from
 * the seeded generator, and apply then routes each action to a hint or to an answer check for the
 * current stage_. Views show each player a different half of the clues, so neither can solve a
 * stage alone without the other talking or a guess. Solving the last stage wins, while running out
 * of time loses. Snapshots hold the answers as well, and restore checks them before it replaces
 * the session's state.
 */
#include "games_engine_play/escape_room_session.h"

#include <algorithm>
#include <numeric>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_play/play_args.h"

namespace qv::games::play {

namespace {

[[noreturn]] void badEscapeSnapshot() {
  throw FormatError("bad escape snapshot");
}

// Fills 0..N-1 and shuffles it, so the result is a permutation with no repeats.
template <std::size_t N>
std::array<int, N> shuffled(SeededRandom& rng) {
  std::vector<int> v(N);
  std::iota(v.begin(), v.end(), 0);
  rng.shuffle(v);
  std::array<int, N> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Taking a prefix of a shuffled six gives four distinct symbols of 0..5: {3,0,5,1,4,2} becomes
// {3,0,5,1}. The submit step relies on this when it refuses duplicates.
EscapeRoomSession::Four firstFour(const std::array<int, 6>& six) {
  return {six[0], six[1], six[2], six[3]};
}

Json fourJson(const EscapeRoomSession::Four& f) {
  return Json::array({f[0], f[1], f[2], f[3]});
}

// A list of exactly four integers.
EscapeRoomSession::Four readFour(const Json& v, std::string_view key) {
  if (!v.is_array() || v.size() != 4) throwType(key, "a list of four integers");
  EscapeRoomSession::Four out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = integerOf(v[i]);
    if (!n) throwType(key, "a list of four integers");
    // Bounding the 64-bit value first makes the cast to int lossless. This is only a coarse limit;
    // restore applies the narrower ranges for digits, slots, symbols and hint orders.
    if (*n < -1000 || *n > 1000) badEscapeSnapshot();
    out[i] = static_cast<int>(*n);
  }
  return out;
}

// Sorts a copy and compares it with 0,1,2,3, so {2,0,3,1} passes while {0,1,1,3} fails.
bool isPermutationOf4(const EscapeRoomSession::Four& f) {
  auto s = f;
  std::sort(s.begin(), s.end());
  return s == EscapeRoomSession::Four{0, 1, 2, 3};
}

// Each value must lie in 0..5 and differ from those before it, which is what deal produces for
// symOfNum_ and seq_.
bool distinctSymbols(const EscapeRoomSession::Four& f) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (f[i] < 0 || f[i] > 5) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (f[i] == f[j]) return false;
    }
  }
  return true;
}

}  // namespace

// The deal runs in the body because it draws from the base class's generator and starts its timer,
// which exist only once GameSession is built.
EscapeRoomSession::EscapeRoomSession(std::vector<std::string> players, std::int64_t seed,
                                     const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  deal();
}

// The order of the generator draws is part of the result: moving, adding or dropping one changes
// every later puzzle value for the same seed.
void EscapeRoomSession::deal() {
  // No rule reads variant_; it is only carried to the view and the snapshot.
  variant_ = static_cast<int>(rng().nextUint32() % 3);
  for (auto& d : code_) d = static_cast<int>(rng().nextUint32() % 10);
  // slotNum_ maps each slot to a number 0..3, and symOfNum_ maps each number to a symbol 0..5.
  // Stage 1 is solved by chaining the two.
  slotNum_ = shuffled<4>(rng());
  symOfNum_ = firstFour(shuffled<6>(rng()));
  seq_ = firstFour(shuffled<6>(rng()));
  // One flag per stage decides which of the two players gets which half of the clues.
  for (auto& s : swap_) s = rng().nextBool();
  for (auto& h : hintPick_) h = shuffled<4>(rng());
  hints_.clear();
  solved_.clear();
  stage_ = 0;
  mistakes_ = 0;
  attempts_ = 0;
  lastCorrect_.reset();
  finished_ = false;
  escaped_ = false;
  timer().start(kTimeLimit);
}

EscapeRoomSession::Four EscapeRoomSession::solution(int stage) const {
  if (stage == 0) return code_;
  if (stage == 1) {
    Four out{};
    // Follows slot to number to symbol. With slotNum_ {2,0,3,1} and symOfNum_ {5,1,4,0}, slot 0
    // holds number 2 and so symbol 4, and the whole answer is {4,5,0,1}.
    for (std::size_t i = 0; i < 4; ++i) out[i] = symOfNum_[static_cast<std::size_t>(slotNum_[i])];
    return out;
  }
  return seq_;
}

// Counts by the stage stored in each hint rather than by a separate counter, so hints brought back
// by restore still use up the stage's allowance. A hint without an integer stage counts for no
// stage.
int EscapeRoomSession::hintsInStage(int stage) const {
  return static_cast<int>(std::count_if(hints_.begin(), hints_.end(), [&](const Json& h) {
    const Json* s = member(h, "stage");
    return s && integerOf(*s) == stage;
  }));
}

ActionResult EscapeRoomSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  // A late action is not judged: it ends the game as a loss, even if it carries the right answer
  // and onTimeout has not been called yet.
  if (timer().isExpired()) return onTimeout();
  if (action.type == "hint") return hint();
  if (action.type == "submit") return submit(member(action.data, "answer"));
  return ActionResult::rejected("bad_action");
}

// Two limits apply: three hints for the whole game and two per stage. After two hints in stage 0,
// only one is left for stages 1 and 2 together.
ActionResult EscapeRoomSession::hint() {
  if (static_cast<int>(hints_.size()) >= kHintBudget)
    return ActionResult::rejected("no_hints_left");
  int c = hintsInStage(stage_);
  if (c >= kStageHints) return ActionResult::rejected("stage_hints_used");
  // The stage's shuffled order picks the position, so two hints in one stage never reveal the same
  // one. Indexing by stage_ is in range because apply turns finished games away first.
  int pos = hintPick_[static_cast<std::size_t>(stage_)][static_cast<std::size_t>(c)];
  Json h = Json::object();
  h["stage"] = stage_;
  // The first hint of the code stage gives only the digit sum, so {4,0,7,2} yields 13. The second
  // reveals one digit, at entry 1 of the hint order.
  if (stage_ == 0 && c == 0) {
    h["k"] = "sum";
    h["v"] = code_[0] + code_[1] + code_[2] + code_[3];
  } else if (stage_ == 0) {
    h["k"] = "digit";
    h["pos"] = pos;
    h["v"] = code_[static_cast<std::size_t>(pos)];
  } else if (stage_ == 1) {
    h["k"] = "slot";
    h["slot"] = pos;
    h["sym"] = solution(1)[static_cast<std::size_t>(pos)];
  } else {
    h["k"] = "step";
    h["pos"] = pos;
    h["sym"] = seq_[static_cast<std::size_t>(pos)];
  }
  hints_.push_back(std::move(h));
  return ActionResult::accepted();
}

ActionResult EscapeRoomSession::submit(const Json* answer) {
  if (!answer || !answer->is_array() || answer->size() != 4) {
    return ActionResult::rejected("bad_answer");
  }
  // Values stay 64-bit until the range check, so a huge number is refused instead of wrapping into
  // a valid one.
  std::array<std::int64_t, 4> raw{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = integerOf((*answer)[i]);
    if (!n) return ActionResult::rejected("bad_answer");
    raw[i] = *n;
  }
  Four a{};
  // The code uses digits 0..9, while the later stages use symbols 0..5.
  const int top = stage_ == 0 ? 9 : 5;
  for (std::size_t i = 0; i < 4; ++i) {
    if (raw[i] < 0 || raw[i] > top) return ActionResult::rejected("out_of_range");
    a[i] = static_cast<int>(raw[i]);
  }
  // Code digits may repeat, but the symbols of the later stages are distinct by construction, so a
  // repeat there is refused without costing an attempt.
  if (stage_ > 0) {
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (a[i] == a[j]) return ActionResult::rejected("duplicate");
      }
    }
  }
  // Only a well-formed answer gets this far, so malformed ones leave both attempts_ and mistakes_
  // alone.
  ++attempts_;
  Four sol = solution(stage_);
  int right = 0;
  for (std::size_t i = 0; i < 4; ++i) right += a[i] == sol[i];
  // A wrong answer is still an accepted action. The players learn how many places match but not
  // which: {1,2,3,4} against {1,3,2,4} gives 2.
  if (right < 4) {
    ++mistakes_;
    lastCorrect_ = right;
    return ActionResult::accepted();
  }
  lastCorrect_.reset();
  // The answer was fetched before stage_ moves on, so solved_ receives the lock just opened.
  solved_.push_back(sol);
  ++stage_;
  if (stage_ < kStages) return ActionResult::accepted();
  finished_ = true;
  escaped_ = true;
  timer().stop();
  // No winner is named, because the players win or lose together; escaped_ tells the two endings
  // apart.
  recordResult(std::nullopt);
  return ActionResult::ended();
}

ActionResult EscapeRoomSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  return lose();
}

ActionResult EscapeRoomSession::lose() {
  finished_ = true;
  escaped_ = false;
  timer().stop();
  recordResult(std::nullopt);
  return ActionResult::ended();
}

Json EscapeRoomSession::clueFor(const std::string& player) const {
  if (finished_ || stage_ >= kStages) return nullptr;
  int index = -1;
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == player) index = static_cast<int>(i);
  }
  if (index < 0) return nullptr;
  // The flag swaps the halves: player 1 with it set gets (1+1)%2 = 0, hence positions 0 and 2,
  // while player 0 gets positions 1 and 3.
  int half = (index + (swap_[static_cast<std::size_t>(stage_)] ? 1 : 0)) % 2;
  const int positions[2][2] = {{0, 2}, {1, 3}};
  Json items = Json::array();
  std::string kind;
  if (stage_ == 0) {
    kind = "code";
    for (int p : positions[half])
      items.push_back(Json{{"pos", p}, {"digit", code_[static_cast<std::size_t>(p)]}});
  } else if (stage_ == 1 && half == 0) {
    kind = "slots";
    for (int i = 0; i < 4; ++i) {
      // Numbers are shown from 1 in both halves of this stage. The two sides must keep the same
      // offset, or the players could not match slots to symbols aloud.
      items.push_back(Json{{"slot", i}, {"number", slotNum_[static_cast<std::size_t>(i)] + 1}});
    }
  } else if (stage_ == 1) {
    kind = "numbers";
    for (int n = 0; n < 4; ++n) {
      items.push_back(Json{{"number", n + 1}, {"symbol", symOfNum_[static_cast<std::size_t>(n)]}});
    }
  } else {
    kind = "steps";
    for (int p : positions[half])
      items.push_back(Json{{"pos", p}, {"symbol", seq_[static_cast<std::size_t>(p)]}});
  }
  Json clue = Json::object();
  clue["kind"] = kind;
  clue["items"] = std::move(items);
  return clue;
}

// The clue is the only part that depends on the viewer; someone who is not a player gets null for
// it. Hints are limited to those of the current stage.
Json EscapeRoomSession::viewFor(const std::string& viewer) const {
  Json stageHints = Json::array();
  for (const auto& h : hints_) {
    const Json* s = member(h, "stage");
    if (s && integerOf(*s) == stage_) stageHints.push_back(h);
  }
  Json solved = Json::array();
  for (const auto& s : solved_) solved.push_back(fourJson(s));
  Json j = Json::object();
  j["variant"] = variant_;
  j["stage"] = stage_;
  j["stageCount"] = kStages;
  j["hintsLeft"] = kHintBudget - static_cast<int>(hints_.size());
  j["hintBudget"] = kHintBudget;
  j["stageHintsLeft"] = kStageHints - hintsInStage(stage_);
  j["hints"] = std::move(stageHints);
  j["mistakes"] = mistakes_;
  j["attempts"] = attempts_;
  j["lastCorrect"] = lastCorrect_ ? Json(*lastCorrect_) : Json(nullptr);
  j["finished"] = finished_;
  j["escaped"] = escaped_;
  j["winner"] = nullptr;
  j["turn"] = nullptr;
  j["solved"] = std::move(solved);
  j["clue"] = clueFor(viewer);
  // The answers are revealed only after a loss. During play the view must not hold them, since
  // each player would then see the other's half.
  if (finished_ && !escaped_) {
    j["solutions"] =
        Json::array({fourJson(solution(0)), fourJson(solution(1)), fourJson(solution(2))});
  }
  j["timer"] = timer().toJson();
  return j;
}

Json EscapeRoomSession::snapshot() const {
  Json hintPick = Json::array();
  for (const auto& h : hintPick_) hintPick.push_back(fourJson(h));
  Json solved = Json::array();
  for (const auto& s : solved_) solved.push_back(fourJson(s));
  Json j = Json::object();
  j["variant"] = variant_;
  j["code"] = fourJson(code_);
  j["slotNum"] = fourJson(slotNum_);
  j["symOfNum"] = fourJson(symOfNum_);
  j["seq"] = fourJson(seq_);
  j["swap"] = Json::array({swap_[0], swap_[1], swap_[2]});
  j["hintPick"] = std::move(hintPick);
  j["hints"] = hints_;
  j["solved"] = std::move(solved);
  j["stage"] = stage_;
  j["mistakes"] = mistakes_;
  j["attempts"] = attempts_;
  j["lastCorrect"] = lastCorrect_ ? Json(*lastCorrect_) : Json(nullptr);
  j["finished"] = finished_;
  j["escaped"] = escaped_;
  writeBaseState(j);
  return j;
}

// Everything is parsed into locals and checked before the first member is assigned, so a snapshot
// refused by these checks leaves the running session as it was.
void EscapeRoomSession::restore(const Json& s) {
  std::int64_t variant = readInteger(s, "variant");
  std::int64_t stage = readInteger(s, "stage");
  std::int64_t mistakes = readInteger(s, "mistakes");
  std::int64_t attempts = readInteger(s, "attempts");
  auto four = [&](const char* key) {
    const Json* v = member(s, key);
    if (!v) throwType(key, "a list of four integers");
    return readFour(*v, key);
  };
  Four code = four("code"), slotNum = four("slotNum"), symOfNum = four("symOfNum"),
       seq = four("seq");
  const Json* swap = member(s, "swap");
  if (!swap || !swap->is_array()) throwType("swap", "a list of booleans");
  for (const auto& e : *swap) {
    if (!e.is_boolean()) throwType("swap", "a list of booleans");
  }
  const Json* pick = member(s, "hintPick");
  if (!pick || !pick->is_array()) throwType("hintPick", "a list of integer lists");
  std::vector<Four> picks;
  for (const auto& e : *pick) picks.push_back(readFour(e, "hintPick"));
  const Json* hints = member(s, "hints");
  if (!hints || !hints->is_array()) throwType("hints", "a list of maps");
  std::vector<Json> newHints;
  for (const auto& h : *hints) {
    if (!h.is_object()) throwType("hints", "a list of maps");
    newHints.push_back(h);
  }
  const Json* solved = member(s, "solved");
  if (!solved || !solved->is_array()) throwType("solved", "a list of integer lists");
  std::vector<Four> newSolved;
  for (const auto& e : *solved) newSolved.push_back(readFour(e, "solved"));
  auto lastCorrect = readOptInteger(s, "lastCorrect");
  bool finished = isTrue(s, "finished");
  bool escaped = isTrue(s, "escaped");
  readRng(s);
  readObject(s, "timer");
  // Solutions, clues and hints index every one of these.
  bool digits = std::all_of(code.begin(), code.end(), [](int d) { return d >= 0 && d <= 9; });
  bool picksOk = picks.size() == 3 && std::all_of(picks.begin(), picks.end(), isPermutationOf4);
  // Stage 3 is allowed only together with finished, because hints and clues index three-entry
  // arrays by stage. A finished game with a lower stage is valid: it was lost there.
  if (!digits || !isPermutationOf4(slotNum) || !distinctSymbols(symOfNum) ||
      !distinctSymbols(seq) || swap->size() != 3 || !picksOk || stage < 0 || stage > kStages ||
      (stage == kStages && !finished)) {
    badEscapeSnapshot();
  }
  refuseZeroRng(s, "bad escape snapshot");

  // The value has no range check above, so it is clamped to what an int can hold instead of being
  // cut off by the cast.
  variant_ = static_cast<int>(std::clamp<std::int64_t>(variant, INT32_MIN, INT32_MAX));
  code_ = code;
  slotNum_ = slotNum;
  symOfNum_ = symOfNum;
  seq_ = seq;
  for (std::size_t i = 0; i < 3; ++i) swap_[i] = (*swap)[i].get<bool>();
  for (std::size_t i = 0; i < 3; ++i) hintPick_[i] = picks[i];
  hints_ = std::move(newHints);
  solved_ = std::move(newSolved);
  stage_ = static_cast<int>(stage);
  mistakes_ = mistakes;
  attempts_ = attempts;
  lastCorrect_.reset();
  if (lastCorrect)
    lastCorrect_ = static_cast<int>(std::clamp<std::int64_t>(*lastCorrect, INT32_MIN, INT32_MAX));
  finished_ = finished;
  escaped_ = escaped;
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// The definition is built on the first call and lives until the program ends, so callers may keep
// its address. Both player limits are 2 because the clues split into exactly two halves.
const GameDefinition& escapeDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "escape";
    d.title = "Escape Room Puzzles";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Describe your clues aloud and solve three puzzles together.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<EscapeRoomSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::play
