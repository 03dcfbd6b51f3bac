/*
 * Keeps a local copy of the notification switches in step with the server. The service calls its
 * api, which sends a request through the current port and reads the prefs from the JSON answer. A
 * refresh, a change that goes ahead and a reset each take a new generation number, and an answer
 * is used only if its number is still the latest.
 */
#include "notifications/notification_prefs.h"

#include <stdexcept>
#include <utility>

#include "v2_client/v2_port.h"
#include "v2_client/v2_requests.h"

namespace qv::notifications {

namespace {

QCoro::Task<NotificationPrefs> prefsCall(v2::V2Port* port, v2::V2Requests::Build build,
                                         NotificationPrefs fallback) {
  if (port == nullptr) throw v2::V2RequestError::connectionLost();
  auto calling = port->call(std::move(build), v2::kDefaultRequestTimeout, true);
  const proto::AnyMessage answer = co_await std::move(calling);
  const auto* rsp = answer.as<proto::AdminRsp>();
  if (!rsp) throw std::logic_error("Unexpected answer");
  // The fallback is the default prefs for a get and the prefs just sent for a put.
  co_return proto::notifyPrefsFromJson(rsp->body.text(), fallback);
}

}  // namespace

V2NotificationPrefsApi::V2NotificationPrefsApi(std::function<v2::V2Port*()> connection)
    : connection_(std::move(connection)) {}

QCoro::Task<NotificationPrefs> V2NotificationPrefsApi::get() {
  v2::V2Requests::Build build = [](uint32_t rid) {
    return proto::AnyMessage(proto::AdminNotifyPrefsGet({.rid = rid}));
  };
  // The port is asked for on each call, so a replaced connection is picked up. An empty function
  // counts as no connection.
  auto calling = prefsCall(connection_ ? connection_() : nullptr, std::move(build), {});
  co_return co_await std::move(calling);
}

QCoro::Task<NotificationPrefs> V2NotificationPrefsApi::put(NotificationPrefs prefs) {
  v2::V2Requests::Build build = [prefs](uint32_t rid) {
    return proto::AnyMessage(proto::AdminNotifyPrefsPut({.rid = rid,
                                                         .calls = prefs.calls,
                                                         .missedCalls = prefs.missedCalls,
                                                         .messages = prefs.messages}));
  };
  auto calling = prefsCall(connection_ ? connection_() : nullptr, std::move(build), prefs);
  co_return co_await std::move(calling);
}

NotificationPrefsService::NotificationPrefsService(std::shared_ptr<NotificationPrefsApi> api)
    : api_(std::move(api)) {}

NotificationPrefsService::~NotificationPrefsService() {
  *alive_ = false;
}

// Listeners are told at the end, so callers must assign prefs_ before this call.
void NotificationPrefsService::setPhase(NotificationPrefsPhase phase,
                                        std::optional<std::string> error) {
  phase_ = phase;
  error_ = std::move(error);
  changes_.emit();
}

QCoro::Task<> NotificationPrefsService::refresh() {
  // The object may be destroyed during the wait. The local copies keep the flag and the api alive
  // until the coroutine ends.
  auto alive = alive_;
  auto api = api_;
  const std::uint64_t generation = ++generation_;
  setPhase(NotificationPrefsPhase::loading);
  std::optional<NotificationPrefs> answer;
  try {
    auto reading = api->get();
    answer = co_await std::move(reading);
  } catch (...) {
  }
  // The flag must be tested first, since generation_ can't be read once the object is gone.
  if (!*alive || generation != generation_) co_return;
  if (answer) {
    prefs_ = *answer;
    setPhase(NotificationPrefsPhase::ready);
  } else {
    setPhase(NotificationPrefsPhase::failed, std::string(kLoadFailed));
  }
}

void NotificationPrefsService::reset() {
  // Makes answers still on their way outdated, so they can't undo the reset.
  ++generation_;
  prefs_ = NotificationPrefs{};
  setPhase(NotificationPrefsPhase::idle);
}

QCoro::Task<> NotificationPrefsService::change(NotificationPrefs next) {
  // While loading, prefs_ is about to be replaced, so a change is ignored; an equal value needs no
  // request.
  if (phase_ == NotificationPrefsPhase::loading || next == prefs_) co_return;
  auto alive = alive_;
  auto api = api_;
  const std::uint64_t generation = ++generation_;
  const NotificationPrefs previous = prefs_;
  // The switch moves before the server answers.
  prefs_ = next;
  setPhase(NotificationPrefsPhase::ready);
  std::optional<NotificationPrefs> answer;
  try {
    auto saving = api->put(next);
    answer = co_await std::move(saving);
  } catch (...) {
  }
  // If a second change starts before the first is answered, the first answer is dropped here.
  if (!*alive || generation != generation_) co_return;
  if (answer) {
    // The server's answer replaces what was sent.
    prefs_ = *answer;
    setPhase(NotificationPrefsPhase::ready);
  } else {
    // The phase stays ready because the restored prefs are still usable; only the error reports
    // the failed save.
    prefs_ = previous;
    setPhase(NotificationPrefsPhase::ready, std::string(kSaveFailed));
  }
}

// Starts from the current prefs, so the request carries all three switches with one altered.
QCoro::Task<> NotificationPrefsService::setCalls(bool value) {
  NotificationPrefs next = prefs_;
  next.calls = value;
  return change(next);
}

QCoro::Task<> NotificationPrefsService::setMissedCalls(bool value) {
  NotificationPrefs next = prefs_;
  next.missedCalls = value;
  return change(next);
}

QCoro::Task<> NotificationPrefsService::setMessages(bool value) {
  NotificationPrefs next = prefs_;
  next.messages = value;
  return change(next);
}

}  // namespace qv::notifications
