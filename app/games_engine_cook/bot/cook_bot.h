/*
 * Holds the bot's tuning, its task board and the state shared by the goal loop, the path search
 * and the kitchen summary. A decision fills the distance field and the summary, then takes either
 * a place for the held item or the cheapest board task; the stored goal is then carried out over
 * the following ticks. Cells are numbered row * cols_ + column, and stations have their own
 * numbers, with four slots and one aux value each. In both numberings -1 means none.
 */
#pragma once
// The partner bot: plays one chef of a running kitchen, reading it only
// through CookSim's const state and queries and returning that chef's input
// once per tick. Everything it remembers lives here; every array sized by
// the level is made once, on the first step.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "games_core/seeded_random.h"
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook {

enum class CookBotSkill { relaxed, chef };

struct CookBotSkillInfo {
  std::string_view label;
  int reactionTicks;   // the think delay
  int mistakePercent;  // the wander chance
};
CookBotSkillInfo skillInfo(CookBotSkill skill) noexcept;

// One thing the bot could do. score decides which task claimBest picks, priority whether it may
// replace a running goal; lower wins in both. claimedBy is a chef index, or -1 while free.
struct CookBotTask {
  std::int64_t kind = 0;  // 1 use, 2 work
  std::int64_t station = -1;
  std::int64_t cell = -1;
  std::int64_t priority = 0;
  std::int64_t stand = -1;
  std::int64_t score = 0;
  std::int64_t claimedBy = -1;
};

class CookTaskBoard {
 public:
  CookTaskBoard();
  std::vector<CookBotTask> tasks;
  // Parallel to humanTicks: the same index holds a cell and the tick it was last noted. -1 marks
  // an unused slot.
  std::array<std::int32_t, 4> humanCells;
  std::array<std::int32_t, 4> humanTicks;
  // The slot the next new cell overwrites, cycling through 0 to 3.
  int humanNext = 0;

  void noteHuman(int cell, int tick) noexcept;
  // The partner worked at cell less than 90 ticks before now.
  bool claimed(int cell, int now) const noexcept;
  // Drops the tasks and keeps the partner's cells; forget does the reverse, so a full reset needs
  // both.
  void clear() noexcept { tasks.clear(); }
  void forget() noexcept { humanCells.fill(-1); }
  // The cheapest task free or claimed by self (earlier wins ties), now
  // claimed by self; null when there is none.
  CookBotTask* claimBest(int self) noexcept;
};

class CookBot {
 public:
  // XORed with the low 32 bits of the seed; seeds that differ only above those give the same
  // sequence.
  static constexpr std::uint32_t kSeedMix = 0x5EED0B07u;
  static constexpr int kMaxCells = 4096;
  // Marks a cell the last field could not reach. Real path costs have to stay below it, since the
  // stand choices test against it.
  static constexpr std::int32_t kFar = 0x10000000;

  // An index other than 1 is taken as 0, so 1 - idx_ always names the other of the two chefs.
  CookBot(int index, std::int64_t seed, CookBotSkill skill = CookBotSkill::relaxed);

  // Once per tick, before the tick runs, always with the same kitchen.
  CookInput step(const CookSim& sim);
  void reset();

  int index() const noexcept { return idx_; }
  CookBotSkill skill() const noexcept { return skill_; }
  const SeededRandom& rng() const noexcept { return rng_; }
  CookTaskBoard& board() noexcept { return board_; }
  int goalKind() const noexcept { return goalKind_; }
  int goalCell() const noexcept { return goalCell_; }
  int goalPriority() const noexcept { return goalPrio_; }
  int phase() const noexcept { return phase_; }
  // Decisions made so far (for measuring).
  std::int64_t decisions() const noexcept { return decisions_; }

  // Exposed for tests of the parts of a decision.
  void init(const CookSim& sim);
  bool ready() const noexcept { return ready_; }
  void setGoal(int kind, int station, int cell, int stand, int priority, int now);
  void blacklist(std::int64_t key, int now, int ticks);
  bool banned(std::int64_t key, int now) const noexcept;
  std::size_t banCount() const noexcept { return banKeys_.size(); }
  static std::int64_t banKey(int kind, int station, int cell) noexcept;
  std::int64_t sigOf(const CookSim& sim, const CookChef& me) const noexcept;
  // Distance field and search (a search allocates nothing).
  void field(const CookSim& sim, int start, int now);
  bool search(const CookSim& sim, int start, int target, int now);
  std::int32_t fd(int cell) const noexcept { return fd_[cell]; }
  // Meaningful only for cells the latest search reached; others still hold numbers from older
  // searches.
  std::int32_t g(int cell) const noexcept { return g_[cell]; }
  int cost(const CookSim& sim, int cell, std::int32_t gParent, int now) const noexcept;
  int standFor(const CookSim& sim, int cell, int station, int mode, int now) const noexcept;
  bool los(const CookSim& sim, int x0, int y0, int x1, int y1) const noexcept;
  static CookInput steer(const CookChef& chef, int x, int y, bool arrive) noexcept;
  void setPartner(const CookSim& sim);
  // Kitchen knowledge.
  void scan(const CookSim& sim);
  void genTasks(const CookSim& sim, int now);
  bool dest(const CookSim& sim, int item, int from, bool final, int now);
  int destCell() const noexcept { return destCell_; }
  int destKind() const noexcept { return destKind_; }
  int rank(int component) const noexcept { return rank_[component]; }
  int taken(int component) const noexcept { return taken_[component]; }
  // Lasts until the next decide, which works the flag out again.
  void setFeeder(bool feeder) noexcept { feeder_ = feeder; }

 private:
  // Tests reach the parts of a decision through this.
  friend struct CookBotProbe;

  struct Dest {
    bool found;
    int kind, station, cell, stand;
    std::int32_t cost;
  };

  // Geometry.
  int cellOfChef(const CookChef& c) const noexcept;
  // A cell is 256 units wide. With 10 columns, cell 23 is column 3 of row 2, so its centre is
  // (896, 640).
  std::pair<int, int> center(int cell) const noexcept {
    return {(cell % cols_) * 256 + 128, (cell / cols_) * 256 + 128};
  }
  int tileD(int station) const noexcept;
  int targetCellOfGoal(const CookSim& sim) const noexcept;
  bool adjacent(int a, int b) const noexcept;
  int h(int a, int b) const noexcept;
  void push(std::int32_t entry) noexcept;
  std::int32_t pop() noexcept;
  bool standFor0(int cell) const noexcept;
  bool freeAt(const CookSim& sim, int x, int y) const noexcept;
  bool walk(const CookSim& sim, const CookChef& me, int pos, int now, int target, CookInput& out);
  bool throwAcross(const CookSim& sim, const CookChef& me, int pos, int target, int now,
                   CookInput& out);

  // Goals.
  void finishGoal(int now);
  void failGoal();
  void actFailed(int now);
  void lostPath(int now);
  void banGoal(int now, int ticks);

  // The loop.
  void decide(const CookSim& sim, int now);
  CookInput run(const CookSim& sim, const CookChef& me, int pos, int now);
  void deliver(const CookSim& sim, const CookChef& me, int now);
  void handsFullGuard(const CookSim& sim, const CookChef& me, int now);
  CookInput idle(const CookSim& sim, const CookChef& me, int pos, int now);
  bool canDash(const CookSim& sim, const CookChef& me) const noexcept;
  CookInput withDash(const CookSim& sim, const CookChef& me, int pos, CookInput in) const;
  void checkStuck(const CookSim& sim, const CookChef& me, int now);
  bool backOff(const CookSim& sim, const CookChef& me, const CookChef& other);

  // Kitchen knowledge.
  int slot(const CookSim& sim, int d, int k) const noexcept { return sim.slots()[d * 4 + k]; }
  // Either of two bits counts as busy. An aux value of 0x0A is busy with state 2.
  bool busyD(const CookSim& sim, int d) const noexcept { return (sim.aux()[d] & 0x18) != 0; }
  // The low three bits, so 0 to 7.
  int stateD(const CookSim& sim, int d) const noexcept { return sim.aux()[d] & 7; }
  bool claimedD(const CookSim& sim, int d) const noexcept;
  // A missing stand counts as unreachably far, so callers can compare distances without testing
  // for -1.
  int distAt(int stand) const noexcept { return stand < 0 ? kFar : fd_[stand]; }
  bool isComp(int item) const noexcept;
  bool subsetOpen(int mask) const noexcept;
  bool isOpenMask(int mask) const noexcept;
  void addPool(std::vector<std::int32_t>& pool, int item) const noexcept;
  void take(int d, int l, int depth = 0);
  bool rawOkOf(int component, int depth = 0) const noexcept;
  bool recipeRawOk(const std::vector<int>& components) const noexcept;
  void markReachableRaw(const CookSim& sim);
  void add(const CookSim& sim, int kind, int station, int cell, int priority, int now,
           int item = -1, int mode = 0, bool needsDest = false);
  void resetDest() noexcept;
  void consider(int kind, int station, int cell, int stand, std::int32_t cost);
  void destExtinguisher(const CookSim& sim);
  void destHatch(const CookSim& sim, int from);
  void destStash(const CookSim& sim, int from, int now, bool allowHatch);
  void destStage(const CookSim& sim, int from, int now);
  int workDist(int cell) const noexcept;
  void gather(const CookSim& sim, int plate, int from, int now);
  bool waitAtHatch(const CookSim& sim, int now);
  bool uncovered(const CookSim& sim);
  bool plateCovers(const CookSim& sim, int d) const noexcept;
  bool plateTakes(int plate, int component) const noexcept;
  bool oldestReady(const CookSim& sim) const noexcept;
  bool wantBlocked(const CookSim& sim, int now);
  bool rawHasRoom(const CookSim& sim, int raw, int now);
  bool plateable(const CookSim& sim) const noexcept;
  bool anyPartialPlate(const CookSim& sim) const noexcept;
  const CookStep* stepFor(const CookSim& sim, int kind, int d) const noexcept;
  bool fitsStep(const CookSim& sim, const CookStep& step, int d, int extra) const noexcept;
  bool fitsStation(const CookSim& sim, int kind, int d, int c) const noexcept;
  int burnTicks(int kind, int item) const noexcept;
  int count(const CookSim& sim, int d) const noexcept;
  bool hasReachableCrate() const noexcept;
  bool hasReachableWindow() const noexcept;
  bool hasTileKind(int kind) const noexcept;

  // Identity.
  int idx_;
  CookBotSkill skill_;
  SeededRandom rng_;
  CookTaskBoard board_;
  bool ready_ = false;
  // Set for a level with more than kMaxCells cells.
  bool disabled_ = false;
  // Level.
  const CookLevel* lv_ = nullptr;
  // Borrowed, like lv_, from the kitchen given to init; that level and its pack must outlive the
  // bot's use of them.
  const CookPack* pack_ = nullptr;
  int cols_ = 0, rows_ = 0, n_ = 0, ncomp_ = 0;
  int home_ = -1;
  std::vector<int> crates_, windows_, trash_, mounts_;
  // Indexed by output component, with null where no usable step makes it. The steps belong to the
  // pack.
  std::vector<const CookStep*> stepOut_;
  std::vector<std::vector<const CookStep*>> consumers_;
  std::array<int, 16> bitComp_{};
  // Search.
  std::vector<std::int32_t> g_, seen_, done_, fd_, heap_;
  // 16 bits are enough because cell numbers stay below 4096; -1 in par_ ends the chain at the
  // start cell.
  std::vector<std::int16_t> par_, path_;
  std::int32_t gen_ = 0;
  int heapN_ = 0;
  // Goal.
  int goalKind_ = 0, goalStation_ = -1, goalCell_ = -1, goalStand_ = -1, goalPrio_ = 99;
  int goalTick_ = 0, phase_ = 0, phaseTick_ = 0;
  std::int64_t sig_ = 0;
  // Failed presses of the current goal; setGoal starts it at zero.
  int tries_ = 0;
  // Path.
  int pathLen_ = 0, pathAt_ = 0, pathTo_ = -1, pathTick_ = -1000000;
  // Timing.
  int waitUntil_ = 0, nextDecide_ = 0, busyTick_ = 0, now_ = 0;
  // Held item.
  int lastHeld_ = -1, heldSince_ = -1;
  // Partner.
  int otherCell_ = -1, otherX_ = 0, otherY_ = 0;
  // The partner is nearly still and not busy, which makes standFor refuse its cell instead of only
  // charging extra for it.
  bool humanIdle_ = false;
  // The far past as a start value keeps the partner from counting as active before it has done
  // anything.
  int humanSeen_ = -100000, humanItem_ = -1, humanCell_ = -1;
  // Stuck.
  int stuckX_ = 0, stuckY_ = 0, stuckTick_ = 0, stuckCount_ = 0;
  int unstickTicks_ = 0, unstickDx_ = 0, unstickDy_ = 0;
  bool unstickDash_ = false;
  // Mistakes.
  int wanderTicks_ = 0, wanderDx_ = 0, wanderDy_ = 0;
  // Bans.
  std::vector<std::int64_t> banKeys_;
  // Parallel to banKeys_: the first tick at which the ban no longer holds.
  std::vector<int> banUntil_;
  // Throwing and waiting.
  int aimTick_ = -10;
  // Cleared by each decide. While set, idle goes here instead of home_, and an item may be held
  // longer before it is binned.
  int waitSpot_ = -1;
  // Destination.
  bool found_ = false;
  // The answer of the last dest call, which deliver hands to setGoal.
  int destKind_ = 1, destStation_ = -1, destCell_ = -1, destStand_ = -1;
  std::int32_t destCost_ = kFar;
  // Kitchen summary.
  std::vector<std::int32_t> pool_, pool2_, taken_, rank_;
  std::vector<char> orderHas_, rawOk_;
  std::vector<int> openMasks_, wantRaw_, wantRank_;
  std::vector<std::pair<int, int>> liveScratch_;
  int strayPlates_ = 0, dirtyPlates_ = 0, liveOrders_ = 0, freeTops_ = 0;
  bool noCleanPlates_ = false, burnRisk_ = false, feeder_ = false;
  // Both are fixed by init from the tiles: checkRaw_ for a level without a hatch, noStage_ for one
  // with neither counter nor assembly.
  bool checkRaw_ = false, noStage_ = false;
  std::int64_t decisions_ = 0;
};

}  // namespace qv::games::cook
