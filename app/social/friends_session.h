// The conversations of the signed-in account as the home screen holds
// them: one ConversationsService per binding of account and connection,
// over a local cache in the plain store that another account never sees,
// and the unread count that the rail, the friends screen and the desktop
// badge show.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/value_notifier.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::conv {
class ConversationsService;
class ConversationsTransport;
class FunctionKeyValueStore;
class KeyValueConversationCache;
}  // namespace qv::conv
namespace qv::persistence {
class AppPersistence;
}

namespace qv::chats {

// Whether friends can be used: no server (or no accounts on it), ready, or
// the account cannot use them now (signed out, verification or deletion
// pending). The home rail shows the open chats only when ready.
enum class FriendsAvailability { noServer, ready, signedOut };

class FriendsSession {
 public:
  static constexpr const char* kCachePrefix = "qvconv";
  static constexpr const char* kAccountKey = "qvconv.account";

  using Excluded = std::function<std::set<std::string>()>;

  // The plain store, the scheduler and the clock outlive the session.
  FriendsSession(persistence::AppPersistence& plain, base::Scheduler& scheduler,
                 const base::Clock& clock);
  ~FriendsSession();
  FriendsSession(const FriendsSession&) = delete;
  FriendsSession& operator=(const FriendsSession&) = delete;

  // Applies after every earlier binding; a failing one is swallowed. No
  // account: signed out. No client: the account is known, no connection.
  // The client outlives the binding that names it.
  QCoro::Task<> bind(std::optional<std::string> account, conv::ConversationsTransport* client);

  // The conversations whose unread lines do not count (blocked friends,
  // muted chats); recounts at once.
  void setMuted(Excluded excluded);
  void recountUnread();

  conv::ConversationsService* service() const { return service_.get(); }
  conv::ConversationsTransport* client() const { return client_; }
  const std::optional<std::string>& account() const { return account_; }
  base::ValueNotifier<int>& unreadCount() { return *unread_; }
  // After every binding and stop.
  base::Subscription listen(std::function<void()> listener);

  // Once: after the bindings under way, the service is disposed without
  // signing out; listeners are released at once.
  QCoro::Task<> dispose();
  bool disposed() const { return disposed_; }

 private:
  QCoro::Task<> runBinding(std::optional<std::string> account, conv::ConversationsTransport* client,
                           base::SharedResult<> done);
  QCoro::Task<> applyBinding(std::optional<std::string> account,
                             conv::ConversationsTransport* client);
  QCoro::Task<> stop(bool wipe);
  void newCache();
  void notify();

  persistence::AppPersistence& plain_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  std::unique_ptr<conv::FunctionKeyValueStore> store_;
  std::unique_ptr<conv::KeyValueConversationCache> cache_;
  std::unique_ptr<conv::ConversationsService> service_;
  conv::ConversationsTransport* client_ = nullptr;
  std::optional<std::string> account_;
  std::unique_ptr<base::ValueNotifier<int>> unread_;
  Excluded excluded_;
  base::SerialChain chain_;
  base::Subscription unreadSub_;
  base::Subscription friendsSub_;
  std::unique_ptr<base::Broadcast<>> changed_;
  bool disposed_ = false;
};

}  // namespace qv::chats
