#pragma once
// The deterministic two-chef kitchen: advanced in fixed steps of 1/30 s from
// nothing but its level, seed, difficulty and mode flags and the inputs set
// on its chefs, with integer arithmetic only, so that two machines fed the
// same inputs reach the same state bit for bit. The guest side also keeps a
// predicted copy of its own chef between the host's snapshots.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/json.h"
#include "games_core/seeded_random.h"
#include "games_engine_cook/content/cook_level.h"

namespace qv::games::cook {

// Item codes.
inline constexpr int kNoItem = -1;
inline constexpr int kPlate = 250;
inline constexpr int kDirtyPlate = 251;
inline constexpr int kExtinguisher = 252;
inline constexpr int kBurnt = 253;

struct CookDifficulty {
  enum Value { relaxed, normal, chef };
  Value value = normal;
  int ttlPercent = 100;
  int burnPercent = 100;
  int gapPercent = 100;
  bool fire = true;

  static CookDifficulty of(Value v) noexcept;
  // The difficulty of that name; normal for any other text.
  static CookDifficulty fromId(std::string_view name) noexcept;
  std::string_view name() const noexcept;
};

struct CookInput {
  int dx = 0;
  int dy = 0;
  int buttons = 0;

  // dx, dy clamped to -127..127 as signed bytes, then the buttons' low byte.
  std::array<std::uint8_t, 3> encode() const noexcept;
  // Another length than 3 gives the zero input.
  static CookInput decode(std::span<const std::uint8_t> bytes) noexcept;
  friend bool operator==(const CookInput&, const CookInput&) = default;
};

struct CookChef {
  int x = 0, y = 0;
  int vx = 0, vy = 0;
  int fx = 0, fy = 1;
  int held = kNoItem;
  int dx = 0, dy = 0;
  int buttons = 0;
  int prevButtons = 0;
  int sprayTicks = 0;
  bool busy = false;
  int dashTicks = 0;
  int dashCooldown = 0;
  int emote = 0;
  int emoteTicks = 0;
  int emoteCooldown = 0;
  friend bool operator==(const CookChef&, const CookChef&) = default;
};

struct CookEvent {
  int seq = 0;
  int tick = 0;
  int kind = 0;
  int value = 0;
  friend bool operator==(const CookEvent&, const CookEvent&) = default;
};

class CookSim : public RealtimeGame {
 public:
  static constexpr int kMaxEvents = 24;
  static constexpr int kSnapshotEvents = 8;
  static constexpr int kFormat = 5;
  // Before the first serve, far enough back that it never counts as a streak.
  static constexpr int kNeverServed = -100000;

  CookSim(CookDifficulty difficulty, bool endless, const CookLevel& level, std::int64_t seed,
          bool competitive = false, std::vector<std::string> players = {"p1", "p2"});

  // Inputs persist until replaced: dx, dy clamped, buttons & 0x7f.
  void setInput(int index, const CookInput& input) noexcept;
  void applyInput(std::string_view player, std::span<const std::uint8_t> bytes) noexcept;
  void tick();

  // Bytes: one buffer of exactly snapshotSize(), reused by every call.
  std::span<const std::uint8_t> snapshot();
  std::size_t snapshotSize() const noexcept { return snapshotBuf_.size(); }
  // Applies all or nothing; false (and no change) for bytes that do not fit.
  bool restore(std::span<const std::uint8_t> bytes);
  void predictStep(std::string_view player, std::span<const std::uint8_t> bytes);
  void reconcile(std::string_view player, std::span<const std::array<std::uint8_t, 3>> pending);
  void reconcile(std::string_view player, std::span<const std::vector<std::uint8_t>> pending);
  std::string contentHash() const;
  Json resultJson() const;

  // Queries (-1 outside the grid or without a station).
  int targetCell(int player) const noexcept;
  int slotOf(int cell, int slot) const noexcept;
  int auxOf(int cell) const noexcept;
  bool hasStationAt(int cell) const noexcept;
  int tileAt(int cell) const noexcept;
  int stationAt(int cell) const noexcept;
  int cellOf(int station) const noexcept;
  int ttlFull(int recipe) const noexcept;
  int stars() const noexcept { return level_->starsFor(score); }
  bool beltsReversed() const noexcept { return (tick_ / 600) % 2 == 1; }
  bool gusting() const noexcept;
  // A station's progress bar: its fraction (may exceed 1) and kind (0 work,
  // 1 cooking, 2 burn or fire countdown, 3 washing); none while on fire or
  // idle.
  struct Meter {
    double fraction = 0;
    int kind = 0;
  };
  std::optional<Meter> meter(int cell) const noexcept;
  // targetCell of the chef as the guest predicts it.
  int predictedTarget(int index) const noexcept;
  const CookChef& predictedChef(int index) const noexcept;
  // Drawing position of chef index: predicted plus the smoothing offset
  // while predicted, else the authoritative position (units).
  std::pair<double, double> ownRender(int index) const noexcept;
  // Fades the smoothing offset over 0.1 s of frames.
  void decayCorrection(double frameSeconds) noexcept;

  static std::uint32_t fnvUnits(std::string_view text) noexcept;
  static int isqrt(std::int64_t n) noexcept;

  const CookLevel& level() const noexcept { return *level_; }
  const std::vector<std::string>& players() const noexcept { return players_; }
  std::int64_t seed() const noexcept { return seed_; }
  CookDifficulty difficulty() const noexcept { return difficulty_; }
  bool endless() const noexcept { return endless_; }
  bool competitive() const noexcept { return competitive_; }
  int currentTick() const noexcept { return tick_; }
  int nd() const noexcept { return nd_; }
  const std::vector<std::int32_t>& slots() const noexcept { return slots_; }
  const std::vector<std::int32_t>& prog() const noexcept { return prog_; }
  const std::vector<std::uint8_t>& aux() const noexcept { return aux_; }
  const std::vector<CookEvent>& events() const noexcept { return events_; }
  const std::vector<int>& orders() const noexcept { return orders_; }
  const std::vector<int>& orderTicks() const noexcept { return orderTicks_; }
  const SeededRandom& rng() const noexcept { return rng_; }

  // Public state the screens and painters read.
  int burnGrace = 0;
  bool slowAccel = false;
  std::array<CookChef, 2> chefs;
  std::array<int, 2> tips{0, 0};
  std::array<int, 2> railPos{0, 0}, railDir{1, 1}, railWait{0, 0};
  std::array<int, 2> flightItem{-1, -1}, flightKind{0, 0}, flightTarget{0, 0}, flightTicks{0, 0};
  int timeLeft = 0;
  int score = 0;
  int combo = 0;
  int served = 0;
  int missed = 0;
  int lastServeTick = kNeverServed;
  int nextOrderTick = 0;
  bool finished = false;
  int eventSeq = 0;
  std::array<CookChef, 2> predChefs;
  std::array<bool, 2> predActive{false, false};
  int predTick = 0;
  double corrX = 0.0, corrY = 0.0;
  int predError = 0;

 private:
  void reset();
  int playerIndex(std::string_view player) const noexcept;
  void event(int kind, int value);
  int cellUnder(const CookChef& c) const noexcept;
  int targetOf(const CookChef& c) const noexcept;
  bool busyStation(int d) const noexcept { return (aux_[d] & 0x18) != 0; }
  bool flooded(int cell) const noexcept;

  // Chefs and movement.
  void stepChef(int i);
  void moveChef(CookChef& c, const CookChef& o);
  bool slideBy(CookChef& c, const CookChef& o, int axis, int amount);
  bool blocked(const CookChef& c, const CookChef& o, int nx, int ny) const;
  static void copyChef(const CookChef& from, CookChef& to) noexcept;
  template <class Inputs>
  void reconcileWith(std::string_view player, const Inputs& pending);

  // Orders and serving.
  void runOrders();
  int gap();
  void serve(CookChef& c, int cell);
  void plateBack();
  void finish();

  // Stations.
  void interact(CookChef& c, int cell);
  void work(CookChef& c, int cell);
  void stations();
  void useStore(CookChef& c, int cell, int d, int kind, int slot);
  int tableSlot(const CookChef& c, int cell) const noexcept;
  void useStation(CookChef& c, int cell, int d, int kind);
  void cookTick(int d, int cell, int kind);
  void complete(int d, int cell, int kind, const CookStep& step);
  void ignite(int d, int cell);
  void clearSlots(int d) noexcept;
  void fireTick(int d, int cell);
  void spray(CookChef& c, int cell);
  int fireAt(int col, int row) const noexcept;
  int count(int d) const noexcept;
  bool fitsStep(const CookStep& step, int d, int extra) const noexcept;
  const CookStep* stepFor(int kind, int d) const noexcept;
  int burnFor(int kind, int item) const noexcept;
  bool fits(int kind, int d, int item) const noexcept;
  int lastSlot(int d) const noexcept;
  bool plateTakes(int plate, int item) const noexcept;
  int addToPlate(int plate, int item) const noexcept;
  int componentBit(int item) const noexcept;

  // Hazards and throwing.
  void rails();
  void belts();
  void throwItem(int i);
  void flights();
  bool chefIn(int cell) const noexcept;

  const CookLevel* level_;
  std::int64_t seed_;
  std::vector<std::string> players_;
  CookDifficulty difficulty_;
  bool endless_;
  bool competitive_;
  SeededRandom rng_;
  int nd_ = 0;
  std::vector<std::int32_t> slots_;
  std::vector<std::int32_t> prog_;
  std::vector<std::uint8_t> aux_;
  int moveTick_ = 0;
  int tick_ = 0;
  std::vector<int> orders_;
  std::vector<int> orderTicks_;
  std::vector<CookEvent> events_;
  std::vector<int> railOfD_;
  bool hasReturn_ = false;
  std::vector<int> tableRows_;
  std::vector<std::pair<int, int>> beltMoves_;
  std::vector<std::uint8_t> snapshotBuf_;
  // Restore decodes into these first.
  std::vector<std::int32_t> scratchSlots_;
  std::vector<std::int32_t> scratchProg_;
  std::vector<std::uint8_t> scratchAux_;
  std::vector<int> scratchOrders_, scratchOrderTicks_;
  std::vector<CookEvent> scratchEvents_;
};

// The cook game's registration: a realtime game whose factory reads the
// lobby's setup ("level", "swap", "diff", "mode", "scoring"). The kitchen
// it makes is also the realtime runner's simulation.
const GameDefinition& cookDefinition();

}  // namespace qv::games::cook
