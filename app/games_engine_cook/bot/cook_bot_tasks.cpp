// The bot's kitchen knowledge: the summary of what exists and what the
// planned orders need, the candidate tasks of a decision, and where a held
// item should go.
#include <algorithm>
#include <cstdlib>

#include "games_engine_cook/bot/cook_bot.h"

namespace qv::games::cook {

namespace {

// Relies on the stove-to-fryer enumerators being consecutive, so a new cooking kind has to be
// placed inside that range.
constexpr bool isCookingKind(int k) {
  return k >= kStove && k <= kFryer;
}
constexpr bool isWorkKind(int k) {
  return k == kBoard || k == kBowl || isCookingKind(k);
}
// The low byte of an item is its kind and, for a plate, the bits above say what lies on it.
// Negative means an empty slot or hand and has to be excluded before masking.
constexpr bool isPlateItem(int item) {
  return item >= 0 && (item & 0xff) == kPlate;
}
// Bits 8 to 23 hold the plate contents, one bit per plate component: bits 0 and 2 on a plate give
// mask 5. The result means nothing for other items (-1 yields 0xffff), so it has to be paired with
// isPlateItem.
constexpr int maskOf(int plate) {
  return (plate >> 8) & 0xffff;
}

}  // namespace

// Component indexes share the low byte with plates and other special items, hence the upper bound
// as well as the check against the pack's component count.
bool CookBot::isComp(int item) const noexcept {
  return item >= 0 && (item & 0xff) <= 199 && (item & 0xff) < ncomp_;
}

bool CookBot::claimedD(const CookSim& sim, int d) const noexcept {
  return board_.claimed(sim.cellOf(d), now_);
}

// True when some live order contains everything in the mask. With one open mask 0b0111, 0b0101
// passes and 0b1001 fails. An empty plate (mask 0) passes as long as there is one open order, and
// fails with none.
bool CookBot::subsetOpen(int mask) const noexcept {
  for (int m : openMasks_) {
    if ((mask & m) == mask) return true;
  }
  return false;
}

bool CookBot::isOpenMask(int mask) const noexcept {
  return std::find(openMasks_.begin(), openMasks_.end(), mask) != openMasks_.end();
}

// Counts what an item contributes towards the planned orders. A plate counts as its separate
// components, but a plate whose mix fits no live order adds nothing, because its contents cannot
// be used. Needs openMasks_ to be filled first.
void CookBot::addPool(std::vector<std::int32_t>& pool, int item) const noexcept {
  if (isComp(item)) {
    ++pool[item & 0xff];
    return;
  }
  if (!isPlateItem(item)) return;
  int mask = maskOf(item);
  if (mask != 0 && !subsetOpen(mask)) return;
  for (int b = 0; b < 16; ++b) {
    if ((mask & (1 << b)) && bitComp_[b] >= 0) ++pool[bitComp_[b]];
  }
}

// Allocates one unit of component d to the order ranked l. Stock is used first; otherwise the step
// that makes d is expanded into its inputs, down to raw ingredients that go on the want list. If a
// chopped item is missing but its raw form lies on a counter, the raw one is taken and nothing is
// fetched.
void CookBot::take(int d, int l, int depth) {
  // Stops recipes whose steps feed each other in a circle.
  if (depth > 16) return;
  if (pool2_[d] >= 1) {
    // Stock is consumed from the working copy, so one item on a counter cannot satisfy two orders.
    --pool2_[d];
    ++taken_[d];
    rank_[d] = std::min(rank_[d], l);
    return;
  }
  const CookStep* step = stepOut_[d];
  if (!step) {
    wantRaw_.push_back(d);
    wantRank_.push_back(l);
    return;
  }
  // The intermediate product gets the rank too: genTasks reads rank_ of a step's output to order
  // the work that produces it.
  rank_[d] = std::min(rank_[d], l);
  for (int in : step->inputs) take(in, l, depth + 1);
}

// Follows a component back through its steps and fails as soon as one raw input comes from crates
// that are all out of reach. The depth limit ends circular steps and counts them as available.
bool CookBot::rawOkOf(int c, int depth) const noexcept {
  if (depth > 16) return true;
  if (const CookStep* step = stepOut_[c]) {
    for (int in : step->inputs) {
      if (!rawOkOf(in, depth + 1)) return false;
    }
    return true;
  }
  if (rawOk_[c]) return true;
  // A raw component no crate provides is fine: it cannot be missing here.
  for (int cell : crates_) {
    if (lv_->crates[cell] == c) return false;
  }
  return true;
}

bool CookBot::recipeRawOk(const std::vector<int>& components) const noexcept {
  return std::all_of(components.begin(), components.end(), [&](int c) { return rawOkOf(c); });
}

// Marks the ingredients with at least one crate this chef can stand at. One reachable crate is
// enough, even if others with the same ingredient are cut off.
void CookBot::markReachableRaw(const CookSim& sim) {
  if (!checkRaw_) return;
  std::fill(rawOk_.begin(), rawOk_.end(), 0);
  for (int cell : crates_) {
    if (standFor(sim, cell, -1, 0, now_) >= 0) rawOk_[lv_->crates[cell]] = 1;
  }
}

// Rebuilds the summary in a fixed order: reachable ingredients, live orders, open masks, stock,
// and then the allocation. Each stage reads the one before, since addPool needs the open masks and
// take() needs the complete stock. genTasks relies on the result.
void CookBot::scan(const CookSim& sim) {
  std::fill(pool_.begin(), pool_.end(), 0);
  std::fill(taken_.begin(), taken_.end(), 0);
  // 9 means that no planned order uses the component; take() lowers it with min, so the most
  // urgent order wins.
  std::fill(rank_.begin(), rank_.end(), 9);
  std::fill(orderHas_.begin(), orderHas_.end(), 0);
  strayPlates_ = dirtyPlates_ = freeTops_ = 0;
  markReachableRaw(sim);

  const auto& orders = sim.orders();
  const auto& ticks = sim.orderTicks();
  liveScratch_.clear();
  for (std::size_t i = 0; i < orders.size(); ++i) {
    // Orders with an unobtainable ingredient are left out entirely, so they neither open a plate
    // mask nor create wants.
    if (!checkRaw_ || recipeRawOk(pack_->recipes[orders[i]].plate)) {
      liveScratch_.emplace_back(ticks[i], orders[i]);
    }
  }
  liveOrders_ = static_cast<int>(liveScratch_.size());
  // The order with the fewest ticks left gets rank 0, and ties keep the simulation's order: ticks
  // 900, 300, 300 rank the second order first, then the third, then the first.
  std::stable_sort(liveScratch_.begin(), liveScratch_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  openMasks_.clear();
  for (const auto& [left, recipe] : liveScratch_)
    openMasks_.push_back(pack_->recipes[recipe].plateMask);

  auto notePlate = [&](int item) {
    // Counts each plate that is not ready to serve, empty and part-filled ones included, because a
    // recipe mask has at least one bit and so never equals 0.
    if (isPlateItem(item) && !isOpenMask(maskOf(item))) ++strayPlates_;
    if (item == kDirtyPlate) ++dirtyPlates_;
  };
  for (int i = 0; i < 2; ++i) {
    addPool(pool_, sim.chefs[i].held);
    notePlate(sim.chefs[i].held);
    // Items in the air count as stock, so an ingredient that was just thrown is not fetched again.
    if (sim.flightKind[i] != 0) addPool(pool_, sim.flightItem[i]);
  }
  int cleanPlates = 0;
  for (int d = 0; d < sim.nd(); ++d) {
    const int k = tileD(d);
    // Free work surface is counted here because genTasks uses it to decide whether a plate or a
    // finished dish could be put down.
    if ((k == kCounter || k == kAssembly) && !busyD(sim, d) && slot(sim, d, 0) < 0) ++freeTops_;
    if (k == kCounter || k == kBoard || k == kAssembly || k == kHatch || k == kTable) {
      const int slots = k == kTable ? 4 : 1;
      for (int s = 0; s < slots; ++s) {
        int item = slot(sim, d, s);
        if (item < 0) continue;
        addPool(pool_, item);
        notePlate(item);
      }
    } else if (k >= kStove && k <= kBowl) {
      for (int s = 0; s < 3; ++s) {
        if (slot(sim, d, s) >= 0) addPool(pool_, slot(sim, d, s));
      }
    } else if (k == kSink) {
      // In sinks, racks and returns a slot holds a number of plates, not an item: slot 0 of a sink
      // is the dirty stack and slot 1 the clean one.
      dirtyPlates_ += slot(sim, d, 0);
      cleanPlates += slot(sim, d, 1);
    } else if (k == kPlates) {
      cleanPlates += slot(sim, d, 0);
    } else if (k == kReturn) {
      dirtyPlates_ += slot(sim, d, 0);
    }
  }
  noCleanPlates_ = cleanPlates == 0;
  // take() eats into this copy, while pool_ keeps the full stock for oldestReady and plateable.
  pool2_ = pool_;
  wantRaw_.clear();
  wantRank_.clear();
  // A feeder with two or more live orders plans just the most urgent one; in other cases each live
  // order is planned.
  const int planned = feeder_ && liveOrders_ >= 2 ? 1 : liveOrders_;
  for (int l = 0; l < planned; ++l) {
    for (int d : pack_->recipes[liveScratch_[l].second].plate) {
      orderHas_[d] = 1;
      take(d, l);
    }
  }
}

// Adds a task if its cell is unclaimed, it is not banned and the chef has a place to stand.
// needsDest also demands somewhere useful to bring the item, so the bot does not pick up things it
// would have to put straight down again.
void CookBot::add(const CookSim& sim, int kind, int station, int cell, int priority, int now,
                  int item, int mode, bool needsDest) {
  if (board_.claimed(cell, now)) return;
  if (banned(banKey(kind, station, cell), now)) return;
  int stand = standFor(sim, cell, station, mode, now);
  if (stand < 0) return;
  if (needsDest) {
    // dest() writes its answer into the same members that describe the current destination, so
    // they are saved and put back around this trial call.
    Dest saved{found_, destKind_, destStation_, destCell_, destStand_, destCost_};
    bool found = dest(sim, item, station, false, now);
    found_ = saved.found;
    destKind_ = saved.kind;
    destStation_ = saved.station;
    destCell_ = saved.cell;
    destStand_ = saved.stand;
    destCost_ = saved.cost;
    if (!found) return;
  }
  // Priority is scaled by 1000 so that walking distance decides between equals while it stays
  // below 1000: priority 20 at distance 70 costs 20070, still less than priority 25 at distance 10
  // with 25010.
  board_.tasks.push_back({kind, station, cell, priority, stand,
                          static_cast<std::int64_t>(priority) * 1000 + fd_[stand], -1});
}

// Turns the summary from scan() into tasks, with smaller priority numbers for more urgent work.
// Kind 1 tasks pick something up or put it down, and kind 2 tasks work at a station. The board is
// emptied first, so nothing carries over from an earlier decision.
void CookBot::genTasks(const CookSim& sim, int now) {
  now_ = now;
  board_.clear();
  bool fire = false, sinkRoom = false;
  for (int d = 0; d < sim.nd(); ++d) {
    if (sim.aux()[d] & 8) fire = true;
    // A sink takes up to four dirty plates; without room in one, collecting more dirty plates is
    // pointless.
    if (tileD(d) == kSink && slot(sim, d, 0) < 4) sinkRoom = true;
  }
  const bool many = dirtyPlates_ > 2;
  // From the third dirty plate on, collecting them jumps from 85 to 11 and washing from 80 to 10,
  // ahead of serving at 20.
  const int dirty = many ? 11 : 85;
  const CookChef& other = sim.chefs[1 - idx_];

  // 1. Fire.
  if (fire && (other.held & 0xff) != kExtinguisher) {
    // One extinguisher is enough, so this is skipped while the other chef holds it.
    for (int cell : mounts_) add(sim, 1, -1, cell, 0, now);
  }
  // 2. Stations.
  for (int d = 0; d < sim.nd(); ++d) {
    if (busyD(sim, d)) continue;
    const int k = tileD(d);
    const int cell = sim.cellOf(d);
    if (k == kCounter || k == kAssembly || k == kHatch || k == kTable) {
      const int slots = k == kTable ? 4 : 1;
      const int mode = k == kTable ? 1 : 0;
      for (int s = 0; s < slots; ++s) {
        const int item = slot(sim, d, s);
        if (item < 0) continue;
        const int m = maskOf(item);
        if (isPlateItem(item) && m != 0 && isOpenMask(m)) {
          add(sim, 1, d, cell, 20, now, -1, mode);
        } else if (isPlateItem(item) && m != 0 && !subsetOpen(m)) {
          // A plate that fits no order blocks a plate. With no clean ones left, clearing it ranks
          // 16, before serving at 20; otherwise it waits at 36.
          add(sim, 1, d, cell, noCleanPlates_ ? 16 : 36, now, -1, mode);
        } else if (k == kHatch && item == kBurnt) {
          add(sim, 1, d, cell, 18, now, item, 0, true);
        } else if (isComp(item) && k != kAssembly && taken_[item & 0xff] >= 1) {
          // Loose components are moved when the plan allocated them. Ranks spread them as 50, 52,
          // 54, so those for the first five ranks come before fetching the most urgent raw
          // ingredient at 60. Components on an assembly tile stay where they are.
          add(sim, 1, d, cell, 50 + 2 * rank_[item & 0xff], now, item, mode, true);
        } else if (item == kDirtyPlate && sinkRoom) {
          add(sim, 1, d, cell, dirty, now, -1, mode);
        }
      }
    } else if (k == kBoard || k == kBowl) {
      const int item = slot(sim, d, 0);
      const CookStep* step = stepFor(sim, k, d);
      if (isComp(item) && step) {
        // The contents match a step exactly, so there is work to do, ranked by the order that
        // needs the output.
        add(sim, 2, d, cell, 40 + 2 * rank_[step->output], now);
      } else if (!step && count(sim, d) == 1 && isComp(item) &&
                 (taken_[item & 0xff] >= 1 || orderHas_[item & 0xff])) {
        // A lone component with no step left here is finished, and is taken away when the plan
        // uses it and it has somewhere to go.
        add(sim, 1, d, cell, 42 + 2 * rank_[item & 0xff], now, item, 0, true);
      }
    } else if (k == kSink) {
      if (slot(sim, d, 0) > 0) add(sim, 2, d, cell, many ? 10 : 80, now);
    } else if (k == kReturn) {
      if (slot(sim, d, 0) > 0 && sinkRoom) add(sim, 1, d, cell, dirty, now);
    } else if (isCookingKind(k)) {
      const int state = stateD(sim, d);
      const int item = slot(sim, d, 0);
      if (state == 3) {
        add(sim, 1, d, cell, 14, now);
      } else if (state == 1) {
        const CookStep* step = stepFor(sim, k, d);
        // Dishes in progress need a chef when the step asks for attendance; the others cook on
        // their own.
        if (step && step->attend) add(sim, 2, d, cell, 25 + rank_[step->output], now);
      } else if (state == 2 && isComp(item)) {
        const int c = item & 0xff;
        const bool burns = burnTicks(k, item) > 0;
        if (taken_[c] > 0 || orderHas_[c]) {
          // A needed dish that can burn is collected at 15, one that cannot at 30 plus its rank.
          // The destination check is dropped for a burning dish when a surface is free, since
          // putting it there is better than losing it.
          add(sim, 1, d, cell, burns ? 15 : 30 + rank_[c], now, item, 0, !(burns && freeTops_ > 0));
        } else if (burns) {
          // Nobody needs this dish, but it would burn if left, so it is removed at low urgency
          // without asking for a destination.
          add(sim, 1, d, cell, 45, now);
        }
      }
    }
  }
  // 3. Plates.
  bool need = uncovered(sim);
  // In a kitchen without staging room a plate is fetched just when the oldest order is complete in
  // stock, or when no wanted ingredient can be placed anywhere. Otherwise the plate would occupy
  // the chef's hands.
  if (noStage_ && !oldestReady(sim) && !wantBlocked(sim, now)) need = false;
  // Marks a chef cut off from the crates by a hatch; that side should finish a part-filled plate
  // before starting another.
  const bool split = hasTileKind(kHatch) && !hasReachableCrate();
  if (split && anyPartialPlate(sim)) need = false;
  // Apart from real need, plates are fetched ahead of time up to one per live order and at most
  // three, and just when something can soon be plated.
  const bool fetch =
      need || (!split && !noStage_ && strayPlates_ < std::min(liveOrders_, 3) && plateable(sim));
  // Without need, two free surfaces are required so that the plate does not take the last one.
  if (fetch && (freeTops_ >= 2 || need)) {
    for (int d = 0; d < sim.nd(); ++d) {
      if (tileD(d) == kPlates && slot(sim, d, 0) > 0) {
        // burnRisk_ was set by the uncovered() call above. It lifts the plate to 13, ahead of
        // collecting the burning dish at 15, so the plate is there to receive it.
        add(sim, 1, d, sim.cellOf(d), burnRisk_ ? 13 : 55, now);
      } else if (tileD(d) == kSink && slot(sim, d, 1) > 0) {
        add(sim, 1, d, sim.cellOf(d), burnRisk_ ? 13 : 54, now);
      }
    }
  }
  // 4. Raw ingredients.
  int withRoom = 0;
  // Offers up to three wants that have room; wants without room are passed over and do not use up
  // the limit. Their order follows order urgency.
  for (std::size_t j = 0; j < wantRaw_.size() && withRoom < 3; ++j) {
    const int r = wantRaw_[j];
    if (!rawHasRoom(sim, r, now)) continue;
    ++withRoom;
    for (int cell : crates_) {
      if (lv_->crates[cell] == r) add(sim, 1, -1, cell, 60 + 4 * wantRank_[j], now);
    }
  }
  // 5. Idle clean-up.
  if (board_.tasks.empty() && liveOrders_ >= 1) {
    // busyTick_ delays this: after more than 150 ticks plates left on boards or bowls are cleared,
    // and after more than 450, if there is still no task, part-filled plates on counters and
    // hatches are picked up as well.
    if (now - busyTick_ > 150) {
      for (int d = 0; d < sim.nd(); ++d) {
        int k = tileD(d);
        if ((k == kBoard || k == kBowl) && isPlateItem(slot(sim, d, 0)) && count(sim, d) == 1) {
          add(sim, 1, d, sim.cellOf(d), 88, now);
        }
      }
    }
    if (board_.tasks.empty() && now - busyTick_ > 450) {
      for (int d = 0; d < sim.nd(); ++d) {
        int k = tileD(d);
        int item = slot(sim, d, 0);
        if ((k == kCounter || k == kHatch) && isPlateItem(item) && maskOf(item) != 0) {
          add(sim, 1, d, sim.cellOf(d), 90, now);
        }
      }
    }
  }
}

// ---- Destinations ----

void CookBot::resetDest() noexcept {
  found_ = false;
  destCost_ = kFar;
}

// Keeps the cheapest candidate so far. On equal cost the earlier one stays, and nothing at or
// above kFar is accepted. A negative stand means unreachable, so callers may pass it on unchecked.
void CookBot::consider(int kind, int station, int cell, int stand, std::int32_t cost) {
  if (stand < 0 || cost >= destCost_) return;
  if (banned(banKey(kind, station, cell), now_)) return;
  found_ = true;
  destKind_ = kind;
  destStation_ = station;
  destCell_ = cell;
  destStand_ = stand;
  destCost_ = cost;
}

// Goes to the nearest reachable fire. The extinguisher returns to its mount only when nothing
// burns at all; if a fire exists but cannot be reached, no destination is given and the chef keeps
// holding it.
void CookBot::destExtinguisher(const CookSim& sim) {
  for (int d = 0; d < sim.nd(); ++d) {
    if (!(sim.aux()[d] & 8)) continue;
    int cell = sim.cellOf(d);
    int stand = standFor(sim, cell, d, 0, now_);
    consider(2, d, cell, stand, distAt(stand));
  }
  if (found_) return;
  bool burning = false;
  for (int d = 0; d < sim.nd(); ++d) burning = burning || (sim.aux()[d] & 8);
  if (burning) return;
  for (int cell : mounts_) {
    int stand = standFor(sim, cell, -1, 0, now_);
    consider(1, -1, cell, stand, distAt(stand));
  }
}

void CookBot::destHatch(const CookSim& sim, int from) {
  // Something taken from a hatch is not placed on a hatch again, which would pass it back and
  // forth.
  if (from >= 0 && tileD(from) == kHatch) return;
  for (int d = 0; d < sim.nd(); ++d) {
    if (d == from || tileD(d) != kHatch || busyD(sim, d) || slot(sim, d, 0) >= 0) continue;
    int cell = sim.cellOf(d);
    int stand = standFor(sim, cell, d, 0, now_);
    consider(1, d, cell, stand, distAt(stand));
  }
}

// Puts an item on a free counter, with the hatch as a last resort. Assembly tiles are left out to
// stay open for plates. Adds to the running minimum, so resetDest has to have run before.
void CookBot::destStash(const CookSim& sim, int from, int now, bool allowHatch) {
  for (int d = 0; d < sim.nd(); ++d) {
    if (d == from || tileD(d) != kCounter || busyD(sim, d) || slot(sim, d, 0) >= 0) continue;
    int cell = sim.cellOf(d);
    if (board_.claimed(cell, now)) continue;
    int stand = standFor(sim, cell, d, 0, now);
    consider(1, d, cell, stand, distAt(stand));
  }
  if (!found_ && allowHatch) destHatch(sim, from);
}

// Grid distance to the nearest work station at 10 per cell, capped at 60: two columns and one row
// away gives 30.
int CookBot::workDist(int cell) const noexcept {
  int best = 60;
  for (int c = 0; c < n_; ++c) {
    if (!isWorkKind(lv_->tiles[c])) continue;
    int d = 10 * (std::abs(c % cols_ - cell % cols_) + std::abs(c / cols_ - cell / cols_));
    best = std::min(best, d);
  }
  return best;
}

// Chooses where to park a plate: close to the stations and the chef, with a bonus of 60 for
// assembly tiles. An assembly tile with station distance 20 and walk 50 costs 10, against 70 for a
// counter in the same place.
void CookBot::destStage(const CookSim& sim, int from, int now) {
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    if (d == from || (k != kCounter && k != kAssembly) || busyD(sim, d) || slot(sim, d, 0) >= 0) {
      continue;
    }
    int cell = sim.cellOf(d);
    if (board_.claimed(cell, now)) continue;
    int stand = standFor(sim, cell, d, 0, now);
    // fd_ is indexed directly below, so unlike in the distAt() callers a negative stand has to be
    // dropped before the cost is computed.
    if (stand < 0) continue;
    consider(1, d, cell, stand, workDist(cell) + fd_[stand] - (k == kAssembly ? 60 : 0));
  }
}

// Looks for the nearest component that this held plate can still take. Cooking stations qualify
// only in state 2 with a single item, so unfinished dishes are left alone.
void CookBot::gather(const CookSim& sim, int plate, int from, int now) {
  resetDest();
  for (int d = 0; d < sim.nd(); ++d) {
    if (d == from || busyD(sim, d)) continue;
    int cell = sim.cellOf(d);
    if (board_.claimed(cell, now)) continue;
    int k = tileD(d);
    if (isCookingKind(k)) {
      if (stateD(sim, d) != 2 || count(sim, d) != 1) continue;
    } else if (k != kCounter && k != kBoard && k != kAssembly && k != kHatch) {
      continue;
    }
    int item = slot(sim, d, 0);
    if (!isComp(item) || !plateTakes(plate, item & 0xff)) continue;
    int stand = standFor(sim, cell, d, 0, now);
    consider(1, d, cell, stand, distAt(stand));
  }
}

// Records a place beside a reachable hatch in waitSpot_ and leaves the destination itself unset.
bool CookBot::waitAtHatch(const CookSim& sim, int now) {
  for (int d = 0; d < sim.nd(); ++d) {
    if (tileD(d) != kHatch) continue;
    int stand = standFor(sim, sim.cellOf(d), d, 0, now);
    if (stand >= 0) {
      waitSpot_ = stand;
      return true;
    }
  }
  return false;
}

// Finds where a held item should go. With final false it answers whether a useful place exists, as
// add() asks; with final true it also accepts fallbacks such as a counter, the rack or the trash.
// Each item type has its own branch, and the tiers within a branch are tried in turn, so a later
// tier counts only if the earlier ones found nothing.
bool CookBot::dest(const CookSim& sim, int item, int from, bool final, int now) {
  now_ = now;
  resetDest();
  if (item < 0) return false;
  const int low = item & 0xff;
  auto each = [&](const std::vector<int>& cells) {
    for (int cell : cells) {
      int stand = standFor(sim, cell, -1, 0, now);
      consider(1, -1, cell, stand, distAt(stand));
    }
  };
  if (low == kExtinguisher) {
    destExtinguisher(sim);
    return found_;
  }
  if (item == kDirtyPlate) {
    for (int d = 0; d < sim.nd(); ++d) {
      if (d == from || tileD(d) != kSink || busyD(sim, d) || slot(sim, d, 0) >= 4) continue;
      int cell = sim.cellOf(d);
      int stand = standFor(sim, cell, d, 0, now);
      consider(1, d, cell, stand, distAt(stand));
    }
    if (final && !found_) destStash(sim, from, now, false);
    return found_;
  }
  if (item == kBurnt) {
    each(trash_);
    if (final && !found_) destStash(sim, from, now, true);
    return found_;
  }
  if (isPlateItem(item)) {
    const int m = maskOf(item);
    // A completed plate goes to a window or nowhere, so it is not put down by this function.
    if (m != 0 && isOpenMask(m)) {
      each(windows_);
      return found_;
    }
    if (m != 0 && !subsetOpen(m)) {
      each(trash_);
      return found_;
    }
    gather(sim, item, from, now);
    if (found_) return true;
    if (final) destStage(sim, from, now);
    if (found_) return true;
    // An empty plate with nothing to collect and no staging place goes back to the rack.
    if (final && m == 0) {
      for (int d = 0; d < sim.nd(); ++d) {
        if (d == from || tileD(d) != kPlates) continue;
        int cell = sim.cellOf(d);
        int stand = standFor(sim, cell, d, 0, now);
        consider(1, d, cell, stand, distAt(stand));
      }
      return found_;
    }
    if (final && m != 0) {
      // A part-filled plate waits at the hatch for its missing items: false is returned with
      // waitSpot_ set. It is thrown away only when no hatch can be reached.
      if (waitAtHatch(sim, now)) return false;
      each(trash_);
    }
    return found_;
  }
  if (!isComp(item)) return false;
  const int c = low;
  // Plates come before stations. In the final decision a component that no planned order has on
  // its plate skips this tier.
  if (orderHas_[c] || !final) {
    for (int d = 0; d < sim.nd(); ++d) {
      int k = tileD(d);
      if (d == from || (k != kCounter && k != kAssembly) || busyD(sim, d)) continue;
      int cell = sim.cellOf(d);
      if (board_.claimed(cell, now)) continue;
      int plate = slot(sim, d, 0);
      if (!isPlateItem(plate) || !plateTakes(plate, c)) continue;
      int stand = standFor(sim, cell, d, 0, now);
      if (stand < 0) continue;
      consider(1, d, cell, stand, fd_[stand] - 40);
    }
    if (found_) return true;
  }
  if (!consumers_[c].empty()) {
    // Set before the claim and reach checks, so it records that some station would take the item
    // even if this chef cannot get to it. In that case the hatch hands it to the other side.
    bool fitting = false;
    for (int d = 0; d < sim.nd(); ++d) {
      int k = tileD(d);
      if (d == from || !isWorkKind(k) || busyD(sim, d)) continue;
      if (isCookingKind(k) && (stateD(sim, d) == 2 || stateD(sim, d) == 3)) continue;
      if (!fitsStation(sim, k, d, c)) continue;
      fitting = true;
      int cell = sim.cellOf(d);
      if (board_.claimed(cell, now)) continue;
      int stand = standFor(sim, cell, d, 0, now);
      if (stand < 0) continue;
      // Each item already in the station saves 25, which favours completing a started mix:
      // distance 60 with two items inside costs 10 and beats an empty station at distance 30.
      consider(1, d, cell, stand, fd_[stand] - 25 * count(sim, d));
    }
    if (found_) return true;
    if (final && fitting) {
      destHatch(sim, from);
      if (found_) return true;
    }
  }
  if (final) {
    destStash(sim, from, now, true);
  } else if (feeder_ && orderHas_[c]) {
    // Even a trial call accepts the hatch for a feeder, otherwise the needsDest check would refuse
    // the pickups that supply the other side.
    destHatch(sim, from);
  }
  return found_;
}

// ---- Predicates ----

bool CookBot::plateTakes(int plate, int c) const noexcept {
  if (c < 0 || c >= ncomp_) return false;
  int b = pack_->components[c].plateBit;
  if (b < 0) return false;
  int m = maskOf(plate);
  if (m & (1 << b)) return false;
  return subsetOpen(m | (1 << b));
}

bool CookBot::plateCovers(const CookSim& sim, int c) const noexcept {
  for (const auto& chef : sim.chefs) {
    if (isPlateItem(chef.held) && plateTakes(chef.held, c)) return true;
  }
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    if (k != kCounter && k != kAssembly) continue;
    int plate = slot(sim, d, 0);
    if (isPlateItem(plate) && plateTakes(plate, c)) return true;
  }
  return false;
}

// Reports whether a finished, ordered component lies around that no plate in hand or on a surface
// could take. As a side effect it sets burnRisk_ if one of them is on a station where it can burn.
bool CookBot::uncovered(const CookSim& sim) {
  burnRisk_ = false;
  bool any = false;
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    int item = slot(sim, d, 0);
    if (!isComp(item) || !orderHas_[item & 0xff]) continue;
    bool ready = false;
    if (k == kCounter || k == kHatch) {
      ready = true;
    } else if (k == kBoard) {
      ready = count(sim, d) == 1 && !stepFor(sim, k, d);
    } else if (isCookingKind(k)) {
      ready = stateD(sim, d) == 2 && count(sim, d) == 1;
    }
    if (!ready || plateCovers(sim, item & 0xff)) continue;
    any = true;
    if (isCookingKind(k) && burnTicks(k, item) > 0) burnRisk_ = true;
  }
  return any;
}

// Checks the order with the fewest ticks left against the full stock. It looks at the simulation's
// order list directly, so orders that scan() filtered out count here too.
bool CookBot::oldestReady(const CookSim& sim) const noexcept {
  const auto& orders = sim.orders();
  if (orders.empty()) return false;
  const auto& ticks = sim.orderTicks();
  std::size_t first = 0;
  for (std::size_t i = 1; i < orders.size(); ++i) {
    if (ticks[i] < ticks[first]) first = i;
  }
  for (int c : pack_->recipes[orders[first]].plate) {
    if (pool_[c] <= 0) return false;
  }
  return true;
}

// True when there are wants and none of them can be placed; an empty want list is not a blockage.
bool CookBot::wantBlocked(const CookSim& sim, int now) {
  if (wantRaw_.empty()) return false;
  for (int r : wantRaw_) {
    if (rawHasRoom(sim, r, now)) return false;
  }
  return true;
}

// Decides whether fetching raw ingredient r makes sense. One that no step uses needs no station.
// Otherwise a station must accept it, and the chef must reach either that station or an empty
// hatch; the hatch case also sets waitSpot_.
bool CookBot::rawHasRoom(const CookSim& sim, int r, int now) {
  if (consumers_[r].empty()) return true;
  bool accepts = false;
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    if (!isWorkKind(k) || busyD(sim, d)) continue;
    if (isCookingKind(k) && (stateD(sim, d) == 2 || stateD(sim, d) == 3)) continue;
    if (!fitsStation(sim, k, d, r)) continue;
    accepts = true;
    if (standFor(sim, sim.cellOf(d), d, 0, now) >= 0) return true;
  }
  if (!accepts) return false;
  for (int d = 0; d < sim.nd(); ++d) {
    if (tileD(d) != kHatch || slot(sim, d, 0) >= 0) continue;
    int stand = standFor(sim, sim.cellOf(d), d, 0, now);
    if (stand >= 0) {
      waitSpot_ = stand;
      return true;
    }
  }
  return false;
}

// Something is ready to plate when an ordered component is in stock or one is cooking right now.
bool CookBot::plateable(const CookSim& sim) const noexcept {
  for (int c = 0; c < ncomp_; ++c) {
    if (orderHas_[c] && pool_[c] > 0) return true;
  }
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    if (!isCookingKind(k) || stateD(sim, d) != 1) continue;
    const CookStep* step = stepFor(sim, k, d);
    if (step && orderHas_[step->output]) return true;
  }
  return false;
}

bool CookBot::anyPartialPlate(const CookSim& sim) const noexcept {
  auto partial = [&](int item) {
    if (!isPlateItem(item)) return false;
    int m = maskOf(item);
    return m != 0 && subsetOpen(m) && !isOpenMask(m);
  };
  for (const auto& chef : sim.chefs) {
    if (partial(chef.held)) return true;
  }
  for (int d = 0; d < sim.nd(); ++d) {
    int k = tileD(d);
    if ((k == kCounter || k == kAssembly || k == kHatch) && partial(slot(sim, d, 0))) return true;
  }
  return false;
}

int CookBot::count(const CookSim& sim, int d) const noexcept {
  int n = 0;
  for (int s = 0; s < 3; ++s) n += slot(sim, d, s) >= 0 ? 1 : 0;
  return n;
}

// Matches the contents, plus an optional extra component, against a step's inputs. Each input is
// used once, so inputs 3, 3, 5 accept two 3s and a 5 but not two 5s. Inputs may remain unfilled.
bool CookBot::fitsStep(const CookSim& sim, const CookStep& step, int d, int extra) const noexcept {
  std::array<bool, 3> used{false, false, false};
  auto match = [&](int c) {
    for (std::size_t i = 0; i < step.inputs.size(); ++i) {
      if (!used[i] && step.inputs[i] == c) {
        used[i] = true;
        return true;
      }
    }
    return false;
  };
  for (int s = 0; s < 3; ++s) {
    int item = slot(sim, d, s);
    if (item >= 0 && !match(item & 0xff)) return false;
  }
  return extra < 0 || match(extra);
}

// Equal counts turn the partial match into an exact one, so this finds the step that can run now.
// An empty station matches nothing, as each step has at least one input. Kinds from 10 up have no
// step book.
const CookStep* CookBot::stepFor(const CookSim& sim, int kind, int d) const noexcept {
  if (kind < 0 || kind >= 10) return nullptr;
  int k = count(sim, d);
  for (const auto& step : pack_->stepsAt[kind]) {
    if (static_cast<int>(step.inputs.size()) == k && fitsStep(sim, step, d, -1)) return &step;
  }
  return nullptr;
}

// Unlike stepFor, a partial mix is enough: the station may still lack inputs after c is added.
bool CookBot::fitsStation(const CookSim& sim, int kind, int d, int c) const noexcept {
  if (kind < 0 || kind >= 10) return false;
  for (const auto& step : pack_->stepsAt[kind]) {
    if (fitsStep(sim, step, d, c)) return true;
  }
  return false;
}

// Returns 0 for a dish that cannot burn at this kind of station.
int CookBot::burnTicks(int kind, int item) const noexcept {
  if (kind < 0 || kind >= 10) return 0;
  for (const auto& step : pack_->stepsAt[kind]) {
    if (step.output == (item & 0xff) && step.burnTicks > 0) return step.burnTicks;
  }
  return 0;
}

bool CookBot::hasReachableCrate() const noexcept {
  return std::any_of(crates_.begin(), crates_.end(), [&](int c) { return standFor0(c); });
}

bool CookBot::hasReachableWindow() const noexcept {
  return std::any_of(windows_.begin(), windows_.end(), [&](int c) { return standFor0(c); });
}

}  // namespace qv::games::cook
