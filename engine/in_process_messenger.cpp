/*
 * Carries byte messages between two sides of one process through a single main-thread queue. A
 * send notes the id of the handler registered on the opposite side and posts a task; that task
 * looks the handler up again, compares ids and calls it with a one-shot reply function, whose
 * answer returns through the same queue. One mutex guards the handler maps, the id counter and the
 * open flag, and is never held while a handler runs. Shutdown closes the queue before dropping
 * handlers, because queued tasks hold a raw pointer to the shared state.
 */
#include "engine/in_process_messenger.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

namespace qv::engine {
namespace {

// Shared by every copy of one reply function: enforces "at most once" and
// answers "not implemented" when the handler drops it without replying, so
// a sender never waits forever.
struct ReplyState {
  MainThreadPoster poster;
  BinaryReply senderReply;
  std::string channel;
  std::atomic<bool> used{false};

  // Runs on whichever thread drops the last copy of the reply function, so the answer is posted
  // instead of called here.
  ~ReplyState() {
    // A send without a reply callback expects no answer.
    if (used.load() || !senderReply || !poster.isOpen()) return;
    reportEngineDiagnostic("reply on channel \"" + channel + "\" dropped unanswered");
    if (senderReply) poster.post([cb = std::move(senderReply)] { cb(std::nullopt); });
  }
};

BinaryReply makeReply(std::shared_ptr<ReplyState> state) {
  return [state = std::move(state)](std::optional<std::vector<uint8_t>> reply) {
    // The exchange lets just one of several racing calls through. It precedes the callback check,
    // so a second call is reported even when the sender wanted no answer.
    if (state->used.exchange(true)) {
      reportEngineDiagnostic("reply on channel \"" + state->channel + "\" called twice; ignored");
      return;
    }
    if (!state->senderReply) return;
    auto cb = std::move(state->senderReply);
    if (!state->poster.post(
            [cb = std::move(cb), reply = std::move(reply)]() mutable { cb(std::move(reply)); })) {
      reportEngineDiagnostic("reply on channel \"" + state->channel + "\" after shutdown; dropped");
    }
  };
}

}  // namespace

struct InProcessMessenger::Impl {
  class Side final : public BinaryMessenger {
   public:
    Side(Impl& impl, int index) : impl_(impl), index_(index) {}
    void send(const std::string& channel, std::vector<uint8_t> message,
              BinaryReply reply) override {
      // Index 0 is the platform side and 1 the app side: a send from 0 looks in slot 1 - 0 = 1,
      // while registration uses the side's own slot.
      impl_.send(1 - index_, channel, std::move(message), std::move(reply));
    }
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
      impl_.setHandler(index_, channel, std::move(handler));
    }
    MainThreadPoster poster() override { return impl_.poster; }

   private:
    Impl& impl_;
    int index_;
  };

  explicit Impl(MainThreadPoster p) : poster(std::move(p)), sides{Side(*this, 0), Side(*this, 1)} {}

  // A handler with the number of its registration (never 0).
  struct Registered {
    BinaryMessageHandler handler;
    uint64_t id = 0;
  };

  void setHandler(int index, const std::string& channel, BinaryMessageHandler handler) {
    BinaryMessageHandler old;  // destroyed outside the lock
    std::lock_guard lock(mutex);
    auto& map = handlers[index];
    auto it = map.find(channel);
    // The old entry goes even when the new handler is empty or the messenger is closed, so removal
    // still works after close() but registration does not.
    if (it != map.end()) {
      old = std::move(it->second.handler);
      map.erase(it);
    }
    if (handler && open) map.emplace(channel, Registered{std::move(handler), ++lastId});
  }

  // Returns a copy, so the handler runs without the mutex and may itself send or replace its own
  // registration without deadlocking.
  Registered handlerFor(int index, const std::string& channel) {
    std::lock_guard lock(mutex);
    auto it = handlers[index].find(channel);
    return it == handlers[index].end() ? Registered{} : it->second;
  }

  uint64_t idFor(int index, const std::string& channel) {
    std::lock_guard lock(mutex);
    auto it = handlers[index].find(channel);
    return it == handlers[index].end() ? 0 : it->second.id;
  }

  void send(int target, const std::string& channel, std::vector<uint8_t> message,
            BinaryReply reply) {
    // Addressed to the handler registered now, if any: one that replaced
    // it before delivery (a plug-in or listener that came later on the
    // name) never receives what was meant for its predecessor.
    const uint64_t addressee = idFor(target, channel);
    poster.post([this, target, channel, addressee, message = std::move(message),
                 reply = std::move(reply)]() mutable {
      deliver(target, channel, addressee, std::move(message), std::move(reply));
    });
  }

  void deliver(int target, const std::string& channel, uint64_t addressee,
               std::vector<uint8_t> message, BinaryReply reply) {
    Registered registered = handlerFor(target, channel);
    BinaryMessageHandler handler;
    // A message stamped 3 that finds id 4 leaves the handler empty and is answered with nullopt;
    // one stamped 0 accepts whatever is registered by now.
    if (addressee == 0 || registered.id == addressee) handler = std::move(registered.handler);
    if (!handler) {
      if (reply) reply(std::nullopt);
      return;
    }
    auto state = std::make_shared<ReplyState>();
    state->poster = poster;
    state->senderReply = std::move(reply);
    state->channel = channel;
    try {
      // If the handler throws and no copy of its reply function survives, unwinding destroys the
      // state and the sender still gets an answer.
      handler(std::move(message), makeReply(std::move(state)));
    } catch (const std::exception& e) {
      reportEngineDiagnostic("handler of channel \"" + channel + "\" threw: " + e.what());
    } catch (...) {
      reportEngineDiagnostic("handler of channel \"" + channel + "\" threw");
    }
  }

  void clear(int index) {
    // Declared before the lock so the handlers are destroyed after it is released; their
    // destructors may call back into the messenger.
    std::map<std::string, Registered> old;
    std::lock_guard lock(mutex);
    old.swap(handlers[index]);
  }

  MainThreadPoster poster;
  Side sides[2];
  std::mutex mutex;
  std::map<std::string, Registered> handlers[2];
  uint64_t lastId = 0;
  bool open = true;
};

InProcessMessenger::InProcessMessenger(MainThreadPoster poster)
    : impl_(std::make_unique<Impl>(std::move(poster))) {}

InProcessMessenger::~InProcessMessenger() {
  close();
  clearHandlers(MessengerSide::platform);
  clearHandlers(MessengerSide::app);
}

BinaryMessenger& InProcessMessenger::platformSide() {
  return impl_->sides[0];
}
BinaryMessenger& InProcessMessenger::appSide() {
  return impl_->sides[1];
}
BinaryMessenger& InProcessMessenger::side(MessengerSide which) {
  return which == MessengerSide::platform ? platformSide() : appSide();
}

void InProcessMessenger::close() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->open = false;
  }
  // Outside the mutex, since closing destroys queued tasks at once and what they own may call back
  // into the messenger.
  impl_->poster.close();
}

bool InProcessMessenger::isOpen() const {
  return impl_->poster.isOpen();
}

void InProcessMessenger::clearHandlers(MessengerSide which) {
  impl_->clear(which == MessengerSide::platform ? 0 : 1);
}

}  // namespace qv::engine
