/*
 * Runs a two-player battleship game: both seats lay a fleet, then shoot in turn until one fleet is
 * fully hit. Actions enter through apply and expired clocks through onTimeout, and both change the
 * same seats, turn and timer. Each seat keeps its own ships and the shots it fired; hits, misses
 * and sunk ships are not stored but worked out from those two whenever a view is made. The session
 * random stream lays automatic fleets and picks who starts, so the order of its draws is part of
 * the game state. Snapshot and restore carry that state as JSON, and restore checks it before
 * replacing the live seats.
 */
#include "games_engine_grid/battleship/battleship_session.h"

#include <limits>

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::grid {

namespace {

[[noreturn]] void badBattleshipSnapshot() {
  throw FormatError("bad battleship snapshot");
}

using Cells = std::bitset<BattleshipSession::kCells>;

// The union of all ship cells. Ships not yet placed are empty and add nothing.
Cells cellsOfFleet(const BattleshipSession::Fleet& fleet) {
  Cells out;
  for (const auto& ship : fleet) {
    for (int c : ship) out.set(static_cast<std::size_t>(c));
  }
  return out;
}

bool shipSunk(const BattleshipSession::Ship& ship, const Cells& shots) {
  // Without this an unplaced ship would count as sunk, since the loop below would find no cell
  // that was missed.
  if (ship.empty()) return false;
  for (int c : ship) {
    if (!shots.test(static_cast<std::size_t>(c))) return false;
  }
  return true;
}

// Lists are made at their size straight into the snapshot's nodes: every
// step stores a snapshot, and the shots are most of it.
Json ascending(const Cells& cells) {
  Json::array_t out;
  out.reserve(cells.count());
  // Walking the board in cell order makes the list ascending whatever order the shots were fired
  // in.
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells.test(c)) out.emplace_back(static_cast<Json::number_integer_t>(c));
  }
  return Json(std::move(out));
}

// A cell number as stored, read without the general conversions.
std::optional<std::int64_t> cellNumber(const Json& v) noexcept {
  if (const auto* i = v.get_ptr<const Json::number_integer_t*>()) return *i;
  if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) {
    if (*u > static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(*u);
  }
  // Anything else is refused, including a float such as 3.0, which a general conversion would turn
  // into a cell.
  return std::nullopt;
}

// A straight run of length cells from its first, across or down, on the
// board.
bool straightRun(const BattleshipSession::Ship& ship, int length) {
  // Comes first, because the reads of ship[0] and ship[1] below rely on the size.
  if (static_cast<int>(ship.size()) != length) return false;
  const int first = ship[0];
  // The first two cells fix the direction. The step has to be positive, so a run stored from its
  // far end is refused. A single cell has no direction and takes 1.
  const int step = length > 1 ? ship[1] - first : 1;
  if (step != 1 && step != BattleshipSession::kSize) return false;
  const int last = first + (length - 1) * step;
  // Only the upper end is tested here; the caller has already refused negative cells.
  if (last >= BattleshipSession::kCells) return false;
  // A run across must stay in its row. If kSize were 10, cells 9 and 10 would differ by 1 and yet
  // lie in rows 0 and 1.
  if (step == 1 && last / BattleshipSession::kSize != first / BattleshipSession::kSize)
    return false;
  // The end was worked out from the first two cells alone, so the cells after them still have to
  // be checked against the run.
  for (int k = 0; k < length; ++k) {
    if (ship[static_cast<std::size_t>(k)] != first + k * step) return false;
  }
  return true;
}

// An unplaced ship is written as an empty list, not left out, because the position in the list
// tells which length of kFleet the ship has.
Json fleetJson(const BattleshipSession::Fleet& fleet) {
  Json::array_t out;
  out.reserve(fleet.size());
  for (const auto& ship : fleet) {
    Json::array_t cells;
    cells.reserve(ship.size());
    for (int c : ship) cells.emplace_back(static_cast<Json::number_integer_t>(c));
    out.emplace_back(std::move(cells));
  }
  return Json(std::move(out));
}

// The afloat lengths and the sunk records of fleet under shots.
std::pair<Json, Json> fleetStatus(const BattleshipSession::Fleet& fleet, const Cells& shots) {
  Json afloat = Json::array(), sunk = Json::array();
  // Ship i has the length kFleet[i]. An unplaced ship counts as afloat, since shipSunk is false
  // for it.
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    if (shipSunk(fleet[i], shots)) {
      sunk.push_back(Json{{"len", BattleshipSession::kFleet[i]}, {"cells", fleet[i]}});
    } else {
      afloat.push_back(BattleshipSession::kFleet[i]);
    }
  }
  return {std::move(afloat), std::move(sunk)};
}

}  // namespace

BattleshipSession::BattleshipSession(std::vector<std::string> players, std::int64_t seed,
                                     const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  // Runs after the base is built, because it needs the players and the timer.
  reset();
}

// Starts a new placement phase with empty fleets and no shots. It does not reseed the random
// stream, so a later game in the same session draws on from where the last one stopped.
void BattleshipSession::reset() {
  seats_.assign(players().size(), Seat{});
  battle_ = false;
  finished_ = false;
  turn_ = 0;
  winner_.reset();
  last_ = nullptr;
  timer().start(kPlacementLimit);
}

// Gives the cells from the first to the last, rightwards or downwards, which is the order
// straightRun asks for on restore. One cell off the board refuses the whole ship. Row and column
// are checked before they are joined into a number, so a ship cannot run over the edge into the
// next row.
std::optional<BattleshipSession::Ship> BattleshipSession::cellsFor(int length, int row, int col,
                                                                   bool horizontal) {
  Ship out;
  out.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    const int r = horizontal ? row : row + i;
    const int c = horizontal ? col + i : col;
    if (r < 0 || r >= kSize || c < 0 || c >= kSize) return std::nullopt;
    out.push_back(r * kSize + c);
  }
  return out;
}

std::optional<std::size_t> BattleshipSession::seatOf(const std::string& id) const noexcept {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == id) return i;
  }
  return std::nullopt;
}

// Falls back to the seat itself when there is no opponent, so the result can be used as an index;
// viewOf compares the two to notice this.
std::size_t BattleshipSession::opponentSeat(std::size_t seat) const noexcept {
  return seatOf(opponentOf(players()[seat])).value_or(seat);
}

std::optional<std::string> BattleshipSession::currentPlayer() const {
  // Nobody is on turn during placement or after the end. The last test keeps the index inside the
  // player list.
  if (!battle_ || finished_ || turn_ >= players().size()) return std::nullopt;
  return players()[turn_];
}

ActionResult BattleshipSession::apply(const GameAction& action, const std::string& by) {
  // A finished game refuses every action, before the player or the type is looked at.
  if (finished_) return ActionResult::rejected("finished");
  auto seat = seatOf(by);
  if (!seat) return ActionResult::rejected("unknown_player");
  Seat& me = seats_[*seat];
  const std::string& type = action.type;
  if (type == "place") return place(action.data, *seat);
  if (type == "remove") {
    if (placementClosed(*seat)) return ActionResult::rejected("placement_closed");
    auto ship = intArg(action.data, "ship");
    if (!ship || *ship < 0 || *ship > 4) return ActionResult::rejected("bad_ship");
    // The slot is emptied rather than erased, since its index stands for the ship.
    me.ships[static_cast<std::size_t>(*ship)].clear();
    return ActionResult::accepted();
  }
  if (type == "clear" || type == "auto") {
    if (placementClosed(*seat)) return ActionResult::rejected("placement_closed");
    // An auto action drops ships placed by hand and lays all five anew. The timeout calls autoFill
    // without this step and so starts from what is there.
    me.ships = Fleet{};
    if (type == "auto") autoFill(*seat);
    return ActionResult::accepted();
  }
  if (type == "ready") {
    // Only the battle closes this action, so a seat that sends ready twice during placement is
    // accepted again with no further effect.
    if (battle_) return ActionResult::rejected("placement_closed");
    for (const auto& ship : me.ships) {
      if (ship.empty()) return ActionResult::rejected("fleet_incomplete");
    }
    me.ready = true;
    // Does nothing until the last seat is ready, so it can be called after each one.
    maybeStartBattle();
    return ActionResult::accepted();
  }
  if (type == "shoot") return shoot(action.data, *seat);
  return ActionResult::rejected("bad_action");
}

// Every check comes before the fleet is changed, so a refused placement leaves the ship where it
// was. Placing a ship that is already on the board moves it.
ActionResult BattleshipSession::place(const Json& data, std::size_t seat) {
  if (placementClosed(seat)) return ActionResult::rejected("placement_closed");
  auto ship = intArg(data, "ship");
  if (!ship || *ship < 0 || *ship > 4) return ActionResult::rejected("bad_ship");
  auto row = intArg(data, "row");
  auto col = intArg(data, "col");
  if (!row || !col) return ActionResult::rejected("out_of_range");
  // Only an explicit false lays the ship down the board.
  const bool horizontal = boolArg(data, "horizontal") != std::optional<bool>(false);
  const auto j = static_cast<std::size_t>(*ship);
  // Far-off numbers cannot wrap into the board.
  if (*row < -kSize || *row > kSize || *col < -kSize || *col > kSize) {
    return ActionResult::rejected("out_of_range");
  }
  // The check above is coarse and only makes the casts to int exact. A row equal to kSize still
  // passes it and is refused here.
  auto cells = cellsFor(kFleet[j], static_cast<int>(*row), static_cast<int>(*col), horizontal);
  if (!cells) return ActionResult::rejected("out_of_range");
  Fleet& fleet = seats_[seat].ships;
  for (std::size_t other = 0; other < fleet.size(); ++other) {
    // The old cells of the ship do not count, so it can be shifted by one onto part of its former
    // place.
    if (other == j) continue;
    for (int c : fleet[other]) {
      for (int mine : *cells) {
        if (c == mine) return ActionResult::rejected("overlap");
      }
    }
  }
  fleet[j] = std::move(*cells);
  return ActionResult::accepted();
}

// Fills the empty slots of a fleet and keeps the ships already there. Each attempt works on a copy
// that replaces the fleet only when it is complete, so an attempt that gets stuck leaves no
// half-laid ships behind.
void BattleshipSession::autoFill(std::size_t seat) {
  Fleet& current = seats_.at(seat).ships;
  for (int attempt = 0; attempt < kFillAttempts; ++attempt) {
    Fleet copy = current;
    Cells occupied = cellsOfFleet(copy);
    bool complete = true;
    for (std::size_t j = 0; j < copy.size() && complete; ++j) {
      if (!copy[j].empty()) continue;
      bool placed = false;
      // The draws are made before the candidate is judged, so a refused one uses up the stream
      // too. Drawing in another order, or fewer times, would lay a different fleet from the same
      // seed.
      for (int t = 0; t < kFillTries && !placed; ++t) {
        // Three draws a try, in this order.
        const bool horizontal = rng().nextBool();
        const int row = rng().nextInt(kSize);
        const int col = rng().nextInt(kSize);
        auto cells = cellsFor(kFleet[j], row, col, horizontal);
        if (!cells) continue;
        bool free = true;
        for (int c : *cells) free = free && !occupied.test(static_cast<std::size_t>(c));
        if (!free) continue;
        for (int c : *cells) occupied.set(static_cast<std::size_t>(c));
        copy[j] = std::move(*cells);
        placed = true;
      }
      // One ship without a place ends the attempt, and the next starts from a new copy.
      complete = placed;
    }
    if (complete) {
      current = std::move(copy);
      return;
    }
    // Ships placed by hand may leave no room; from the sixth attempt on the
    // whole fleet is laid afresh.
    if (attempt >= 5) current = Fleet{};
  }
}

void BattleshipSession::maybeStartBattle() {
  if (battle_) return;
  for (const auto& s : seats_) {
    if (!s.ready) return;
  }
  battle_ = true;
  // The starter is drawn after any automatic fleets, from the same stream. The definition fixes
  // the number of players at two, which is what the bound relies on.
  turn_ = static_cast<std::size_t>(rng().nextInt(2));
  // Replaces the placement limit that was running until now.
  timer().start(kShotLimit);
}

ActionResult BattleshipSession::shoot(const Json& data, std::size_t seat) {
  if (!battle_) return ActionResult::rejected("not_started");
  if (seat != turn_) return ActionResult::rejected("not_your_turn");
  auto row = intArg(data, "row");
  auto col = intArg(data, "col");
  if (!row || !col) return ActionResult::rejected("out_of_range");
  if (*row < 0 || *row >= kSize || *col < 0 || *col >= kSize) {
    return ActionResult::rejected("out_of_range");
  }
  // Cells are numbered row by row: were kSize 10, row 3 and column 4 would give 34.
  const auto cell = static_cast<int>(*row * kSize + *col);
  Cells& shots = seats_[seat].shots;
  if (shots.test(static_cast<std::size_t>(cell))) return ActionResult::rejected("already_shot");
  // Recorded before the shot is judged, so that shipSunk below already counts it. Otherwise the
  // shot that finishes a ship would be reported as a mere hit.
  shots.set(static_cast<std::size_t>(cell));

  const Fleet& target = seats_[opponentSeat(seat)].ships;
  std::string result = "miss";
  // Stays 0 for a miss or a plain hit. The last shot is shown to both players, so the length of a
  // ship comes out only once it is sunk.
  int len = 0;
  for (std::size_t i = 0; i < target.size(); ++i) {
    bool holds = false;
    for (int c : target[i]) holds = holds || c == cell;
    if (!holds) continue;
    if (shipSunk(target[i], shots)) {
      result = "sunk";
      len = kFleet[i];
    } else {
      result = "hit";
    }
    // Ships of a fleet share no cell, so no other ship can hold this one.
    break;
  }
  const std::string& shooter = players()[seat];
  last_ = Json{{"by", shooter}, {"cell", cell}, {"result", result}, {"len", len}};

  bool allSunk = true;
  for (const auto& ship : target) {
    for (int c : ship) allSunk = allSunk && shots.test(static_cast<std::size_t>(c));
  }
  // The winning shot leaves the turn where it is and stops the clock, so no timeout follows the
  // end.
  if (allSunk) {
    finished_ = true;
    winner_ = shooter;
    timer().stop();
    recordResult(winner_);
    return ActionResult::ended(winner_);
  }
  // A hit earns no extra shot.
  turn_ = (turn_ + 1) % players().size();
  // The next player gets a full shot limit, however quickly this shot was made.
  timer().start(kShotLimit);
  return ActionResult::accepted();
}

ActionResult BattleshipSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (battle_) {
    // A player who lets the clock run out loses the turn; no shot is fired for them and last_
    // stays as it was.
    turn_ = (turn_ + 1) % players().size();
    timer().start(kShotLimit);
    return ActionResult::accepted();
  }
  // Placement ran out: whoever is not ready gets the fleet completed.
  for (std::size_t s = 0; s < seats_.size(); ++s) {
    if (seats_[s].ready) continue;
    // Seats are filled in their order because they draw from one stream: swapping them would
    // change both fleets.
    autoFill(s);
    seats_[s].ready = true;
  }
  // Every seat is ready by now, so this starts the battle.
  maybeStartBattle();
  return ActionResult::accepted();
}

// Shows the game from one seat. The opponent's fleet is used to work out the results, but before
// the end only its hit cells and sunk ships go into the view.
Json BattleshipSession::viewOf(std::size_t seat) const {
  const std::size_t opp = opponentSeat(seat);
  const Seat& me = seats_[seat];
  const Seat& them = seats_[opp];
  const Cells myCells = cellsOfFleet(me.ships);
  const Cells theirCells = cellsOfFleet(them.ships);
  // Each fleet is judged under the shots of the other seat, so the two calls cross over.
  auto [oppAfloat, oppSunk] = fleetStatus(them.ships, me.shots);
  auto [myAfloat, mySunk] = fleetStatus(me.ships, them.shots);
  auto turn = currentPlayer();
  // Room for the twenty keys set below; a new key should raise the number.
  Json j = reservedObject(20);
  j["phase"] = finished_ ? "done" : (battle_ ? "battle" : "place");
  j["size"] = kSize;
  j["fleet"] = kFleet;
  j["myShips"] = fleetJson(me.ships);
  j["myReady"] = me.ready;
  // Without an opponent both names refer to the same seat, and its own readiness must not pass for
  // that of the other side.
  j["oppReady"] = opp != seat && them.ready;
  j["hits"] = ascending(me.shots & theirCells);
  // The complement covers the rest of the board, so hits and misses together make up all shots of
  // the seat.
  j["misses"] = ascending(me.shots & ~theirCells);
  j["incomingHits"] = ascending(them.shots & myCells);
  j["incomingMisses"] = ascending(them.shots & ~myCells);
  j["oppSunk"] = std::move(oppSunk);
  j["oppAfloat"] = std::move(oppAfloat);
  j["mySunk"] = std::move(mySunk);
  j["myAfloat"] = std::move(myAfloat);
  // The full fleet is revealed only once the game is over; until then the list is empty.
  j["oppShips"] = finished_ ? fleetJson(them.ships) : Json::array();
  j["last"] = last_;
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["timer"] = timer().toJson();
  return j;
}

Json BattleshipSession::viewFor(const std::string& viewer) const {
  // With no players there is no seat to index, so the view is an empty object.
  if (players().empty()) return Json::object();
  return viewOf(seatOf(viewer).value_or(0));
}

// Fleets, readiness and shots are stored under player ids rather than seat numbers, and restore
// looks them up by the same ids.
Json BattleshipSession::snapshot() const {
  Json ships = reservedObject(seats_.size()), ready = reservedObject(seats_.size()),
       shots = reservedObject(seats_.size());
  for (std::size_t s = 0; s < seats_.size(); ++s) {
    ships[players()[s]] = fleetJson(seats_[s].ships);
    ready[players()[s]] = seats_[s].ready;
    shots[players()[s]] = ascending(seats_[s].shots);
  }
  // Eight keys are set here; the remaining room is for what writeBaseState adds.
  Json j = reservedObject(11);
  j["ships"] = std::move(ships);
  j["ready"] = std::move(ready);
  j["shots"] = std::move(shots);
  j["battle"] = battle_;
  j["turn"] = turn_;
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["last"] = last_;
  writeBaseState(j);
  return j;
}

// Reads the seats into spare_ and swaps them in only after the checks, so a snapshot refused on
// the way leaves the running game as it was. The old seats then become the spare ones, and their
// storage is used again by the next restore.
void BattleshipSession::restore(const Json& s) {
  const Json& shipsJson = readObject(s, "ships");
  const Json& readyJson = readObject(s, "ready");
  const Json& shotsJson = readObject(s, "shots");
  std::vector<Seat>& seats = spare_;
  // The spare seats still hold values from an earlier restore, so ships, readiness and shots are
  // each overwritten or cleared below.
  seats.resize(players().size());
  for (std::size_t p = 0; p < players().size(); ++p) {
    const std::string& id = players()[p];
    const Json* fleet = member(shipsJson, id);
    if (!fleet || !fleet->is_array()) throwType("ships", "a map of fleets for every player");
    if (!readyJson.contains(id)) throwType("ready", "a map with every player");
    const Json* shots = member(shotsJson, id);
    if (!shots) throwType("shots", "a map with every player");
    if (!shots->is_array()) throwType("shots", "lists of cells");
    // Five ships, each empty or a straight run of its length on the
    // board, none sharing a cell: the shots and views index by them.
    if (fleet->size() != kFleet.size()) badBattleshipSnapshot();
    // Made anew for each player: ships may not overlap within a fleet, but the two fleets may use
    // the same cells.
    Cells occupied;
    for (std::size_t j = 0; j < kFleet.size(); ++j) {
      const Json& shipJson = (*fleet)[j];
      if (!shipJson.is_array()) throwType("ships", "lists of cells");
      Ship& ship = seats[p].ships[j];
      ship.clear();
      ship.reserve(shipJson.size());
      for (const auto& c : shipJson) {
        auto cell = cellNumber(c);
        if (!cell) throwType("ships", "lists of cells");
        if (*cell < 0 || *cell >= kCells) badBattleshipSnapshot();
        ship.push_back(static_cast<int>(*cell));
      }
      // An empty ship is valid, since a snapshot can be taken in the middle of placement.
      if (!ship.empty()) {
        if (!straightRun(ship, kFleet[j])) badBattleshipSnapshot();
        for (int c : ship) {
          if (occupied.test(static_cast<std::size_t>(c))) badBattleshipSnapshot();
          occupied.set(static_cast<std::size_t>(c));
        }
      }
    }
    seats[p].ready = isTrue(readyJson, id);
    seats[p].shots.reset();
    for (const auto& c : *shots) {
      auto cell = cellNumber(c);
      if (!cell) throwType("shots", "lists of cells");
      if (*cell < 0 || *cell >= kCells) badBattleshipSnapshot();
      seats[p].shots.set(static_cast<std::size_t>(*cell));
    }
  }
  const std::int64_t turn = readIntegerOr(s, "turn", 0);
  auto winner = readOptText(s, "winner");
  const Json* last = member(s, "last");
  // The results of these reads are dropped: they are made for their checks, which have to come
  // before the swap.
  readRng(s);
  readObject(s, "timer");
  refuseZeroRng(s, "bad battleship snapshot");

  // From here on the live state is replaced, starting with the seats.
  std::swap(seats_, spare_);
  battle_ = isTrue(s, "battle");
  finished_ = isTrue(s, "finished");
  // A turn outside the player list becomes 0: with two players both -1 and 5 do. This keeps turn_
  // usable as an index.
  turn_ = turn >= 0 && turn < static_cast<std::int64_t>(players().size())
              ? static_cast<std::size_t>(turn)
              : 0;
  winner_ = std::move(winner);
  // Most steps leave the last shot as it was: kept rather than copied.
  if (!(last && last->is_object())) {
    last_ = nullptr;
  } else if (*last != last_) {
    last_ = *last;
  }
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built on the first call and shared by later ones, so callers may keep the reference.
const GameDefinition& battleshipDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "battleship";
    d.title = "Battleship Hunt";
    d.category = GameCategory::competitive;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Hide your fleet, then take turns hunting the other one.";
    d.kind = GameKind::turnBased;
    // The clock is dereferenced here, so the session parameters must carry one.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<BattleshipSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::grid
