#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace qv::engine {

// The plug-in side's end of an event stream: events, errors and the end of
// the stream. May be used from any thread (events are posted to the main
// thread in order). After endOfStream, or once the listener cancelled,
// further events are dropped.
class QV_ENGINE_EXPORT EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void success(EncodableValue event) = 0;
  virtual void error(const std::string& code, const std::string& message = {},
                     EncodableValue details = {}) = 0;
  virtual void endOfStream() = 0;
};

struct StreamHandler {
  // Called when the other side listens; returning an error refuses the listen.
  std::function<std::optional<MethodError>(const EncodableValue& arguments,
                                           std::unique_ptr<EventSink> sink)>
      onListen;
  std::function<std::optional<MethodError>(const EncodableValue& arguments)> onCancel;
};

// The plug-in side of a named event stream ("listen" and "cancel" method
// calls in, event envelopes out), as the standard method codec carries them.
class QV_ENGINE_EXPORT EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name);
  void setStreamHandler(StreamHandler handler);

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

// What a listener receives.
struct StreamEvent {
  enum class Kind { event, error, done };
  Kind kind = Kind::event;
  EncodableValue value;
  MethodError error;
};

// The application side: listens to a named event stream and delivers every
// event on the main thread until cancelled. Destroying it cancels (unless
// the stream already ended). A refused listen, or a stream nobody handles
// (code "not_implemented"), delivers one error event and then done. One
// listener per stream name at a time: it owns the channel's handler on its
// side of the messenger.
class QV_ENGINE_EXPORT EventStreamListener {
 public:
  EventStreamListener(BinaryMessenger& messenger, std::string name,
                      std::function<void(const StreamEvent&)> onEvent,
                      EncodableValue arguments = {});
  ~EventStreamListener();
  EventStreamListener(const EventStreamListener&) = delete;
  EventStreamListener& operator=(const EventStreamListener&) = delete;
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::engine
