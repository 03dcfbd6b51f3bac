/*
 * Carries module messages between feature code and whichever session is currently bound. Outbound
 * messages pass the accepted-kind and connection tests in send and then go to the session's
 * sender; inbound messages and rejections come in through deliver and reject and go out on
 * broadcasts. The accepted kinds are separate from the binding, so they survive bind and unbind,
 * and neither of those announces a connection change.
 */
#include "feature_api/live_extension_channel.h"

namespace qv::feature {

namespace {

std::string kindOf(const Json& message) {
  if (!message.is_object()) return {};
  auto it = message.find("type");
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string LiveExtensionRejection::reasonOf(int code) {
  static constexpr const char* kReasons[] = {
      "unknown_kind", "not_adult_room", "age_confirmation_required", "too_large", "bad_target",
      "bad_version",  "bad_payload",    "not_participant",           "no_host",   "no_recipient",
      "no_consent",   "not_host"};
  // The code is an index into the table, so the order of the entries is fixed: 0 gives
  // "unknown_kind", 11 gives "not_host", and 12 or -1 falls back to "rejected".
  if (code < 0 || code >= static_cast<int>(std::size(kReasons))) return "rejected";
  return kReasons[code];
}

void LiveExtensionChannel::bind(Test isConnected, MessageTest passesWhileDisconnected,
                                const void* session, Sender send) {
  isConnected_ = std::move(isConnected);
  passesWhileDisconnected_ = std::move(passesWhileDisconnected);
  session_ = session;
  send_ = std::move(send);
}

void LiveExtensionChannel::unbind(const void* session) {
  if (session != session_) return;
  isConnected_ = nullptr;
  passesWhileDisconnected_ = nullptr;
  session_ = nullptr;
  send_ = nullptr;
}

bool LiveExtensionChannel::connected() const {
  return isConnected_ && send_ && isConnected_();
}

void LiveExtensionChannel::setAcceptedKinds(const std::vector<std::string>& kinds) {
  accepted_ = std::unordered_set<std::string>(kinds.begin(), kinds.end());
}

QCoro::Task<> LiveExtensionChannel::send(Json message) {
  if (!send_) co_return;
  if (!accepts(kindOf(message))) co_return;
  if (!connected() && !(passesWhileDisconnected_ && passesWhileDisconnected_(message))) {
    co_return;
  }
  // A copy: a rebind while the send runs must not destroy the running sender.
  Sender send = send_;
  co_await send(std::move(message));
}

void LiveExtensionChannel::deliver(const std::string& from, const Json& message) {
  // The sender's id comes from the argument, so a top-level "from" inside the message never
  // reaches listeners.
  Json payload = message;
  if (payload.is_object()) {
    payload.erase("from");
    payload.erase("to");
  }
  incoming_.emit({from, std::move(payload)});
}

void LiveExtensionChannel::reject(const LiveExtensionRejection& rejection) {
  if (accepts(rejection.kind)) rejections_.emit(rejection);
}

}  // namespace qv::feature
