#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/export.h"
#include "engine/main_thread_poster.h"

namespace qv::engine {

// A reply to one message; nullopt means "no handler / not implemented".
using BinaryReply = std::function<void(std::optional<std::vector<uint8_t>> reply)>;
using BinaryMessageHandler = std::function<void(std::vector<uint8_t> message, BinaryReply reply)>;

// One side of the channel messenger. Messages sent on one side reach the
// handler that the other side registered for the channel. Calls are made on
// the main (platform) thread (the engine's own messenger also accepts send()
// from any thread); handlers and replies are always delivered asynchronously
// on the main thread, never inside send(). A reply function may be called
// from any thread (it posts to the main thread) and at most once; calling it
// again is reported and ignored. A handler that drops its reply function
// unanswered is reported, and the sender gets nullopt.
class QV_ENGINE_EXPORT BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  virtual void send(const std::string& channel, std::vector<uint8_t> message,
                    BinaryReply reply = {}) = 0;
  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
  // The queue this messenger delivers on. It closes when the messenger shuts
  // down, so work posted through it may use the messenger safely from any
  // thread (event sinks, texture frames). The default is a process-wide queue
  // that never closes, for messengers other than the engine's own.
  virtual MainThreadPoster poster();
};

// Where the engine reports misuse (a result answered twice, dropped
// unanswered, a reply after shutdown). Default: qWarning. Tests replace it.
using EngineDiagnostics = std::function<void(const std::string& line)>;
QV_ENGINE_EXPORT void setEngineDiagnostics(EngineDiagnostics sink);
QV_ENGINE_EXPORT void reportEngineDiagnostic(const std::string& line);

}  // namespace qv::engine
