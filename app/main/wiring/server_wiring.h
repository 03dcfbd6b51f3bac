#pragma once
// The composition root's server side: the saved list, member tokens and
// status, the applied server and the origin services bound to it, the local
// test-server offer and the URL scheme. Built and disposed by the root in
// its fixed steps; everything here runs on the main loop.
#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "servers/server_auth_problem.h"
#include "servers/server_entry.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::engine {
class BinaryMessenger;
class EventStreamListener;
}  // namespace qv::engine
namespace qv::persistence {
struct AppPersistenceProviders;
}
namespace qv::ui {
class Navigator;
}
namespace qv::v2 {
class V2Connection;
class V2QuicPolicy;
struct PrimaryHostNotice;
struct V2UnreadableFrame;
}  // namespace qv::v2
namespace qv::servers {
class AppLinksSource;
class IoInviteApi;
class LocalDiscovery;
class MemberAuthority;
class ProcessRunner;
class ServerController;
class ServerListStore;
class ServerStatusService;
struct ServerAdoption;
struct MemberAuthEvent;
}  // namespace qv::servers

namespace qv::app {

class AccountLiveAuth;
class ConnectionLog;
class MemberCredentials;

// What a live connection is built with beyond its server entry.
struct LiveConnectionOptions {
  bool followAccount = false;
  AccountLiveAuth* accountAuth = nullptr;  // outlives the connection
  std::function<void(const std::string& serverId, const v2::PrimaryHostNotice&)> onPrimaryHost;
  std::function<void(const v2::V2UnreadableFrame&)> onUnreadable;
  std::shared_ptr<v2::V2QuicPolicy> quic;  // none: WebSocket only
};
struct LifecycleSeams;

enum class ServerStatusKind { connecting, unavailable };

class ServerWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    base::Clock& clock;
    const persistence::AppPersistenceProviders& stores;
    std::function<ConnectionLog&()> log;
    std::vector<std::string> arguments;
    // Where a later launch's links arrive (the deep-links stream); none in
    // tests that do not hand links over.
    engine::BinaryMessenger* messenger = nullptr;
    std::string liveOrigin;  // empty: the product setting
    std::string defaultServerName = "Hushlantern";
    std::string clientId;  // empty: loaded or created before the first server call
    // The root navigator once the view has one.
    std::function<ui::Navigator*()> navigator = [] { return nullptr; };
    // Where the scheme's desktop entry points.
    std::string executable;
    // Tests: the programs the registration runs and its folder (none: the
    // system's programs and $XDG_DATA_HOME/applications).
    std::shared_ptr<servers::ProcessRunner> schemeRunner;
    std::optional<std::filesystem::path> applications;
    // The main screen's initial display name (none: empty), read on each
    // join and local-server offer.
    std::function<std::string()> displayName;
    // Ends the current call or listening; waited for before a removal from
    // the applied server stops its services.
    std::function<QCoro::Task<>()> hangUp;
  };

  explicit ServerWiring(Context context);
  ~ServerWiring();
  ServerWiring(const ServerWiring&) = delete;
  ServerWiring& operator=(const ServerWiring&) = delete;

  // Start-up steps, in the root's order.
  void createController();
  void createMemberAuthority();
  void followAuthorityEvents();
  void createStatus();
  void followControllerAndStatus();
  void startDeepLinksAndLocalDiscovery();
  // After the terms were accepted: the list, the selected server, member
  // tokens, the local offer.
  QCoro::Task<> startServerAuth();
  // Disposal steps.
  void disposeListenersAndStatus();
  void disposeAuthorityAndController();

  void attachLifecycle(LifecycleSeams& seams);

  // True while a call, room or stream is current (the call guard's answer);
  // none counts as no activity.
  void setActivityProbe(std::function<bool()> running) { activityRunning_ = std::move(running); }
  // The safety wiring's check of a server's own terms (`none` when
  // accepted); without one every server passes.
  void setServerTermsGate(
      std::function<QCoro::Task<servers::TermsRefusal>(servers::ServerEntry)> gate) {
    serverTermsGate_ = std::move(gate);
  }
  // A new live connection to a saved server with that server's own member
  // credentials, not started; none for an unknown id.
  std::unique_ptr<v2::V2Connection> newConnection(const std::string& serverId);
  // The same for an entry that may have left the list: each connect cycle
  // looks the server up again by id (so an adopted primary host is used)
  // and falls back to the entry given here. None before the authority.
  std::unique_ptr<v2::V2Connection> newConnection(const servers::ServerEntry& entry,
                                                  LiveConnectionOptions options);
  // The display name of the saved server the server itself knows by wireId.
  std::optional<std::string> listedServerName(const std::string& wireId) const;
  // The home's dialogs: the add-server dialog (the banner's "Add invite")
  // and the "Removed" notice after a removal from a server.
  struct Dialogs {
    std::function<void()> openAddServer;
    std::function<QCoro::Task<>()> showRemoved;
  };
  void setDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
  // Told when a member token of a server was renewed (its wire id).
  void setCredentialsRenewed(std::function<void(const std::string& wireId)> renewed) {
    credentialsRenewed_ = std::move(renewed);
  }

  servers::ServerController* controller() const { return controller_.get(); }
  servers::MemberAuthority* authority() const { return authority_.get(); }
  servers::ServerStatusService* status() const { return status_.get(); }
  servers::LocalDiscovery* localDiscovery() const { return localDiscovery_.get(); }
  servers::AppLinksSource* links() const { return links_.get(); }
  // The member credentials of the server in use.
  std::shared_ptr<MemberCredentials> credentials() const { return credentials_; }
  const std::string& clientId() const { return clientId_; }
  const servers::ServerOrigin& standardOrigin() const { return standardOrigin_; }

  // The applied server, else the selected one; none before the controller.
  std::optional<servers::ServerEntry> serverInUse() const;
  // The name to join the applied server's rooms under: the user's own
  // name on that server when they chose one, else the usual one.
  std::string joinName(std::string usual) const;
  const std::optional<servers::ServerEntry>& appliedServer() const { return applied_; }
  bool originServicesStarted() const { return originStarted_; }
  const std::optional<servers::ServerAuthProblem>& authProblem() const { return problem_; }
  std::string serverTitle() const;
  std::optional<std::string> connectingServerId() const;
  ServerStatusKind statusKindOf(const std::string& id) const;
  bool activityRunning() const { return activityRunning_ && activityRunning_(); }

  QCoro::Task<> activateServer(servers::ServerEntry entry);
  void onAuthProblemAction();
  QCoro::Task<> checkLocalDiscovery();

  // After every change of what the home shows (problem, applied server,
  // status kinds).
  base::Broadcast<>& changes() { return changes_; }
  // Each time the origin services start on or move to a server.
  base::Broadcast<servers::ServerEntry>& originServicesMoved() { return originMoved_; }
  // Each time the origin services stop (before a move, or for good).
  base::Broadcast<>& originServicesStopped() { return originStopped_; }
  // Once, when the saved list was read after the terms (or failed to be).
  base::Broadcast<>& listLoaded() { return listLoaded_; }

 private:
  void applySelectedServer();
  void startOriginServices();
  void swapServer(const servers::ServerEntry& entry);
  void stopOriginServices();
  void onStatusChanged();
  void onAuthEvent(const servers::MemberAuthEvent& event);
  void onAdoption(const servers::ServerAdoption& adoption);
  QCoro::Task<> onRemovedFromServer(std::string serverId);
  void setProblem(std::optional<servers::ServerAuthProblem> problem);
  QCoro::Task<> ensureClientId();
  std::string displayName() const;

  Context context_;
  std::string clientId_;
  servers::ServerOrigin standardOrigin_;
  std::shared_ptr<servers::ServerListStore> store_;
  std::shared_ptr<servers::IoInviteApi> invites_;
  std::shared_ptr<servers::ServerController> controller_;
  std::shared_ptr<servers::MemberAuthority> authority_;
  std::shared_ptr<MemberCredentials> credentials_;
  std::unique_ptr<servers::ServerStatusService> status_;
  std::unique_ptr<servers::AppLinksSource> links_;
  std::unique_ptr<engine::EventStreamListener> handedLinks_;
  std::shared_ptr<servers::LocalDiscovery> localDiscovery_;

  std::optional<servers::ServerEntry> applied_;
  bool originStarted_ = false;
  std::uint64_t activationSerial_ = 0;
  std::optional<servers::ServerAuthProblem> problem_;
  std::map<std::string, ServerStatusKind> statusKinds_;
  std::function<bool()> activityRunning_;
  std::function<QCoro::Task<servers::TermsRefusal>(servers::ServerEntry)> serverTermsGate_;
  std::function<void(const std::string&)> credentialsRenewed_;
  Dialogs dialogs_;
  // Per server, for the dedicated connections; they outlive every one.
  std::map<std::string, std::shared_ptr<MemberCredentials>> serverCredentials_;

  base::Subscription authEvents_;
  base::Subscription listChanges_;
  base::Subscription statusChanges_;
  base::Subscription adoptions_;
  base::Broadcast<> changes_;
  base::Broadcast<servers::ServerEntry> originMoved_;
  base::Broadcast<> originStopped_;
  base::Broadcast<> listLoaded_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
