/*
 * Plays a bidding game over hidden dice and keeps its state by seat. An action enters through
 * apply, which either records a higher bid and passes the turn or hands a call to resolve; resolve
 * counts the dice, takes one from the loser and rolls the next round, or ends the game through
 * finish. A timeout takes the same two paths. The view and the snapshot both start from common and
 * differ in whose dice they add, and restore reads a snapshot back after checking it.
 */
#include "games_engine_card/liarsdice/liarsdice_session.h"

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::card {

namespace {

[[noreturn]] void badDiceSnapshot() {
  throw FormatError("bad liarsdice snapshot");
}

}  // namespace

LiarsDiceSession::LiarsDiceSession(std::vector<std::string> players, std::int64_t seed,
                                   bool wildOnes, const base::Clock& clock)
    : GameSession(std::move(players), seed, clock), wildOnes_(wildOnes) {
  start();
}

bool LiarsDiceSession::wildInSetup(const Json& setup) noexcept {
  if (isTrue(setup, "wildOnes")) return true;
  const Json* v = member(setup, "variant");
  return v && v->is_string() && v->get_ref<const std::string&>() == "wild";
}

std::unique_ptr<LiarsDiceSession> LiarsDiceSession::fromSetup(const Json& setup,
                                                              std::vector<std::string> players,
                                                              std::int64_t seed,
                                                              const base::Clock& clock) {
  return std::make_unique<LiarsDiceSession>(std::move(players), seed, wildInSetup(setup), clock);
}

// Each die takes one draw from the session's generator, so the order and number of calls decide
// what later dice show. A draw of 13 gives 13 % 6 + 1 = 2.
std::vector<int> LiarsDiceSession::roll(std::size_t n) {
  std::vector<int> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<int>(rng().nextUint32() % 6 + 1));
  return out;
}

void LiarsDiceSession::start() {
  dice_.assign(players().size(), {});
  turn_ = 0;
  round_ = 1;
  reveal_ = nullptr;
  finished_ = false;
  winner_.reset();
  bid_.reset();
  // Players roll in seat order, each die in draw order.
  for (auto& d : dice_) d = roll(kStartDice);
  timer().start(kTurnTime);
}

int LiarsDiceSession::totalDice() const noexcept {
  int n = 0;
  for (const auto& d : dice_) n += static_cast<int>(d.size());
  return n;
}

int LiarsDiceSession::diceCount(const std::string& player) const noexcept {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == player) return static_cast<int>(dice_[i].size());
  }
  return 0;
}

std::optional<std::string> LiarsDiceSession::currentPlayer() const {
  if (finished_ || turn_ >= players().size()) return std::nullopt;
  return players()[turn_];
}

// With hands 1 3 3 and 1 5 and wild ones, face 3 counts four dice (two threes, two ones), while
// face 1 counts just the two ones.
int LiarsDiceSession::countOf(std::int64_t face) const noexcept {
  int n = 0;
  for (const auto& d : dice_) {
    for (int f : d) {
      // Wild ones count for every other face; a bid on ones counts ones.
      if (f == face || (wildOnes_ && f == 1 && face != 1)) ++n;
    }
  }
  return n;
}

// The checks run from the game's state to the player to the action, and the first that fails names
// the reason. No member changes until they have passed.
ActionResult LiarsDiceSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("unknown_player");
  if (currentPlayer() != by) return ActionResult::rejected("not_your_turn");
  if (action.type != "bid" && action.type != "call") return ActionResult::rejected("bad_action");
  if (action.type == "call") {
    if (!bid_) return ActionResult::rejected("no_bid");
    return resolve(turn_);
  }
  // Integers only: 3.0 is no count.
  auto count = intArg(action.data, "count");
  auto face = intArg(action.data, "face");
  if (!count || !face) return ActionResult::rejected("bad_bid");
  if (*face < 1 || *face > 6) return ActionResult::rejected("out_of_range");
  if (*count < 1 || *count > totalDice()) return ActionResult::rejected("out_of_range");
  // A raise needs a higher count, or the same count with a higher face. Over 2 x 5, both 2 x 6 and
  // 3 x 1 pass; 2 x 5 and 1 x 6 do not.
  if (bid_ && !(*count > bid_->count || (*count == bid_->count && *face > bid_->face))) {
    return ActionResult::rejected("bid_too_low");
  }
  // The last settled call stays in the views until the next round's first bid arrives here.
  reveal_ = nullptr;
  bid_ = Bid{*count, *face, by};
  turn_ = (turn_ + 1) % players().size();
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

// Needs a standing bid; both callers test bid_ first. The order of the steps matters: the hands
// must be counted and copied into the reveal before the loser's die goes and the dice are rolled
// again.
ActionResult LiarsDiceSession::resolve(std::size_t caller) {
  const Bid bid = *bid_;
  // Against a bid of 4 x 3, an actual of 3 costs the bidder a die and an actual of 4 costs the
  // caller.
  const int actual = countOf(bid.face);
  // Starts at the caller, so a bid without a known bidder costs the caller whichever way the count
  // falls.
  std::size_t bidderSeat = caller;
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (bid.by && players()[i] == *bid.by) bidderSeat = i;
  }
  // A bid met exactly or exceeded costs the caller.
  const std::size_t loser = actual < bid.count ? bidderSeat : caller;
  Json dice = reservedObject(players().size());
  for (std::size_t i = 0; i < players().size(); ++i) dice[players()[i]] = dice_[i];
  Json reveal = reservedObject(7);
  reveal["dice"] = std::move(dice);
  reveal["count"] = bid.count;
  reveal["face"] = bid.face;
  reveal["bidder"] = bid.by ? Json(*bid.by) : Json(nullptr);
  reveal["caller"] = players()[caller];
  reveal["actual"] = actual;
  reveal["loser"] = players()[loser];
  reveal_ = std::move(reveal);
  // Signed, so that an empty hand gives -1 and not a huge unsigned number.
  const auto left = static_cast<std::int64_t>(dice_[loser].size()) - 1;
  bid_.reset();
  ++round_;
  // With the last die gone there is no further roll and no turn change; the reveal set above stays
  // for the final views.
  if (left <= 0) {
    dice_[loser].clear();
    return finish(opponentOf(players()[loser]));
  }
  for (std::size_t i = 0; i < dice_.size(); ++i) {
    dice_[i] = roll(i == loser ? static_cast<std::size_t>(left) : dice_[i].size());
  }
  // The loser opens the next round.
  turn_ = loser;
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

ActionResult LiarsDiceSession::finish(std::string winner) {
  finished_ = true;
  winner_ = std::move(winner);
  timer().stop();
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

ActionResult LiarsDiceSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  auto who = currentPlayer();
  if (!who) return ActionResult::rejected("finished");
  // The lowest bid there is, sent through apply so that the turn passes and the timer restarts as
  // for a played bid. With a bid standing, the silent player is taken to call it.
  if (!bid_) return apply(GameAction("bid", Json{{"count", 1}, {"face", 1}}), *who);
  return resolve(turn_);
}

// Holds what both players may see: hands appear here as counts, and faces just inside a settled
// reveal.
Json LiarsDiceSession::common() const {
  Json counts = reservedObject(players().size());
  for (std::size_t i = 0; i < players().size(); ++i) counts[players()[i]] = dice_[i].size();
  Json bid = nullptr;
  if (bid_) {
    bid = reservedObject(3);
    bid["count"] = bid_->count;
    bid["face"] = bid_->face;
    bid["by"] = bid_->by ? Json(*bid_->by) : Json(nullptr);
  }
  auto turn = currentPlayer();
  Json j = reservedObject(13);
  j["wildOnes"] = wildOnes_;
  j["round"] = round_;
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["total"] = totalDice();
  j["counts"] = std::move(counts);
  j["bid"] = std::move(bid);
  j["reveal"] = reveal_;
  return j;
}

Json LiarsDiceSession::viewFor(const std::string& viewer) const {
  Json j = common();
  // A viewer who holds no seat gets an empty list.
  Json mine = Json::array();
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == viewer) mine = dice_[i];
  }
  j["myDice"] = std::move(mine);
  j["timer"] = timer().toJson();
  return j;
}

Json LiarsDiceSession::snapshot() const {
  Json j = common();
  Json dice = reservedObject(players().size());
  for (std::size_t i = 0; i < players().size(); ++i) dice[players()[i]] = dice_[i];
  j["dice"] = std::move(dice);
  writeBaseState(j);
  return j;
}

void LiarsDiceSession::restore(const Json& s) {
  // Everything up to refuseZeroRng reads into locals, so a bad value found there throws before any
  // member has changed.
  const Json& diceJson = readObject(s, "dice");
  std::vector<std::vector<int>> dice(players().size());
  for (std::size_t i = 0; i < players().size(); ++i) {
    // Faces are counted and bids bounded by these.
    for (auto f : readIntegerList(diceJson, players()[i])) {
      if (f < 1 || f > 6) badDiceSnapshot();
      dice[i].push_back(static_cast<int>(f));
    }
    if (dice[i].size() > static_cast<std::size_t>(kStartDice)) badDiceSnapshot();
  }
  auto turnId = readOptText(s, "turn");
  const std::int64_t round = readNumberOr(s, "round", 1);
  // Far-off rounds would wrap when counted on.
  if (round < -1'000'000'000 || round > 1'000'000'000) badDiceSnapshot();
  std::optional<Bid> bid;
  if (const Json* b = member(s, "bid"); b && b->is_object()) {
    Bid read{readNumber(*b, "count"), readNumber(*b, "face"), readOptText(*b, "by")};
    if (read.count < 1 || read.face < 1 || read.face > 6) badDiceSnapshot();
    // The bidder is the seat that loses a die when the call goes its way.
    bool known = false;
    for (const auto& p : players()) known = known || (read.by && p == *read.by);
    if (!known) badDiceSnapshot();
    bid = std::move(read);
  }
  const Json* reveal = member(s, "reveal");
  auto winner = readOptText(s, "winner");
  // The results are dropped here: these reads run for their throws, ahead of the assignments
  // below.
  readRng(s);
  readObject(s, "timer");
  refuseZeroRng(s, "bad liarsdice snapshot");

  dice_ = std::move(dice);
  // Seat 0 also stands in for a null turn, which common writes once the game is finished;
  // currentPlayer does not read the seat then.
  turn_ = 0;
  if (turnId) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (players()[i] == *turnId) turn_ = i;
    }
  }
  round_ = round;
  bid_ = std::move(bid);
  reveal_ = reveal && reveal->is_object() ? *reveal : Json(nullptr);
  finished_ = isTrue(s, "finished");
  winner_ = std::move(winner);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& liarsdiceDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "liarsdice";
    d.title = "Liar's Dice";
    d.category = GameCategory::competitive;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Bid on the hidden dice or call the bluff.";
    d.variants = {{"classic", "Classic", "Ones are ordinary dice"},
                  {"wild", "Wild ones", "Ones count as every face"}};
    d.kind = GameKind::turnBased;
    // Without a setup the ones are ordinary; the wild variant comes in through createWithSetup
    // below.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<LiarsDiceSession>(p.players, p.seed, false, *p.clock);
    };
    d.createWithSetup = [](const SessionParams& p,
                           const Json& setup) -> std::unique_ptr<GameSession> {
      return LiarsDiceSession::fromSetup(setup, p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::card
