/*
 * Runs tic-tac-toe as classic, four, ultimate and misère on one board state, and registers the
 * game's definition. apply checks who may act and passes a move to place, which writes the mark,
 * looks for a line and either calls finish or hands over the turn with a new clock. cells_ holds
 * 0, 1 for the starter's mark or 2; subs_ holds the nine ultimate boards, with 3 for a drawn one.
 * common builds the JSON shared by views and snapshots, and restore checks such a snapshot before
 * it changes the session.
 */
#include "games_engine_grid/tictactoe/tictactoe_session.h"

#include <algorithm>

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::grid {

namespace {

[[noreturn]] void badTictactoeSnapshot() {
  throw FormatError("bad tictactoe snapshot");
}

// tttVariantOf searches this list, so a new variant has to be added here and in wireOf or its id
// would not be recognised.
constexpr TttVariant kTttVariants[] = {TttVariant::classic, TttVariant::four, TttVariant::ultimate,
                                       TttVariant::misere};

Json optionalInt(const std::optional<int>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// These ids appear in setups, actions, views and snapshots. Renaming one makes restore read an
// older snapshot as classic, since unknown ids fall back to that.
std::string wireOf(TttVariant v) {
  switch (v) {
    case TttVariant::classic:
      return "classic";
    case TttVariant::four:
      return "four";
    case TttVariant::ultimate:
      return "ultimate";
    case TttVariant::misere:
      return "misere";
  }
  return "classic";
}

// For ultimate this is the side of one small board; cellCountOf handles its 81 cells apart, while
// the others give 3 x 3 = 9 or 4 x 4 = 16.
int sideOf(TttVariant v) noexcept {
  return v == TttVariant::four ? 4 : 3;
}

int lineLengthOf(TttVariant v) noexcept {
  return v == TttVariant::four ? 4 : 3;
}

int cellCountOf(TttVariant v) noexcept {
  return v == TttVariant::ultimate ? 81 : sideOf(v) * sideOf(v);
}

// The strict lookup: a value that is not a string, or differs even in case, gives nullopt, which
// apply turns into bad_variant.
std::optional<TttVariant> tttVariantOf(const Json& id) {
  if (!id.is_string()) return std::nullopt;
  for (auto v : kTttVariants) {
    if (id.get_ref<const std::string&>() == wireOf(v)) return v;
  }
  return std::nullopt;
}

// The lenient lookup for setups and snapshots, where an unknown id means classic.
TttVariant tttVariantFromWire(const Json& id) {
  return tttVariantOf(id).value_or(TttVariant::classic);
}

// Returns the cells of the first full line, or nullopt. Starts go row by row, and from each the
// steps are right, down, down-right and down-left; every line is thus found from its upper or left
// end. It serves both real cells and the nine results in subs_.
std::optional<std::vector<int>> tttWinLine(const std::vector<int>& values, int side, int length) {
  static constexpr int kSteps[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  if (side <= 0 || length <= 0 || values.size() < static_cast<std::size_t>(side * side)) {
    return std::nullopt;
  }
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const int mark = values[static_cast<std::size_t>(r * side + c)];
      // Skips empty cells and the 3 of a drawn board, so three drawn boards in a row win nothing.
      if (mark != 1 && mark != 2) continue;
      for (const auto& step : kSteps) {
        const int endR = r + (length - 1) * step[0];
        const int endC = c + (length - 1) * step[1];
        // Tests the far end before any cell is read. On a 3 x 3 board, going right from column 1
        // ends at column 3 and is skipped; otherwise the index would run on into the next row.
        if (endR < 0 || endR >= side || endC < 0 || endC >= side) continue;
        std::vector<int> line;
        line.reserve(static_cast<std::size_t>(length));
        for (int k = 0; k < length; ++k) {
          const int cell = (r + k * step[0]) * side + (c + k * step[1]);
          if (values[static_cast<std::size_t>(cell)] != mark) break;
          line.push_back(cell);
        }
        if (static_cast<int>(line.size()) == length) return line;
      }
    }
  }
  return std::nullopt;
}

TictactoeSession::TictactoeSession(std::vector<std::string> players, std::int64_t seed,
                                   TttVariant variant, const base::Clock& clock)
    : GameSession(std::move(players), seed, clock), variant_(variant) {
  // The parameter hides the players() method and has been moved from, hence this->.
  wins_.assign(this->players().size(), 0);
  reset();
}

std::unique_ptr<TictactoeSession> TictactoeSession::fromSetup(const Json& setup,
                                                              std::vector<std::string> players,
                                                              std::int64_t seed,
                                                              const base::Clock& clock) {
  const Json* v = member(setup, "variant");
  return std::make_unique<TictactoeSession>(
      std::move(players), seed, v ? tttVariantFromWire(*v) : TttVariant::classic, clock);
}

// Sets up an empty board for variant_, which must be set beforehand because it decides the number
// of cells. starter_ is kept, so the same seat plays X again.
void TictactoeSession::reset() {
  cells_.assign(static_cast<std::size_t>(cellCountOf(variant_)), 0);
  subs_.assign(9, 0);
  turn_ = starter_;
  forced_.reset();
  moves_ = 0;
  finished_ = false;
  winner_.reset();
  winLine_.clear();
  lastMove_.reset();
  // Wins of earlier games in this session stay.
  wins_.resize(players().size(), 0);
  timer().start(kTurnTime);
}

// Empty once the game is finished, even though turn_ still holds a seat; views show this as a null
// turn.
std::optional<std::string> TictactoeSession::currentPlayer() const {
  if (finished_ || turn_ >= players().size()) return std::nullopt;
  return players()[turn_];
}

std::int64_t TictactoeSession::winsOfSeat(std::size_t seat) const noexcept {
  return seat < wins_.size() ? wins_[seat] : 0;
}

// The order of the checks decides which reason a caller gets: finished, unknown player, turn, then
// the action itself.
ActionResult TictactoeSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("unknown_player");
  if (currentPlayer() != by) return ActionResult::rejected("not_your_turn");
  if (action.type == "variant") {
    // Timeouts do not raise moves_, so a variant can still be chosen after one. reset then returns
    // the turn to the starter, whoever chose.
    if (moves_ > 0) return ActionResult::rejected("already_started");
    const Json* id = member(action.data, "variant");
    auto v = id ? tttVariantOf(*id) : std::nullopt;
    if (!v) return ActionResult::rejected("bad_variant");
    variant_ = *v;
    reset();
    return ActionResult::accepted();
  }
  if (action.type == "place") return place(action.data, turn_);
  return ActionResult::rejected("bad_action");
}

// Each refusal returns before the first write, so a rejected move leaves the board, the turn and
// the clock as they were.
ActionResult TictactoeSession::place(const Json& data, std::size_t seat) {
  auto index = intArg(data, "index");
  // The range is tested on the wide integer; narrowing to int first could turn a huge index into a
  // valid one.
  if (!index || *index < 0 || *index >= static_cast<std::int64_t>(cells_.size())) {
    return ActionResult::rejected("out_of_range");
  }
  const int i = static_cast<int>(*index);
  if (cells_[static_cast<std::size_t>(i)] != 0) return ActionResult::rejected("occupied");
  const int mark = seat == starter_ ? 1 : 2;

  if (variant_ == TttVariant::ultimate) {
    // Cell 40 is board 40 / 9 = 4, position 40 % 9 = 4. Within a board the nine cells are
    // consecutive, which is why a slice of cells_ can go to tttWinLine.
    const int b = i / 9;
    if (subs_[static_cast<std::size_t>(b)] != 0) return ActionResult::rejected("board_decided");
    if (forced_ && *forced_ != b) return ActionResult::rejected("wrong_board");
    cells_[static_cast<std::size_t>(i)] = mark;
    ++moves_;
    lastMove_ = i;
    std::vector<int> small(cells_.begin() + b * 9, cells_.begin() + b * 9 + 9);
    // The line is tested before the full board, so a last cell that completes a line wins the
    // board instead of drawing it.
    if (tttWinLine(small, 3, 3)) {
      subs_[static_cast<std::size_t>(b)] = mark;
    } else if (std::find(small.begin(), small.end(), 0) == small.end()) {
      subs_[static_cast<std::size_t>(b)] = 3;
    }
    // Here the line holds board numbers 0 to 8, and restore limits winLine to match.
    if (auto line = tttWinLine(subs_, 3, 3)) return finish(seat, std::move(*line));
    if (std::find(subs_.begin(), subs_.end(), 0) == subs_.end()) return finish(std::nullopt, {});
    // The position just played names the board for the reply: after cell 36, position 0, the
    // opponent must play in board 0. If that board is decided, the forcing is lifted, as no move
    // there could be accepted.
    const int next = i % 9;
    if (subs_[static_cast<std::size_t>(next)] == 0) {
      forced_ = next;
    } else {
      forced_.reset();
    }
  } else {
    cells_[static_cast<std::size_t>(i)] = mark;
    ++moves_;
    lastMove_ = i;
    if (auto line = tttWinLine(cells_, sideOf(variant_), lineLengthOf(variant_))) {
      // Misère: whoever completes the line loses.
      return finish(variant_ == TttVariant::misere ? otherSeat(seat) : seat, std::move(*line));
    }
    if (std::find(cells_.begin(), cells_.end(), 0) == cells_.end()) {
      return finish(std::nullopt, {});
    }
  }
  // Reached when the game goes on; both endings have returned through finish, which stops the
  // clock instead.
  turn_ = otherSeat(turn_);
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

// Closes the game for a win, or for a draw when winnerSeat is empty. winner_ is set only for a
// seat in the player list, so the test on it below also covers reading winnerSeat and indexing
// wins_.
ActionResult TictactoeSession::finish(std::optional<std::size_t> winnerSeat,
                                      std::vector<int> line) {
  finished_ = true;
  winner_.reset();
  if (winnerSeat && *winnerSeat < players().size()) winner_ = players()[*winnerSeat];
  winLine_ = std::move(line);
  timer().stop();
  if (winner_) ++wins_[*winnerSeat];
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

ActionResult TictactoeSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  // The move passes without a mark; an ultimate board's forcing stays.
  turn_ = otherSeat(turn_);
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

// The part that views and snapshots share. A key changed here changes both, and restore reads most
// of these names back.
Json TictactoeSession::common() const {
  Json wins = reservedObject(players().size());
  for (std::size_t s = 0; s < players().size(); ++s) wins[players()[s]] = winsOfSeat(s);
  auto turn = currentPlayer();
  const std::string none;
  const std::string& x = starter_ < players().size() ? players()[starter_] : none;
  const std::string& o =
      otherSeat(starter_) < players().size() ? players()[otherSeat(starter_)] : none;
  Json j = reservedObject(17);
  j["variant"] = wireOf(variant_);
  j["cells"] = cells_;
  j["subs"] = subs_;
  j["forced"] = optionalInt(forced_);
  j["xPlayer"] = x;
  j["oPlayer"] = o;
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["moves"] = moves_;
  j["lastMove"] = optionalInt(lastMove_);
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  j["winLine"] = winLine_;
  j["wins"] = std::move(wins);
  return j;
}

// The viewer's name is ignored: nothing in this game is hidden, so all seats get the same view.
Json TictactoeSession::viewFor(const std::string&) const {
  Json j = common();
  j["canChooseVariant"] = !finished_ && moves_ == 0;
  j["timer"] = timer().toJson();
  return j;
}

Json TictactoeSession::snapshot() const {
  Json j = common();
  // The view names the X player, but restore needs the seat number, since marks and the default
  // turn depend on it.
  j["starter"] = starter_;
  writeBaseState(j);
  return j;
}

// Works in two stages: everything is read into locals and checked, and only then are the members
// set. A refusal by those checks therefore leaves the running game unchanged.
void TictactoeSession::restore(const Json& s) {
  const TttVariant variant = tttVariantFromWire(member(s, "variant") ? s["variant"] : Json());
  if (!member(s, "cells")) throwType("cells", "a list of integers");
  if (!member(s, "subs")) throwType("subs", "a list of integers");
  std::vector<std::int64_t> cells = readIntegerList(s, "cells");
  std::vector<std::int64_t> subs = readIntegerList(s, "subs");
  auto forced = readOptInteger(s, "forced");
  const std::int64_t starter = readIntegerOr(s, "starter", 0);
  auto turnId = readOptText(s, "turn");
  const std::int64_t moves = readIntegerOr(s, "moves", 0);
  auto lastMove = readOptInteger(s, "lastMove");
  const bool finished = isTrue(s, "finished");
  auto winner = readOptText(s, "winner");
  std::vector<std::int64_t> winLine = readIntegerList(s, "winLine");
  const Json& winsJson = readObject(s, "wins");
  // Checks each entry, also those of names that are not players, so the later read of a player's
  // wins can rely on an integer.
  for (auto it = winsJson.begin(); it != winsJson.end(); ++it) {
    if (!integerOf(*it)) throwType("wins", "a map of integers");
  }
  // The results of these two calls are dropped; they are made for their checks, before any member
  // changes.
  readRng(s);
  readObject(s, "timer");

  // Marks, boards and seats index the board and the player list from here.
  const auto count = static_cast<std::int64_t>(cellCountOf(variant));
  if (static_cast<std::int64_t>(cells.size()) != count || subs.size() != 9) {
    badTictactoeSnapshot();
  }
  for (auto v : cells) {
    if (v < 0 || v > 2) badTictactoeSnapshot();
  }
  for (auto v : subs) {
    if (v < 0 || v > 3) badTictactoeSnapshot();
  }
  // A forced board that is decided would refuse every move for good; the
  // winning move of a game leaves it on the board just won.
  if (forced &&
      (*forced < 0 || *forced > 8 || (!finished && subs[static_cast<std::size_t>(*forced)] != 0))) {
    badTictactoeSnapshot();
  }
  if (starter < 0 || starter > 1) badTictactoeSnapshot();
  if (lastMove && (*lastMove < 0 || *lastMove >= count)) badTictactoeSnapshot();
  const std::int64_t lineLimit = variant == TttVariant::ultimate ? 9 : count;
  for (auto v : winLine) {
    if (v < 0 || v >= lineLimit) badTictactoeSnapshot();
  }
  refuseZeroRng(s, "bad tictactoe snapshot");

  variant_ = variant;
  cells_.assign(cells.begin(), cells.end());
  subs_.assign(subs.begin(), subs.end());
  forced_ = forced ? std::optional<int>(static_cast<int>(*forced)) : std::nullopt;
  starter_ = static_cast<std::size_t>(starter);
  // The starter is the default, so a null or unknown turn gives X the move.
  turn_ = starter_;
  if (turnId) {
    for (std::size_t p = 0; p < players().size(); ++p) {
      if (players()[p] == *turnId) turn_ = p;
    }
  }
  moves_ = moves;
  lastMove_ = lastMove ? std::optional<int>(static_cast<int>(*lastMove)) : std::nullopt;
  finished_ = finished;
  winner_ = std::move(winner);
  winLine_.assign(winLine.begin(), winLine.end());
  // Players without an entry start at 0, and entries for other names are not kept.
  wins_.assign(players().size(), 0);
  for (std::size_t p = 0; p < players().size(); ++p) {
    if (const Json* v = member(winsJson, players()[p])) wins_[p] = *integerOf(*v);
  }
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built once on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const GameDefinition& tictactoeDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "tictactoe";
    d.title = "Tic-Tac-Toe Variants";
    d.category = GameCategory::competitive;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Classic, 4x4 four-in-a-row, or ultimate tic-tac-toe.";
    // The first text of each entry has to match an id from wireOf, or choosing it would not select
    // that variant.
    d.variants = {{"classic", "Classic", "3 x 3, three in a row"},
                  {"four", "4 x 4", "Four in a row on 4 x 4"},
                  {"ultimate", "Ultimate", "Nine boards in one"},
                  {"misere", "Misere", "Three in a row loses"}};
    d.kind = GameKind::turnBased;
    // Without a setup the game is classic; createWithSetup goes through fromSetup, which reads the
    // variant. Both dereference the clock, so it must be set.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<TictactoeSession>(p.players, p.seed, TttVariant::classic, *p.clock);
    };
    d.createWithSetup = [](const SessionParams& p,
                           const Json& setup) -> std::unique_ptr<GameSession> {
      return TictactoeSession::fromSetup(setup, p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::grid
