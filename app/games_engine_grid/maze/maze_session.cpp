/*
 * Runs a two-role maze game as a small state machine: "play" gives way to "between" or "over" when
 * a move or the clock ends the round, and "next" begins another "play". Each round carves a maze
 * as one mask per cell, and moves, distances and views all read those masks. Carving draws from
 * the session's generator, whose state is read back from the snapshot with everything else. What a
 * viewer is sent depends on the role that the round number gives them.
 */
#include "games_engine_grid/maze/maze_session.h"

#include <cmath>
#include <cstdlib>

#include "games_core/action_args.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_grid/json_object.h"

namespace qv::games::grid {

namespace {

[[noreturn]] void badMazeSnapshot() {
  throw FormatError("bad maze snapshot");
}

// Both tables share the index of kLetters, and (d + 2) % 4 is the way back: 1 is east (0, +1) and
// 3 is west (0, -1).
constexpr int kMazeRowStep[4] = {-1, 0, 1, 0};
constexpr int kMazeColStep[4] = {0, 1, 0, -1};

// The neighbour of cell towards d, or -1 off the grid.
int mazeNeighbour(int cell, int d) {
  const int r = cell / MazeSession::kSize + kMazeRowStep[d];
  const int c = cell % MazeSession::kSize + kMazeColStep[d];
  // Row and column are tested apart because a flat index would wrap: cell 5 going east gives row
  // 0, column 6, which is off the grid and not cell 6.
  if (r < 0 || r >= MazeSession::kSize || c < 0 || c >= MazeSession::kSize) return -1;
  return r * MazeSession::kSize + c;
}

// Reads "dir" for moves and hints alike. The match is exact, so a lower-case letter gives none,
// which apply answers with "bad_direction".
std::optional<int> mazeDirection(const Json& data) {
  auto letter = textArg(data, "dir");
  if (!letter) return std::nullopt;
  for (int d = 0; d < 4; ++d) {
    if (*letter == MazeSession::kLetters[static_cast<std::size_t>(d)]) return d;
  }
  return std::nullopt;
}

// An absent text becomes an explicit null, so the key itself is still written.
Json optionalText(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The first round is under way when the constructor returns, since startRound ends by starting the
// timer.
MazeSession::MazeSession(std::vector<std::string> players, std::int64_t seed,
                         const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  phase_ = "play";
  results_.clear();
  finished_ = false;
  round_ = 0;
  startRound();
}

// A shortest path of 12 steps gives 12 x 1.6 = 19.2, rounded up to 20, plus 4: 24 moves. The
// budget is thus larger than the shortest path.
int MazeSession::budgetFor(int distance) noexcept {
  return static_cast<int>(std::ceil(distance * kBudgetFactor)) + kBudgetExtra;
}

// A cell is queued only when its distance is first set, so the fixed queue of kCells entries
// cannot overflow. Only the mask of the cell being left is tested, which is why passages must be
// open on both sides. A start off the grid leaves -1 everywhere.
std::array<int, MazeSession::kCells> MazeSession::distances(const Masks& cells, int from) {
  std::array<int, kCells> dist;
  dist.fill(-1);
  if (from < 0 || from >= kCells) return dist;
  std::array<int, kCells> queue{};
  std::size_t head = 0, tail = 0;
  dist[static_cast<std::size_t>(from)] = 0;
  queue[tail++] = from;
  while (head < tail) {
    const int c = queue[head++];
    for (int d = 0; d < 4; ++d) {
      if ((cells[static_cast<std::size_t>(c)] & (1 << d)) == 0) continue;
      const int n = mazeNeighbour(c, d);
      if (n < 0 || dist[static_cast<std::size_t>(n)] != -1) continue;
      dist[static_cast<std::size_t>(n)] = dist[static_cast<std::size_t>(c)] + 1;
      queue[tail++] = n;
    }
  }
  return dist;
}

// Depth-first carving with an explicit stack: the top cell opens towards a random unvisited
// neighbour, and a cell with none left is popped. Each carve adds one new cell, so the 35 passages
// form a tree that reaches all 36 cells, with a single route between any two.
void MazeSession::generate() {
  // The only draws of the game: the start, then one per carve.
  cells_.fill(0);
  std::array<bool, kCells> visited{};
  start_ = rng().nextInt(kCells);
  visited[static_cast<std::size_t>(start_)] = true;
  std::vector<int> stack{start_};
  stack.reserve(kCells);
  while (!stack.empty()) {
    const int c = stack.back();
    int candidates[4];
    int count = 0;
    // Candidates are gathered in N, E, S, W order; another order would turn the same draws into
    // another maze.
    for (int d = 0; d < 4; ++d) {
      const int n = mazeNeighbour(c, d);
      if (n >= 0 && !visited[static_cast<std::size_t>(n)]) candidates[count++] = d;
    }
    if (count == 0) {
      stack.pop_back();
      continue;
    }
    // A draw even for a single candidate.
    const int d = candidates[rng().nextUint32() % static_cast<std::uint32_t>(count)];
    const int n = mazeNeighbour(c, d);
    // Both cells record the passage, as restore demands. Carving east from cell 8 adds 2 to its
    // mask and 8 to the mask of cell 9.
    cells_[static_cast<std::size_t>(c)] |= 1 << d;
    cells_[static_cast<std::size_t>(n)] |= 1 << ((d + 2) % 4);
    visited[static_cast<std::size_t>(n)] = true;
    stack.push_back(n);
  }
  // The exit is the cell farthest from the start. The strict comparison keeps the lowest index on
  // a tie, so the maze and start alone decide it.
  const auto dist = distances(cells_, start_);
  int best = 0;
  for (int i = 1; i < kCells; ++i) {
    if (dist[static_cast<std::size_t>(i)] > dist[static_cast<std::size_t>(best)]) best = i;
  }
  exit_ = best;
  pos_ = start_;
}

// The maze must exist before the budget is measured on it. round_ and results_ are left alone
// here: "next" advances the one and endRound appends to the other.
void MazeSession::startRound() {
  generate();
  moves_ = 0;
  hint_.reset();
  reason_.reset();
  phase_ = "play";
  budget_ = budgetFor(distances(cells_, start_)[static_cast<std::size_t>(exit_)]);
  timer().start(kRoundTime);
}

// With two players, rounds 0 and 2 give the marker to player 0, rounds 1 and 3 to player 1. The
// modulo needs a non-empty player list.
const std::string& MazeSession::moverId() const {
  return players()[static_cast<std::size_t>(round_) % players().size()];
}

const std::string& MazeSession::navigatorId() const {
  return players()[static_cast<std::size_t>(round_ + 1) % players().size()];
}

int MazeSession::wins() const noexcept {
  int n = 0;
  for (bool r : results_) n += r ? 1 : 0;
  return n;
}

// The empty check has to come before moverId, which divides by the number of players.
std::optional<std::string> MazeSession::currentPlayer() const {
  if (phase_ != "play" || players().empty()) return std::nullopt;
  return moverId();
}

// Refusals come before any change, so a rejected action leaves the round as it was. Moves belong
// to the mover and hints to the navigator, while either player may send "next".
ActionResult MazeSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  if (action.type == "move") {
    if (phase_ != "play") return ActionResult::rejected("not_playing");
    if (by != moverId()) return ActionResult::rejected("not_your_turn");
    auto d = mazeDirection(action.data);
    if (!d) return ActionResult::rejected("bad_direction");
    // Running into a wall costs nothing, because moves_ counts only completed steps.
    if ((cells_[static_cast<std::size_t>(pos_)] & (1 << *d)) == 0) {
      return ActionResult::rejected("wall");
    }
    const int next = mazeNeighbour(pos_, *d);
    // Restored masks are checked, so an opening never leads off the grid.
    if (next < 0) return ActionResult::rejected("wall");
    pos_ = next;
    ++moves_;
    // A hint was given for the cell just left, so it lapses with the step.
    hint_.reset();
    // The exit is tested before the budget, so the last allowed move can still win. With a budget
    // of 24, move 24 onto the exit ends as "exit", onto another cell as "moves".
    if (pos_ == exit_) return endRound(true, "exit");
    if (moves_ >= budget_) return endRound(false, "moves");
    return ActionResult::accepted();
  }
  if (action.type == "hint") {
    if (phase_ != "play") return ActionResult::rejected("not_playing");
    if (by != navigatorId()) return ActionResult::rejected("not_navigator");
    auto d = mazeDirection(action.data);
    if (!d) return ActionResult::rejected("bad_direction");
    hint_ = kLetters[static_cast<std::size_t>(*d)];
    return ActionResult::accepted();
  }
  if (action.type == "next") {
    if (phase_ != "between") return ActionResult::rejected("not_between");
    ++round_;
    startRound();
    return ActionResult::accepted();
  }
  return ActionResult::rejected("bad_action");
}

// Shared end of a round for apply and onTimeout. Rounds 0 to 2 lead to "between" and round 3 to
// "over", where the result is recorded with no winner because the pair plays as one.
ActionResult MazeSession::endRound(bool won, const char* reason) {
  results_.push_back(won);
  reason_ = reason;
  hint_.reset();
  timer().stop();
  if (round_ + 1 < kRounds) {
    phase_ = "between";
    return ActionResult::accepted();
  }
  phase_ = "over";
  finished_ = true;
  recordResult(std::nullopt);
  return ActionResult::ended();
}

// The phase check turns away a timeout that comes after the round has ended, which would otherwise
// add a second result for it.
ActionResult MazeSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (phase_ != "play") return ActionResult::rejected("not_playing");
  return endRound(false, "time");
}

// Writes the 14 keys that views and snapshots share. Room for 22 also covers the up to five keys
// that viewFor or snapshot adds itself.
Json MazeSession::common() const {
  Json j = reservedObject(22);
  j["size"] = kSize;
  j["rounds"] = kRounds;
  j["round"] = round_;
  j["phase"] = phase_;
  j["mover"] = moverId();
  j["navigator"] = navigatorId();
  j["moves"] = moves_;
  j["budget"] = budget_;
  j["results"] = results_;
  j["wins"] = wins();
  j["reason"] = optionalText(reason_);
  j["finished"] = finished_;
  auto turn = currentPlayer();
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["winner"] = nullptr;
  return j;
}

Json MazeSession::viewFor(const std::string& viewer) const {
  Json j = common();
  j["timer"] = timer().toJson();
  // The mover gets masks without coordinates: nine cells in row order, their own at index 4. Cells
  // off the grid become -1, which no real mask can be.
  if (phase_ == "play" && viewer == moverId()) {
    const int row = pos_ / kSize, col = pos_ % kSize;
    Json local = Json::array();
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int r = row + dr, c = col + dc;
        local.push_back(r < 0 || r >= kSize || c < 0 || c >= kSize
                            ? -1
                            : cells_[static_cast<std::size_t>(r * kSize + c)]);
      }
    }
    const int er = exit_ / kSize - row, ec = exit_ % kSize - col;
    j["local"] = std::move(local);
    // Index of the exit within those nine cells. With the marker on cell 8 (row 1, column 2) and
    // the exit on 15 (row 2, column 3), both offsets are 1, giving 2 x 3 + 2 = 8.
    j["exitLocal"] = std::abs(er) <= 1 && std::abs(ec) <= 1 ? (er + 1) * 3 + (ec + 1) : -1;
    j["hint"] = optionalText(hint_);
  } else if (phase_ == "play") {
    // The navigator sees the maze, never the marker.
    j["maze"] = cells_;
    j["start"] = start_;
    j["exit"] = exit_;
    j["hint"] = optionalText(hint_);
  } else {
    j["maze"] = cells_;
    j["start"] = start_;
    j["exit"] = exit_;
    j["marker"] = pos_;
  }
  return j;
}

Json MazeSession::snapshot() const {
  Json j = common();
  j["cells"] = cells_;
  j["start"] = start_;
  j["exit"] = exit_;
  j["pos"] = pos_;
  j["hint"] = optionalText(hint_);
  writeBaseState(j);
  return j;
}

// Everything is read and checked in locals before the first member is assigned, so a snapshot
// refused by these checks leaves the running game untouched. New checks belong above that point.
void MazeSession::restore(const Json& s) {
  if (!member(s, "cells")) throwType("cells", "a list of integers");
  std::vector<std::int64_t> cells = readIntegerList(s, "cells");
  const std::int64_t start = readInteger(s, "start");
  const std::int64_t exit = readInteger(s, "exit");
  const std::int64_t pos = readInteger(s, "pos");
  const std::int64_t round = readInteger(s, "round");
  const std::int64_t moves = readInteger(s, "moves");
  const std::int64_t budget = readInteger(s, "budget");
  auto phase = readOptText(s, "phase");
  if (!phase) throwType("phase", "a text");
  auto reason = readOptText(s, "reason");
  auto hint = readOptText(s, "hint");
  const Json* resultsJson = member(s, "results");
  if (!resultsJson || !resultsJson->is_array()) throwType("results", "a list of booleans");
  std::vector<bool> results;
  for (const auto& r : *resultsJson) {
    if (!r.is_boolean()) throwType("results", "a list of booleans");
    results.push_back(r.get<bool>());
  }
  readRng(s);
  readObject(s, "timer");

  // Moves follow the masks and views index the grid with these.
  if (cells.size() != static_cast<std::size_t>(kCells)) badMazeSnapshot();
  Masks masks{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] < 0 || cells[i] > 15) badMazeSnapshot();
    masks[i] = static_cast<int>(cells[i]);
  }
  for (int c = 0; c < kCells; ++c) {
    for (int d = 0; d < 4; ++d) {
      // A passage open on one side only is refused too: if cell 0 holds 2 (east), cell 1 must hold
      // 8 (west).
      if ((masks[static_cast<std::size_t>(c)] & (1 << d)) == 0) continue;
      const int n = mazeNeighbour(c, d);
      if (n < 0 || (masks[static_cast<std::size_t>(n)] & (1 << ((d + 2) % 4))) == 0) {
        badMazeSnapshot();
      }
    }
  }
  auto onGrid = [](std::int64_t v) { return v >= 0 && v < kCells; };
  if (!onGrid(start) || !onGrid(exit) || !onGrid(pos)) badMazeSnapshot();
  if (round < 0 || round >= kRounds) badMazeSnapshot();
  if (*phase != "play" && *phase != "between" && *phase != "over") badMazeSnapshot();
  // Counts that later arithmetic adds to stay within a sane range.
  if (moves < 0 || moves > 1'000'000 || budget < 0 || budget > 1'000'000) badMazeSnapshot();
  refuseZeroRng(s, "bad maze snapshot");

  // The casts to int lose nothing, since each number was bounded above.
  cells_ = masks;
  start_ = static_cast<int>(start);
  exit_ = static_cast<int>(exit);
  pos_ = static_cast<int>(pos);
  round_ = static_cast<int>(round);
  moves_ = static_cast<int>(moves);
  budget_ = static_cast<int>(budget);
  phase_ = std::move(*phase);
  reason_ = std::move(reason);
  hint_ = std::move(hint);
  results_ = std::move(results);
  finished_ = isTrue(s, "finished");
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built on first use, then shared. Requiring exactly two players is what makes moverId and
// navigatorId name different people. The factory dereferences the clock, so the parameters must
// carry one.
const GameDefinition& mazeDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "maze";
    d.title = "Co-op Maze";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "One sees the map, one steers the marker. Reach the exit together.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<MazeSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::grid
