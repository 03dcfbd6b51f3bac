/*
 * Gathers push tokens from the providers into three slots and keeps the server's registration in
 * step with them. Tokens are folded into current_, sync() hands a snapshot of it to the sink, and
 * the sink sends one request per filled slot over the connection. lastRegistered_ holds the last
 * set that went through whole: it suppresses repeats and is what unregister() takes back. start()
 * fills the slots and subscribes to changes, and dispose() ends those subscriptions.
 */
#include "notifications/push_token_sync.h"

#include <utility>

#include "base/detached_task.h"
#include "calls/call_alert_bridge.h"
#include "proto_v2/families/admin.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_request_error.h"

namespace qv::notifications {

namespace {

// An empty string counts as no token, so a blank value from a provider sends nothing.
bool filled(const std::optional<std::string>& slot) {
  return slot && !slot->empty();
}

}  // namespace

bool ServerPushTokens::anyFilled() const {
  return filled(voip) || filled(alert) || filled(fcm);
}

// Matched by wire name; with no such kind the sink leaves a filled fcm slot out.
std::optional<proto::PushKind> fcmPushKind() {
  for (auto kind : {proto::PushKind::alert, proto::PushKind::voip, proto::PushKind::fcm}) {
    if (proto::valueName(kind) == "fcm") return kind;
  }
  return std::nullopt;
}

V2ServerPushTokenSink::V2ServerPushTokenSink(
    std::function<v2::V2Port*()> connection,
    std::function<PushEnvironment(proto::PushKind)> environment,
    std::optional<proto::PushKind> fcmKind)
    : connection_(std::move(connection)), environment_(std::move(environment)), fcmKind_(fcmKind) {}

bool V2ServerPushTokenSink::isAvailable() {
  return connection_ && connection_() != nullptr;
}

std::vector<std::pair<proto::PushKind, std::string>> V2ServerPushTokenSink::filledSlots(
    const ServerPushTokens& t) const {
  std::vector<std::pair<proto::PushKind, std::string>> out;
  if (filled(t.voip)) out.emplace_back(proto::PushKind::voip, *t.voip);
  if (filled(t.alert)) out.emplace_back(proto::PushKind::alert, *t.alert);
  if (filled(t.fcm) && fcmKind_) out.emplace_back(*fcmKind_, *t.fcm);
  return out;
}

QCoro::Task<> V2ServerPushTokenSink::registerTokens(ServerPushTokens tokens) {
  for (const auto& slot : filledSlots(tokens)) {
    const proto::PushKind kind = slot.first;
    const std::string token = slot.second;
    // Looked up again for each slot, because the connection can change while the previous answer
    // is awaited.
    v2::V2Port* port = connection_ ? connection_() : nullptr;
    if (!port) throw v2::V2RequestError::connectionLost();
    // Without an environment function the token is registered as sandbox.
    const proto::PushEnv env = environment_ && environment_(kind) == PushEnvironment::production
                                   ? proto::PushEnv::production
                                   : proto::PushEnv::sandbox;
    // The request id is known only when the port calls this, so the lambda owns copies of the
    // rest.
    v2::V2Requests::Build build = [kind, env, token](uint32_t rid) {
      return proto::AnyMessage(proto::AdminPushRegister(
          {.rid = rid, .kind = kind, .env = env, .token = proto::ProtoStr::of(token)}));
    };
    auto calling = port->call(std::move(build), v2::kDefaultRequestTimeout, true);
    co_await std::move(calling);
  }
}

QCoro::Task<> V2ServerPushTokenSink::unregisterTokens(ServerPushTokens tokens) {
  for (const auto& slot : filledSlots(tokens)) {
    const proto::PushKind kind = slot.first;
    const std::string token = slot.second;
    v2::V2Port* port = connection_ ? connection_() : nullptr;
    if (!port) throw v2::V2RequestError::connectionLost();
    // Unlike a registration, the removal names no environment: kind and token are enough.
    v2::V2Requests::Build build = [kind, token](uint32_t rid) {
      return proto::AnyMessage(proto::AdminPushUnregister(
          {.rid = rid, .kind = kind, .token = proto::ProtoStr::of(token)}));
    };
    auto calling = port->call(std::move(build), v2::kDefaultRequestTimeout, true);
    co_await std::move(calling);
  }
}

ServerPushTokenSync::ServerPushTokenSync(
    std::shared_ptr<calls::alert::PushTokenProvider> primary,
    std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> further,
    std::shared_ptr<ServerPushTokenSink> sink)
    : primary_(std::move(primary)), further_(std::move(further)), sink_(std::move(sink)) {}

std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> ServerPushTokenSync::providers()
    const {
  std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> all;
  if (primary_) all.push_back(primary_);
  all.insert(all.end(), further_.begin(), further_.end());
  return all;
}

// The last token folded into a slot wins: "alert" from one provider and "apns" from another share
// one slot.
void ServerPushTokenSync::fold(const calls::alert::PushToken& token) {
  // "wns" and other kinds fill no slot.
  if (token.kind == "voip") {
    current_.voip = token.value;
  } else if (token.kind == "alert" || token.kind == "apns") {
    current_.alert = token.value;
  } else if (token.kind == "fcm") {
    current_.fcm = token.value;
  }
}

QCoro::Task<> ServerPushTokenSync::start() {
  // Keeps the object alive across the awaits; it must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  const auto all = providers();
  for (const auto& provider : all) {
    auto asking = provider->currentToken();
    const std::optional<calls::alert::PushToken> token = co_await std::move(asking);
    if (token) fold(*token);
  }
  // Subscriptions follow the provider order, so their count is the index of the first provider not
  // yet followed. With two providers the first start() adds 0 and 1, and a second finds 2 and adds
  // none.
  if (subscriptions_.size() < all.size()) {
    for (std::size_t i = subscriptions_.size(); i < all.size(); ++i) {
      // Held weakly, so a provider's subscription doesn't keep this object alive.
      std::weak_ptr<ServerPushTokenSync> weak = self;
      subscriptions_.push_back(
          all[i]->changes().subscribe([weak](const calls::alert::PushToken& token) {
            const auto owner = weak.lock();
            if (!owner) return;
            owner->fold(token);
            base::runDetached(owner->sync(), "push token sync");
          }));
    }
  }
  auto syncing = sync();
  co_await std::move(syncing);
}

QCoro::Task<> ServerPushTokenSync::sync(bool force) {
  auto self = shared_from_this();
  if (!sink_ || !sink_->isAvailable()) co_return;
  if (!current_.anyFilled()) co_return;
  if (!force && lastRegistered_ == current_) co_return;
  // current_ may change during the await; what gets recorded below must be the set that was sent.
  const ServerPushTokens tokens = current_;
  try {
    auto registering = sink_->registerTokens(tokens);
    co_await std::move(registering);
  } catch (...) {
    // The next trigger tries again.
    co_return;
  }
  lastRegistered_ = tokens;
}

QCoro::Task<> ServerPushTokenSync::unregister() {
  auto self = shared_from_this();
  // Cleared before the request, so a second call finds nothing to remove and a later sync()
  // registers again. A failed removal doesn't bring the record back.
  const std::optional<ServerPushTokens> last = std::exchange(lastRegistered_, std::nullopt);
  if (!last || !sink_) co_return;
  try {
    auto unregistering = sink_->unregisterTokens(*last);
    co_await std::move(unregistering);
  } catch (...) {
  }
}

void ServerPushTokenSync::dispose() {
  for (auto& s : subscriptions_) s.cancel();
  subscriptions_.clear();
}

}  // namespace qv::notifications
