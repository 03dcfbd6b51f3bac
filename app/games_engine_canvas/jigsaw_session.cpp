/*
 * Runs one shared jigsaw from the deal to the last locked piece, and saves and restores it. Piece
 * i belongs in cell i, counted row by row, so a locked piece also marks its cell as taken. Both
 * actions in apply can end in lock, which fixes the piece and, on the last one, freezes the time
 * and books the points. Play time is bankedMs_ plus the stretch since runningSinceUs_, which is
 * empty while paused or finished.
 */
#include "games_engine_canvas/jigsaw_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_canvas/canvas_args.h"

namespace qv::games::canvas {

namespace {

[[noreturn]] void badJigsawSnapshot() {
  throw FormatError("bad jigsaw snapshot");
}

int clampSize(std::int64_t size) {
  return static_cast<int>(
      std::clamp<std::int64_t>(size, JigsawSession::kMinSize, JigsawSession::kMaxSize));
}

// A piece's centre may leave the 0..1000 picture by the margin on each side, so 2000 becomes 1300.
int clampPosition(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, -JigsawSession::kMargin, 1000 + JigsawSession::kMargin));
}

// The integer after "size" in a variant id; none when it is no integer.
std::optional<std::int64_t> variantSize(std::string_view rest) {
  bool negative = !rest.empty() && rest[0] == '-';
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  // The whole rest must be consumed: "5" gives 5, "5x" gives none. This comes before the range
  // test because std::from_chars moves its end past digits that overflow, too.
  if (end != rest.data() + rest.size()) return std::nullopt;
  // A number too large still counts as a number, and the caller's clamp then settles it at a
  // bound.
  if (ec == std::errc::result_out_of_range) v = std::numeric_limits<std::int64_t>::max();
  return negative ? -v : v;
}

}  // namespace

// The base class is built before deal() draws from its generator. The clock is kept by reference
// and must outlive the session.
JigsawSession::JigsawSession(std::vector<std::string> players, std::int64_t seed, int size,
                             const base::Clock& clock)
    : GameSession(std::move(players), seed, clock), clock_(clock), size_(clampSize(size)) {
  deal();
}

std::unique_ptr<JigsawSession> JigsawSession::fromSetup(const Json& setup,
                                                        std::vector<std::string> players,
                                                        std::int64_t seed,
                                                        const base::Clock& clock) {
  std::int64_t size = kMinSize;
  const Json* s = member(setup, "size");
  const Json* v = member(setup, "variant");
  // An integer "size" wins over the variant. From "size5" the four letters are cut and 5 is read;
  // "size9" ends up as 6 through the clamp.
  if (auto n = s ? integerOf(*s) : std::nullopt) {
    size = *n;
  } else if (v && v->is_string() && v->get_ref<const std::string&>().rfind("size", 0) == 0) {
    size = variantSize(std::string_view(v->get_ref<const std::string&>()).substr(4))
               .value_or(kMinSize);
  }
  return std::make_unique<JigsawSession>(std::move(players), seed, clampSize(size), clock);
}

// The column is the remainder and the row, in cy, the quotient. At size 4 a cell is 250 units
// wide, so cell 6 (row 1, column 2) has its centre at 625, 375.
int JigsawSession::cx(int cell) const noexcept {
  return static_cast<int>(std::lround((cell % size_ + 0.5) * 1000.0 / size_));
}

int JigsawSession::cy(int cell) const noexcept {
  return static_cast<int>(std::lround((cell / size_ + 0.5) * 1000.0 / size_));
}

// At size 4 the step is 1592 / 4 = 398, which puts the centres at -97, 301, 699 and 1097.
int JigsawSession::slotCentre(int slot) const noexcept {
  // The outer slots sit kDealInset inside the table's edge, so a piece's
  // square never pokes past it once rounded to pixels; neighbours share
  // a pixel at most.
  const double step = (1600.0 - 2 * kDealInset) / size_;
  return static_cast<int>(std::lround(-kMargin + kDealInset + (slot + 0.5) * step));
}

void JigsawSession::deal() {
  // The draws run in a fixed order: scene seed, slots, stacking. Reordering them or adding one
  // between would deal a different game from the same seed.
  sceneSeed_ = rng().nextUint32();
  const int n = pieceCount();
  x_.assign(static_cast<std::size_t>(n), 0);
  y_.assign(static_cast<std::size_t>(n), 0);
  lockedBy_.assign(static_cast<std::size_t>(n), std::nullopt);
  // A piece's square is 1.6 cells, so size × size of them tile the whole
  // table: each loose piece gets a slot of its own, shuffled, and none a
  // slot over its own home (where it would hide the cell it goes to). A
  // scatter left pieces partly off the table and on each other.
  std::vector<int> slot(static_cast<std::size_t>(n));
  std::iota(slot.begin(), slot.end(), 0);
  rng().shuffle(slot);
  // Over its home means closer than half a cell on both axes. At size 4 that is under 125 units:
  // slot 1 at 301 covers column 1 at 375, but not column 0 at 125.
  const auto atHome = [&](int piece, int s) {
    return std::abs(slotCentre(s % size_) - cx(piece)) * 2 < 1000 / size_ &&
           std::abs(slotCentre(s / size_) - cy(piece)) * 2 < 1000 / size_;
  };
  for (int i = 0; i < n; ++i) {
    // Looks for a partner from the next piece on, wrapping round. A swap is taken only if neither
    // piece ends over its home, so pieces already passed are not spoiled, and it also ends this
    // loop.
    for (int j = 1; j < n && atHome(i, slot[static_cast<std::size_t>(i)]); ++j) {
      const int k = (i + j) % n;
      if (!atHome(i, slot[static_cast<std::size_t>(k)]) &&
          !atHome(k, slot[static_cast<std::size_t>(i)])) {
        std::swap(slot[static_cast<std::size_t>(i)], slot[static_cast<std::size_t>(k)]);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    x_[static_cast<std::size_t>(i)] = slotCentre(slot[static_cast<std::size_t>(i)] % size_);
    y_[static_cast<std::size_t>(i)] = slotCentre(slot[static_cast<std::size_t>(i)] / size_);
  }
  order_.resize(static_cast<std::size_t>(n));
  std::iota(order_.begin(), order_.end(), 0);
  rng().shuffle(order_);
  finished_ = false;
  bankedMs_ = 0;
  completionMs_ = 0;
  runningSinceUs_ = clock_.monotonicUs();
}

int JigsawSession::lockedCount() const noexcept {
  return static_cast<int>(std::count_if(lockedBy_.begin(), lockedBy_.end(),
                                        [](const auto& l) { return l.has_value(); }));
}

// Zero without a start mark, so elapsedMs needs no case of its own for a paused game.
std::int64_t JigsawSession::sinceMs() const noexcept {
  if (!runningSinceUs_) return 0;
  return (clock_.monotonicUs() - *runningSinceUs_) / 1000;
}

std::int64_t JigsawSession::elapsedMs() const noexcept {
  if (finished_) return completionMs_;
  return bankedMs_ + sinceMs();
}

// Moves the piece to the end of order_. Erasing it first keeps the list a permutation, which
// restore insists on.
void JigsawSession::raise(int piece) {
  order_.erase(std::remove(order_.begin(), order_.end(), piece), order_.end());
  order_.push_back(piece);
}

// The reach is 0.4 of a cell, compared in squares. At size 4 it is 100 units, so a piece off by 60
// and 70 (8500 against 10000) is near.
bool JigsawSession::near(int piece) const noexcept {
  double dx = x_[static_cast<std::size_t>(piece)] - cx(piece);
  double dy = y_[static_cast<std::size_t>(piece)] - cy(piece);
  double r = 1000.0 / size_ * 0.4;
  return dx * dx + dy * dy <= r * r;
}

ActionResult JigsawSession::lock(int piece, const std::string& by) {
  auto p = static_cast<std::size_t>(piece);
  x_[p] = cx(piece);
  y_[p] = cy(piece);
  lockedBy_[p] = by;
  if (lockedCount() < pieceCount()) return ActionResult::accepted();
  // Read before finished_ is set and the mark is cleared: once finished, elapsedMs returns
  // completionMs_ itself.
  completionMs_ = elapsedMs();
  finished_ = true;
  runningSinceUs_.reset();
  // Nobody wins, so the game is recorded without a winner and each player gets a point. The call's
  // tally is credited later, through creditCallTally.
  recordResult(std::nullopt);
  for (const auto& pl : players()) tally().add(pl, 1);
  creditPending_ = true;
  return ActionResult::ended();
}

ActionResult JigsawSession::apply(const GameAction& action, const std::string& by) {
  // The checks of each action come before its first change, so a rejected one leaves the board as
  // it was.
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  auto piece = intArg(action.data, "piece");
  if (!piece || *piece < 0 || *piece >= pieceCount()) return ActionResult::rejected("out_of_range");
  int pc = static_cast<int>(*piece);
  if (lockedBy_[static_cast<std::size_t>(pc)]) return ActionResult::rejected("locked");
  if (action.type == "move") {
    auto x = intArg(action.data, "x");
    auto y = intArg(action.data, "y");
    if (!x || !y) return ActionResult::rejected("bad_position");
    x_[static_cast<std::size_t>(pc)] = clampPosition(*x);
    y_[static_cast<std::size_t>(pc)] = clampPosition(*y);
    raise(pc);
    // Without the drop flag a move does not lock, so a piece can be dragged across its home.
    if (boolArg(action.data, "drop").value_or(false) && near(pc)) return lock(pc, by);
    return ActionResult::accepted();
  }
  if (action.type == "place") {
    auto row = intArg(action.data, "row");
    if (!row || *row < 0 || *row >= size_) return ActionResult::rejected("out_of_range");
    auto col = intArg(action.data, "col");
    if (!col || *col < 0 || *col >= size_) return ActionResult::rejected("out_of_range");
    int cell = static_cast<int>(*row * size_ + *col);
    // Pieces lock only at home, so the cell is taken exactly when the piece of the same number is
    // locked. At size 4, row 2 and column 3 make cell 11.
    if (lockedBy_[static_cast<std::size_t>(cell)]) return ActionResult::rejected("cell_locked");
    x_[static_cast<std::size_t>(pc)] = cx(cell);
    y_[static_cast<std::size_t>(pc)] = cy(cell);
    raise(pc);
    // A wrong cell is accepted as well: the piece lies there loose and can be moved again.
    if (pc == cell) return lock(pc, by);
    return ActionResult::accepted();
  }
  return ActionResult::rejected("bad_action");
}

void JigsawSession::pause() {
  GameSession::pause();
  if (runningSinceUs_) {
    // Banked before the reset, as sinceMs gives 0 without the mark. A second pause finds no mark
    // and adds nothing.
    bankedMs_ += sinceMs();
    runningSinceUs_.reset();
  }
}

void JigsawSession::resume() {
  GameSession::resume();
  // A mark already set is kept, or a repeated resume would lose the time since the first.
  if (!finished_ && !runningSinceUs_) runningSinceUs_ = clock_.monotonicUs();
}

void JigsawSession::creditCallTally(ScoreTally& callTally) {
  if (!creditPending_) return;
  // Cleared so that one finished game is credited once, however often this is called.
  creditPending_ = false;
  for (const auto& p : players()) callTally.add(p, 1);
}

Json JigsawSession::common() const {
  Json lockedBy = Json::array();
  for (const auto& l : lockedBy_) lockedBy.push_back(l ? Json(*l) : Json(nullptr));
  Json perPlayer = Json::object();
  for (const auto& p : players()) {
    perPlayer[p] = std::count_if(lockedBy_.begin(), lockedBy_.end(),
                                 [&](const auto& l) { return l && *l == p; });
  }
  Json j = Json::object();
  j["size"] = size_;
  j["sceneSeed"] = sceneSeed_;
  j["x"] = x_;
  j["y"] = y_;
  j["lockedBy"] = std::move(lockedBy);
  j["order"] = order_;
  j["locked"] = lockedCount();
  j["perPlayer"] = std::move(perPlayer);
  j["turn"] = nullptr;
  j["finished"] = finished_;
  j["winner"] = nullptr;
  j["completionMs"] = completionMs_;
  j["elapsedMs"] = elapsedMs();
  j["timer"] = timer().toJson();
  return j;
}

// No viewer has hidden information here. The generator state is added only in snapshot, not in
// what players see.
Json JigsawSession::viewFor(const std::string&) const {
  return common();
}

Json JigsawSession::snapshot() const {
  Json j = common();
  j["rng"] = rng().state();
  j["tally"] = tally().toJson();
  j["creditPending"] = creditPending_;
  return j;
}

void JigsawSession::restore(const Json& s) {
  // The fields are gathered in locals and assigned only after the checks, so a snapshot refused
  // there leaves these members as they were.
  int size = clampSize(readNumberOr(s, "size", kMinSize));
  std::int64_t sceneSeed = readInteger(s, "sceneSeed");
  auto numbers = [&](const char* key) {
    const Json* v = member(s, key);
    if (!v || !v->is_array()) throwType(key, "a list of numbers");
    std::vector<int> out;
    for (const auto& e : *v) {
      auto n = truncatedOf(e);
      if (!n) throwType(key, "a list of numbers");
      // Clamped first, since narrowing a larger value to int would turn it into an unrelated one.
      out.push_back(static_cast<int>(std::clamp<std::int64_t>(*n, INT32_MIN, INT32_MAX)));
    }
    return out;
  };
  auto xs = numbers("x");
  auto ys = numbers("y");
  auto order = numbers("order");
  const Json* locked = member(s, "lockedBy");
  if (!locked || !locked->is_array()) throwType("lockedBy", "a list");
  std::vector<std::optional<std::string>> lockedBy;
  for (const auto& e : *locked) {
    if (e.is_null()) {
      lockedBy.emplace_back();
    } else if (e.is_string()) {
      lockedBy.emplace_back(e.get<std::string>());
    } else {
      throwType("lockedBy", "a list of texts or nulls");
    }
  }
  bool finished = isTrue(s, "finished");
  bool creditPending = isTrue(s, "creditPending");
  std::int64_t completionMs = readNumberOr(s, "completionMs", 0);
  std::int64_t elapsed = finished ? completionMs : readNumberOr(s, "elapsedMs", 0);
  readRng(s);
  readObject(s, "timer");
  // Every action indexes these lists by piece and cell.
  auto n = static_cast<std::size_t>(size * size);
  if (xs.size() != n || ys.size() != n || lockedBy.size() != n || order.size() != n) {
    badJigsawSnapshot();
  }
  // Once sorted, a permutation reads 0, 1, 2 and so on. A duplicate or an entry out of range
  // breaks that: 0, 0, 2 fails at index 1.
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (sorted[i] != static_cast<int>(i)) badJigsawSnapshot();
  }
  refuseZeroRng(s, "bad jigsaw snapshot");

  size_ = size;
  // Keeps the low 32 bits, so -1 becomes 4294967295.
  sceneSeed_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sceneSeed));
  x_ = std::move(xs);
  y_ = std::move(ys);
  lockedBy_ = std::move(lockedBy);
  order_ = std::move(order);
  finished_ = finished;
  creditPending_ = creditPending;
  completionMs_ = completionMs;
  bankedMs_ = elapsed;
  if (finished_) {
    runningSinceUs_.reset();
  } else {
    // Counting goes on from now on top of the banked time, so the time spent in storage is left
    // out.
    runningSinceUs_ = clock_.monotonicUs();
  }
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& jigsawDefinition() {
  // Built on the first call and kept until the program ends, so pointers to it stay valid.
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "jigsaw";
    d.title = "Shared Jigsaw";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Build one picture together by dragging pieces into place.";
    // fromSetup reads the board size out of these ids, so each needs the "size" prefix and a
    // number within the limits.
    d.variants = {{"size4", "4 x 4", "16 pieces"},
                  {"size5", "5 x 5", "25 pieces"},
                  {"size6", "6 x 6", "36 pieces"}};
    d.kind = GameKind::turnBased;
    // Without a setup the board gets the smallest size. Both makers dereference p.clock, so it
    // must be set.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<JigsawSession>(p.players, p.seed, JigsawSession::kMinSize, *p.clock);
    };
    d.createWithSetup = [](const SessionParams& p,
                           const Json& setup) -> std::unique_ptr<GameSession> {
      return JigsawSession::fromSetup(setup, p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::canvas
