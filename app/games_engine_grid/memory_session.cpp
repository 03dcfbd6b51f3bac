/*
 * Holds the rules and state of a memory match. deal lays out the cards from the seeded generator,
 * apply turns them up one at a time, and a second card either scores a pair at once or stays up
 * until hideMismatch or onTimeout clears it and passes the turn. The cards that are up, matched
 * and counted must agree, since finish is reached by the matched count alone. common builds what
 * viewFor and snapshot share; restore checks a snapshot in full before replacing the state.
 */
#include "games_engine_grid/memory_session.h"

#include <algorithm>
#include <map>

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::grid {

namespace {

[[noreturn]] void badMemorySnapshot() {
  throw FormatError("bad memory snapshot");
}

}  // namespace

int columnsOf(MemoryVariant) noexcept {
  return 4;
}

int rowsOf(MemoryVariant v) noexcept {
  return v == MemoryVariant::grid4x5 ? 5 : 4;
}

// Two cards per pair: 4 x 4 gives 8 pairs and 4 x 5 gives 10.
int pairCountOf(MemoryVariant v) noexcept {
  return columnsOf(v) * rowsOf(v) / 2;
}

int cardCountOf(MemoryVariant v) noexcept {
  return 2 * pairCountOf(v);
}

// Columns come first, so "4x5" is four across and five down.
std::string wireOf(MemoryVariant v) {
  return std::to_string(columnsOf(v)) + "x" + std::to_string(rowsOf(v));
}

// Compares against wireOf, so reading and writing an id cannot drift apart. An id that is not text
// takes the default too.
MemoryVariant memoryVariantFromWire(const Json& id) {
  for (auto v : {MemoryVariant::grid4x4, MemoryVariant::grid4x5}) {
    if (id.is_string() && id.get_ref<const std::string&>() == wireOf(v)) return v;
  }
  return MemoryVariant::grid4x4;
}

// The order is part of the deal: the seeded shuffle moves positions, so reordering or renaming
// entries changes which faces a given seed produces.
const std::array<std::string_view, 24>& MemoryMatchSession::faceNames() {
  static constexpr std::array<std::string_view, 24> names = {
      "heart", "star",   "moon", "sun",  "leaf",  "flame",  "drop", "cloud",
      "bolt",  "key",    "bell", "gem",  "crown", "anchor", "flag", "note",
      "paw",   "flower", "cup",  "gift", "house", "boat",   "eye",  "smile"};
  return names;
}

MemoryMatchSession::MemoryMatchSession(std::vector<std::string> players, std::int64_t seed,
                                       MemoryVariant variant, const base::Clock& clock)
    : GameSession(std::move(players), seed, clock), variant_(variant) {
  deal();
}

std::unique_ptr<MemoryMatchSession> MemoryMatchSession::fromSetup(const Json& setup,
                                                                  std::vector<std::string> players,
                                                                  std::int64_t seed,
                                                                  const base::Clock& clock) {
  const Json* v = member(setup, "variant");
  return std::make_unique<MemoryMatchSession>(
      std::move(players), seed, v ? memoryVariantFromWire(*v) : MemoryVariant::grid4x4, clock);
}

void MemoryMatchSession::deal() {
  // The draws, in this order, are the deal both peers make from the seed:
  // 23 to shuffle the names, then one per card but the first.
  std::vector<std::string> names(faceNames().begin(), faceNames().end());
  rng().shuffle(names);
  const auto pairs = static_cast<std::size_t>(pairCountOf(variant_));
  // The first names after the shuffle are the faces in play, each added twice. For 4 x 4, slots 0
  // to 7 and 8 to 15 hold the same eight names until the second shuffle mixes them.
  faces_.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(pairs));
  faces_.insert(faces_.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(pairs));
  rng().shuffle(faces_);
  matched_.assign(faces_.size(), false);
  matchedCount_ = 0;
  up_.clear();
  pairs_.assign(players().size(), 0);
  turn_ = 0;
  finished_ = false;
  winner_.reset();
  timer().start(kTurnTime);
}

// Empty once the game is finished, which also makes "turn" null in the view.
std::optional<std::string> MemoryMatchSession::currentPlayer() const {
  if (finished_ || players().empty()) return std::nullopt;
  return players()[turn_ % players().size()];
}

std::int64_t MemoryMatchSession::pairsOfSeat(std::size_t seat) const noexcept {
  return seat < pairs_.size() ? pairs_[seat] : 0;
}

void MemoryMatchSession::passTurn() {
  turn_ = (turn_ + 1) % std::max<std::size_t>(players().size(), 1);
  timer().start(kTurnTime);
}

// The checks run from the state of the game to the single card, and a rejected flip changes
// nothing, so the first failing check decides the reason sent back.
ActionResult MemoryMatchSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (action.type != "flip") return ActionResult::rejected("bad_action");
  if (currentPlayer() != by) return ActionResult::rejected("not_your_turn");
  auto index = intArg(action.data, "index");
  if (!index || *index < 0 || *index >= cardCount()) return ActionResult::rejected("out_of_range");
  // Two cards up are a mismatch still on show; no third may join them until hideMismatch or
  // onTimeout clears up_.
  if (up_.size() >= 2) return ActionResult::rejected("pending");
  const int i = static_cast<int>(*index);
  // Without the search in up_, flipping the same card twice would compare it with itself and score
  // a pair.
  if (matched_[static_cast<std::size_t>(i)] || std::find(up_.begin(), up_.end(), i) != up_.end()) {
    return ActionResult::rejected("already_up");
  }
  up_.push_back(i);
  if (up_.size() == 1) return ActionResult::accepted();
  const auto a = static_cast<std::size_t>(up_[0]);
  const auto b = static_cast<std::size_t>(up_[1]);
  // A mismatch stays up for the reveal; the turn's timer runs on.
  if (faces_[a] != faces_[b]) return ActionResult::accepted();
  matched_[a] = matched_[b] = true;
  matchedCount_ += 2;
  // Cleared at once, so pendingHide stays false after a match and the same player can go on
  // flipping.
  up_.clear();
  ++pairs_[turn_ % pairs_.size()];
  // The count is in cards, not pairs: a 4 x 4 game ends when it reaches 16.
  if (matchedCount_ == cardCount()) return finish();
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

// Turns back whatever is up, be it one card or a waiting mismatch, and the turn passes without a
// score.
ActionResult MemoryMatchSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  up_.clear();
  passTurn();
  return ActionResult::accepted();
}

void MemoryMatchSession::hideMismatch() {
  // Does nothing unless two cards are up, so a call that comes just after onTimeout has cleared
  // them does not pass the turn a second time.
  if (up_.size() != 2 || finished_) return;
  up_.clear();
  passTurn();
}

ActionResult MemoryMatchSession::finish() {
  finished_ = true;
  timer().stop();
  // Only the first two seats are compared. In a game of 8 pairs, 5 to 3 makes seat 0 the winner,
  // while 4 to 4 leaves no winner.
  const std::int64_t first = pairsOfSeat(0), second = pairsOfSeat(1);
  if (first != second && players().size() >= 2) {
    winner_ = players()[first > second ? 0 : 1];
  } else {
    winner_.reset();
  }
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

// Carries no faces, because viewFor and snapshot differ in exactly that: which of them may be
// seen.
Json MemoryMatchSession::common() const {
  Json matched = Json::array();
  for (std::size_t i = 0; i < matched_.size(); ++i) {
    if (matched_[i]) matched.push_back(i);
  }
  Json pairs = reservedObject(players().size());
  // Keyed by player id, not seat, which is how the board looks up its scores and restore finds
  // them again.
  for (std::size_t s = 0; s < players().size(); ++s) pairs[players()[s]] = pairsOfSeat(s);
  auto turn = currentPlayer();
  Json j = reservedObject(12);
  j["variant"] = wireOf(variant_);
  j["matched"] = std::move(matched);
  j["up"] = up_;
  j["pairs"] = std::move(pairs);
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["pendingHide"] = pendingHide();
  return j;
}

// The viewer is ignored, as both players see the same table. A hidden card is sent as null, so its
// face does not reach the board before it is turned up.
Json MemoryMatchSession::viewFor(const std::string&) const {
  Json j = common();
  Json cards = Json::array();
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    const bool shown =
        matched_[i] || std::find(up_.begin(), up_.end(), static_cast<int>(i)) != up_.end();
    cards.push_back(shown ? Json(faces_[i]) : Json(nullptr));
  }
  j["cards"] = std::move(cards);
  j["timer"] = timer().toJson();
  return j;
}

// Unlike viewFor, this holds every face, including those still hidden.
Json MemoryMatchSession::snapshot() const {
  Json j = common();
  j["faces"] = faces_;
  writeBaseState(j);
  return j;
}

// Reads and checks into local values first and assigns members only afterwards, so a snapshot
// refused by these checks leaves the running game as it was.
void MemoryMatchSession::restore(const Json& s) {
  const Json* facesJson = member(s, "faces");
  if (!facesJson || !facesJson->is_array()) throwType("faces", "a list of texts");
  std::vector<std::string> faces = readTextList(s, "faces");
  if (!member(s, "matched")) throwType("matched", "a list of integers");
  if (!member(s, "up")) throwType("up", "a list of integers");
  std::vector<std::int64_t> matchedList = readIntegerList(s, "matched");
  std::vector<std::int64_t> upList = readIntegerList(s, "up");
  const Json& pairsJson = readObject(s, "pairs");
  for (auto it = pairsJson.begin(); it != pairsJson.end(); ++it) {
    if (!integerOf(*it)) throwType("pairs", "a map of integers");
  }
  auto turnId = readOptText(s, "turn");
  auto winner = readOptText(s, "winner");
  const bool finished = isTrue(s, "finished");
  // The results of these two reads are dropped here; if either throws, it does so before any
  // member has changed.
  readRng(s);
  readObject(s, "timer");

  // Later flips index the deal with these; the stored game comes from the
  // server mirror, so nothing here is taken on trust.
  const int cards = cardCountOf(variant_);
  if (static_cast<int>(faces.size()) != cards) badMemorySnapshot();
  std::vector<bool> matched(faces.size(), false);
  int matchedCount = 0;
  for (auto i : matchedList) {
    if (i < 0 || i >= cards) badMemorySnapshot();
    // A repeated index counts once, so matchedCount equals the number of true entries and the end
    // of the game is found at the right moment.
    if (!matched[static_cast<std::size_t>(i)]) ++matchedCount;
    matched[static_cast<std::size_t>(i)] = true;
  }
  std::map<std::string, int> matchedOfFace;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (matched[i]) ++matchedOfFace[faces[i]];
  }
  for (const auto& [face, n] : matchedOfFace) {
    // An odd count means a matched card whose twin is not. The twin could then never be paired,
    // and the matched count would not reach the end.
    if (n % 2 != 0) badMemorySnapshot();
  }
  if (upList.size() > 2) badMemorySnapshot();
  std::vector<int> up;
  for (auto i : upList) {
    // A card may be up or matched, not both, and not up twice; apply keeps the same rule for
    // flips.
    if (i < 0 || i >= cards || matched[static_cast<std::size_t>(i)]) badMemorySnapshot();
    if (std::find(up.begin(), up.end(), static_cast<int>(i)) != up.end()) badMemorySnapshot();
    up.push_back(static_cast<int>(i));
  }
  refuseZeroRng(s, "bad memory snapshot");

  faces_ = std::move(faces);
  matched_ = std::move(matched);
  matchedCount_ = matchedCount;
  up_ = std::move(up);
  pairs_.assign(players().size(), 0);
  for (std::size_t p = 0; p < players().size(); ++p) {
    // The value was checked as an integer above, so it can be read directly. A player missing from
    // the map keeps 0, and ids that are not players are ignored.
    if (const Json* v = member(pairsJson, players()[p])) pairs_[p] = *integerOf(*v);
  }
  // Seat 0 stands when "turn" is null, as in a finished game, or names nobody at the table.
  turn_ = 0;
  if (turnId) {
    for (std::size_t p = 0; p < players().size(); ++p) {
      if (players()[p] == *turnId) turn_ = p;
    }
  }
  finished_ = finished;
  winner_ = std::move(winner);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& memoryMatchDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "memory";
    d.title = "Memory match";
    d.category = GameCategory::competitive;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Flip cards and find the matching pairs.";
    // These ids must equal what wireOf gives; any other would be read back as the default 4 x 4.
    d.variants = {{"4x4", "4 x 4", "16 cards, 8 pairs"}, {"4x5", "4 x 5", "20 cards, 10 pairs"}};
    d.kind = GameKind::turnBased;
    // Without a setup the board is 4 x 4. Both makers dereference the clock, so the parameters
    // must carry one.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<MemoryMatchSession>(p.players, p.seed, MemoryVariant::grid4x4,
                                                  *p.clock);
    };
    d.createWithSetup = [](const SessionParams& p,
                           const Json& setup) -> std::unique_ptr<GameSession> {
      return MemoryMatchSession::fromSetup(setup, p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::grid
