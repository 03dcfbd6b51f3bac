/*
 * Carries commands from submit to the engine task through two lanes. A priority command records
 * how many normal commands had been accepted before it, and drain compares that with the number
 * taken to rebuild the order. A full priority lane raises the overflow flag, which makes a later
 * drain discard queued outputs and silence everything.
 */
#include "engine/lanes.h"

#include "engine/event.h"

namespace qv::hapticore {

bool submit(SharedState& state, const Command& command) {
  if (isPriorityCommand(command.number)) {
    const PriorityEntry entry{state.accepted.load(std::memory_order_acquire), command};
    if (state.priority.tryPush(entry)) {
      state.wake();
      return true;
    }
    state.droppedCommands.fetch_add(1, std::memory_order_relaxed);
    state.overflow.store(true, std::memory_order_release);
    state.wake();
    if (command.number == TOY_CMD_DISCONNECT)
      state.pushEvent(makeEvent(TOY_EVENT_ERROR, command.a, 0, TOY_OP_DISCONNECT,
                                "disconnect not queued: command lane full"));
    return false;
  }
  if (state.normal.tryPush(command)) {
    // Raised after the push, so a priority command's sequence never counts
    // a command that is not in the lane yet.
    state.accepted.fetch_add(1, std::memory_order_acq_rel);
    state.wake();
    return true;
  }
  state.droppedCommands.fetch_add(1, std::memory_order_relaxed);
  if (command.number == TOY_CMD_SHUTDOWN) {
    state.shutdown.store(true, std::memory_order_release);
    state.wake();
  }
  return false;
}

namespace {

bool takeNormal(SharedState& state, Command& out) {
  if (!state.normal.tryPop(out)) return false;
  // Commands that are then discarded count too, or taken would fall behind the sequences, which
  // count each accepted command.
  state.taken.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool madePointless(const Command& normal, const Command& stop) {
  if (!isOutputCommand(normal.number)) return false;
  if (stop.number == TOY_CMD_STOP_ALL) return true;
  return normal.a == stop.a;  // stop device or disconnect of that device
}

}  // namespace

bool drain(SharedState& state, CommandExecutor& executor) {
  if (state.shutdown.load(std::memory_order_acquire)) return true;

  // Cleared before the lanes are emptied, so an overflow raised during this pass is kept for the
  // next one.
  if (state.overflow.exchange(false, std::memory_order_acq_rel)) {
    Command c;
    while (takeNormal(state, c)) {
      if (isOutputCommand(c.number)) continue;
      if (c.number == TOY_CMD_SHUTDOWN) {
        state.shutdown.store(true, std::memory_order_release);
        return true;
      }
      executor.executeCommand(c);
    }
    PriorityEntry p;
    while (state.priority.tryPop(p)) executor.executeCommand(p.command);
    executor.silenceAll();
    return false;
  }

  PriorityEntry p;
  while (state.priority.tryPop(p)) {
    Command c;
    // With p.sequence 5 and taken 3, two normal commands come first, less the outputs that p makes
    // pointless; a sixth stays queued behind p.
    while (state.taken.load(std::memory_order_acquire) < p.sequence && takeNormal(state, c)) {
      if (madePointless(c, p.command)) continue;
      if (executor.executeCommand(c)) return true;
    }
    executor.executeCommand(p.command);
  }
  Command c;
  while (takeNormal(state, c))
    if (executor.executeCommand(c)) return true;
  return false;
}

}  // namespace qv::hapticore
