#pragma once
// The composition root's friends and per-account documents: whether the
// friends feature can run on the server in use, the friends session bound to
// a conversations client over the server connection, the account documents
// bound to the welcomed member, the chat documents rebuilt on each binding
// and the server's copy of the user's mutes kept in step. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_controller.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "feature_clients/mute_client.h"
#include "profile/screen_name.h"
#include "proto_v2/families/sys.h"
#include "social/friends_session.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::conv {
class ChatDocs;
class ChatDocsNamespace;
class ConversationsService;
}  // namespace qv::conv
namespace qv::docs {
class AccountDocs;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::chats {
class OpenChats;
}
namespace qv::v2 {
class ConversationsClient;
class DocsClient;
class GamesClient;
class V2Connection;
class V2Port;
}  // namespace qv::v2

namespace qv::app {

// The account the documents belong to: "<server id>:<principal id>" of a
// member welcome that is not flagged (field 19); none otherwise.
std::optional<std::string> docsOwner(const proto::SysWelcome& welcome);

// Keeps the server's copy of the user's conversation mutes in step with the
// chat documents: everything again on every ready state, changed ids as
// they change.
class MuteSync {
 public:
  using Known = std::function<std::set<std::string>()>;
  using Log = std::function<void(const std::string&)>;
  MuteSync(v2::V2Port& connection, Known known, Log debug);
  ~MuteSync();
  MuteSync(const MuteSync&) = delete;
  MuteSync& operator=(const MuteSync&) = delete;

  void attach(conv::ChatDocs* docs);
  void dispose();

 private:
  bool usable() const;
  void reconcile();
  void changed(const std::set<std::string>& ids);
  void send(std::vector<v2::MuteFlag> entries);
  v2::MuteFlag entryOf(const std::string& id) const;

  v2::V2Port& connection_;
  std::shared_ptr<v2::MuteClient> client_;
  Known known_;
  Log debug_;
  conv::ChatDocs* docs_ = nullptr;
  base::Subscription muteKeys_;
  bool disposed_ = false;
  base::Subscription states_;
};

class FriendsWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    const base::Clock& clock;
    persistence::AppPersistence& plain;
    docs::AccountDocs* accountDocs = nullptr;
    // None: no account state container.
    std::function<const account::AccountState*()> accountState;
    std::function<bool()> accountsActiveHere;
    std::function<bool()> originServicesStarted;
    // The shared connection of the server in use; none while there is none.
    std::function<v2::V2Connection*()> connection;
    std::function<bool()> safetyReady = [] { return false; };
    std::function<bool(const std::string& userId)> isBlocked = [](const std::string&) {
      return false;
    };
    std::function<profile::PresenceStatus()> presence = [] {
      return profile::PresenceStatus::online;
    };
    std::function<bool()> viewShown = [] { return true; };
    std::function<void(const std::string&)> debug = [](const std::string&) {};
    // Each welcome of the connection the conversations client runs over.
    std::function<void(v2::ConversationsClient&, const proto::SysWelcome&)> welcome;
    // The friend calls follow the session's conversations service (none
    // when the client goes).
    std::function<void(conv::ConversationsService*)> bindCalls;
    // Whether the link health counts the user as signed in, on each change.
    std::function<void(bool)> linkSignedIn;
    // Each games client made, and null before the current one is disposed
    // (the feature host carries it for the games module).
    std::function<void(v2::GamesClient*)> gamesPort;
    // How long the presence push waits for the friends list.
    std::int64_t presenceWaitMs = 20'000;
    // What the references above need to outlive this object with (its
    // disposal may end after the root is gone).
    std::vector<std::shared_ptr<void>> keep;
  };

  explicit FriendsWiring(Context context);
  ~FriendsWiring();
  FriendsWiring(const FriendsWiring&) = delete;
  FriendsWiring& operator=(const FriendsWiring&) = delete;

  // Once, at construction of the root: the account documents' bindings
  // rebuild the chat documents.
  void initDocs();
  // On server swaps, origin-service changes and every account state change.
  void syncFriends();
  // Disposal: the friends part, then the documents part.
  QCoro::Task<> disposeFriends();
  void disposeDocs();

  base::ValueNotifier<chats::FriendsAvailability>& availability() { return availability_; }
  chats::FriendsSession& session() { return *session_; }
  chats::OpenChats& openChats() { return *openChats_; }
  v2::ConversationsClient* conversationsClient() const { return client_.get(); }
  v2::GamesClient* gamesClient() const { return games_.get(); }
  v2::DocsClient* docsClient() const { return docsClient_.get(); }
  conv::ChatDocs* chatDocs() const { return chatDocs_.get(); }
  MuteSync* muteSync() const { return muteSync_.get(); }
  // Whether the link counts the user as signed in (the link health's flag
  // until the link health lands).
  bool linkSignedIn() const { return linkSignedIn_; }

  std::set<std::string> blockedConversationIds() const;
  std::set<std::string> knownConversationIds() const;
  std::set<std::string> mutedConversationIds() const;
  std::optional<std::string> friendConvId(const std::string& userId) const;
  // The newest chat-documents rebuild, for tests.
  std::uint64_t rebindGeneration() const { return generation_; }

 private:
  std::optional<std::string> friendsAccount() const;
  void detachConversationsClient();
  void bindSession(std::optional<std::string> account, conv::ConversationsTransport* client,
                   bool afterwards);
  void watchUnreadForOpenChats();
  QCoro::Task<> pushFriendsPresence();
  void syncDocs(v2::V2Connection* connection);
  void rebindChatDocs();
  QCoro::Task<> openChatDocs(std::uint64_t generation, std::string account);
  void dropChatDocs();
  void attachChatDocs();
  void onWelcome(const proto::SysWelcome& welcome);
  void clearOpenChats();
  void setLinkSignedIn(bool signedIn);

  Context context_;
  base::ValueNotifier<chats::FriendsAvailability> availability_{
      chats::FriendsAvailability::signedOut};
  std::unique_ptr<chats::FriendsSession> session_;
  std::unique_ptr<chats::OpenChats> openChats_;
  bool linkSignedIn_ = false;
  // Friends over one connection.
  v2::V2Connection* clientConnection_ = nullptr;
  std::unique_ptr<v2::ConversationsClient> client_;
  // Detached clients stay alive until a binding queued after their detach
  // has run: the session may still hold a binding, or a service, over them.
  std::vector<std::unique_ptr<v2::ConversationsClient>> retired_;
  std::unique_ptr<v2::GamesClient> games_;
  base::Subscription welcomes_;
  conv::ConversationsService* watched_ = nullptr;
  base::Subscription unreadWatch_;
  // Documents.
  base::Subscription docBindings_;
  std::unique_ptr<v2::DocsClient> docsClient_;
  base::Subscription docWelcomes_;
  std::unique_ptr<MuteSync> muteSync_;
  std::unique_ptr<conv::ChatDocsNamespace> chatNamespace_;
  std::unique_ptr<conv::ChatDocs> chatDocs_;
  base::Subscription chatDocsReady_;
  std::uint64_t generation_ = 0;
  // Which service holds which chat documents: attached once per pair.
  conv::ConversationsService* docsService_ = nullptr;
  conv::ChatDocs* docsAttached_ = nullptr;
  base::Subscription sessionChanges_;
  bool disposed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
