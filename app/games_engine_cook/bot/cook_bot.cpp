/*
 * Drives one chef tick by tick: it notes what the partner does, settles on a goal, walks to a cell
 * beside the target, turns to it and presses a button. A goal goes through phase 0 (walking) and 1
 * (turning), then 2 (work held down) or 3 (one press being checked). Success is judged by
 * comparing a signature of hand and station from before the press with the present one. Goals that
 * fail twice, take too long or cannot be reached are banned for a while, so that the next decision
 * can turn to something else.
 */
#include "games_engine_cook/bot/cook_bot.h"

#include <algorithm>
#include <cstdlib>

namespace qv::games::cook {

CookBotSkillInfo skillInfo(CookBotSkill skill) noexcept {
  if (skill == CookBotSkill::chef) return {"Chef", 5, 3};
  return {"Relaxed", 12, 10};
}

// ---- Task board ----

CookTaskBoard::CookTaskBoard() {
  humanCells.fill(-1);
  humanTicks.fill(0);
}

// A cell already noted only gets a newer tick. New cells fill the slots in turn, so a fifth
// distinct cell overwrites the first one written.
void CookTaskBoard::noteHuman(int cell, int tick) noexcept {
  for (std::size_t i = 0; i < humanCells.size(); ++i) {
    if (humanCells[i] == cell) {
      humanTicks[i] = tick;
      return;
    }
  }
  humanCells[humanNext] = cell;
  humanTicks[humanNext] = tick;
  humanNext = (humanNext + 1) % 4;
}

bool CookTaskBoard::claimed(int cell, int now) const noexcept {
  for (std::size_t i = 0; i < humanCells.size(); ++i) {
    if (humanCells[i] == cell && now - humanTicks[i] < 90) return true;
  }
  return false;
}

CookBotTask* CookTaskBoard::claimBest(int self) noexcept {
  CookBotTask* best = nullptr;
  for (auto& t : tasks) {
    if (t.claimedBy != -1 && t.claimedBy != self) continue;
    if (!best || t.score < best->score) best = &t;
  }
  // The pointer leads into tasks, so it must not be kept once that vector is cleared or grows.
  if (best) best->claimedBy = self;
  return best;
}

// ---- Construction and goals ----

CookBot::CookBot(int index, std::int64_t seed, CookBotSkill skill)
    : idx_(index == 1 ? 1 : 0),
      skill_(skill),
      rng_(static_cast<std::int64_t>(static_cast<std::uint32_t>(seed) ^ kSeedMix)) {
  // Matches the cap of 24 in blacklist, so recording a ban never reallocates.
  banKeys_.reserve(24);
  banUntil_.reserve(24);
}

// Keeps the level tables and the place in the random sequence, so a reset bot does not replay its
// earlier draws. With lastHeld_ at -1, an item still in hand counts as just picked up on the next
// step.
void CookBot::reset() {
  goalKind_ = phase_ = pathLen_ = waitUntil_ = wanderTicks_ = nextDecide_ = 0;
  stuckCount_ = unstickTicks_ = stuckTick_ = goalTick_ = busyTick_ = 0;
  heldSince_ = lastHeld_ = -1;
  aimTick_ = -10;
  pathTick_ = -1000000;
  banKeys_.clear();
  banUntil_.clear();
  board_.forget();
  board_.clear();
  humanSeen_ = -100000;
  humanCell_ = -1;
  humanItem_ = -1;
}

// Must run once per bot, as step does through ready_: the tile lists are appended to, not cleared
// first.
void CookBot::init(const CookSim& sim) {
  ready_ = true;
  lv_ = &sim.level();
  pack_ = lv_->pack.get();
  cols_ = lv_->width;
  rows_ = lv_->height;
  n_ = cols_ * rows_;
  ncomp_ = static_cast<int>(pack_->components.size());
  // The heap keeps the cell in 12 bits.
  if (n_ > kMaxCells) {
    // From here on step returns an empty input each tick; the search arrays stay unallocated.
    disabled_ = true;
    return;
  }
  g_.assign(n_, 0);
  seen_.assign(n_, 0);
  done_.assign(n_, 0);
  fd_.assign(n_, kFar);
  par_.assign(n_, -1);
  path_.assign(n_ + 1, 0);
  // A cell can be queued again each time a cheaper way to it is found, hence more room than n_
  // entries.
  heap_.assign(6 * n_ + 16, 0);
  pool_.assign(ncomp_, 0);
  pool2_.assign(ncomp_, 0);
  taken_.assign(ncomp_, 0);
  rank_.assign(ncomp_, 9);
  orderHas_.assign(ncomp_, 0);
  rawOk_.assign(ncomp_, 1);
  openMasks_.reserve(4);
  liveScratch_.reserve(4);
  wantRaw_.reserve(64);
  wantRank_.reserve(64);
  board_.tasks.reserve(128);
  for (int c = 0; c < n_; ++c) {
    switch (lv_->tiles[c]) {
      case kCrate:
        crates_.push_back(c);
        break;
      case kWindow:
        windows_.push_back(c);
        break;
      case kTrash:
        trash_.push_back(c);
        break;
      case kMount:
        mounts_.push_back(c);
        break;
      default:
        break;
    }
  }
  home_ = lv_->spawns[idx_];
  stepOut_.assign(ncomp_, nullptr);
  consumers_.assign(ncomp_, {});
  for (int r : lv_->recipes) {
    for (const auto& step : pack_->recipes[r].steps) {
      // Steps whose station kind is absent from this level are left out, so stepOut_ and
      // consumers_ list only work this kitchen can do.
      if (step.station < 0 || lv_->hasTile(step.station) == 0) continue;
      // The first usable step that makes a component wins; later ones are ignored.
      if (!stepOut_[step.output]) stepOut_[step.output] = &step;
      for (std::size_t i = 0; i < step.inputs.size(); ++i) {
        int in = step.inputs[i];
        bool repeat = false;
        // A step that takes an input twice is listed once under it: inputs {3, 3, 5} give one
        // entry under 3 and one under 5.
        for (std::size_t j = 0; j < i; ++j) repeat = repeat || step.inputs[j] == in;
        if (repeat) continue;
        auto& list = consumers_[in];
        // Compared by content, because two recipes can hold equal steps at different addresses.
        bool known = std::any_of(list.begin(), list.end(), [&](const CookStep* s) {
          return s->inputs == step.inputs && s->station == step.station && s->output == step.output;
        });
        if (!known) list.push_back(&step);
      }
    }
  }
  bitComp_.fill(-1);
  for (int c = 0; c < ncomp_; ++c) {
    int b = pack_->components[c].plateBit;
    // Reverse map from plate bit to component; bits outside 0 to 15 have no place in the array,
    // and the later component wins a shared bit.
    if (b >= 0 && b < 16) bitComp_[b] = c;
  }
  checkRaw_ = !hasTileKind(kHatch);
  noStage_ = !hasTileKind(kCounter) && !hasTileKind(kAssembly);
}

bool CookBot::hasTileKind(int kind) const noexcept {
  return lv_->hasTile(kind) > 0;
}

void CookBot::setGoal(int kind, int station, int cell, int stand, int priority, int now) {
  bool hadGoal = goalKind_ != 0;
  goalKind_ = kind;
  goalStation_ = station;
  goalCell_ = cell;
  goalStand_ = stand;
  goalPrio_ = priority;
  phase_ = 0;
  tries_ = 0;
  goalTick_ = now;
  pathLen_ = 0;
  pathTick_ = -1000000;
  // Only a goal set from none can bring on a mistake; one that replaces another makes no draw
  // here.
  if (hadGoal) return;
  std::uint32_t u = rng_.nextUint32();
  // With 10 percent, remainders 0 to 9 start a wander of 12 to 31 ticks. step plays it out before
  // it touches the new goal.
  if (static_cast<int>(u % 100) < skillInfo(skill_).mistakePercent) {
    wanderTicks_ = static_cast<int>(rng_.nextUint32() % 20) + 12;
    static constexpr int kDirs[4][2] = {{110, 0}, {-110, 0}, {0, 110}, {0, -110}};
    int d = rng_.nextInt(4);
    wanderDx_ = kDirs[d][0];
    wanderDy_ = kDirs[d][1];
  }
}

void CookBot::finishGoal(int now) {
  goalKind_ = 0;
  phase_ = 0;
  pathLen_ = 0;
  stuckCount_ = 0;
  // Zero makes the next step decide at once instead of waiting out the interval.
  nextDecide_ = 0;
  waitUntil_ = now;
}

void CookBot::failGoal() {
  goalKind_ = 0;
  phase_ = 0;
  pathLen_ = 0;
  stuckCount_ = 0;
  nextDecide_ = 0;
}

void CookBot::banGoal(int now, int ticks) {
  blacklist(banKey(goalKind_, goalStation_, goalCell_), now, ticks);
}

// Allows one retry: the first failure goes back to turning and pressing, the second bans the goal
// for 150 ticks and drops it.
void CookBot::actFailed(int now) {
  if (++tries_ < 2) {
    phase_ = 1;
    phaseTick_ = now;
    return;
  }
  tries_ = 0;
  // Must come before failGoal, which zeroes the goalKind_ that the ban key is built from.
  banGoal(now, 150);
  failGoal();
}

void CookBot::lostPath(int now) {
  banGoal(now, 120);
  failGoal();
}

std::int64_t CookBot::banKey(int kind, int station, int cell) noexcept {
  // The kind sits above bit 20, with the station or the cell below it. Kind 1 at station 4 gives
  // 1048576 + 5; kind 2 at cell 7 without a station gives 2097152 + 1007. The offset of 1000 keeps
  // cells apart from station numbers below 999.
  return (static_cast<std::int64_t>(kind) << 20) | (station >= 0 ? station + 1 : cell + 1000);
}

// Renews an existing entry first, then reuses an expired one, then appends. While 24 bans are
// still running, a new key is not recorded.
void CookBot::blacklist(std::int64_t key, int now, int ticks) {
  int until = now + ticks;
  for (std::size_t i = 0; i < banKeys_.size(); ++i) {
    if (banKeys_[i] == key) {
      banUntil_[i] = until;
      return;
    }
  }
  for (std::size_t i = 0; i < banKeys_.size(); ++i) {
    if (banUntil_[i] <= now) {
      banKeys_[i] = key;
      banUntil_[i] = until;
      return;
    }
  }
  if (banKeys_.size() < 24) {
    banKeys_.push_back(key);
    banUntil_.push_back(until);
  }
}

bool CookBot::banned(std::int64_t key, int now) const noexcept {
  for (std::size_t i = 0; i < banKeys_.size(); ++i) {
    // The end tick is exclusive: a ban of 150 ticks set at 1000 still holds at 1149 and is over at
    // 1150.
    if (banKeys_[i] == key && now < banUntil_[i]) return true;
  }
  return false;
}

std::int64_t CookBot::sigOf(const CookSim& sim, const CookChef& me) const noexcept {
  std::int64_t h = static_cast<std::int64_t>(me.held) + 7;
  // Without a station, as with a trash goal, only the hand can show that the press worked.
  if (goalStation_ < 0) return h & 0x3FFFFFFF;
  for (int k = 0; k < 4; ++k) h = h * 31 + slot(sim, goalStation_, k);
  h = h * 31 + sim.aux()[goalStation_];
  return h & 0x3FFFFFFF;
}

// ---- The loop ----

CookInput CookBot::step(const CookSim& sim) {
  if (!ready_) init(sim);
  if (disabled_ || sim.finished) return {};
  const int now = sim.currentTick();
  const CookChef& me = sim.chefs[idx_];
  const CookChef& other = sim.chefs[1 - idx_];
  const int pos = cellOfChef(me);
  setPartner(sim);
  const int speed = std::abs(other.vx) + std::abs(other.vy);
  humanIdle_ = speed <= 3 && !other.busy;
  const int otherCell = otherCell_;
  // A change of item or cell, work or clear movement renews humanSeen_. After 150 ticks without
  // one, the partner's target is no longer noted and its last claim runs out 90 ticks later.
  if (other.busy || other.held != humanItem_ || otherCell != humanCell_ || speed > 5) {
    humanSeen_ = now;
    humanItem_ = other.held;
    humanCell_ = otherCell;
  }
  if (now - humanSeen_ < 150 && (speed < 6 || other.busy)) {
    int t = sim.targetCell(1 - idx_);
    if (t != -1) board_.noteHuman(t, now);
  }
  if (me.held != lastHeld_) {
    lastHeld_ = me.held;
    heldSince_ = me.held != -1 ? now : -1;
  }
  // Wandering and unsticking return early, so waits, decisions and goal phases do not advance
  // meanwhile.
  if (wanderTicks_ > 0) {
    --wanderTicks_;
    return {wanderDx_, wanderDy_, 0};
  }
  if (unstickTicks_ > 0) {
    --unstickTicks_;
    int buttons = unstickDash_ && canDash(sim, me) ? 8 : 0;
    // Cleared after one tick, so an unstick run presses dash at most once, at its start.
    unstickDash_ = false;
    return {unstickDx_, unstickDy_, buttons};
  }
  // The wait applies only up to phase 1; a press or work under way is followed through.
  if (now < waitUntil_ && phase_ <= 1) return {};
  // Comes before the decision because it can drop the goal and zero nextDecide_, in which case a
  // new goal is sought in this same step.
  checkStuck(sim, me, now);
  if (now >= nextDecide_) {
    if (goalKind_ != 0) {
      // A goal is reconsidered only while walking with empty hands. Carrying something or already
      // turning, the bot stays with it.
      if (phase_ == 0 && me.held == -1) decide(sim, now);
      nextDecide_ = now + 30;
    } else {
      decide(sim, now);
      nextDecide_ = now + (goalKind_ != 0 ? 30 : 10);
    }
  }
  if (goalKind_ == 0) return idle(sim, me, pos, now);
  busyTick_ = now;
  return withDash(sim, me, pos, run(sim, me, pos, now));
}

void CookBot::setPartner(const CookSim& sim) {
  const CookChef& other = sim.chefs[1 - idx_];
  otherCell_ = cellOfChef(other);
  otherX_ = other.x;
  otherY_ = other.y;
}

void CookBot::decide(const CookSim& sim, int now) {
  ++decisions_;
  const CookChef& me = sim.chefs[idx_];
  otherCell_ = cellOfChef(sim.chefs[1 - idx_]);
  now_ = now;
  // standFor and the trash choice read fd_, so the distances from the bot's present cell have to
  // be ready before anything is picked.
  field(sim, cellOfChef(me), now);
  feeder_ = hasTileKind(kHatch) && hasReachableCrate() && !hasReachableWindow();
  scan(sim);
  waitSpot_ = -1;
  if (me.held != -1) {
    deliver(sim, me, now);
    // Acts only if deliver found no place for the item and left the goal empty.
    handsFullGuard(sim, me, now);
    return;
  }
  genTasks(sim, now);
  CookBotTask* task = board_.claimBest(idx_);
  if (!task) return;
  const bool hadGoal = goalKind_ != 0;
  // Lower numbers are more urgent: a goal of priority 3 gives way to a 2 but not to another 3.
  if (hadGoal && task->priority >= goalPrio_) return;
  // The reaction delay applies after more than 20 ticks without a goal or on a switch; goals that
  // follow closely on each other start at once.
  const bool idleLong = !hadGoal && now - busyTick_ > 20;
  setGoal(static_cast<int>(task->kind), static_cast<int>(task->station),
          static_cast<int>(task->cell), static_cast<int>(task->stand),
          static_cast<int>(task->priority), now);
  if (idleLong || hadGoal) {
    int r = skillInfo(skill_).reactionTicks;
    // Relaxed waits 12 to 18 ticks, chef 5 to 7.
    waitUntil_ = now + r + rng_.nextInt(r / 2 + 1);
  }
}

CookInput CookBot::run(const CookSim& sim, const CookChef& me, int pos, int now) {
  const int target = targetCellOfGoal(sim);
  // The target cell is read anew each tick, so a stand cell no longer beside it is replaced before
  // walking on.
  if (phase_ == 0 && !adjacent(goalStand_, target)) {
    goalStand_ = standFor(sim, target, goalStation_, 0, now);
    if (goalStand_ < 0) {
      lostPath(now);
      return {};
    }
    pathTick_ = -1000000;
  }
  if (phase_ == 0) {
    auto [cx, cy] = center(goalStand_);
    std::int64_t ddx = me.x - cx, ddy = me.y - cy;
    // Arrival needs the right cell and either less than 140 units to its centre (140 squared is
    // 19600) or almost no speed left, so a bot held off the centre still gets to act.
    if (pos == goalStand_ && adjacent(pos, target) &&
        (ddx * ddx + ddy * ddy < 19600 || std::abs(me.vx) + std::abs(me.vy) < 8)) {
      // No return here: the turn towards the target begins in the same step.
      phase_ = 1;
      phaseTick_ = now;
    } else {
      CookInput in;
      if (throwAcross(sim, me, pos, target, now, in)) return in;
      if (now - goalTick_ > 900) {
        banGoal(now, 300);
        failGoal();
        return {};
      }
      if (walk(sim, me, pos, now, goalStand_, in)) return in;
      lostPath(now);
      return {};
    }
  }
  // Pushed off the stand cell or parted from the target, the bot walks again without losing the
  // goal.
  if (pos != goalStand_ || !adjacent(pos, target)) {
    phase_ = 0;
    pathTick_ = -1000000;
    return {};
  }
  // Adjacency was just checked, so one of the two is 1 or -1 and the other 0, which makes the
  // stick input full on a single axis.
  const int dx = target % cols_ - pos % cols_;
  const int dy = target / cols_ - pos / cols_;
  if (phase_ == 1) {
    int buttons = 0;
    if (me.fx == dx && me.fy == dy) {
      phase_ = 2;
      phaseTick_ = now;
      // Taken before the press has any effect; a later one would hide the change it is meant to
      // reveal.
      sig_ = sigOf(sim, me);
      // Kind 1 is a single press judged on the next step, while kind 2 keeps its button held
      // through phase 2.
      if (goalKind_ == 1) phase_ = 3;
      buttons = goalKind_ == 2 ? 2 : 1;
    } else if (now - phaseTick_ > 20) {
      phase_ = 0;
      pathTick_ = -1000000;
    }
    return {127 * dx, 127 * dy, buttons};
  }
  if (phase_ == 2) {
    if (sigOf(sim, me) != sig_) {
      finishGoal(now);
      return {};
    }
    // Not being busy after 8 ticks means the work did not take hold; 330 ticks is the limit for
    // work that never changes the signature.
    if ((!me.busy && now - phaseTick_ > 8) || now - phaseTick_ > 330) {
      actFailed(now);
      return {};
    }
    return {127 * dx, 127 * dy, 2};
  }
  // Phase 3: the interact press of the previous step.
  if (sigOf(sim, me) != sig_) {
    finishGoal(now);
  } else {
    actFailed(now);
  }
  return {};
}

void CookBot::deliver(const CookSim& sim, const CookChef& me, int now) {
  if (goalKind_ != 0) return;
  if (dest(sim, me.held, -1, true, now)) {
    bool extinguisher = (me.held & 0xff) == kExtinguisher;
    // Priority 0 also lets withDash hurry on a long way.
    setGoal(destKind_, destStation_, destCell_, destStand_, extinguisher ? 0 : 5, now);
  }
}

void CookBot::handsFullGuard(const CookSim& sim, const CookChef& me, int now) {
  if (goalKind_ != 0 || heldSince_ < 0 || (me.held & 0xff) == kExtinguisher) return;
  // An item without a destination is binned after 240 ticks, or after 1200 while a wait spot is
  // set.
  if (now - heldSince_ < (waitSpot_ >= 0 ? 1200 : 240)) return;
  int best = -1, bestStand = -1;
  std::int32_t bestDist = kFar;
  for (int cell : trash_) {
    int stand = standFor(sim, cell, -1, 0, now);
    if (stand < 0) continue;
    if (best < 0 || fd_[stand] < bestDist) {
      best = cell;
      bestStand = stand;
      bestDist = fd_[stand];
    }
  }
  if (best >= 0) setGoal(1, -1, best, bestStand, 5, now);
}

CookInput CookBot::idle(const CookSim& sim, const CookChef& me, int pos, int now) {
  int target = waitSpot_ >= 0 ? waitSpot_ : home_;
  if (pos == target) return {};
  CookInput in;
  if (walk(sim, me, pos, now, target, in)) return in;
  return {};
}

bool CookBot::canDash(const CookSim& sim, const CookChef& me) const noexcept {
  return sim.level().dash && me.dashCooldown == 0 && me.dashTicks == 0 && !me.busy;
}

CookInput CookBot::withDash(const CookSim& sim, const CookChef& me, int pos, CookInput in) const {
  if (!canDash(sim, me) || (in.dx == 0 && in.dy == 0) || in.buttons != 0 || phase_ != 0) return in;
  // Plain floor costs 10 a cell, so four cells (40) are worth a dash and three are not.
  bool urgent = goalPrio_ == 0 && goalStand_ >= 0 && fd_[goalStand_] > 39;
  bool slippery = lv_->hazards.slippery[pos] != 0;
  if (urgent || slippery) in.buttons = 8;
  return in;
}

void CookBot::checkStuck(const CookSim& sim, const CookChef& me, int now) {
  // Progress is sampled every 20 ticks or more, against the position stored at the last sample.
  if (now - stuckTick_ < 20) return;
  const CookChef& other = sim.chefs[1 - idx_];
  int moved = std::abs(me.x - stuckX_) + std::abs(me.y - stuckY_);
  bool shouldWalk = (goalKind_ != 0 && phase_ == 0) || (goalKind_ == 0 && pathLen_ > 0);
  if (shouldWalk && !me.busy && moved < 40) {
    ++stuckCount_;
    pathTick_ = -1000000;
    std::int64_t ox = me.x - other.x, oy = me.y - other.y;
    // 589824 is 768 squared, three cells of 256 units.
    bool close = ox * ox + oy * oy < 589824;
    // Index 1 gives way at the first sign of a jam and index 0 from the third, so two chefs
    // following this rule do not start retreating together.
    if (close && (idx_ == 1 || stuckCount_ >= 3) && backOff(sim, me, other)) {
      stuckX_ = me.x;
      stuckY_ = me.y;
      stuckTick_ = now;
      waitUntil_ = now + 40 + 10 * idx_;
      if (idx_ == 0) stuckCount_ = 0;
      return;
    }
    unstickTicks_ = static_cast<int>(rng_.nextUint32() % 6) + 8;
    unstickDash_ = stuckCount_ >= 2;
    static constexpr int kDirs[4][2] = {{100, 0}, {-100, 0}, {0, 100}, {0, -100}};
    int d = rng_.nextInt(4);
    unstickDx_ = kDirs[d][0];
    unstickDy_ = kDirs[d][1];
    if (stuckCount_ >= 3 && goalKind_ != 0) {
      banGoal(now, 150);
      failGoal();
    }
  } else if (moved > 120) {
    stuckCount_ = 0;
  }
  stuckX_ = me.x;
  stuckY_ = me.y;
  stuckTick_ = now;
}

// Tries the four directions and takes the one that ends farthest from the partner. With the
// partner 256 units to the right, two free cells to the left score 768 squared plus 1, a single
// free cell 512 squared. Returns false when all four sides are blocked.
bool CookBot::backOff(const CookSim& sim, const CookChef& me, const CookChef& other) {
  static constexpr int kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  std::int64_t bestScore = -1;
  int best = -1;
  for (int i = 0; i < 4; ++i) {
    int x1 = me.x + kDirs[i][0] * 256, y1 = me.y + kDirs[i][1] * 256;
    if (!freeAt(sim, x1, y1)) continue;
    int x2 = me.x + kDirs[i][0] * 512, y2 = me.y + kDirs[i][1] * 512;
    bool two = freeAt(sim, x2, y2);
    int px = two ? x2 : x1, py = two ? y2 : y1;
    std::int64_t ddx = px - other.x, ddy = py - other.y;
    std::int64_t score = ddx * ddx + ddy * ddy + (two ? 1 : 0);
    if (best < 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (best < 0) return false;
  unstickTicks_ = 14;
  unstickDx_ = 100 * kDirs[best][0];
  unstickDy_ = 100 * kDirs[best][1];
  return true;
}

}  // namespace qv::games::cook
