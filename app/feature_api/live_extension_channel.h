// Where feature modules meet the media session that carries their messages:
// the session binds the channel while it runs and feeds it inbound messages,
// the room server's rejections and peer connections; modules and the
// signalling transports send through it.
#pragma once

#include <QCoroTask>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/broadcast.h"
#include "feature_api/json.h"

namespace qv::feature {

struct LiveExtensionMessage {
  std::string from;  // the sender's participant id
  Json payload;      // the message without "from" and "to"
};

struct LiveExtensionRejection {
  std::string kind;    // the refused message's kind
  std::string reason;  // "unknown_kind", "too_large", ... see reasonOf
  // The reason text of the room server's numeric rejection code.
  static std::string reasonOf(int code);
};

class LiveExtensionChannel {
 public:
  using Sender = std::function<QCoro::Task<>(Json message)>;
  using Test = std::function<bool()>;
  using MessageTest = std::function<bool(const Json& message)>;

  // Replaces all bindings at once; `session` only identifies the binder.
  void bind(Test isConnected, MessageTest passesWhileDisconnected, const void* session,
            Sender send);
  // Only the bound session can unbind, so a closing old session never
  // unbinds its successor.
  void unbind(const void* session);
  bool connected() const;

  void setAcceptedKinds(const std::vector<std::string>& kinds);
  bool accepts(const std::string& kind) const { return accepted_.count(kind) != 0; }

  // Drops silently a kind not accepted, and while disconnected anything the
  // session does not let through.
  QCoro::Task<> send(Json message);
  // From the session: the sender and the received message.
  void deliver(const std::string& from, const Json& message);
  void reject(const LiveExtensionRejection& rejection);
  void announceConnection() { connectionChanges_.emit(); }

  base::Broadcast<LiveExtensionMessage>& incoming() { return incoming_; }
  base::Broadcast<LiveExtensionRejection>& rejections() { return rejections_; }
  base::Broadcast<>& connectionChanges() { return connectionChanges_; }

 private:
  base::Broadcast<LiveExtensionMessage> incoming_;
  base::Broadcast<LiveExtensionRejection> rejections_;
  std::unordered_set<std::string> accepted_;
  Sender send_;
  Test isConnected_;
  MessageTest passesWhileDisconnected_;
  const void* session_ = nullptr;
  base::Broadcast<> connectionChanges_;
};

}  // namespace qv::feature
