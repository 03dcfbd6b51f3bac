#pragma once

#include "engine/command.h"
#include "engine/shared_state.h"

namespace qv::hapticore {

// What the lanes hand commands to (the engine task's executor).
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  // True when the engine must end.
  virtual bool executeCommand(const Command& command) = 0;
  virtual void silenceAll() = 0;
};

// Puts a command into its lane without locking or allocating; false when
// the lane was full (the command is dropped and counted).
bool submit(SharedState& state, const Command& command);

// Takes the queued commands in order: a priority command runs after the
// normal commands submitted before it, and outputs it makes pointless are
// discarded. True when the engine must end.
bool drain(SharedState& state, CommandExecutor& executor);

}  // namespace qv::hapticore
