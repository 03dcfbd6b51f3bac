#pragma once

#include <memory>

#include "engine/binary_messenger.h"

namespace qv::engine {

enum class MessengerSide { platform, app };

// The engine's messenger: two sides in one process. A message sent on one
// side reaches the handler the other side registered for that channel, on
// the next turn of the main loop; a channel without a handler answers "not
// implemented", and so does a message whose handler was removed or
// replaced after it was sent (it was meant for the one that left). A
// message sent while the channel had no handler goes to the one registered
// by delivery. Replies travel back the same way. send() is safe from any
// thread; setMessageHandler belongs to the main thread.
class QV_ENGINE_EXPORT InProcessMessenger {
 public:
  // Main thread. The messenger closes the poster when it shuts down.
  explicit InProcessMessenger(MainThreadPoster poster = MainThreadPoster::create());
  ~InProcessMessenger();
  InProcessMessenger(const InProcessMessenger&) = delete;
  InProcessMessenger& operator=(const InProcessMessenger&) = delete;

  BinaryMessenger& platformSide();
  BinaryMessenger& appSide();
  BinaryMessenger& side(MessengerSide which);

  // Stops delivery for good: queued messages and replies are dropped, later
  // sends are ignored. Main thread.
  void close();
  bool isOpen() const;
  // Drops every handler one side registered (before the code that owns them
  // goes away).
  void clearHandlers(MessengerSide which);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::engine
