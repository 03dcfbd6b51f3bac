#include "engine/event_channel.h"

#include <atomic>

#include "engine/method_channel.h"

namespace qv::engine {
namespace {

// Which listen is current (0: none). Touched on the main thread; sinks on
// other threads only read it to drop early.
struct StreamState {
  std::atomic<uint64_t> active{0};
  uint64_t lastGeneration = 0;
};

// Held by the channel's handler: once the handler is removed or replaced
// (the plug-in went away), the sinks it handed out are dead, so events
// still queued never reach whoever listens on the name next.
struct HandlerLife {
  explicit HandlerLife(std::shared_ptr<StreamState> s) : state(std::move(s)) {}
  ~HandlerLife() { state->active.store(0); }
  HandlerLife(const HandlerLife&) = delete;
  HandlerLife& operator=(const HandlerLife&) = delete;
  std::shared_ptr<StreamState> state;
};

class ChannelSink final : public EventSink {
 public:
  ChannelSink(BinaryMessenger& messenger, std::string name, std::shared_ptr<StreamState> state,
              uint64_t generation)
      : poster_(messenger.poster()),
        messenger_(&messenger),
        name_(std::move(name)),
        state_(std::move(state)),
        generation_(generation) {}

  void success(EncodableValue event) override {
    deliver(StandardMethodCodec::encodeSuccessEnvelope(event), false);
  }
  void error(const std::string& code, const std::string& message, EncodableValue details) override {
    deliver(StandardMethodCodec::encodeErrorEnvelope({code, message, std::move(details)}), false);
  }
  void endOfStream() override { deliver({}, true); }

 private:
  void deliver(std::vector<uint8_t> bytes, bool last) {
    if (ended_.load() || (last && ended_.exchange(true))) return;
    if (state_->active.load() != generation_) return;
    // The messenger is used only inside the posted task: its queue closes
    // before the messenger goes away.
    poster_.post([messenger = messenger_, name = name_, state = state_, gen = generation_,
                  bytes = std::move(bytes), last]() mutable {
      if (state->active.load() != gen) return;
      if (last) state->active.store(0);
      messenger->send(name, std::move(bytes));
    });
  }

  MainThreadPoster poster_;
  BinaryMessenger* messenger_;
  std::string name_;
  std::shared_ptr<StreamState> state_;
  uint64_t generation_;
  std::atomic<bool> ended_{false};
};

}  // namespace

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) {
  MethodChannel channel(messenger_, name_);
  if (!handler.onListen && !handler.onCancel) {
    channel.setMethodCallHandler({});
    return;
  }
  auto state = std::make_shared<StreamState>();
  auto life = std::make_shared<HandlerLife>(state);
  BinaryMessenger* messenger = &messenger_;
  channel.setMethodCallHandler([messenger, name = name_, state, life, handler = std::move(handler)](
                                   const MethodCall& call, std::unique_ptr<MethodResult> result) {
    auto answer = [&result](const std::optional<MethodError>& e) {
      if (e) {
        result->error(e->code, e->message, e->details);
      } else {
        result->success();
      }
    };
    if (call.method == "listen") {
      // A new listen replaces the current one, which is cancelled first.
      if (state->active.exchange(0) != 0 && handler.onCancel) handler.onCancel(EncodableValue());
      const uint64_t gen = ++state->lastGeneration;
      state->active.store(gen);
      std::optional<MethodError> refused;
      if (handler.onListen) {
        refused = handler.onListen(call.arguments,
                                   std::make_unique<ChannelSink>(*messenger, name, state, gen));
      }
      if (refused) {
        uint64_t expected = gen;
        state->active.compare_exchange_strong(expected, 0);
      }
      answer(refused);
    } else if (call.method == "cancel") {
      if (state->active.exchange(0) == 0) {
        result->error("error", "No active stream to cancel");
        return;
      }
      answer(handler.onCancel ? handler.onCancel(call.arguments) : std::nullopt);
    } else {
      result->notImplemented();
    }
  });
}

struct EventStreamListener::State {
  BinaryMessenger* messenger;
  std::string name;
  std::function<void(const StreamEvent&)> onEvent;
  bool active = true;
  // Set by the answer to this listen. A sink's event reaches this side a
  // turn of the loop after the sink posted it and the answer one turn after
  // the listen was handled, both in order, so every event of this listen
  // arrives after the answer: what comes before it is left over from an
  // earlier listen on the name (another listener, or another plug-in).
  bool answered = false;
  bool destroyed = false;  // the owner went away, maybe from inside onEvent

  // Ends the stream on this side; the handler goes first so nothing more
  // arrives.
  void finish() {
    active = false;
    messenger->setMessageHandler(name, {});
  }

  void emit(const StreamEvent& e) {
    if (onEvent && !destroyed) onEvent(e);
  }
};

EventStreamListener::EventStreamListener(BinaryMessenger& messenger, std::string name,
                                         std::function<void(const StreamEvent&)> onEvent,
                                         EncodableValue arguments)
    : state_(std::make_shared<State>()) {
  state_->messenger = &messenger;
  state_->name = std::move(name);
  state_->onEvent = std::move(onEvent);
  std::weak_ptr<State> weak = state_;
  messenger.setMessageHandler(state_->name, [weak](std::vector<uint8_t> message, BinaryReply) {
    auto state = weak.lock();
    if (!state || !state->active || !state->answered) return;
    if (message.empty()) {
      state->finish();
      state->emit({StreamEvent::Kind::done, {}, {}});
      return;
    }
    MethodResponse r = StandardMethodCodec::decodeEnvelope(message);
    if (r.ok()) {
      state->emit({StreamEvent::Kind::event, std::move(r.value), {}});
    } else {
      state->emit({StreamEvent::Kind::error, {}, std::move(r.error)});
    }
  });
  MethodChannel(messenger, state_->name)
      .invokeMethod("listen", std::move(arguments), [weak](MethodResponse r) {
        auto state = weak.lock();
        if (!state || !state->active) return;
        state->answered = true;
        if (r.ok()) return;
        if (r.kind == MethodResponse::Kind::notImplemented)
          r.error = {"not_implemented", "no stream handler on \"" + state->name + "\"", {}};
        state->finish();
        state->emit({StreamEvent::Kind::error, {}, std::move(r.error)});
        state->emit({StreamEvent::Kind::done, {}, {}});
      });
}

EventStreamListener::~EventStreamListener() {
  cancel();
  state_->destroyed = true;
}

void EventStreamListener::cancel() {
  if (!state_->active) return;
  state_->finish();
  MethodChannel(*state_->messenger, state_->name).invokeMethod("cancel", EncodableValue());
}

}  // namespace qv::engine
