/*
 * Hands out tokens that let threads reach an engine or a delay line without a lock, and makes
 * retirement wait until they have left. A reader checks the token, raises a counter and checks
 * again; a writer first invalidates the token and then waits for the counter to reach zero. Under
 * sequentially consistent order, either the reader sees the token gone or the writer sees the
 * reader. Claiming and freeing a slot take the table's lock, and a reused slot gets a new token,
 * so the old one stops matching.
 */
#include "frame/token_tables.h"

#include <chrono>
#include <thread>

namespace quorvanta::media {

namespace {

// Constant-initialised, so both tables are usable even from static initialisers elsewhere.
constinit MediaSlotTable gMediaSlots;
constinit TimeshiftSlotTable gTimeshiftSlots;

}  // namespace

MediaSlotTable& MediaSlotTable::instance() {
  return gMediaSlots;
}

uint32_t MediaSlotTable::bump(std::atomic<uint32_t>& generation) {
  // A relaxed load is enough because the callers hold the lock. Zero is skipped since enter and
  // detachOutput take generation 0 as invalid: 0xFFFFFFFF is followed by 1.
  uint32_t next = generation.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;
  generation.store(next, std::memory_order_seq_cst);
  return next;
}

void MediaSlotTable::waitForNoReaders(const std::atomic<uint32_t>& readers) {
  while (readers.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool MediaSlotTable::claim(MediaSlotHolder& holder) {
  std::lock_guard lk(lock_);
  for (uint32_t i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.engine.load(std::memory_order_relaxed) != nullptr) continue;
    // A slot without an engine may still be draining after release or have a detach under way, so
    // its counters and flag must be clear before a new holder moves in.
    if (s.outputReaders.load(std::memory_order_seq_cst) != 0) continue;
    if (s.inputReaders.load(std::memory_order_seq_cst) != 0) continue;
    if (s.detaching.load(std::memory_order_relaxed) != 0) continue;
    const uint32_t out = bump(s.outputGeneration);
    const uint32_t in = bump(s.inputGeneration);
    holder.slotIndex.store(i, std::memory_order_release);
    holder.outputToken.store(makeToken(out, i), std::memory_order_release);
    holder.inputToken.store(makeToken(in, i), std::memory_order_release);
    holder.externalAttached.store(false, std::memory_order_release);
    s.outputAttached.store(0, std::memory_order_seq_cst);
    s.inputOpen.store(0, std::memory_order_seq_cst);
    s.engine.store(&holder, std::memory_order_seq_cst);
    // Opened last, once the tokens and the engine are in place; the output side stays shut until
    // attachOutput.
    s.inputOpen.store(1, std::memory_order_seq_cst);
    return true;
  }
  return false;
}

void MediaSlotTable::release(MediaSlotHolder& holder) {
  const uint32_t index = holder.slotIndex.load(std::memory_order_acquire);
  if (index >= kSlots) return;
  Slot& s = slots_[index];
  {
    std::lock_guard lk(lock_);
    s.outputAttached.store(0, std::memory_order_seq_cst);
    s.inputOpen.store(0, std::memory_order_seq_cst);
    s.engine.store(nullptr, std::memory_order_seq_cst);
    bump(s.outputGeneration);
    bump(s.inputGeneration);
    holder.externalAttached.store(false, std::memory_order_release);
  }
  // The wait runs outside the lock, so other slots can be claimed and released meanwhile. The
  // holder must stay alive until it is over, as readers inside still use it.
  waitForNoReaders(s.outputReaders);
  waitForNoReaders(s.inputReaders);
  holder.slotIndex.store(MediaSlotHolder::kNoSlot, std::memory_order_release);
  holder.outputToken.store(0, std::memory_order_release);
  holder.inputToken.store(0, std::memory_order_release);
}

bool MediaSlotTable::attachOutput(MediaSlotHolder& holder) {
  const uint32_t index = holder.slotIndex.load(std::memory_order_acquire);
  if (index >= kSlots) return false;
  Slot& s = slots_[index];
  std::lock_guard lk(lock_);
  if (s.engine.load(std::memory_order_relaxed) != &holder) return false;
  if (s.detaching.load(std::memory_order_relaxed) != 0) return false;
  holder.externalAttached.store(true, std::memory_order_release);
  s.outputAttached.store(1, std::memory_order_seq_cst);
  return true;
}

bool MediaSlotTable::detachOutput(uint64_t token) {
  // Undoes makeToken: 0x500000003 is generation 5, slot 2. A low half of 0 wraps to 0xFFFFFFFF and
  // fails the range check.
  const uint32_t index = static_cast<uint32_t>(token) - 1u;
  const uint32_t generation = static_cast<uint32_t>(token >> 32);
  if (index >= kSlots || generation == 0) return false;
  Slot& s = slots_[index];
  {
    std::lock_guard lk(lock_);
    MediaSlotHolder* holder = s.engine.load(std::memory_order_relaxed);
    if (s.outputGeneration.load(std::memory_order_relaxed) != generation) return false;
    if (holder == nullptr || s.detaching.load(std::memory_order_relaxed) != 0) return false;
    // Bars attachOutput, claim and a second detach from this slot while the lock is dropped for
    // the wait.
    s.detaching.store(1, std::memory_order_seq_cst);
    s.outputAttached.store(0, std::memory_order_seq_cst);
    holder->externalAttached.store(false, std::memory_order_release);
    const uint32_t next = bump(s.outputGeneration);
    holder->outputToken.store(makeToken(next, index), std::memory_order_release);
  }
  waitForNoReaders(s.outputReaders);
  std::lock_guard lk(lock_);
  s.detaching.store(0, std::memory_order_seq_cst);
  return true;
}

MediaSlotTable::Entry MediaSlotTable::enter(uint64_t token, TokenSide side) {
  const uint32_t index = static_cast<uint32_t>(token) - 1u;
  const uint32_t generation = static_cast<uint32_t>(token >> 32);
  if (index >= kSlots || generation == 0) return {};
  Slot& s = slots_[index];
  const bool output = side == TokenSide::output;
  std::atomic<uint8_t>& flag = output ? s.outputAttached : s.inputOpen;
  std::atomic<uint32_t>& gen = output ? s.outputGeneration : s.inputGeneration;
  std::atomic<uint32_t>& readers = output ? s.outputReaders : s.inputReaders;
  auto valid = [&](MediaSlotHolder* expected) {
    return flag.load(std::memory_order_seq_cst) != 0 &&
           gen.load(std::memory_order_seq_cst) == generation &&
           s.engine.load(std::memory_order_seq_cst) == expected;
  };
  MediaSlotHolder* holder = s.engine.load(std::memory_order_seq_cst);
  if (holder == nullptr || !valid(holder)) return {};
  readers.fetch_add(1, std::memory_order_seq_cst);
  // A retirement may have slipped in between the first check and the count, so the holder is
  // handed out only if the second check passes too.
  if (!valid(holder)) {
    readers.fetch_sub(1, std::memory_order_seq_cst);
    return {};
  }
  return Entry(&readers, holder);
}

TimeshiftSlotTable& TimeshiftSlotTable::instance() {
  return gTimeshiftSlots;
}

uint64_t TimeshiftSlotTable::attach(RoomDelayLine* line) {
  std::lock_guard lk(lock_);
  for (uint32_t i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.line.load(std::memory_order_relaxed) != nullptr) continue;
    // The count starts at 1, so a token is never 0. The first line, in slot 0, gets 8 and a second
    // one, in slot 1, gets 17; `token & 7` gives the slot back.
    const uint64_t token = (++created_ << 3) | i;
    // The line goes in before the token, so a reader that sees the token also finds the line.
    s.line.store(line, std::memory_order_seq_cst);
    s.token.store(token, std::memory_order_seq_cst);
    return token;
  }
  return 0;
}

bool TimeshiftSlotTable::detach(uint64_t token) {
  if (token == 0) return false;
  Slot& s = slots_[token & 7u];
  uint64_t expected = token;
  // The exchange lets just one caller retire a token. The line stays in the slot, which keeps it
  // taken until release.
  if (!s.token.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) return false;
  while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  return true;
}

void TimeshiftSlotTable::release(uint64_t token) {
  if (token == 0) return;
  Slot& s = slots_[token & 7u];
  std::lock_guard lk(lock_);
  if (s.token.load(std::memory_order_seq_cst) == token) return;  // still attached
  s.line.store(nullptr, std::memory_order_seq_cst);
}

bool TimeshiftSlotTable::holds(uint64_t token) const {
  return token != 0 && slots_[token & 7u].token.load(std::memory_order_acquire) == token;
}

TimeshiftSlotTable::Entry TimeshiftSlotTable::enter(uint64_t token) {
  if (token == 0) return {};
  Slot& s = slots_[token & 7u];
  if (s.token.load(std::memory_order_seq_cst) != token) return {};
  s.readers.fetch_add(1, std::memory_order_seq_cst);
  // Read after the count is raised, so a pointer that passes the recheck stays covered by the
  // count until the entry goes.
  RoomDelayLine* line = s.line.load(std::memory_order_seq_cst);
  if (s.token.load(std::memory_order_seq_cst) != token || line == nullptr) {
    s.readers.fetch_sub(1, std::memory_order_seq_cst);
    return {};
  }
  return Entry(&s.readers, line);
}

}  // namespace quorvanta::media
