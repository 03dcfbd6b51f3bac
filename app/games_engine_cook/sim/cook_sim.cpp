/*
 * Runs a kitchen for two chefs in whole-number steps with a seeded random generator, so the same
 * start and inputs replay alike. applyInput stores a player's input on a chef, and tick then moves
 * rails, chefs, thrown items, belts, stations and orders in that fixed order. Station state lies
 * in flat arrays indexed by station number: four slots, a progress counter and a flag byte, found
 * from a grid cell through stationAt. snapshot and restore carry the state as bytes, while
 * predictStep and reconcile run the same chef movement on copies so that a player can be drawn
 * ahead of the last restored state.
 */
#include "games_engine_cook/sim/cook_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "games_core/fnv32.h"
#include "games_core/text_units.h"

namespace qv::games::cook {

namespace {

// A cell is 256 units wide, so a body of 180 units has 76 units of play in a gap of one cell.
constexpr int kBody = 90;      // half a chef's body, units
constexpr int kBodyHigh = 89;  // the body spans centre - 90 .. centre + 89
constexpr int kApart = 32400;  // 180 squared: chefs keep this far apart
constexpr int kDeadZone = 12;
constexpr int kTop = 38;
constexpr int kFloodedTop = 19;
constexpr int kDashSpeed = 76;
constexpr int kDashTicks = 8;
constexpr int kDashCooldown = 60;
constexpr int kStreakTicks = 600;
// The endless clock; no counter of a real kitchen goes past it.
constexpr int kCounterLimit = 0x3fffffff;
constexpr int kWashTicks = 120;
constexpr int kSpreadTicks = 120;
constexpr int kSprayTicks = 30;
constexpr int kCoolTicks = 150;
constexpr int kSnapTolerance = 38;

// This is a range test, so the tile kinds from kStove to kFryer must stay next to each other in
// the enum.
constexpr bool isCookKind(int kind) {
  return kind >= kStove && kind <= kFryer;
}
// An item keeps its code in the low byte, and a plate keeps the mask of its components in the 16
// bits above. A plate with bits 0 and 2 set is 5 * 256 + kPlate. Negative values mean no item.
constexpr bool isPlate(int item) {
  return item >= 0 && (item & 0xff) == kPlate;
}
constexpr bool isComponent(int item) {
  return item >= 0 && (item & 0xff) <= 199;
}
constexpr int sign(int v) {
  return (v > 0) - (v < 0);
}
// The plain % operator keeps the sign of a, while this stays in 0 .. n - 1 for a positive n:
// mod(-1, 600) is 599.
constexpr int mod(int a, int n) {
  return ((a % n) + n) % n;
}

int clampInt(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The UTF-16 code units of a UTF-8 text, in order.
template <class Fn>
void forEachUnit(std::string_view text, Fn&& fn) {
  // Code points above 0xFFFF become a surrogate pair: U+1F600 gives 0xD83D and then 0xDE00.
  for (char32_t cp : decodeUtf8(text)) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      fn(0xD800u + (cp >> 10));
      fn(0xDC00u + (cp & 0x3FF));
    } else {
      fn(static_cast<std::uint32_t>(cp));
    }
  }
}

// Big-endian writer and reader over one buffer.
struct Writer {
  // The buffer must already have room for all that is written, since p just moves on. The CookSim
  // constructor sizes snapshotBuf_ for this, so a new field in snapshot needs a larger size there
  // too.
  std::uint8_t* p;
  void u8(int v) { *p++ = static_cast<std::uint8_t>(v); }
  void u16(int v) {
    u8(v >> 8);
    u8(v);
  }
  void s32(std::int64_t v) {
    auto u = static_cast<std::uint32_t>(v);
    u8(static_cast<int>(u >> 24));
    u8(static_cast<int>(u >> 16));
    u8(static_cast<int>(u >> 8));
    u8(static_cast<int>(u));
  }
  // Three bytes: the item code, then the 16-bit plate mask. A code of 255 marks an empty place, so
  // no real item may use it.
  void item(int v) {
    if (v < 0) {
      u8(255);
      u16(0);
    } else {
      u8(v & 0xff);
      u16((v >> 8) & 0xffff);
    }
  }
};

// Reading past the end gives 0 and clears ok for good. A caller can therefore read a whole block
// and test ok once, as long as it does so before it trusts the values.
struct Reader {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;
  bool ok = true;
  int u8() {
    if (at >= b.size()) {
      ok = false;
      return 0;
    }
    return b[at++];
  }
  int s8() { return static_cast<std::int8_t>(static_cast<std::uint8_t>(u8())); }
  int u16() {
    int hi = u8();
    return (hi << 8) | u8();
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint32_t>(u8());
    return v;
  }
  int s32() { return static_cast<std::int32_t>(u32()); }
  int item() {
    int low = u8();
    int high = u16();
    return low == 255 ? -1 : (low | (high << 8));
  }
};

}  // namespace

// Any value outside the enum leaves the switch and gets the normal row.
CookDifficulty CookDifficulty::of(Value v) noexcept {
  switch (v) {
    case relaxed:
      return {relaxed, 140, 150, 100, false};
    case chef:
      return {chef, 85, 100, 80, true};
    case normal:
      break;
  }
  return {normal, 100, 100, 100, true};
}

CookDifficulty CookDifficulty::fromId(std::string_view name) noexcept {
  if (name == "relaxed") return of(relaxed);
  if (name == "chef") return of(chef);
  return of(normal);
}

std::string_view CookDifficulty::name() const noexcept {
  return value == relaxed ? "relaxed" : value == chef ? "chef" : "normal";
}

std::array<std::uint8_t, 3> CookInput::encode() const noexcept {
  return {static_cast<std::uint8_t>(clampInt(dx, -127, 127)),
          static_cast<std::uint8_t>(clampInt(dy, -127, 127)), static_cast<std::uint8_t>(buttons)};
}

// Input of a length other than three bytes counts as an empty input. The byte 0x80 reads as -128
// and is clamped to -127, so both directions have the same reach, and the top button bit is
// dropped.
CookInput CookInput::decode(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() != 3) return {};
  return {clampInt(static_cast<std::int8_t>(bytes[0]), -127, 127),
          clampInt(static_cast<std::int8_t>(bytes[1]), -127, 127), bytes[2] & 0x7f};
}

// FNV-1a over UTF-16 units, each folded in whole and not byte by byte. The result matches a
// bytewise hash for ASCII text but not for text in general.
std::uint32_t CookSim::fnvUnits(std::string_view text) noexcept {
  std::uint32_t h = kFnv32Offset;
  forEachUnit(text, [&](std::uint32_t unit) { h = (h ^ unit) * kFnv32Prime; });
  return h;
}

// Newton's method from above, rounding down. For 10 the guesses run 10, 5, 3; the next guess is 3
// again, no longer smaller, so the loop ends with 3. Zero and negative numbers give 0.
int CookSim::isqrt(std::int64_t n) noexcept {
  if (n <= 0) return 0;
  std::int64_t r = n;
  std::int64_t q = (n + 1) / 2;
  while (q < r) {
    r = q;
    q = (q + n / q) / 2;
  }
  return static_cast<int>(r);
}

// Keeps a pointer to the level, which must outlive the kitchen. The generator is seeded with the
// seed mixed with the level id's hash, so one seed gives different order streams on different
// levels. Buffers are reserved up front so that the steps and restores can reuse them.
CookSim::CookSim(CookDifficulty difficulty, bool endless, const CookLevel& level, std::int64_t seed,
                 bool competitive, std::vector<std::string> players)
    : level_(&level),
      seed_(seed),
      players_(std::move(players)),
      difficulty_(difficulty),
      endless_(endless),
      competitive_(competitive),
      rng_(static_cast<std::int64_t>(static_cast<std::uint32_t>(seed) ^ fnvUnits(level.id))) {
  nd_ = static_cast<int>(level.stationCells.size());
  slots_.assign(static_cast<std::size_t>(nd_) * 4, -1);
  prog_.assign(nd_, 0);
  aux_.assign(nd_, 0);
  railOfD_.assign(nd_, -1);
  const auto& rails = level.hazards.rails;
  // A rail's station is registered under the rail's start cell. railOfD_ remembers which rail
  // carries it, so cellOf can tell where it stands now.
  for (std::size_t r = 0; r < rails.size(); ++r) {
    int d = level.stationIndex[rails[r].start];
    if (d >= 0) railOfD_[d] = static_cast<int>(r);
  }
  hasReturn_ = level.hasTile(kReturn) > 0;
  for (int d = 0; d < nd_; ++d) {
    if (level.tiles[level.stationCells[d]] == kTable) tableRows_.push_back(d);
  }
  // The fixed 143 bytes are 37 for the head, 38 for the chefs, 14 for the flights, 12 for the
  // orders, 41 for the events with their count and 1 for the station count. A station adds 8
  // bytes, a rail 3 and a table 12.
  snapshotBuf_.assign(
      143 + 8 * static_cast<std::size_t>(nd_) + 3 * rails.size() + 12 * tableRows_.size(), 0);
  // One place more than the limit, because event adds the new entry before it drops the oldest.
  events_.reserve(kMaxEvents + 1);
  beltMoves_.reserve(level.hazards.itemBelts.size());
  orders_.reserve(4);
  orderTicks_.reserve(4);
  scratchSlots_.reserve(slots_.size());
  scratchProg_.reserve(prog_.size());
  scratchAux_.reserve(aux_.size());
  scratchOrders_.reserve(4);
  scratchOrderTicks_.reserve(4);
  scratchEvents_.reserve(kSnapshotEvents);
  reset();
}

void CookSim::reset() {
  std::fill(slots_.begin(), slots_.end(), -1);
  std::fill(prog_.begin(), prog_.end(), 0);
  std::fill(aux_.begin(), aux_.end(), 0);
  // Some stations keep counts in their slots where others keep items. A sink has dirty plates in
  // slot 0 and clean ones in slot 1, a return has dirty plates in slot 0, and a plate rack has its
  // stock in slot 0, where 99 means it never runs out.
  for (int d = 0; d < nd_; ++d) {
    int kind = level_->tiles[level_->stationCells[d]];
    if (kind == kSink || kind == kReturn) {
      slots_[d * 4] = 0;
      slots_[d * 4 + 1] = 0;
    } else if (kind == kPlates) {
      slots_[d * 4] = level_->plates < 1 ? 99 : level_->plates;
    }
  }
  for (int i = 0; i < 2; ++i) {
    CookChef c;
    int cell = level_->spawns[i];
    // Chefs start in the middle of their cell. Spawn cell 13 on a level 10 cells wide is column 3,
    // row 1, so x is 896 and y is 384.
    c.x = (cell % level_->width) * 256 + 128;
    c.y = (cell / level_->width) * 256 + 128;
    chefs[i] = c;
  }
  tips = {0, 0};
  timeLeft = endless_ ? kCounterLimit : level_->timeTicks;
  nextOrderTick = level_->firstOrderTicks;
  railPos = {0, 0};
  railDir = {1, 1};
  railWait = {0, 0};
  flightItem = {-1, -1};
  flightKind = {0, 0};
  flightTarget = {0, 0};
  flightTicks = {0, 0};
}

// Only the first two players steer a chef. Anyone else gets -1, and their input is dropped.
int CookSim::playerIndex(std::string_view player) const noexcept {
  for (std::size_t i = 0; i < players_.size() && i < 2; ++i) {
    if (players_[i] == player) return static_cast<int>(i);
  }
  return -1;
}

void CookSim::setInput(int index, const CookInput& input) noexcept {
  if (index != 0 && index != 1) return;
  CookChef& c = chefs[index];
  c.dx = clampInt(input.dx, -127, 127);
  c.dy = clampInt(input.dy, -127, 127);
  c.buttons = input.buttons & 0x7f;
}

void CookSim::applyInput(std::string_view player, std::span<const std::uint8_t> bytes) noexcept {
  int i = playerIndex(player);
  if (i >= 0) setInput(i, CookInput::decode(bytes));
}

// Sequence numbers rise by one per event and the list stays oldest first. snapshot depends on that
// order when it sends the last few entries.
void CookSim::event(int kind, int value) {
  ++eventSeq;
  events_.push_back({eventSeq, tick_, kind, value});
  if (static_cast<int>(events_.size()) > kMaxEvents) events_.erase(events_.begin());
}

// ---- Cells ----

int CookSim::tileAt(int cell) const noexcept {
  // On a rail's track only the cell where the rail stands now shows its tile. The other cells of
  // the track count as floor, so chefs can walk through them.
  if (cell < 0 || cell >= static_cast<int>(level_->tiles.size())) return -1;
  int r = level_->hazards.railOf[cell];
  if (r >= 0) {
    const CookRail& rail = level_->hazards.rails[r];
    return rail.cells[railPos[r]] == cell ? rail.tile : kFloor;
  }
  return level_->tiles[cell];
}

// The station travels with its rail: its number is looked up under the start cell but answered for
// the current cell. This must agree with tileAt, which decides in the same way whether the tile is
// there.
int CookSim::stationAt(int cell) const noexcept {
  if (cell < 0 || cell >= static_cast<int>(level_->tiles.size())) return -1;
  int r = level_->hazards.railOf[cell];
  if (r >= 0) {
    const CookRail& rail = level_->hazards.rails[r];
    return rail.cells[railPos[r]] == cell ? level_->stationIndex[rail.start] : -1;
  }
  return level_->stationIndex[cell];
}

int CookSim::cellOf(int d) const noexcept {
  if (d < 0 || d >= nd_) return -1;
  int r = railOfD_[d];
  if (r >= 0) return level_->hazards.rails[r].cells[railPos[r]];
  return level_->stationCells[d];
}

int CookSim::slotOf(int cell, int slot) const noexcept {
  int d = stationAt(cell);
  if (d < 0 || slot < 0 || slot > 3) return -1;
  return slots_[d * 4 + slot];
}

int CookSim::auxOf(int cell) const noexcept {
  int d = stationAt(cell);
  return d < 0 ? -1 : aux_[d];
}

bool CookSim::hasStationAt(int cell) const noexcept {
  return stationAt(cell) >= 0;
}

int CookSim::cellUnder(const CookChef& c) const noexcept {
  int col = clampInt(c.x >> 8, 0, level_->width - 1);
  int row = clampInt(c.y >> 8, 0, level_->height - 1);
  return row * level_->width + col;
}

// Returns the cell the chef faces if it is something other than floor, else -1. A chef facing
// diagonally has two candidates, and the horizontal one wins: from column 3, row 2, facing right
// and down, column 4 of row 2 is tried before row 3 of column 3.
int CookSim::targetOf(const CookChef& c) const noexcept {
  int cell = cellUnder(c);
  int col = cell % level_->width, row = cell / level_->width;
  auto probe = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= level_->width || y >= level_->height) return -1;
    int n = y * level_->width + x;
    return tileAt(n) != kFloor ? n : -1;
  };
  if (c.fx != 0 && c.fy != 0) {
    int t = probe(col + c.fx, row);
    return t >= 0 ? t : probe(col, row + c.fy);
  }
  if (c.fx == 0 && c.fy == 0) return -1;
  return probe(col + c.fx, row + c.fy);
}

int CookSim::targetCell(int player) const noexcept {
  if (player != 0 && player != 1) return -1;
  return targetOf(chefs[player]);
}

// The flood takes the last part of each period: with a period of 600 and a flood of 200 ticks,
// phases 400 to 599 are under water. It reads moveTick_, so a predicted step sees the tide of its
// own tick.
bool CookSim::flooded(int cell) const noexcept {
  int t = level_->hazards.tideOf[cell];
  if (t < 0) return false;
  const CookTide& tide = level_->hazards.tides[t];
  return mod(moveTick_, tide.periodTicks) >= tide.periodTicks - tide.floodTicks;
}

bool CookSim::gusting() const noexcept {
  const auto& wind = level_->hazards.wind;
  return wind && mod(tick_, wind->periodTicks) < wind->gustTicks;
}

// A level's own order time wins over the recipe's when it is at least 1. The difficulty then
// scales it: 600 ticks at 150 percent become 900.
int CookSim::ttlFull(int recipe) const noexcept {
  int t = level_->orderTtlTicks;
  if (t < 1 && recipe >= 0 && recipe < static_cast<int>(level_->pack->recipes.size())) {
    t = level_->pack->recipes[recipe].ttlTicks;
  }
  return t * difficulty_.ttlPercent / 100;
}

// ---- The step ----

void CookSim::tick() {
  // The order of the steps is part of the rules. Rails move first, so chefs collide with and reach
  // for tiles where they now stand. Chef 0 acts before chef 1 and so wins when both grab the same
  // item in one tick.
  if (finished) return;
  ++tick_;
  // predictStep leaves moveTick_ at its own tick, so it has to be set back before the real chefs
  // move.
  moveTick_ = tick_;
  rails();
  stepChef(0);
  stepChef(1);
  flights();
  belts();
  stations();
  runOrders();
  if (!endless_) {
    --timeLeft;
    if (timeLeft <= 0) {
      timeLeft = 0;
      finish();
    }
  } else if (missed >= 5) {
    finish();
  }
}

// Moves the chef before acting, so the target is the cell faced after the move. The old buttons
// are kept in b because prevButtons is overwritten before the emote check needs them.
void CookSim::stepChef(int i) {
  CookChef& c = chefs[i];
  int b = c.prevButtons;
  int cooldown = c.dashCooldown;
  moveChef(c, chefs[1 - i]);
  // A cooldown that leaves zero is the sign that moveChef has just started a dash. The event is
  // raised here because moveChef also serves prediction.
  if (cooldown == 0 && c.dashCooldown > 0) event(16, cellUnder(c));
  // Busy has to be earned anew each tick: work sets it again below, and moveChef has already used
  // the last tick's value to hold the chef still.
  c.busy = false;
  // Only bits that were up on the last tick remain. Masks 1 (interact) and 16 (throw) thus act
  // once per press, while mask 2 (work) acts for as long as it is held.
  int pressed = c.buttons & ~c.prevButtons;
  c.prevButtons = c.buttons;
  int t = targetOf(c);
  if ((pressed & 1) && t >= 0) interact(c, t);
  if ((c.buttons & 2) && t >= 0) {
    work(c, t);
  } else {
    c.sprayTicks = 0;
  }
  if (pressed & 16) throwItem(i);
  if (c.emoteCooldown > 0) --c.emoteCooldown;
  if (c.emoteTicks > 0) {
    if (--c.emoteTicks == 0) c.emote = 0;
  }
  // Two button bits hold an emote number from 0 to 3. It starts when the number changes to
  // something other than 0, and the event packs chef and emote together: chef 1 with emote 2 gives
  // 6.
  int e = (c.buttons >> 5) & 3;
  if (e != 0 && e != ((b >> 5) & 3) && c.emoteCooldown == 0) {
    c.emote = e;
    c.emoteTicks = 60;
    c.emoteCooldown = 30;
    event(17, i * 4 + e);
  }
}

// Moves c by one tick, with o as an obstacle. stepChef runs it on the real chef and predictStep on
// a copy, so it must raise no events and must take the time from moveTick_, not tick_. Otherwise
// prediction and the real step would drift apart.
void CookSim::moveChef(CookChef& c, const CookChef& o) {
  int ix = c.dx, iy = c.dy;
  int m = isqrt(static_cast<std::int64_t>(ix) * ix + static_cast<std::int64_t>(iy) * iy);
  if (m < kDeadZone) {
    ix = iy = m = 0;
  } else if (m > 127) {
    // Scales a stick that is too long back to length 127, so diagonals are no faster. For (127,
    // 127) the length is 179 and both parts become 90.
    ix = ix * 127 / m;
    iy = iy * 127 / m;
    m = 127;
  }
  if (m > 0 && !c.busy) {
    // The weaker axis is ignored when it is below 5/12 of the stronger. A stick of (100, 40)
    // compares 480 with 500 and faces straight right; (100, 42) gives 504 and faces diagonally.
    c.fx = std::abs(ix) * 12 < std::abs(iy) * 5 ? 0 : sign(ix);
    c.fy = std::abs(iy) * 12 < std::abs(ix) * 5 ? 0 : sign(iy);
  }
  if (c.busy) ix = iy = 0;
  // Floor effects come from the cell where the step begins. The belt push at the end still uses
  // this cell, even if the chef has moved on by then.
  const int cell = cellUnder(c);
  const bool slippery = c.dashTicks == 0 && level_->hazards.slippery[cell] != 0;
  const bool floodedHere = flooded(cell);
  int dashTicks = c.dashTicks;
  if (level_->dash && (c.buttons & 8) && !(c.prevButtons & 8) && c.dashCooldown == 0 &&
      c.dashTicks == 0 && !c.busy) {
    // A dash follows the stick, or the facing when the stick is at rest. The direction is scaled
    // to the dash speed: (127, 0) gives 76 along x, and (90, 90) gives 53 on both axes.
    int ux = m > 0 ? ix : c.fx * 127;
    int uy = m > 0 ? iy : c.fy * 127;
    int l = isqrt(static_cast<std::int64_t>(ux) * ux + static_cast<std::int64_t>(uy) * uy);
    if (l > 0) {
      c.vx = ux * kDashSpeed / l;
      c.vy = uy * kDashSpeed / l;
      c.dashTicks = kDashTicks;
      c.dashCooldown = kDashCooldown;
      // The local count is raised as well, so this very tick is a dash tick and skips the normal
      // steering below. That makes eight dash steps in all.
      dashTicks = kDashTicks;
    }
  }
  if (dashTicks < 1) {
    int top = floodedHere ? kFloodedTop : kTop;
    int tx = ix * top / 127, ty = iy * top / 127;
    int accel = slowAccel ? 3 : 5;
    // Brings a speed towards its target without passing it. From rest to 38 in steps of 5 takes
    // eight ticks, the last step being 3. Letting go brakes by 8 a tick, but by 1 on slippery
    // floor, so the chef glides on.
    auto approach = [&](int v, int target) {
      int step = target != 0 ? (slippery ? 2 : accel) : (slippery ? 1 : 8);
      if (v < target) return std::min(v + step, target);
      if (v > target) return std::max(v - step, target);
      return v;
    };
    c.vx = approach(c.vx, tx);
    c.vy = approach(c.vy, ty);
  } else {
    --c.dashTicks;
  }
  if (c.dashCooldown > 0) --c.dashCooldown;
  // The axes move one after the other, so a chef pushing diagonally into a wall loses the blocked
  // part of the speed and slides along it with the rest.
  if (slideBy(c, o, 0, c.vx)) c.vx = 0;
  if (slideBy(c, o, 1, c.vy)) c.vy = 0;
  const auto& H = level_->hazards;
  int s = H.beltSpeed[cell];
  if (s != 0 && c.dashTicks == 0) {
    // Reversible belts change direction every 600 ticks: forward for ticks 0 to 599, backward for
    // 600 to 1199. The push is applied straight to the position and never enters the chef's own
    // speed.
    if (H.beltReverse[cell] && (moveTick_ / 600) % 2 == 1) s = -s;
    slideBy(c, o, 0, s * H.beltDx[cell]);
    slideBy(c, o, 1, s * H.beltDy[cell]);
  }
}

// Moves in pieces of at most 8 units and tests each one, so 38 becomes 8, 8, 8, 8 and 6. On a hit
// it returns true and keeps the pieces already made, which lets a chef come close to a wall
// without entering it.
bool CookSim::slideBy(CookChef& c, const CookChef& o, int axis, int amount) {
  while (amount != 0) {
    int step = clampInt(amount, -8, 8);
    int nx = c.x + (axis == 0 ? step : 0);
    int ny = c.y + (axis == 1 ? step : 0);
    if (blocked(c, o, nx, ny)) return true;
    c.x = nx;
    c.y = ny;
    amount -= step;
  }
  return false;
}

bool CookSim::blocked(const CookChef& c, const CookChef& o, int nx, int ny) const {
  const int w = level_->width, h = level_->height;
  const int c0 = (c.x - kBody) >> 8, c1 = (c.x + kBodyHigh) >> 8;
  const int r0 = (c.y - kBody) >> 8, r1 = (c.y + kBodyHigh) >> 8;
  const auto& H = level_->hazards;
  // Tests every cell under the body at the new place. A coordinate below zero shifts to column or
  // row -1, which counts as blocked like the far edges.
  for (int row = (ny - kBody) >> 8; row <= (ny + kBodyHigh) >> 8; ++row) {
    for (int col = (nx - kBody) >> 8; col <= (nx + kBodyHigh) >> 8; ++col) {
      if (col < 0 || row < 0 || col >= w || row >= h) return true;
      int cell = row * w + col;
      if (tileAt(cell) != kFloor) return true;
      int t = H.tideOf[cell];
      if (t >= 0 && H.tides[t].deep && flooded(cell)) {
        // Deep water keeps chefs out, but a cell the body already covers stays open. Without this
        // a chef caught by the tide could not move at all.
        bool inside = col >= c0 && col <= c1 && row >= r0 && row <= r1;
        if (!inside) return true;
      }
    }
  }
  std::int64_t n = static_cast<std::int64_t>(nx - o.x) * (nx - o.x) +
                   static_cast<std::int64_t>(ny - o.y) * (ny - o.y);
  if (n >= kApart) return false;
  std::int64_t now = static_cast<std::int64_t>(c.x - o.x) * (c.x - o.x) +
                     static_cast<std::int64_t>(c.y - o.y) * (c.y - o.y);
  // Chefs that are already too close may still make a move that does not bring them nearer. If
  // every step were refused here, an overlapping pair could never part.
  return n < now;
}

// ---- Orders and serving ----

void CookSim::runOrders() {
  // Runs backwards so that erasing an order does not shift those still to be visited. orders_ and
  // orderTicks_ are parallel lists and must be changed together.
  for (int i = static_cast<int>(orders_.size()) - 1; i >= 0; --i) {
    if (--orderTicks_[i] <= 0) {
      orders_.erase(orders_.begin() + i);
      orderTicks_.erase(orderTicks_.begin() + i);
      score = std::max(0, score - 20);
      combo = 0;
      ++missed;
      event(8, 0);
    }
  }
  if (tick_ < nextOrderTick) return;
  if (static_cast<int>(orders_.size()) >= level_->maxOrders) {
    // With the order list full, it looks again in 60 ticks and draws no random number.
    nextOrderTick = tick_ + 60;
    return;
  }
  const auto& weights = level_->weights;
  int total = 0;
  for (int w : weights) total += w;
  // Picks a recipe by weight. With weights 3 and 1 the total is 4: draws 0 to 2 take the first
  // recipe, and draw 3 drops to 0 after subtracting 3 and takes the second. The weights stand in
  // the same order as the level's recipes.
  int r = rng_.nextInt(total);
  std::size_t j = 0;
  for (; j + 1 < weights.size(); ++j) {
    if (r < weights[j]) break;
    r -= weights[j];
  }
  int recipe = level_->recipes[j];
  orders_.push_back(recipe);
  orderTicks_.push_back(ttlFull(recipe));
  nextOrderTick = tick_ + gap();
  event(7, 0);
}

// Ticks until the next order. In endless play the gap shrinks by one percent per 300 ticks, down
// to half: at tick 6000, p is 80, so a gap of 400 at 100 percent becomes 320. Each call uses up
// one random number, so an extra call would change all later orders.
int CookSim::gap() {
  int p = 100;
  if (endless_) p = 100 - std::min(50, tick_ / 300);
  int g = level_->gapMinTicks + rng_.nextInt(level_->gapMaxTicks - level_->gapMinTicks + 1);
  return static_cast<int>(static_cast<std::int64_t>(g) * difficulty_.gapPercent * p / 10000);
}

// Delivers a plate to the first, thus oldest, order whose mask matches exactly. An empty plate is
// never matched, and a plate nobody ordered stays in the chef's hand.
void CookSim::serve(CookChef& c, int cell) {
  const int mask = (c.held >> 8) & 0xffff;
  int found = -1;
  if ((c.held & 0xffff00) != 0) {
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      if (level_->pack->recipes[orders_[i]].plateMask == mask) {
        found = static_cast<int>(i);
        break;
      }
    }
  }
  if (found < 0) {
    event(6, cell);
    return;
  }
  const CookRecipe& r = level_->pack->recipes[orders_[found]];
  int value = r.value;
  // A tip is paid while more than half of the order's time is left. For a value of 100 and a full
  // time of 1200 with 900 left, it is 300 * 100 / 1200 = 25; the most it can reach is half the
  // value.
  int half = ttlFull(orders_[found]) / 2;
  int left = orderTicks_[found];
  int tip = 0;
  if (half < left && half > 0) {
    tip = static_cast<int>(static_cast<std::int64_t>(left - half) * value / (2 * half));
  }
  // Serving again within 600 ticks lengthens the streak; a longer pause starts it over at 1. The
  // multiplier stops at 5 while combo itself goes on counting.
  combo = tick_ - lastServeTick > kStreakTicks ? 1 : combo + 1;
  lastServeTick = tick_;
  int mult = std::min(combo, 5);
  if (competitive_) {
    // In competitive play the value goes to the shared score and the tip to the chef who served.
    // The chef is told apart by address, so c must be an element of chefs and not a copy.
    score += value * mult;
    tips[&c == &chefs[1] ? 1 : 0] += tip * mult;
  } else {
    score += mult * (value + tip);
  }
  ++served;
  orders_.erase(orders_.begin() + found);
  orderTicks_.erase(orderTicks_.begin() + found);
  c.held = kNoItem;
  plateBack();
  event(5, cell);
}

// Puts a served plate back into play. The first return station holding fewer than six gets it as a
// dirty plate. On a level without a return, the first rack gets it back clean, unless its stock is
// the unlimited 99.
void CookSim::plateBack() {
  int rack = -1;
  for (int d = 0; d < nd_; ++d) {
    int kind = level_->tiles[level_->stationCells[d]];
    if (kind == kReturn && slots_[d * 4] < 6) {
      ++slots_[d * 4];
      event(13, cellOf(d));
      return;
    }
    if (kind == kPlates && rack < 0) rack = d;
  }
  if (rack < 0 || slots_[rack * 4] == 99) return;
  if (!hasReturn_) ++slots_[rack * 4];
}

void CookSim::finish() {
  finished = true;
  for (auto& c : chefs) {
    c.vx = c.vy = 0;
    c.dashTicks = 0;
    c.busy = false;
  }
  event(9, 0);
}

// ---- Stations ----

int CookSim::componentBit(int item) const noexcept {
  int comp = item & 0xff;
  const auto& components = level_->pack->components;
  if (!isComponent(item) || comp >= static_cast<int>(components.size())) return -1;
  return components[comp].plateBit;
}

// A component fits if it is not on the plate yet and the new mask is still part of some recipe of
// this level. Mask 3 can grow into a recipe wanting 7, but not into one wanting 5.
bool CookSim::plateTakes(int plate, int item) const noexcept {
  int bit = componentBit(item);
  if (bit < 0) return false;
  int mask = (plate >> 8) & 0xffff;
  if (mask & (1 << bit)) return false;
  int next = mask | (1 << bit);
  for (int r : level_->recipes) {
    int want = level_->pack->recipes[r].plateMask;
    if ((next & want) == next) return true;
  }
  return false;
}

// Call this only after plateTakes has agreed, because the shift needs a real plate bit. Adding bit
// 2 to a plate with mask 1 gives mask 5.
int CookSim::addToPlate(int plate, int item) const noexcept {
  int bit = componentBit(item);
  return ((((plate >> 8) & 0xffff) | (1 << bit)) << 8) + kPlate;
}

int CookSim::count(int d) const noexcept {
  int n = 0;
  for (int s = 0; s < 3; ++s) n += slots_[d * 4 + s] >= 0 ? 1 : 0;
  return n;
}

// Checks that the items in the first three slots, plus extra if it is not negative, are all among
// the step's inputs. Each input can be used once, so two equal items need a step that lists that
// item twice. The order of the items does not matter.
bool CookSim::fitsStep(const CookStep& step, int d, int extra) const noexcept {
  std::array<bool, 3> used{false, false, false};
  auto take = [&](int item) {
    for (std::size_t k = 0; k < step.inputs.size(); ++k) {
      if (!used[k] && step.inputs[k] == item) {
        used[k] = true;
        return true;
      }
    }
    return false;
  };
  for (int s = 0; s < 3; ++s) {
    int item = slots_[d * 4 + s];
    if (item >= 0 && !take(item & 0xff)) return false;
  }
  return extra < 0 || take(extra);
}

// Finds the step that the contents complete exactly. fitsStep alone accepts a partial set, so the
// item count must match as well.
const CookStep* CookSim::stepFor(int kind, int d) const noexcept {
  if (kind < 0 || kind >= 10) return nullptr;
  int n = count(d);
  for (const auto& step : level_->pack->stepsAt[kind]) {
    if (static_cast<int>(step.inputs.size()) == n && fitsStep(step, d, -1)) return &step;
  }
  return nullptr;
}

// Returns 0 for an item that never burns. Otherwise the step's time is scaled by difficulty and
// the grace is added: 300 ticks at 80 percent give 240 plus burnGrace.
int CookSim::burnFor(int kind, int item) const noexcept {
  if (kind < 0 || kind >= 10) return 0;
  for (const auto& step : level_->pack->stepsAt[kind]) {
    if (step.output == item && step.burnTicks > 0) {
      return step.burnTicks * difficulty_.burnPercent / 100 + burnGrace;
    }
  }
  return 0;
}

bool CookSim::fits(int kind, int d, int item) const noexcept {
  if (kind < 0 || kind >= 10) return false;
  for (const auto& step : level_->pack->stepsAt[kind]) {
    if (fitsStep(step, d, item)) return true;
  }
  return false;
}

int CookSim::lastSlot(int d) const noexcept {
  for (int s = 2; s >= 0; --s) {
    if (slots_[d * 4 + s] >= 0) return s;
  }
  return -1;
}

// Carries out one press of the interact button. h refers to the chef's hand, so assigning to it
// moves the item. The branches here raise event 0 for something taken and event 1 for something
// put down.
void CookSim::interact(CookChef& c, int cell) {
  int k = tileAt(cell);
  int d = stationAt(cell);
  if (d >= 0 && busyStation(d)) return;
  if (k < 0 || k >= kTileKinds) return;
  int& h = c.held;
  switch (k) {
    case kCounter:
    case kBoard:
    case kAssembly:
    case kHatch:
      if (d >= 0) useStore(c, cell, d, k, 0);
      return;
    case kTable:
      if (d >= 0) useStore(c, cell, d, k, tableSlot(c, cell));
      return;
    case kStove:
    case kGrill:
    case kPot:
    case kOven:
    case kFryer:
    case kBowl:
      if (d >= 0) useStation(c, cell, d, k);
      return;
    case kSink:
      if (d < 0) return;
      if (h < 0) {
        if (slots_[d * 4 + 1] > 0) {
          --slots_[d * 4 + 1];
          h = kPlate;
          event(0, cell);
        }
      } else if (h == kDirtyPlate && slots_[d * 4] < 4) {
        ++slots_[d * 4];
        h = kNoItem;
        event(1, cell);
      }
      return;
    case kPlates:
      if (d < 0) return;
      if (h < 0) {
        if (slots_[d * 4] >= 1) {
          h = kPlate;
          if (slots_[d * 4] != 99) --slots_[d * 4];
          event(0, cell);
        }
      } else if (h == kPlate) {
        // The hand equals kPlate only when the plate's mask is empty, so a filled plate cannot go
        // back on the rack. A stock of 99 is left untouched in both directions.
        if (slots_[d * 4] != 99) ++slots_[d * 4];
        h = kNoItem;
        event(1, cell);
      }
      return;
    case kReturn:
      if (d >= 0 && h < 0 && slots_[d * 4] > 0) {
        --slots_[d * 4];
        h = kDirtyPlate;
        event(0, cell);
      }
      return;
    case kWindow:
      if (isPlate(h)) serve(c, cell);
      return;
    case kTrash:
      // Dirty plates and the extinguisher cannot be thrown away. A clean plate loses just its food
      // and stays in the hand, so the trash never uses up plates.
      if (h < 0 || h == kDirtyPlate || (h & 0xff) == kExtinguisher) return;
      h = isPlate(h) ? kPlate : kNoItem;
      event(1, cell);
      return;
    case kMount:
      if (h < 0) {
        h = kExtinguisher;
        event(0, cell);
      } else if (h == kExtinguisher) {
        h = kNoItem;
        event(1, cell);
      }
      return;
    case kCrate:
      if (h < 0) {
        h = level_->crates[cell];
        event(0, cell);
      }
      return;
    default:
      return;
  }
}

// Finds which of a turning table's four slots faces the chef. Sides run 0 above, 1 right, 2 below
// and 3 left, and the table's turns are subtracted: on side 1 after two turns, (1 - 2) & 3 is slot
// 3. The mask also wraps negative results.
int CookSim::tableSlot(const CookChef& c, int cell) const noexcept {
  int cx = (cell % level_->width) * 256 + 128;
  int cy = (cell / level_->width) * 256 + 128;
  int ddx = c.x - cx, ddy = c.y - cy;
  int side;
  if (std::abs(ddy) < std::abs(ddx)) {
    side = ddx <= 0 ? 3 : 1;
  } else {
    side = ddy <= 0 ? 0 : 2;
  }
  return (side - tick_ / level_->hazards.tableTurnTicks) & 3;
}

// Handles surfaces that simply hold things. Two free hands or a free slot mean a plain take or
// put; with both full, a plate in one place takes up the component in the other. Only a plate may
// be laid on a free assembly station.
void CookSim::useStore(CookChef& c, int cell, int d, int kind, int slot) {
  int& h = c.held;
  int& e = slots_[d * 4 + slot];
  if (h < 0 && e < 0) return;
  if (h < 0) {
    h = e;
    e = kNoItem;
    // Progress belongs to the item that was lying here, so the next one has to start from zero.
    prog_[d] = 0;
    event(0, cell);
    return;
  }
  if (e < 0) {
    if (kind == kAssembly && !isPlate(h)) return;
    e = h;
    h = kNoItem;
    prog_[d] = 0;
    event(1, cell);
    return;
  }
  if (isPlate(h) && isComponent(e) && plateTakes(h, e)) {
    h = addToPlate(h, e);
    e = kNoItem;
    prog_[d] = 0;
    event(0, cell);
  } else if (isComponent(h) && isPlate(e) && plateTakes(e, h)) {
    e = addToPlate(e, h);
    h = kNoItem;
    event(1, cell);
  }
}

void CookSim::useStation(CookChef& c, int cell, int d, int kind) {
  int& h = c.held;
  const bool cookStation = isCookKind(kind);
  // The low three bits of the flag byte are the cooking state: 0 idle, 1 cooking, 2 done, 3 burnt.
  // setState changes them and leaves the higher bits alone.
  const int state = aux_[d] & 7;
  auto setState = [&](int s) { aux_[d] = static_cast<std::uint8_t>((aux_[d] & ~7) | s); };
  if (h < 0) {
    int j = lastSlot(d);
    if (j < 0) return;
    h = slots_[d * 4 + j];
    slots_[d * 4 + j] = kNoItem;
    prog_[d] = 0;
    if (cookStation) setState(0);
    event(0, cell);
    return;
  }
  if (isComponent(h)) {
    if (cookStation && (state == 2 || state == 3)) return;
    if (!fits(kind, d, h & 0xff)) return;
    // Slots fill from 0 upwards and are emptied from the last one, so they have no gaps and the
    // count is also the next free slot. The fits test before this makes sure that some step still
    // has room for the item.
    slots_[d * 4 + count(d)] = h;
    h = kNoItem;
    prog_[d] = 0;
    // Cooking starts as soon as the contents complete a step. A further ingredient can still be
    // added then; it sets the progress back and the match is made anew.
    if (cookStation) setState(stepFor(kind, d) ? 1 : 0);
    event(1, cell);
    return;
  }
  if (isPlate(h)) {
    int item = slots_[d * 4];
    // Food goes onto a plate when it is the single item left, and at a cooking station only once
    // it is done. Raw or burnt contents stay where they are.
    if (count(d) != 1 || !isComponent(item)) return;
    if (cookStation && state != 2) return;
    if (!plateTakes(h, item)) return;
    h = addToPlate(h, item);
    slots_[d * 4] = kNoItem;
    prog_[d] = 0;
    if (cookStation) setState(0);
    event(0, cell);
  }
}

// Runs on every tick the work button is held. With the extinguisher it sprays; any other item in
// the hand prevents work. Progress is kept on the station, so a chef who lets go can carry on
// later.
void CookSim::work(CookChef& c, int cell) {
  if (c.held >= 0 && (c.held & 0xff) == kExtinguisher) {
    spray(c, cell);
    return;
  }
  int d = stationAt(cell);
  if (c.held >= 0 || d < 0 || busyStation(d)) return;
  int k = tileAt(cell);
  if (k == kSink) {
    if (slots_[d * 4] > 0) {
      c.busy = true;
      if (++prog_[d] >= kWashTicks) {
        prog_[d] = 0;
        --slots_[d * 4];
        ++slots_[d * 4 + 1];
        c.busy = false;
        event(12, cell);
      }
    }
    return;
  }
  if (k == kBoard || k == kBowl || (isCookKind(k) && (aux_[d] & 7) == 1)) {
    const CookStep* s = stepFor(k, d);
    if (!s) return;
    // Steps that need no chef advance in cookTick, and those that need one advance here. The two
    // tests exclude each other, so a step is never counted in both places.
    if (isCookKind(k) && !s->attend) return;
    c.busy = true;
    if (++prog_[d] >= s->timeTicks) {
      c.busy = false;
      complete(d, cell, k, *s);
    }
  }
}

// Replaces the ingredients with the single result in slot 0. At a cooking station the state
// becomes done, and the cleared progress counter now counts towards burning.
void CookSim::complete(int d, int cell, int kind, const CookStep& step) {
  slots_[d * 4] = step.output;
  slots_[d * 4 + 1] = kNoItem;
  slots_[d * 4 + 2] = kNoItem;
  prog_[d] = 0;
  if (isCookKind(kind)) {
    aux_[d] = static_cast<std::uint8_t>((aux_[d] & ~7) | 2);
    event(3, cell);
  } else {
    event(2, cell);
  }
}

void CookSim::stations() {
  for (int d = 0; d < nd_; ++d) {
    int cell = cellOf(d);
    // Flag 8 marks a burning station and flag 16 one that is cooling after being sprayed. Both
    // come before cooking, and all three uses share prog_, so prog_ has to be reset on every
    // change of state.
    if (aux_[d] & 8) {
      fireTick(d, cell);
    } else if (aux_[d] & 16) {
      if (prog_[d]-- <= 1) {
        prog_[d] = 0;
        aux_[d] = static_cast<std::uint8_t>(aux_[d] & ~16);
      }
    } else {
      int kind = level_->tiles[level_->stationCells[d]];
      if (isCookKind(kind)) cookTick(d, cell, kind);
    }
  }
}

// Takes a cooking station from cooking to done, burnt and at last on fire. Done food without a
// burn time stays done, and burnt food catches fire only if the difficulty allows it or the level
// is a drill.
void CookSim::cookTick(int d, int cell, int kind) {
  switch (aux_[d] & 7) {
    case 1: {
      const CookStep* s = stepFor(kind, d);
      if (!s) {
        aux_[d] = static_cast<std::uint8_t>(aux_[d] & ~7);
        prog_[d] = 0;
      } else if (!s->attend) {
        if (++prog_[d] >= s->timeTicks) complete(d, cell, kind, *s);
      }
      return;
    }
    case 2: {
      int b = burnFor(kind, slots_[d * 4]);
      if (b > 0 && ++prog_[d] >= b) {
        clearSlots(d);
        slots_[d * 4] = kBurnt;
        aux_[d] = static_cast<std::uint8_t>((aux_[d] & ~7) | 3);
        prog_[d] = 0;
        event(4, cell);
      }
      return;
    }
    case 3: {
      if (!difficulty_.fire && !level_->drill) return;
      const auto& def = level_->pack->stations[kind];
      int fire = def ? def->fireTicks : 300;
      if (++prog_[d] >= fire) ignite(d, cell);
      return;
    }
    default:
      return;
  }
}

void CookSim::ignite(int d, int cell) {
  clearSlots(d);
  // The mask 0xE0 clears the cooking state and the fire and cooling flags before the fire flag is
  // set.
  aux_[d] = static_cast<std::uint8_t>((aux_[d] & 0xE0) | 8);
  prog_[d] = 0;
  event(10, cell);
}

void CookSim::clearSlots(int d) noexcept {
  for (int s = 0; s < 4; ++s) slots_[d * 4 + s] = kNoItem;
}

// Every 120 ticks a fire lights those of its four neighbours that can burn and are not busy. Each
// new fire starts its own count, so flames advance about one cell per interval.
void CookSim::fireTick(int d, int cell) {
  if (++prog_[d] < kSpreadTicks) return;
  prog_[d] = 0;
  int col = cell % level_->width, row = cell / level_->width;
  static constexpr int kNear[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& n : kNear) {
    int x = col + n[0], y = row + n[1];
    if (x < 0 || y < 0 || x >= level_->width || y >= level_->height) continue;
    int nc = y * level_->width + x;
    int e = stationAt(nc);
    if (e < 0 || busyStation(e)) continue;
    int k = tileAt(nc);
    bool burns = (k >= kCounter && k <= kBowl) || k == kAssembly || k == kHatch;
    if (burns) ignite(e, nc);
  }
}

int CookSim::fireAt(int col, int row) const noexcept {
  if (col < 0 || row < 0 || col >= level_->width || row >= level_->height) return -1;
  int d = stationAt(row * level_->width + col);
  return d >= 0 && (aux_[d] & 8) ? d : -1;
}

// Sprays the target and the cells on both sides of it: left and right when facing up or down,
// above and below when facing sideways. It takes 30 ticks without a break, since the count returns
// to zero when no fire is in reach or the button is released.
void CookSim::spray(CookChef& c, int cell) {
  int col = cell % level_->width, row = cell / level_->width;
  std::array<std::array<int, 2>, 3> cells;
  if (c.fy != 0) {
    cells = {{{col, row}, {col - 1, row}, {col + 1, row}}};
  } else {
    cells = {{{col, row}, {col, row - 1}, {col, row + 1}}};
  }
  bool any = false;
  for (const auto& p : cells) any = any || fireAt(p[0], p[1]) >= 0;
  if (!any) {
    c.sprayTicks = 0;
    return;
  }
  c.busy = true;
  if (++c.sprayTicks < kSprayTicks) return;
  c.sprayTicks = 0;
  c.busy = false;
  for (const auto& p : cells) {
    int d = fireAt(p[0], p[1]);
    if (d < 0) continue;
    // Clears both fire flags, then sets cooling. Here prog_ starts at 150 and stations counts it
    // down, the opposite of its other uses.
    aux_[d] = static_cast<std::uint8_t>((aux_[d] & 0xE7) | 16);
    prog_[d] = kCoolTicks;
    event(11, cellOf(d));
  }
}

// ---- Hazards and throwing ----

bool CookSim::chefIn(int cell) const noexcept {
  int col = cell % level_->width, row = cell / level_->width;
  for (const auto& c : chefs) {
    if (col >= (c.x - kBody) >> 8 && col <= (c.x + kBodyHigh) >> 8 && row >= (c.y - kBody) >> 8 &&
        row <= (c.y + kBodyHigh) >> 8) {
      return true;
    }
  }
  return false;
}

// Moves each rail one cell after its wait, turning round at the ends: on three cells, position 2
// moving up would reach 3, so it turns and goes to 1. A chef in the next cell holds the rail up.
// The wait stays full then, so it tries again on the next tick.
void CookSim::rails() {
  const auto& rails = level_->hazards.rails;
  for (std::size_t r = 0; r < rails.size(); ++r) {
    const CookRail& rail = rails[r];
    if (railWait[r] < rail.stepTicks) {
      ++railWait[r];
      continue;
    }
    const int n = static_cast<int>(rail.cells.size());
    int next = railPos[r] + railDir[r];
    if (next < 0 || next >= n) {
      railDir[r] = -railDir[r];
      next = railPos[r] + railDir[r];
    }
    if (next < 0 || next >= n) continue;
    if (!chefIn(rail.cells[next])) {
      railPos[r] = next;
      railWait[r] = 0;
    }
  }
}

void CookSim::belts() {
  const auto& H = level_->hazards;
  if (!H.hasItemBelts()) return;
  const bool rev = beltsReversed();
  // At most one move per belt counter; collected before any is applied.
  auto& moves = beltMoves_;
  moves.clear();
  for (int h : H.itemBelts) {
    int s = H.beltSpeed[h];
    // An item moves one whole cell every 256 / s ticks. At speed 8 that is every 32 ticks, the
    // same pace at which the belt carries a chef 8 units a tick.
    if (s == 0 || tick_ % (256 / s) != 0) continue;
    int d = level_->stationIndex[h];
    if (d < 0 || slots_[d * 4] < 0 || busyStation(d)) continue;
    int t = H.beltReverse[h] && rev ? -1 : 1;
    int x = h % level_->width + H.beltDx[h] * t;
    int y = h / level_->width + H.beltDy[h] * t;
    if (x < 0 || y < 0 || x >= level_->width || y >= level_->height) continue;
    int n = y * level_->width + x;
    if (H.beltSpeed[n] == 0 || level_->tiles[n] != kCounter) continue;
    int e = level_->stationIndex[n];
    // The next cell must be free before any item moves. A packed row therefore advances from its
    // front, one item at a time, and no item can travel two cells in one tick.
    if (e < 0 || slots_[e * 4] >= 0 || busyStation(e)) continue;
    moves.emplace_back(d, e);
  }
  for (auto [d, e] : moves) {
    // Two belts may have chosen the same free cell. The first move fills it and the second item
    // waits.
    if (slots_[e * 4] >= 0) continue;
    slots_[e * 4] = slots_[d * 4];
    slots_[d * 4] = kNoItem;
    prog_[e] = 0;
  }
}

// Looks up to four cells ahead for the other chef or a free counter or hatch, and the nearest one
// wins. A wall ends the search, while other tiles are passed over. A chef can have one item in the
// air at a time.
void CookSim::throwItem(int i) {
  CookChef& c = chefs[i];
  const CookChef& o = chefs[1 - i];
  if (!level_->throwing || flightKind[i] != 0 || c.busy || !isComponent(c.held)) return;
  const int col = c.x >> 8, row = c.y >> 8;
  const int ocol = o.x >> 8, orow = o.y >> 8;
  int kind = 0, target = 0, distance = 0;
  for (int l = 1; l <= 4; ++l) {
    int x = col + l * c.fx, y = row + l * c.fy;
    if (x < 0 || y < 0 || x >= level_->width || y >= level_->height) break;
    if (x == ocol && y == orow) {
      kind = 2;
      target = 1 - i;
      distance = l;
      break;
    }
    int cell = y * level_->width + x;
    int t = tileAt(cell);
    if (t == kWall) break;
    if (t == kCounter || t == kHatch) {
      int d = stationAt(cell);
      if (d >= 0 && slots_[d * 4] < 0 && !busyStation(d)) {
        kind = 1;
        target = cell;
        distance = l;
        break;
      }
    }
  }
  if (kind == 0) return;
  // The item leaves the hand at once and exists only in the flight until it lands. A throw over
  // three cells without a gust takes 2 * 3 + 6 = 12 ticks.
  flightItem[i] = c.held;
  c.held = kNoItem;
  flightKind[i] = kind;
  flightTarget[i] = target;
  int w = gusting() ? level_->hazards.wind->delayTicks : 0;
  flightTicks[i] = 2 * distance + w + 6;
  event(14, kind == 1 ? target : cellUnder(o));
}

// Checks the target again on landing, as it may have filled up during the flight. A throw at a
// chef follows that chef to wherever they stand now. If there is no room the item is lost, and
// event 15 tells of it.
void CookSim::flights() {
  for (int i = 0; i < 2; ++i) {
    if (flightKind[i] == 0) continue;
    if (--flightTicks[i] > 0) continue;
    bool landed = false;
    int g = 0;
    if (flightKind[i] == 1) {
      g = flightTarget[i];
      int d = stationAt(g);
      if (d >= 0 && slots_[d * 4] < 0 && !busyStation(d)) {
        slots_[d * 4] = flightItem[i];
        prog_[d] = 0;
        landed = true;
      }
    } else {
      int j = flightTarget[i] == 1 ? 1 : 0;
      g = cellUnder(chefs[j]);
      if (chefs[j].held < 0) {
        chefs[j].held = flightItem[i];
        landed = true;
      }
    }
    event(landed ? 1 : 15, g);
    flightKind[i] = 0;
    flightItem[i] = kNoItem;
  }
}

// ---- Bytes, prediction and results ----

std::span<const std::uint8_t> CookSim::snapshot() {
  // The order and widths written here must match what restore reads. The returned span points into
  // snapshotBuf_, so the next call overwrites it.
  Writer w{snapshotBuf_.data()};
  w.u8(kFormat);
  w.s32(tick_);
  w.s32(timeLeft);
  w.s32(score);
  w.u8(combo);
  w.s32(lastServeTick);
  w.s32(rng_.state());
  w.u8(served);
  w.u8(missed);
  w.u8(finished ? 1 : 0);
  w.s32(nextOrderTick);
  w.s32(tips[0]);
  w.s32(tips[1]);
  for (const auto& c : chefs) {
    w.u16(c.x);
    w.u16(c.y);
    w.u8(c.vx);
    w.u8(c.vy);
    w.u8(c.fx);
    w.u8(c.fy);
    w.item(c.held);
    w.u8(c.busy ? 1 : 0);
    w.u8(c.prevButtons);
    w.u8(c.sprayTicks);
    w.u8(c.dashTicks);
    w.u8(c.dashCooldown);
    w.u8(c.emote);
    w.u8(c.emoteTicks);
    w.u8(c.emoteCooldown);
  }
  for (int i = 0; i < 2; ++i) {
    w.item(flightItem[i]);
    w.u8(flightKind[i]);
    w.u16(flightTarget[i]);
    w.u8(clampInt(flightTicks[i], 0, 255));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (k < orders_.size()) {
      w.u8(orders_[k]);
      w.u16(clampInt(orderTicks_[k], 0, 65535));
    } else {
      w.u8(255);
      w.u16(0);
    }
  }
  // Sends the newest events, oldest first, and pads the rest with zeros so that later fields keep
  // their fixed place.
  const std::size_t n = std::min<std::size_t>(events_.size(), kSnapshotEvents);
  w.u8(static_cast<int>(n));
  for (std::size_t k = 0; k < kSnapshotEvents; ++k) {
    if (k < n) {
      const CookEvent& e = events_[events_.size() - n + k];
      w.u16(e.seq);
      w.u8(e.kind);
      w.u16(e.value);
    } else {
      w.u16(0);
      w.u8(0);
      w.u16(0);
    }
  }
  w.u8(nd_);
  for (int d = 0; d < nd_; ++d) {
    w.item(slots_[d * 4]);
    // Slots 1 and 2 go out as one byte without a plate mask. Tables can hold plates in any slot,
    // so all four of theirs follow in full further down.
    w.u8(slots_[d * 4 + 1] < 0 ? 255 : slots_[d * 4 + 1] & 0xff);
    w.u8(slots_[d * 4 + 2] < 0 ? 255 : slots_[d * 4 + 2] & 0xff);
    w.u16(clampInt(prog_[d], 0, 65535));
    w.u8(aux_[d]);
  }
  for (std::size_t r = 0; r < level_->hazards.rails.size(); ++r) {
    w.u8(railPos[r]);
    w.u8(railDir[r] < 0 ? 255 : 1);
    w.u8(clampInt(railWait[r], 0, 255));
  }
  for (int d : tableRows_) {
    for (int s = 0; s < 4; ++s) w.item(slots_[d * 4 + s]);
  }
  return snapshotBuf_;
}

// Reads everything into locals and scratch lists first and changes the kitchen only after the last
// check. A false result therefore leaves the running game as it was.
bool CookSim::restore(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != kFormat) return false;
  Reader r{bytes, 1};
  struct Head {
    int tick, timeLeft, score, combo, lastServeTick;
    std::uint32_t rng;
    int served, missed;
    bool finished;
    int nextOrderTick, tip0, tip1;
  } hd{};
  hd.tick = r.s32();
  hd.timeLeft = r.s32();
  hd.score = r.s32();
  hd.combo = r.u8();
  hd.lastServeTick = r.s32();
  hd.rng = r.u32();
  hd.served = r.u8();
  hd.missed = r.u8();
  hd.finished = r.u8() == 1;
  hd.nextOrderTick = r.s32();
  hd.tip0 = r.s32();
  hd.tip1 = r.s32();
  // The counters come from a peer; a kitchen never counts past the endless
  // clock, and keeping them there leaves the step's sums room to grow.
  auto counter = [](int v) { return v >= 0 && v <= kCounterLimit; };
  if (!counter(hd.tick) || !counter(hd.timeLeft) || !counter(hd.score) || !counter(hd.tip0) ||
      !counter(hd.tip1) || hd.lastServeTick > hd.tick || hd.lastServeTick < kNeverServed ||
      hd.nextOrderTick < -kCounterLimit || hd.nextOrderTick > kCounterLimit) {
    return false;
  }
  std::array<CookChef, 2> cs = chefs;
  for (auto& c : cs) {
    c.x = r.u16();
    c.y = r.u16();
    c.vx = r.s8();
    c.vy = r.s8();
    c.fx = r.s8();
    c.fy = r.s8();
    c.held = r.item();
    c.busy = r.u8() == 1;
    c.prevButtons = r.u8();
    c.sprayTicks = r.u8();
    c.dashTicks = r.u8();
    c.dashCooldown = r.u8();
    c.emote = r.u8();
    c.emoteTicks = r.u8();
    c.emoteCooldown = r.u8();
  }
  std::array<int, 2> fItem{}, fKind{}, fTarget{}, fTicks{};
  const int cells = level_->width * level_->height;
  for (int i = 0; i < 2; ++i) {
    fItem[i] = r.item();
    fKind[i] = r.u8();
    fTarget[i] = r.u16();
    fTicks[i] = r.u8();
    if (fKind[i] > 2) fKind[i] = 0;
    // Peer bytes index the chefs and the grid with these.
    if (fKind[i] == 2 && fTarget[i] > 1) return false;
    if (fKind[i] == 1 && fTarget[i] >= cells) return false;
  }
  scratchOrders_.clear();
  scratchOrderTicks_.clear();
  const int recipes = static_cast<int>(level_->pack->recipes.size());
  for (int k = 0; k < 4; ++k) {
    int recipe = r.u8();
    int ticks = r.u16();
    // Recipe numbers that the pack does not have are dropped, which also skips the 255 of an empty
    // place.
    if (recipe < recipes) {
      scratchOrders_.push_back(recipe);
      scratchOrderTicks_.push_back(ticks);
    }
  }
  int n = r.u8();
  scratchEvents_.clear();
  for (int k = 0; k < kSnapshotEvents; ++k) {
    int seq = r.u16();
    int kind = r.u8();
    int value = r.u16();
    if (k < n) scratchEvents_.push_back({seq, hd.tick, kind, value});
  }
  if (r.u8() != nd_ || !r.ok) return false;
  scratchSlots_.assign(slots_.size(), kNoItem);
  scratchProg_.assign(prog_.size(), 0);
  scratchAux_.assign(aux_.size(), 0);
  for (int d = 0; d < nd_; ++d) {
    scratchSlots_[d * 4] = r.item();
    int s1 = r.u8(), s2 = r.u8();
    scratchSlots_[d * 4 + 1] = s1 == 255 ? kNoItem : s1;
    scratchSlots_[d * 4 + 2] = s2 == 255 ? kNoItem : s2;
    scratchProg_[d] = r.u16();
    scratchAux_[d] = static_cast<std::uint8_t>(r.u8());
  }
  const auto& rails = level_->hazards.rails;
  // These arrays, like railPos and its companions, hold two entries, so a level must not have more
  // than two rails.
  std::array<int, 2> rp{0, 0}, rd{1, 1}, rw{0, 0};
  for (std::size_t k = 0; k < rails.size(); ++k) {
    rp[k] = r.u8();
    rd[k] = r.s8();
    rw[k] = r.u8();
    // The position is later used as an index into the rail's cells, and the direction must be a
    // single step. The byte 255 reads back as -1.
    if (rp[k] >= static_cast<int>(rails[k].cells.size()) || (rd[k] != 1 && rd[k] != -1)) {
      return false;
    }
  }
  for (int d : tableRows_) {
    for (int s = 0; s < 4; ++s) scratchSlots_[d * 4 + s] = r.item();
  }
  if (!r.ok) return false;

  tick_ = moveTick_ = hd.tick;
  timeLeft = hd.timeLeft;
  score = hd.score;
  combo = hd.combo;
  lastServeTick = hd.lastServeTick;
  rng_.setState(hd.rng);
  served = hd.served;
  missed = hd.missed;
  finished = hd.finished;
  nextOrderTick = hd.nextOrderTick;
  tips = {hd.tip0, hd.tip1};
  // Copied field by field, so dx, dy and buttons, which the bytes do not carry, keep their current
  // values.
  for (int i = 0; i < 2; ++i) {
    CookChef& c = chefs[i];
    const CookChef& s = cs[i];
    c.x = s.x;
    c.y = s.y;
    c.vx = s.vx;
    c.vy = s.vy;
    c.fx = s.fx;
    c.fy = s.fy;
    c.held = s.held;
    c.busy = s.busy;
    c.prevButtons = s.prevButtons;
    c.sprayTicks = s.sprayTicks;
    c.dashTicks = s.dashTicks;
    c.dashCooldown = s.dashCooldown;
    c.emote = s.emote;
    c.emoteTicks = s.emoteTicks;
    c.emoteCooldown = s.emoteCooldown;
    flightItem[i] = fItem[i];
    flightKind[i] = fKind[i];
    flightTarget[i] = fTarget[i];
    flightTicks[i] = fTicks[i];
  }
  for (std::size_t k = 0; k < rails.size(); ++k) {
    railPos[k] = rp[k];
    railDir[k] = rd[k];
    railWait[k] = rw[k];
  }
  orders_.assign(scratchOrders_.begin(), scratchOrders_.end());
  orderTicks_.assign(scratchOrderTicks_.begin(), scratchOrderTicks_.end());
  events_.assign(scratchEvents_.begin(), scratchEvents_.end());
  if (!events_.empty()) eventSeq = events_.back().seq;
  // Swapping hands the old arrays to the scratch side, so their memory is used again by the next
  // restore.
  slots_.swap(scratchSlots_);
  prog_.swap(scratchProg_);
  aux_.swap(scratchAux_);
  return true;
}

void CookSim::copyChef(const CookChef& from, CookChef& to) noexcept {
  to.x = from.x;
  to.y = from.y;
  to.vx = from.vx;
  to.vy = from.vy;
  to.fx = from.fx;
  to.fy = from.fy;
  to.busy = from.busy;
  to.held = from.held;
  to.dashTicks = from.dashTicks;
  to.dashCooldown = from.dashCooldown;
  to.prevButtons = from.prevButtons;
}

// Advances the local copy of one chef by one input. The first call starts it from the real chef.
// Only movement is predicted, with the other chef standing still; taking, working and throwing
// wait for the real step.
void CookSim::predictStep(std::string_view player, std::span<const std::uint8_t> bytes) {
  int i = playerIndex(player);
  if (i != 0 && i != 1) return;
  CookChef& p = predChefs[i];
  if (!predActive[i]) {
    copyChef(chefs[i], p);
    predActive[i] = true;
    predTick = tick_;
  }
  CookInput in = CookInput::decode(bytes);
  p.dx = in.dx;
  p.dy = in.dy;
  p.buttons = in.buttons;
  ++predTick;
  moveTick_ = predTick;
  moveChef(p, chefs[1 - i]);
  // Must follow the move: moveChef compares the new buttons with the previous ones to see a fresh
  // dash press.
  p.prevButtons = in.buttons;
  if (!(in.buttons & 2)) p.busy = false;
}

// Call it after restore. It puts the copy back to the real chef and replays the inputs not yet
// covered by that state, then measures how far the result lies from the earlier prediction.
template <class Inputs>
void CookSim::reconcileWith(std::string_view player, const Inputs& pending) {
  int i = playerIndex(player);
  if (i != 0 && i != 1) return;
  const bool had = predActive[i];
  CookChef& p = predChefs[i];
  const int ox = p.x, oy = p.y;
  const double cx = corrX, cy = corrY;
  copyChef(chefs[i], p);
  predActive[i] = true;
  predTick = tick_;
  for (const auto& input : pending) {
    predictStep(player, std::span<const std::uint8_t>(input.data(), input.size()));
  }
  if (had) {
    int e = isqrt(static_cast<std::int64_t>(ox - p.x) * (ox - p.x) +
                  static_cast<std::int64_t>(oy - p.y) * (oy - p.y));
    predError = e;
    if (e < kSnapTolerance) {
      // Keeps the drawn place unchanged: if the chef was drawn at 1000 and the replay gives 1010,
      // the correction is -10 and 1010 - 10 is still 1000. Errors of 38 units or more skip this,
      // and the chef jumps to the new place.
      corrX = ox + cx - p.x;
      corrY = oy + cy - p.y;
      return;
    }
  }
  corrX = corrY = 0.0;
  if (!had) predError = 0;
}

void CookSim::reconcile(std::string_view player,
                        std::span<const std::array<std::uint8_t, 3>> pending) {
  reconcileWith(player, pending);
}

void CookSim::reconcile(std::string_view player,
                        std::span<const std::vector<std::uint8_t>> pending) {
  reconcileWith(player, pending);
}

const CookChef& CookSim::predictedChef(int index) const noexcept {
  int i = index == 1 ? 1 : 0;
  return predActive[i] ? predChefs[i] : chefs[i];
}

std::pair<double, double> CookSim::ownRender(int index) const noexcept {
  int i = index == 1 ? 1 : 0;
  if (predActive[i]) return {predChefs[i].x + corrX, predChefs[i].y + corrY};
  return {static_cast<double>(chefs[i].x), static_cast<double>(chefs[i].y)};
}

// Fades the drawing offset according to frame time. A frame of 0.025 s keeps three quarters, so 20
// becomes 15; a frame of 0.1 s or longer drops it at once. Remainders below half a unit on both
// axes are cleared, so that the fading ends.
void CookSim::decayCorrection(double frameSeconds) noexcept {
  if (corrX == 0.0 && corrY == 0.0) return;
  double f = frameSeconds >= 0.1 ? 0.0 : 1.0 - frameSeconds / 0.1;
  corrX *= f;
  corrY *= f;
  if (std::abs(corrX) < 0.5 && std::abs(corrY) < 0.5) corrX = corrY = 0.0;
}

// Fingerprint of the level id, the pack and a list of rule numbers, folded in a fixed order. add
// keeps the low byte of each value, so a listed number above 255 would count only in part.
std::string CookSim::contentHash() const {
  std::uint32_t h = kFnv32Offset;
  auto add = [&](std::uint32_t v) { h = (h ^ (v & 0xFFu)) * kFnv32Prime; };
  // The level id's UTF-16 units, low byte each.
  forEachUnit(level_->id, add);
  std::uint32_t pack = level_->pack->hash;
  // Lowest byte first by shifting, so the result does not depend on the machine's byte order:
  // 0x11223344 goes in as 44, 33, 22, 11.
  for (int b = 0; b < 4; ++b) add(pack >> (8 * b));
  for (int v : {38, 5, 8, 90, 120, 30, 8, 60, 76, 4, 120, 150, 88, 5})
    add(static_cast<std::uint32_t>(v));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", h);
  return buf;
}

// The tips appear only in competitive play and the endless key only when true, so a reader must
// treat both as optional.
Json CookSim::resultJson() const {
  Json j = Json::object();
  j["level"] = level_->id;
  j["score"] = score;
  j["stars"] = stars();
  j["served"] = served;
  j["missed"] = missed;
  if (competitive_) j["tips"] = Json::array({tips[0], tips[1]});
  if (endless_) j["endless"] = true;
  return j;
}

}  // namespace qv::games::cook
