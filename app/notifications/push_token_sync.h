#pragma once
// Registers the device's push tokens with the selected server: again when
// they change, when forced (sign-in, another server), and unregisters them
// on sign-out. Only the server's slots (alert, voip, fcm) are sent; this
// desktop's provider reports "wns" tokens, which fill none.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "proto_v2/enums.h"

namespace qv::calls::alert {
class PushTokenProvider;
struct PushToken;
}  // namespace qv::calls::alert
namespace qv::v2 {
class V2Port;
}

namespace qv::notifications {

struct ServerPushTokens {
  std::optional<std::string> voip;
  std::optional<std::string> alert;
  std::optional<std::string> fcm;
  bool anyFilled() const;
  bool operator==(const ServerPushTokens&) const = default;
};

enum class PushEnvironment { sandbox, production };

// The kind named "fcm" among the wire's push kinds, if there is one.
std::optional<proto::PushKind> fcmPushKind();

class ServerPushTokenSink {
 public:
  virtual ~ServerPushTokenSink() = default;
  virtual bool isAvailable() = 0;
  virtual QCoro::Task<> registerTokens(ServerPushTokens tokens) = 0;
  virtual QCoro::Task<> unregisterTokens(ServerPushTokens tokens) = 0;
};

class V2ServerPushTokenSink final : public ServerPushTokenSink {
 public:
  V2ServerPushTokenSink(std::function<v2::V2Port*()> connection,
                        std::function<PushEnvironment(proto::PushKind)> environment,
                        std::optional<proto::PushKind> fcmKind);
  bool isAvailable() override;
  // One request per filled slot (voip, alert, fcm), each answer awaited; the
  // first failure ends the walk.
  QCoro::Task<> registerTokens(ServerPushTokens tokens) override;
  QCoro::Task<> unregisterTokens(ServerPushTokens tokens) override;

 private:
  std::vector<std::pair<proto::PushKind, std::string>> filledSlots(const ServerPushTokens& t) const;

  std::function<v2::V2Port*()> connection_;
  std::function<PushEnvironment(proto::PushKind)> environment_;
  std::optional<proto::PushKind> fcmKind_;
};

class ServerPushTokenSync : public std::enable_shared_from_this<ServerPushTokenSync> {
 public:
  ServerPushTokenSync(std::shared_ptr<calls::alert::PushTokenProvider> primary,
                      std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> further,
                      std::shared_ptr<ServerPushTokenSink> sink);

  // Asks every provider, follows their changes, then syncs. A provider's
  // failure reaches the caller.
  QCoro::Task<> start();
  // Never fails.
  QCoro::Task<> sync(bool force = false);
  QCoro::Task<> unregister();
  void dispose();

  const ServerPushTokens& current() const { return current_; }
  const std::optional<ServerPushTokens>& lastRegistered() const { return lastRegistered_; }

 private:
  void fold(const calls::alert::PushToken& token);
  std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> providers() const;

  std::shared_ptr<calls::alert::PushTokenProvider> primary_;
  std::vector<std::shared_ptr<calls::alert::PushTokenProvider>> further_;
  std::shared_ptr<ServerPushTokenSink> sink_;
  ServerPushTokens current_;
  std::optional<ServerPushTokens> lastRegistered_;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace qv::notifications
