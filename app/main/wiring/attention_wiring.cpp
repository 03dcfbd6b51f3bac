/*
 * Turns new messages, friend requests and missed calls into desktop alerts, and passes the unread
 * count to the badge callback. The free functions decide from plain values whether an alert is due
 * and what it says; the class gathers those values from the friends service. Each alert then goes
 * through alert(), which drops it in the foreground or after stop(). The service may appear or
 * change after construction, so each notice from the friends session runs attachService() again.
 * attachService() and friendsChanged() share the set of known request ids, which keeps a pending
 * request from alerting twice.
 */
#include "main/wiring/attention_wiring.h"

#include "base/value_notifier.h"
#include "calls/call_values.h"
#include "conversations/conv_events.h"
#include "conversations/conversations_service.h"
#include "friends/friends_repository.h"
#include "social/friends_session.h"

namespace qv::app {

namespace {

std::vector<IncomingRequest> incomingOf(const friends::FriendsState& state) {
  std::vector<IncomingRequest> out;
  for (const auto& f : state.incoming()) out.push_back({f.userId, f.name});
  return out;
}

std::set<std::string> idsOf(const std::vector<IncomingRequest>& requests) {
  std::set<std::string> ids;
  for (const auto& r : requests) ids.insert(r.userId);
  return ids;
}

}  // namespace

std::optional<AttentionAlert> messageAlert(
    const AttentionMessage& m, const std::optional<std::string>& myUserId,
    const std::function<bool(const std::string&)>& blocked, const std::set<std::string>& muted,
    const std::function<std::optional<std::string>(const std::string&)>& nameOf) {
  if (m.system || m.deleted) return std::nullopt;
  // While the own id is unknown, this check lets every sender through.
  if (myUserId && m.senderId == *myUserId) return std::nullopt;
  if (blocked && blocked(m.senderId)) return std::nullopt;
  if (muted.contains(m.conversationId)) return std::nullopt;
  // With sender id "u7" and name "u7" the name counts as empty and nameOf is asked. If it gives
  // "Ann" the title is "Ann", or "Chess: Ann" in the group "Chess"; if it gives nothing, "New
  // message" or "Chess: New message".
  std::string name = m.senderName == m.senderId ? std::string() : m.senderName;
  if (name.empty() && nameOf) name = nameOf(m.senderId).value_or("");
  std::string title = name.empty() ? std::string("New message") : name;
  if (m.groupName) title = *m.groupName + ": " + title;
  return AttentionAlert{std::move(title), m.text};
}

std::vector<AttentionAlert> friendRequestAlerts(
    const std::set<std::string>& known, const std::vector<IncomingRequest>& incoming,
    const std::function<bool(const std::string&)>& blocked) {
  std::vector<AttentionAlert> out;
  for (const auto& r : incoming) {
    // A blocked sender's request is skipped here, yet friendsChanged() still records it as known,
    // so lifting the block later raises no alert for it.
    if (known.contains(r.userId) || (blocked && blocked(r.userId))) continue;
    out.push_back({"New friend request", r.name + " wants to be friends"});
  }
  return out;
}

AttentionWiring::AttentionWiring(Context context) : context_(std::move(context)) {
  if (chats::FriendsSession* f = context_.friends) {
    subscriptions_.push_back(f->unreadCount().listen([this, f] {
      if (context_.setBadge) context_.setBadge(f->unreadCount().value());
    }));
    subscriptions_.push_back(f->listen([this] { attachService(); }));
    attachService();
  }
  if (context_.callEnds) {
    subscriptions_.push_back(
        context_.callEnds([this](const calls::CallEnd& end) { missedCall(end); }));
  }
  // Sets the badge to the present count at once, since the listener above reports later changes.
  if (context_.setBadge && context_.friends)
    context_.setBadge(context_.friends->unreadCount().value());
}

AttentionWiring::~AttentionWiring() {
  stop();
}

void AttentionWiring::stop() {
  // Never reset: alert() and missedCall() can still be called from outside after the subscriptions
  // are gone, and must then do nothing.
  stopped_ = true;
  subscriptions_.clear();
  service_ = nullptr;
}

std::function<bool(const std::string&)> AttentionWiring::blocked() const {
  return context_.isBlocked;
}

void AttentionWiring::alert(const AttentionAlert& a) {
  if (stopped_) return;
  // Without an inForeground callback the window counts as being in front, so nothing is raised.
  if (!context_.inForeground || context_.inForeground()) return;
  const bool silent = context_.callInProgress && context_.callInProgress();
  if (context_.notify) context_.notify(a, silent);
}

void AttentionWiring::missedCall(const calls::CallEnd& end) {
  if (end.reason != calls::CallEndReason::missed || end.local) return;
  alert({"Missed call", end.call.callerName});
}

void AttentionWiring::attachService() {
  conv::ConversationsService* service = context_.friends ? context_.friends->service() : nullptr;
  // The session's notice does not say what changed. The same pointer means this service is already
  // subscribed, and subscribing again would double its alerts.
  if (service == service_) return;
  service_ = service;
  if (service == nullptr) return;
  // Requests already waiting when the service arrives count as known, so attaching raises no burst
  // of old alerts. Filled before subscribing, so the first change is compared with this set.
  knownRequests_ = idsOf(incomingOf(service->friends().state()));
  // Kept until stop, also when the service changes.
  subscriptions_.push_back(service->incomingMessages().subscribe(
      [this, service](const conv::ConvNewMessage& m) { alertMessage(*service, m); }));
  subscriptions_.push_back(service->friends().changes().subscribe(
      [this, service](const friends::FriendsState&) { friendsChanged(*service); }));
}

void AttentionWiring::alertMessage(conv::ConversationsService& service,
                                   const conv::ConvNewMessage& m) {
  AttentionMessage message;
  message.conversationId = m.conversationId;
  message.senderId = m.message.senderId;
  message.senderName = m.message.senderName;
  message.text = m.message.text();
  message.system = m.message.kind == conv::MessageKind::system;
  message.deleted = m.message.deleted;
  for (const auto& group : service.groups().state().groups) {
    if (group.id == m.conversationId) message.groupName = group.name;
  }
  const std::set<std::string> muted =
      context_.mutedConversations ? context_.mutedConversations() : std::set<std::string>{};
  auto nameOf = [&service](const std::string& id) -> std::optional<std::string> {
    for (const auto& f : service.friends().state().friends) {
      if (f.userId == id && !f.name.empty()) return f.name;
    }
    return std::nullopt;
  };
  if (auto a = messageAlert(message, service.myUserId(), blocked(), muted, nameOf)) alert(*a);
}

void AttentionWiring::friendsChanged(conv::ConversationsService& service) {
  const auto incoming = incomingOf(service.friends().state());
  for (const auto& a : friendRequestAlerts(knownRequests_, incoming, blocked())) alert(a);
  // Replaced, not merged. With a and b known and b and c incoming, only c alerts and the set
  // becomes b and c; if a withdrew and asks again later, that alerts anew.
  knownRequests_ = idsOf(incoming);
}

}  // namespace qv::app
