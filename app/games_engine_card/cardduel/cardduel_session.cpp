/*
 * Runs a two-player duel in which creatures in facing lanes fight when a turn ends. The
 * constructor deals both decks and opens the first turn; after that apply and onTimeout drive the
 * game, either through play, which spends energy on a hand card, or through endTurn, which
 * resolves the attacks and hands over to beginTurn for the other side. Whichever step decides the
 * game goes through finish, which stops the timer and records the result. The methods share two
 * sides indexed by turn_, so 1 - turn_ is the opponent. viewFor gives a player's view without the
 * other hand, while snapshot and restore carry the full state.
 */
#include "games_engine_card/cardduel/cardduel_session.h"

#include <algorithm>

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::card {

namespace {

[[noreturn]] void badDuelSnapshot() {
  throw FormatError("bad cardduel snapshot");
}

// Stored numbers stay far from the 64-bit edge, so no later step wraps.
constexpr std::int64_t kDuelNumberLimit = 1'000'000'000;

// Both ends of the range pass: 1'000'000'000 is kept, 1'000'000'001 throws.
std::int64_t boundedDuelNumber(std::int64_t v) {
  if (v < -kDuelNumberLimit || v > kDuelNumberLimit) badDuelSnapshot();
  return v;
}

// An empty lane is written as null, which keeps the later lanes at their index; duelUnitOf turns
// that null back into an empty lane.
Json unitJson(const std::optional<CardDuelSession::Unit>& u) {
  if (!u) return nullptr;
  Json j = reservedObject(4);
  j["card"] = u->card;
  j["atk"] = u->atk;
  j["hp"] = u->hp;
  j["fresh"] = u->fresh;
  return j;
}

Json lanesJson(const std::array<std::optional<CardDuelSession::Unit>, CardDuelSession::kLanes>& l) {
  Json out = Json::array();
  for (const auto& u : l) out.push_back(unitJson(u));
  return out;
}

// Only string entries count; a missing list is empty. Read into the
// caller's list, whose storage is used again.
void duelCardList(const Json& side, const char* key, std::vector<std::string>& out) {
  out.clear();
  const Json* v = member(side, key);
  if (!v) return;
  if (!v->is_array()) throwType(key, "a list");
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (const auto* text = e.get_ptr<const Json::string_t*>()) out.push_back(*text);
  }
}

// An entry that is not an object, lacks a field or holds a non-integer number yields an empty
// lane, while a number beyond the limit throws and refuses the whole snapshot.
std::optional<CardDuelSession::Unit> duelUnitOf(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  const Json* card = member(e, "card");
  const Json* atk = member(e, "atk");
  const Json* hp = member(e, "hp");
  if (!card || !card->is_string() || !atk || !hp) return std::nullopt;
  auto a = integerOf(*atk);
  auto h = integerOf(*hp);
  if (!a || !h) return std::nullopt;
  CardDuelSession::Unit u;
  u.card = card->get<std::string>();
  u.atk = boundedDuelNumber(*a);
  u.hp = boundedDuelNumber(*h);
  u.fresh = isTrue(e, "fresh");
  return u;
}

// The side passed in may still hold an older state, so both lists and the lanes are cleared before
// they are filled. A throw can leave it half written, which is why restore passes its spare sides
// and not the held ones.
void duelSideOf(const Json& m, CardDuelSession::Side& side) {
  side.life = boundedDuelNumber(readNumberOr(m, "life", CardDuelSession::kStartLife));
  side.energy = boundedDuelNumber(readNumberOr(m, "energy", 0));
  side.maxEnergy = boundedDuelNumber(readNumberOr(m, "maxEnergy", 0));
  side.turns = boundedDuelNumber(readNumberOr(m, "turns", 0));
  duelCardList(m, "hand", side.hand);
  duelCardList(m, "deck", side.deck);
  side.lanes = {};
  if (const Json* lanes = member(m, "lanes")) {
    if (!lanes->is_array()) throwType("lanes", "a list");
    // Extra stored lanes are ignored, and lanes missing from a short list stay empty.
    for (std::size_t i = 0; i < side.lanes.size() && i < lanes->size(); ++i) {
      side.lanes[i] = duelUnitOf((*lanes)[i]);
    }
  }
}

}  // namespace

// The ids are what hands, decks, lanes, the log and snapshots store, so after an id is renamed, a
// stored hand card with the old id is rejected as bad_card. The descriptions repeat the amounts
// that play applies, such as Star Shot's 4, so both have to change together.
const std::array<DuelCard, 16>& duelCards() {
  static constexpr std::array<DuelCard, 16> table = {{
      {"sprout", "Sprout", "leaf", DuelKind::creature, 1, 1, 3, 0, "A small, sturdy plant."},
      {"cub", "Cub", "paw", DuelKind::creature, 1, 2, 1, 0, "Quick but fragile."},
      {"droplet", "Droplet", "drop", DuelKind::creature, 2, 2, 3, 0, "Calm and steady."},
      {"ember", "Ember", "flame", DuelKind::creature, 2, 3, 2, 0, "Hits hard for its size."},
      {"nimbus", "Nimbus", "cloud", DuelKind::creature, 3, 3, 4, 0, "A well-rounded cloud."},
      {"anchorback", "Anchorback", "anchor", DuelKind::creature, 3, 2, 6, 0, "Hard to move."},
      {"moonowl", "Moonowl", "moon", DuelKind::creature, 3, 4, 3, 0, "Strikes in the dark."},
      {"sunbird", "Sunbird", "sun", DuelKind::creature, 4, 5, 4, 0, "Bright and fierce."},
      {"warden", "Warden", "crown", DuelKind::creature, 5, 4, 8, 0, "Guards its lane well."},
      {"golem", "Gem Golem", "gem", DuelKind::creature, 5, 5, 6, 0, "Solid all the way through."},
      {"drake", "Bolt Drake", "bolt", DuelKind::creature, 6, 7, 5, 0, "The strongest creature."},
      {"starshot", "Star Shot", "star", DuelKind::strike, 2, 0, 0, 4,
       "Deal 4 damage to the enemy creature in the chosen lane."},
      {"mend", "Mend", "heart", DuelKind::mend, 2, 0, 0, 5, "Restore 5 life (up to 20)."},
      {"insight", "Insight", "note", DuelKind::insight, 1, 0, 0, 2,
       "Draw 2 cards (the hand holds 5)."},
      {"rally", "Rally", "flag", DuelKind::rally, 2, 0, 0, 2,
       "Your creature in the chosen lane gets +2 attack."},
      {"volley", "Volley", "eye", DuelKind::volley, 3, 0, 0, 3, "Deal 3 damage to the opponent."},
  }};
  return table;
}

// Returns null for an unknown id, which can reach play through a restored hand. The pointer refers
// to the static table and stays valid.
const DuelCard* duelCardById(std::string_view id) noexcept {
  for (const auto& c : duelCards()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// After construction the first turn is already open: its card is drawn and its clock is running.
CardDuelSession::CardDuelSession(std::vector<std::string> players, std::int64_t seed,
                                 const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  deal();
}

// Resets both sides and the shared state, then starts side 0's first turn. The order of the random
// draws decides the cards, so moving or adding a draw changes the deal that a given seed produces.
void CardDuelSession::deal() {
  // 46 draws in all: per side, side 0 first, four extra cards and a
  // 19-draw shuffle.
  std::vector<std::string> pool;
  for (const auto& c : duelCards()) pool.emplace_back(c.id);
  for (auto& side : sides_) {
    side = Side{};
    side.deck = pool;
    // The deck starts with one of each card, and the places left are filled at random from the
    // same pool. With four extras, a deck can hold up to five copies of one card.
    for (std::size_t i = pool.size(); i < static_cast<std::size_t>(kDeckSize); ++i) {
      side.deck.push_back(pool[rng().nextUint32() % pool.size()]);
    }
    rng().shuffle(side.deck);
    // The end of the vector is the top of the deck; beginTurn and insight draw from there too, so
    // a draw shifts no other card.
    for (int i = 0; i < kStartHand; ++i) {
      side.hand.push_back(std::move(side.deck.back()));
      side.deck.pop_back();
    }
  }
  turn_ = 0;
  turnCount_ = 0;
  finished_ = false;
  winner_.reset();
  log_.clear();
  beginTurn();
}

std::optional<std::string> CardDuelSession::currentPlayer() const {
  if (finished_) return std::nullopt;
  return players()[turn_];
}

// Returns a result only when opening the turn ends the game, and nullopt when play goes on. The
// energy is refilled and not added up: on a side's third turn it has 3, however much was left
// over, unless the cap is lower.
std::optional<ActionResult> CardDuelSession::beginTurn() {
  ++turnCount_;
  Side& side = sides_[turn_];
  ++side.turns;
  side.maxEnergy = side.energy = std::min<std::int64_t>(side.turns, kEnergyCap);
  // Creatures played on this side's previous turn may attack from now on, as endTurn skips those
  // still marked fresh.
  for (auto& u : side.lanes) {
    if (u) u->fresh = false;
  }
  // Checked before the draw, so the last allowed turn is played in full and the following one
  // opens just to compare life. Equal life is a draw, passed on as no winner.
  if (turnCount_ > kMaxTurns) {
    const std::int64_t a = sides_[0].life, b = sides_[1].life;
    return finish(a == b ? std::nullopt : std::optional<std::string>(players()[a > b ? 0 : 1]));
  }
  if (!side.deck.empty()) {
    std::string drawn = std::move(side.deck.back());
    side.deck.pop_back();
    // A full hand loses the card.
    if (side.hand.size() < static_cast<std::size_t>(kHandLimit)) {
      side.hand.push_back(std::move(drawn));
    }
  } else {
    // An empty deck costs one life instead of a card, and a side brought to 0 this way loses to
    // the other player.
    --side.life;
    if (side.life < 1) return finish(players()[1 - turn_]);
  }
  timer().start(kTurnTime);
  return std::nullopt;
}

// Resolves the current side's attacks lane by lane, then passes the turn. A creature with 3 attack
// facing one with 2 health removes it and adds 1 to defeated; facing an empty lane it takes 3 life
// and adds 3 to damage.
ActionResult CardDuelSession::endTurn() {
  Side& attacker = sides_[turn_];
  Side& defender = sides_[1 - turn_];
  std::int64_t damage = 0, defeated = 0;
  for (std::size_t lane = 0; lane < attacker.lanes.size(); ++lane) {
    const auto& unit = attacker.lanes[lane];
    if (!unit || unit->fresh) continue;
    auto& target = defender.lanes[lane];
    if (!target) {
      defender.life -= unit->atk;
      damage += unit->atk;
      continue;
    }
    // No strike back, and damage beyond the defender's health is lost.
    target->hp -= unit->atk;
    if (target->hp < 1) {
      target.reset();
      ++defeated;
    }
  }
  // The entry is written before turn_ changes, because note credits it to the player whose turn it
  // is. Damage counts just what hit the defender's life.
  note("end", damage, std::nullopt, defeated);
  if (defender.life < 1) return finish(players()[turn_]);
  turn_ = 1 - turn_;
  // Opening the next turn can itself end the game, through the turn limit or an empty deck, and
  // that result goes back to the caller.
  if (auto ended = beginTurn()) return *ended;
  return ActionResult::accepted();
}

// All checks come before the first change, so a rejected play leaves energy, hand and lanes as
// they were. The turn does not pass afterwards: a player may play more cards while the energy
// lasts.
ActionResult CardDuelSession::play(const Json& data) {
  Side& me = sides_[turn_];
  Side& opp = sides_[1 - turn_];
  auto index = intArg(data, "hand");
  if (!index || *index < 0 || *index >= static_cast<std::int64_t>(me.hand.size())) {
    return ActionResult::rejected("out_of_range");
  }
  const auto at = static_cast<std::size_t>(*index);
  const DuelCard* card = duelCardById(me.hand[at]);
  if (!card) return ActionResult::rejected("bad_card");
  if (me.energy < card->cost) return ActionResult::rejected("not_enough_energy");
  // Stays -1 for cards that take no lane, and the log entry records that value.
  std::int64_t lane = -1;
  const bool laned = card->kind == DuelKind::creature || card->kind == DuelKind::strike ||
                     card->kind == DuelKind::rally;
  if (laned) {
    auto l = intArg(data, "lane");
    if (!l || *l < 0 || *l >= kLanes) return ActionResult::rejected("bad_lane");
    lane = *l;
    const auto li = static_cast<std::size_t>(lane);
    if (card->kind == DuelKind::creature && me.lanes[li]) {
      return ActionResult::rejected("lane_occupied");
    }
    if (card->kind == DuelKind::strike && !opp.lanes[li])
      return ActionResult::rejected("no_target");
    if (card->kind == DuelKind::rally && !me.lanes[li]) return ActionResult::rejected("no_target");
  }

  me.energy -= card->cost;
  me.hand.erase(me.hand.begin() + static_cast<std::ptrdiff_t>(at));
  // Maps the -1 of a card without a lane to 0 so the cast gives a valid index; the cases for such
  // cards do not use it.
  const auto li = static_cast<std::size_t>(std::max<std::int64_t>(lane, 0));
  switch (card->kind) {
    case DuelKind::creature:
      // The last value marks the creature fresh, so it does not attack at the end of the turn it
      // was played.
      me.lanes[li] = Unit{std::string(card->id), card->attack, card->health, true};
      break;
    case DuelKind::strike:
      // The target was checked above, so the optional holds a creature here.
      opp.lanes[li]->hp -= card->amount;
      if (opp.lanes[li]->hp < 1) opp.lanes[li].reset();
      break;
    case DuelKind::rally:
      me.lanes[li]->atk += card->amount;
      break;
    case DuelKind::mend:
      // At 18 life with a cap of 20, mending 5 gives 20 and not 23.
      me.life = std::min<std::int64_t>(me.life + card->amount, kStartLife);
      break;
    case DuelKind::insight:
      // Drawing by insight never costs life.
      for (int i = 0; i < card->amount; ++i) {
        // The played card has already left the hand, so a hand that was exactly full has room for
        // one draw and the second is skipped.
        if (me.hand.size() >= static_cast<std::size_t>(kHandLimit) || me.deck.empty()) break;
        me.hand.push_back(std::move(me.deck.back()));
        me.deck.pop_back();
      }
      break;
    case DuelKind::volley:
      opp.life -= card->amount;
      break;
  }
  note("play", lane, std::string(card->id));
  // Of the cards, volley alone lowers the opponent's life, so this is where it can win the game.
  if (opp.life > 0) return ActionResult::accepted();
  return finish(players()[turn_]);
}

// What n and k mean depends on the type: a play stores the lane in n, an end stores the damage in
// n and the defeated creatures in k.
void CardDuelSession::note(const char* type, std::int64_t n, const std::optional<std::string>& card,
                           std::int64_t k) {
  Json e = reservedObject(5);
  e["p"] = players()[turn_];
  e["t"] = type;
  e["c"] = card ? Json(*card) : Json(nullptr);
  e["n"] = n;
  e["k"] = k;
  log_.push_back(std::move(e));
  if (log_.size() > kLogLength) log_.erase(log_.begin());
}

ActionResult CardDuelSession::finish(std::optional<std::string> winner) {
  finished_ = true;
  winner_ = std::move(winner);
  // Attacks may push life below zero; it is raised to 0 here so that views and snapshots of a
  // finished game show no negative life.
  for (auto& s : sides_) s.life = std::max<std::int64_t>(s.life, 0);
  timer().stop();
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

// Whose turn it is gets checked after the action type, so an unknown action is bad_action even
// from the waiting player.
ActionResult CardDuelSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (action.type != "play" && action.type != "end") return ActionResult::rejected("bad_action");
  if (by != players()[turn_]) return ActionResult::rejected("not_your_turn");
  if (action.type == "end") return endTurn();
  return play(action.data);
}

ActionResult CardDuelSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  // The attacks happen as if the player had ended the turn.
  return endTurn();
}

// The deck appears as a count alone, and the hand's cards are added just when withHand is set.
Json CardDuelSession::publicSide(std::size_t seat, bool withHand) const {
  const Side& s = sides_[seat];
  Json j = reservedObject(7);
  j["life"] = s.life;
  j["energy"] = s.energy;
  j["maxEnergy"] = s.maxEnergy;
  j["deckCount"] = s.deck.size();
  j["handCount"] = s.hand.size();
  if (withHand) j["hand"] = s.hand;
  j["lanes"] = lanesJson(s.lanes);
  return j;
}

Json CardDuelSession::viewFor(const std::string& viewer) const {
  std::optional<std::size_t> seat;
  for (std::size_t i = 0; i < 2; ++i) {
    if (players()[i] == viewer) {
      seat = i;
      break;
    }
  }
  // A viewer who is not one of the players sees seat 0 as "me", but without its hand.
  const std::size_t mine = seat.value_or(0);
  auto turn = currentPlayer();
  Json j = reservedObject(9);
  j["me"] = publicSide(mine, seat.has_value());
  j["opp"] = publicSide(1 - mine, false);
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["turnCount"] = turnCount_;
  j["maxTurns"] = kMaxTurns;
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["log"] = log_;
  j["timer"] = timer().toJson();
  return j;
}

// Unlike a view, this holds both hands and both decks in order, so it must not be sent to a player
// in place of viewFor.
Json CardDuelSession::snapshot() const {
  Json sides = Json::array();
  for (const auto& s : sides_) {
    Json m = reservedObject(7);
    m["life"] = s.life;
    m["energy"] = s.energy;
    m["maxEnergy"] = s.maxEnergy;
    m["turns"] = s.turns;
    m["hand"] = s.hand;
    m["deck"] = s.deck;
    m["lanes"] = lanesJson(s.lanes);
    sides.push_back(std::move(m));
  }
  Json j = reservedObject(9);
  j["sides"] = std::move(sides);
  j["turn"] = turn_;
  j["turnCount"] = turnCount_;
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["log"] = log_;
  writeBaseState(j);
  return j;
}

// Everything up to the swap reads and checks into spare or local storage, so an exception there
// leaves the held sides, turn, winner and log untouched.
void CardDuelSession::restore(const Json& s) {
  const Json* sidesJson = member(s, "sides");
  if (!sidesJson || !sidesJson->is_array() || sidesJson->size() < 2 ||
      !(*sidesJson)[0].is_object() || !(*sidesJson)[1].is_object()) {
    throwType("sides", "a list of two side maps");
  }
  // Read into the spare sides, which then change places with the held
  // ones: their lists' storage serves the next restore.
  duelSideOf((*sidesJson)[0], spare_[0]);
  duelSideOf((*sidesJson)[1], spare_[1]);
  const std::int64_t turn = readNumberOr(s, "turn", 0);
  const std::int64_t turnCount = boundedDuelNumber(readNumberOr(s, "turnCount", 0));
  auto winner = readOptText(s, "winner");
  // The log holds the last eight entries; an older stored tail is dropped.
  std::vector<const Json*> entries;
  if (const Json* l = member(s, "log")) {
    if (!l->is_array()) throwType("log", "a list");
    for (const auto& e : *l) {
      if (e.is_object()) entries.push_back(&e);
    }
  }
  if (entries.size() > kLogLength) entries.erase(entries.begin(), entries.end() - kLogLength);
  // Nothing these calls return is used; they stand ahead of the swap so that a throw from them
  // comes before the held state changes.
  readRng(s);
  readObject(s, "timer");
  refuseZeroRng(s, "bad cardduel snapshot");

  std::swap(sides_, spare_);
  // Any stored number becomes a valid index: -3 gives 0 and 7 gives 1.
  turn_ = turn < 1 ? 0 : 1;
  turnCount_ = turnCount;
  finished_ = isTrue(s, "finished");
  winner_ = std::move(winner);
  // A mirror restores every step, and a step adds one entry at most: the
  // entries already held are moved over rather than copied again.
  std::vector<Json> log;
  log.reserve(entries.size());
  std::size_t from = 0;
  // Both lists are in time order, so one forward pass pairs them. With a, b, c held and b, c, d
  // stored, a is skipped, b and c are moved and d is copied. Entries already moved from lie before
  // from and are not compared again. Once a stored entry finds no match, from is at the end and
  // the remaining ones are copied.
  for (const Json* e : entries) {
    while (from < log_.size() && log_[from] != *e) ++from;
    if (from < log_.size()) {
      log.push_back(std::move(log_[from++]));
    } else {
      log.push_back(*e);
    }
  }
  log_ = std::move(log);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built on the first call and shared afterwards. The player count is fixed at two because the
// session indexes players() and its sides with 0 and 1.
const GameDefinition& cardduelDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "cardduel";
    d.title = "Card Duel";
    d.category = GameCategory::competitive;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Play creatures into three lanes and out-fight your friend.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      // The clock pointer is dereferenced here, so the parameters must carry one.
      return std::make_unique<CardDuelSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::card
