/*
 * Keeps the application's copy of what the updater plug-in reports, filled from two sides: a
 * single load that asks questions in turn, and "state" calls the plug-in makes by itself. Both end
 * in changed_, after which listeners read the fields again. A load carries a token from guard_,
 * which bind() invalidates, so a load that wakes under a newer binding leaves without writing.
 * Callers of init() wait as coroutine handles in loadWaiters_ until finishLoad() resumes them.
 */
#include "updater/updater_channel.h"

#include <QCoroTask>

#include <utility>

#include "base/detached_task.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::updater {

namespace {

// A success with a value, or nothing for failures and absent answers.
std::optional<engine::EncodableValue> answered(const engine::MethodResponse& response) {
  if (!response.ok() || response.value.isNull()) return std::nullopt;
  return response.value;
}

QCoro::Task<engine::MethodResponse> callUpdater(engine::MethodChannel& channel, std::string method,
                                                engine::EncodableValue arguments = {}) {
  auto call = engine::invokeMethodAsync(channel, std::move(method), std::move(arguments));
  co_return co_await std::move(call);
}

}  // namespace

UpdaterChannel::UpdaterChannel() = default;

UpdaterChannel::UpdaterChannel(engine::BinaryMessenger& messenger) {
  bind(&messenger);
}

UpdaterChannel::~UpdaterChannel() {
  bind(nullptr);
}

UpdaterChannel& UpdaterChannel::instance() {
  static UpdaterChannel channel;
  return channel;
}

void UpdaterChannel::bind(engine::BinaryMessenger* messenger) {
  // The handler captures this, so it is taken off before the channel is let go.
  if (channel_) channel_->setMethodCallHandler({});
  guard_.invalidate();
  channel_.reset();
  // Worked out before the fields are cleared, so the first bind() of a fresh object tells nobody.
  const bool wasSet = loading_ || available_ || !version_.empty() || !(state_ == UpdaterState{});
  loading_ = false;
  available_ = false;
  lastBusy_ = false;
  state_ = {};
  version_.clear();
  // Whoever waited for the forgotten load is let go with the initial values.
  loaded_ = false;
  // The waiters run inside this call and see loaded() as true; the flag then drops again so that
  // the next init() waits for the new binding's load.
  finishLoad();
  loaded_ = false;
  if (messenger != nullptr)
    channel_ = std::make_unique<engine::MethodChannel>(*messenger, kUpdaterChannel);
  if (wasSet) changed_.emit();
}

QCoro::Task<void> UpdaterChannel::init() {
  // loading_ stays true after the load has ended, which is what limits it to one load per binding;
  // bind() clears it.
  if (!loading_) {
    loading_ = true;
    if (channel_) {
      base::runDetached(load(guard_.token()), "updater load");
    } else {
      finishLoad();
      changed_.emit();
    }
  }
  LoadWaiter waiter{this};  // named: g++ 12 and co_await
  co_await waiter;
}

void UpdaterChannel::installHandler() {
  channel_->setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        // Other methods are acknowledged but change nothing.
        if (call.method != "state") {
          result->success();
          return;
        }
        state_ = UpdaterState::fromMap(call.arguments);
        result->success();
        changed_.emit();
      });
}

QCoro::Task<void> UpdaterChannel::load(base::LifetimeToken alive) {
  // Installed before the first question, so a state the plug-in sends while the answers are
  // pending is not missed.
  installHandler();
  try {
    auto asking = callUpdater(*channel_, "available");
    const engine::MethodResponse reply = co_await std::move(asking);
    // If bind() ran during the wait, it has already reset the fields and released the waiters, so
    // this load must not reach finishLoad(). The same check follows each later wait.
    if (!alive) co_return;
    const auto value = answered(reply);
    // Only a boolean true counts; a failure, a null or another type means no updater.
    available_ = value && value->get<bool>() != nullptr && *value->get<bool>();
    if (available_) {
      auto versioning = callUpdater(*channel_, "version");
      const engine::MethodResponse version = co_await std::move(versioning);
      if (!alive) co_return;
      // A failed "version" makes the updater unavailable, while a success without text keeps it
      // available with an empty version.
      if (!version.ok()) {
        available_ = false;
      } else if (const auto* text = version.value.get<std::string>()) {
        version_ = *text;
      }
    }
    if (available_) {
      auto stating = callUpdater(*channel_, "state");
      const engine::MethodResponse state = co_await std::move(stating);
      if (!alive) co_return;
      if (state.ok()) {
        state_ = UpdaterState::fromMap(state.value);
        // A full load tells listeners twice: here, with loaded() still false, and again after
        // finishLoad().
        changed_.emit();
      } else {
        available_ = false;
      }
    }
  } catch (...) {
    if (!alive) co_return;
    available_ = false;
  }
  finishLoad();
  changed_.emit();
}

void UpdaterChannel::finishLoad() {
  loaded_ = true;
  // The list is moved out first, so a resumed coroutine that adds a waiter cannot upset the loop.
  auto waiters = std::exchange(loadWaiters_, {});
  for (auto waiter : waiters) waiter.resume();
}

QCoro::Task<void> UpdaterChannel::check() {
  if (!channel_) co_return;
  try {
    auto checking = callUpdater(*channel_, "check");
    // The reply is dropped; progress is seen through the plug-in's "state" calls.
    co_await std::move(checking);
  } catch (...) {
    // The user sees no notice for a check that did not start.
  }
}

void UpdaterChannel::setBusy(bool busy) {
  // Kept even while unbound, but not sent later, since bind() sets it back to false.
  lastBusy_ = busy;
  if (!channel_) return;
  channel_->invokeMethod("busy", engine::EncodableValue(busy), [](engine::MethodResponse) {});
}

QCoro::Task<std::string> UpdaterChannel::appVersion() {
  if (!channel_) co_return std::string();
  try {
    auto asking = callUpdater(*channel_, "version");
    const engine::MethodResponse reply = co_await std::move(asking);
    if (const auto value = answered(reply))
      if (const auto* text = value->get<std::string>()) co_return *text;
  } catch (...) {
  }
  co_return std::string();
}

QCoro::Task<std::string> UpdaterChannel::appVersion(engine::BinaryMessenger& messenger) {
  // The channel lives in the coroutine frame, so it lasts until the answer and needs no bound
  // UpdaterChannel.
  engine::MethodChannel channel(messenger, kUpdaterChannel);
  try {
    auto asking = callUpdater(channel, "version");
    const engine::MethodResponse reply = co_await std::move(asking);
    if (const auto value = answered(reply))
      if (const auto* text = value->get<std::string>()) co_return *text;
  } catch (...) {
  }
  co_return std::string();
}

}  // namespace qv::updater
