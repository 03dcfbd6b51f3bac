// The bot's geometry: entry costs that follow the hazards and the partner,
// a packed-heap A* with generation stamps, stand cells, line of sight,
// steering, path following and the throw across a hatch.
#include <algorithm>
#include <cstdlib>

#include "games_engine_cook/bot/cook_bot.h"

namespace qv::games::cook {

namespace {

// Up, right, down, left.
constexpr int kNeighbours[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// C++ keeps the sign of the left operand in %, so -1 % 4 is -1; this gives 3. n must be positive.
int floorMod(int a, int n) {
  return ((a % n) + n) % n;
}

}  // namespace

int CookBot::cellOfChef(const CookChef& c) const noexcept {
  // The shift divides by the cell size of 256; the clamp keeps a chef at or beyond the edge on a
  // valid cell.
  int col = std::clamp(c.x >> 8, 0, cols_ - 1);
  int row = std::clamp(c.y >> 8, 0, rows_ - 1);
  return row * cols_ + col;
}

int CookBot::tileD(int station) const noexcept {
  return lv_->tiles[lv_->stationCells[station]];
}

int CookBot::targetCellOfGoal(const CookSim& sim) const noexcept {
  return goalStation_ >= 0 ? sim.cellOf(goalStation_) : goalCell_;
}

bool CookBot::adjacent(int a, int b) const noexcept {
  // A missing stand or target is adjacent to nothing, which makes run look for a new stand.
  if (a < 0 || b < 0) return false;
  return std::abs(a % cols_ - b % cols_) + std::abs(a / cols_ - b / cols_) == 1;
}

int CookBot::h(int a, int b) const noexcept {
  // Without a target the estimate is zero and the search spreads by cost alone. Otherwise 10 a
  // cell never exceeds the true cost, since cost charges at least 10.
  if (b < 0) return 0;
  return 10 * (std::abs(a % cols_ - b % cols_) + std::abs(a / cols_ - b / cols_));
}

// Price of entering a cell, or -1 if it cannot be entered. Tides are judged for the estimated time
// of arrival, not for now.
int CookBot::cost(const CookSim& sim, int cell, std::int32_t gParent, int now) const noexcept {
  if (sim.tileAt(cell) != kFloor) return -1;
  const CookHazards& H = lv_->hazards;
  int base = 10;
  if (int t = H.tideOf[cell]; t >= 0) {
    const CookTide& tide = H.tides[t];
    // Reckons 7 ticks for every 10 of cost, so a parent cost of 40 means arriving 28 ticks from
    // now.
    int arrive = now + gParent * 7 / 10;
    int from = tide.periodTicks - tide.floodTicks;
    bool wet = floorMod(arrive, tide.periodTicks) >= from;
    if (tide.deep) {
      // Deep water must also stay away for 9 ticks after arrival. With a period of 300 and a flood
      // of 100, the flood starts at 200: arriving at 190 passes, at 195 it does not.
      if (wet || floorMod(arrive + 9, tide.periodTicks) >= from) return -1;
    } else if (wet) {
      base = 15;
    }
  }
  if (H.slippery[cell]) base += 4;
  if (H.railOf[cell] >= 0) base += 12;
  // The partner's cell stays passable but costs as much as three more plain cells, so short
  // detours win.
  if (cell == otherCell_) base += 30;
  return base;
}

void CookBot::push(std::int32_t entry) noexcept {
  int i = heapN_++;
  heap_[i] = entry;
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (!(heap_[i] < heap_[parent])) break;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

// Needs a heap that is not empty; search checks heapN_ before each call.
std::int32_t CookBot::pop() noexcept {
  std::int32_t root = heap_[0];
  heap_[0] = heap_[--heapN_];
  int i = 0;
  for (;;) {
    int l = 2 * i + 1, r = l + 1;
    if (l >= heapN_) break;
    int c = l;
    if (r < heapN_ && heap_[r] < heap_[l]) c = r;
    if (!(heap_[c] < heap_[i])) break;
    std::swap(heap_[c], heap_[i]);
    i = c;
  }
  return root;
}

bool CookBot::search(const CookSim& sim, int start, int target, int now) {
  ++gen_;
  heapN_ = 0;
  g_[start] = 0;
  seen_[start] = gen_;
  par_[start] = -1;
  // An entry is total * 4096 + cell, so the heap orders by estimated total and then by cell
  // number. A total of 50 at cell 7 is 204807, and masking with 0xFFF gives back 7.
  push(start + h(start, target) * 4096);
  while (heapN_ > 0) {
    int cell = pop() & 0xFFF;
    // An older, dearer entry of a cell that is already settled.
    if (done_[cell] == gen_) continue;
    done_[cell] = gen_;
    if (cell == target) return true;
    const int col = cell % cols_, row = cell / cols_;
    for (const auto& d : kNeighbours) {
      int x = col + d[0], y = row + d[1];
      if (x < 0 || y < 0 || x >= cols_ || y >= rows_) continue;
      int nb = y * cols_ + x;
      if (done_[nb] == gen_) continue;
      int r = cost(sim, nb, g_[cell], now);
      if (r < 0) continue;
      std::int32_t ng = g_[cell] + r;
      if (seen_[nb] == gen_ && ng >= g_[nb]) continue;
      seen_[nb] = gen_;
      g_[nb] = ng;
      par_[nb] = static_cast<std::int16_t>(cell);
      if (heapN_ < static_cast<int>(heap_.size())) push(nb + (ng + h(nb, target)) * 4096);
    }
  }
  // Without a target, emptying the heap is the aim; with one, it means there is no way there.
  return target < 0;
}

void CookBot::field(const CookSim& sim, int start, int now) {
  search(sim, start, -1, now);
  for (int c = 0; c < n_; ++c) fd_[c] = seen_[c] == gen_ ? g_[c] : kFar;
}

// Picks the neighbour cheapest to reach by the last field, so field must have run for the bot's
// position. Returns -1 if none qualifies.
int CookBot::standFor(const CookSim& sim, int cell, int station, int mode, int now) const noexcept {
  if (cell < 0) return -1;
  const int col = cell % cols_, row = cell / cols_;
  const bool table = mode == 1 && station >= 0 && tileD(station) == kTable;
  const int turns = now / lv_->hazards.tableTurnTicks;
  int best = -1;
  std::int32_t bestCost = kFar;
  for (int i = 0; i < 4; ++i) {
    int x = col + kNeighbours[i][0], y = row + kNeighbours[i][1];
    if (x < 0 || y < 0 || x >= cols_ || y >= rows_) continue;
    int nb = y * cols_ + x;
    if (fd_[nb] >= kFar) continue;
    std::int32_t c = fd_[nb];
    if (nb == otherCell_) {
      if (humanIdle_) continue;
      c += 100;
    }
    // The table's slots turn with time, so side i maps to slot i - turns, modulo 4. After 5 turns
    // side 2 looks at slot 1. Sides with an empty slot are passed over.
    if (table && slot(sim, station, floorMod(i - turns, 4)) < 0) continue;
    if (best < 0 || c < bestCost) {
      best = nb;
      bestCost = c;
    }
  }
  return best;
}

// Unlike standFor, this ignores the partner and asks only whether some neighbour is reachable.
bool CookBot::standFor0(int cell) const noexcept {
  const int col = cell % cols_, row = cell / cols_;
  for (const auto& d : kNeighbours) {
    int x = col + d[0], y = row + d[1];
    if (x < 0 || y < 0 || x >= cols_ || y >= rows_) continue;
    if (fd_[y * cols_ + x] < kFar) return true;
  }
  return false;
}

bool CookBot::freeAt(const CookSim& sim, int x, int y) const noexcept {
  // Negatives are tested first because integer division would round -5 / 256 to column 0.
  if (x < 0 || y < 0 || x / 256 >= cols_ || y / 256 >= rows_) return false;
  int cell = (y / 256) * cols_ + x / 256;
  // Tidal cells count as blocked even when dry, so straight-line shortcuts do not cross them.
  return sim.tileAt(cell) == kFloor && lv_->hazards.tideOf[cell] < 0;
}

bool CookBot::los(const CookSim& sim, int x0, int y0, int x1, int y1) const noexcept {
  const std::int64_t dx = x1 - x0, dy = y1 - y0;
  const int d = CookSim::isqrt(dx * dx + dy * dy);
  if (d <= 63) return true;
  // A vector of about 93 units at right angles to the line. Checking both sides as well as the
  // middle keeps the chef's body clear of corners.
  const int ox = static_cast<int>((y0 - y1) * 93 / d);
  const int oy = static_cast<int>(dx * 93 / d);
  auto sq = [&](std::int64_t px, std::int64_t py) {
    return (px - otherX_) * (px - otherX_) + (py - otherY_) * (py - otherY_);
  };
  const std::int64_t start = sq(x0, y0);
  // Puts the samples less than 64 units apart: a distance of 200 gives 4 steps of 50.
  const int k = d / 64 + 1;
  for (int i = 1; i <= k; ++i) {
    int sx = static_cast<int>(x0 + dx * i / k);
    int sy = static_cast<int>(y0 + dy * i / k);
    std::int64_t toPartner = sq(sx, sy);
    // Coming within 210 units of the partner blocks the line only if that is nearer than the
    // start, so moving away stays possible.
    if (toPartner <= 44099 && toPartner < start) return false;
    if (!freeAt(sim, sx, sy) || !freeAt(sim, sx + ox, sy + oy) || !freeAt(sim, sx - ox, sy - oy)) {
      return false;
    }
  }
  return true;
}

CookInput CookBot::steer(const CookChef& chef, int x, int y, bool arrive) noexcept {
  const std::int64_t dx = x - chef.x, dy = y - chef.y;
  const int d = CookSim::isqrt(dx * dx + dy * dy);
  if (d < 12) return {};
  int speed = 127;
  // Slows down over the last 160 units but not below 34: at 80 units the speed is 63, at 40 it is
  // 34 rather than 31.
  if (arrive && d < 160) speed = std::max(d * 127 / 160, 34);
  return {static_cast<int>(dx * speed / d), static_cast<int>(dy * speed / d), 0};
}

bool CookBot::walk(const CookSim& sim, const CookChef& me, int pos, int now, int target,
                   CookInput& out) {
  if (pos == target) {
    auto [cx, cy] = center(target);
    out = steer(me, cx, cy, true);
    return true;
  }
  // Searches again every 15 ticks, since tides and the partner change the costs, or at once when
  // the target changed or no path is stored.
  if (now - pathTick_ >= 15 || target != pathTo_ || pathLen_ == 0) {
    pathTick_ = now;
    pathTo_ = target;
    if (!search(sim, pos, target, now)) {
      pathLen_ = 0;
      return false;
    }
    int len = 0;
    // Follows the parents back from the target, leaving out the bot's own cell. The copy in path_
    // survives later searches, which overwrite par_.
    for (int c = target; c != pos && c >= 0 && len < n_; c = par_[c])
      path_[len++] = static_cast<std::int16_t>(c);
    std::reverse(path_.begin(), path_.begin() + len);
    pathLen_ = len;
    pathAt_ = 0;
  }
  if (pathLen_ == 0) return false;
  // Steering straight can skip waypoints, so progress jumps ahead if the bot already stands on one
  // of the next 8.
  for (int i = std::min(pathAt_ + 8, pathLen_ - 1); i > pathAt_; --i) {
    if (path_[i] == pos) {
      pathAt_ = i;
      break;
    }
  }
  for (;;) {
    if (pathAt_ >= pathLen_ - 1) break;
    auto [cx, cy] = center(path_[pathAt_]);
    std::int64_t ddx = me.x - cx, ddy = me.y - cy;
    // Within 100 units of its centre a waypoint counts as passed; the last one is kept as the
    // point to arrive at.
    if (ddx * ddx + ddy * ddy >= 10000) break;
    ++pathAt_;
  }
  int steerAt = pathAt_;
  // Aims at the farthest of the next 6 waypoints in clear view, or at the current one if none is.
  for (int j = std::min(pathAt_ + 6, pathLen_ - 1); j > pathAt_; --j) {
    auto [cx, cy] = center(path_[j]);
    if (los(sim, me.x, me.y, cx, cy)) {
      steerAt = j;
      break;
    }
  }
  auto [cx, cy] = center(path_[steerAt]);
  out = steer(me, cx, cy, steerAt == pathLen_ - 1);
  return true;
}

bool CookBot::throwAcross(const CookSim& sim, const CookChef& me, int pos, int target, int now,
                          CookInput& out) {
  if (!sim.level().throwing || goalStation_ < 0 || tileD(goalStation_) != kHatch) return false;
  if (!isComp(me.held) || me.busy || sim.flightKind[idx_] != 0) return false;
  const int cx = target % cols_ - pos % cols_;
  const int cy = target / cols_ - pos / cols_;
  // Equal when both offsets are zero or both are not; a throw needs a straight line along one
  // axis.
  if ((cx == 0) == (cy == 0)) return false;
  const int length = std::abs(cx != 0 ? cx : cy);
  if (length < 2 || length > 4) return false;
  const int sx = (cx > 0) - (cx < 0), sy = (cy > 0) - (cy < 0);
  for (int i = 1; i < length; ++i) {
    int c = pos + i * (sx + sy * cols_);
    if (sim.tileAt(c) != kFloor || c == otherCell_) return false;
  }
  if (slot(sim, goalStation_, 0) >= 0) return false;
  // Facing the right way, it throws; otherwise the stick input below turns the chef first.
  if (me.fx == sx && me.fy == sy && now - aimTick_ >= 1) {
    aimTick_ = -10;
    // The goal ends with the throw itself, without the signature check a press gets.
    finishGoal(now);
    out = {0, 0, 16};
    return true;
  }
  if (aimTick_ < 0) aimTick_ = now;
  out = {127 * sx, 127 * sy, 0};
  return true;
}

}  // namespace qv::games::cook
