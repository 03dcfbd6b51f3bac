#pragma once
// The composition root's home: the navigator with the main page (the
// membership banner over the unavailable page over the main screen), the
// call dock layer around it, and the home layout fed by the server list,
// status, the screen name and the collapse model. It opens the add-server,
// invite and remove dialogs, one at a time, and shows the named main
// pages ("main:account", ...).
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "servers/server_entry.h"

class QWidget;

namespace qv::feature {
class FeatureHost;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::sidebar {
class HomeRailCollapse;
struct RailLink;
}  // namespace qv::sidebar
namespace qv::ui {
class Navigator;
}
namespace qv::v2 {
class BlockService;
}
namespace qv::chats {
class FriendsScreen;
class ServerFriendCalls;
}  // namespace qv::chats
namespace qv::base {
class Scheduler;
template <typename T>
class ValueNotifier;
}  // namespace qv::base
namespace qv::home {
class CallDockLayer;
struct HomeInputs;
class HomeLayout;
class PageDepthObserver;
class ServerAuthBanner;
}  // namespace qv::home

namespace qv::app {

class AccountWiring;
class FriendsWiring;
class ServerWiring;

class HomeWiring {
 public:
  struct Context {
    QWidget* place = nullptr;  // the main area's content
    // What the home's modals cover and dim: the whole window, rail and
    // all; none keeps them over the content beside the rail.
    QWidget* overlayHost = nullptr;
    feature::FeatureHost* featureHost = nullptr;
    ServerWiring* servers = nullptr;
    AccountWiring* accounts = nullptr;
    std::shared_ptr<persistence::AppPersistence> plain;
    std::string serverIcon;
    // Shared with the invite links' confirmation: one dialog at a time.
    bool* serverDialogOpen = nullptr;
    // The name the user goes by, offered for a new server.
    std::function<std::string()> displayName;
    // The friends feature: the rail's Friends tile, open chats and unread
    // count; none leaves them out.
    FriendsWiring* friends = nullptr;
    // The friend calls for the friends screen, and the chat key of the call
    // in progress.
    std::function<chats::ServerFriendCalls*()> calls;
    std::function<std::optional<std::string>()> callChatKey;
    std::function<bool(const std::string& userId)> isBlocked;
    v2::BlockService* blocks = nullptr;
    base::Scheduler* scheduler = nullptr;
    // The main screen under the unavailable page; none leaves it empty.
    std::function<QWidget*(QWidget* parent, base::ValueNotifier<int>& pageDepth)> mainScreen;
    // The rail's audio controls, and the strip above other pages.
    std::function<QWidget*(QWidget* parent, Qt::Orientation axis)> controls;
    std::function<QWidget*(base::ValueNotifier<int>& pageDepth)> pageBar;
    // The rail's status dot of the live link; none shows no dot.
    base::ValueNotifier<std::optional<sidebar::RailLink>>* link = nullptr;
    // The friends account's own id for the call cards over the home; none
    // without conversations.
    std::function<std::optional<std::string>()> selfId;
    // Whether a call or live listening runs: the rail stays open meanwhile.
    // Asked again on every friend-call change and whenever a change of the
    // main screen's state turns the answer.
    std::function<bool()> inCall;
    std::function<base::Subscription(std::function<void()>)> shellChanges;
  };

  explicit HomeWiring(Context context);
  ~HomeWiring();
  HomeWiring(const HomeWiring&) = delete;
  HomeWiring& operator=(const HomeWiring&) = delete;

  ui::Navigator* navigator() const { return navigator_; }
  home::PageDepthObserver& pageDepth() { return *pageDepth_; }
  home::HomeLayout* layout() const;
  home::ServerAuthBanner* banner() const { return banner_; }
  home::CallDockLayer* dockLayer() const { return dockLayer_; }
  // The friend-call cards and banners over the home layout; null without
  // a friend-call controller.
  QWidget* callOverlay() const { return callOverlay_.data(); }
  const std::optional<QString>& mainPage() const { return mainPageName_; }

  // The account flow and the friends screen as named main pages; the page's
  // object name is its route name. False without a navigator.
  bool showMainPage(QWidget* page);
  void closeMainPage();
  QCoro::Task<> openAddServer();
  QCoro::Task<> confirmInvite(std::string link);
  QCoro::Task<> confirmRemoveServer(servers::ServerEntry entry);
  QCoro::Task<> showRemovedDialog();
  // The friends screen as the main page "main:friends" (the one already
  // shown, if any); null without a navigator or friends.
  chats::FriendsScreen* openFriends();
  // Renews what the home shows from the root's services.
  void refresh();

 private:
  void build();
  void refreshMainPage();
  void feedFriends(home::HomeInputs& in);
  QCoro::Task<> waitMainPage(QString name);

  Context context_;
  std::unique_ptr<home::PageDepthObserver> pageDepth_;
  std::unique_ptr<sidebar::HomeRailCollapse> collapse_;
  QPointer<home::HomeLayout> layout_;
  home::CallDockLayer* dockLayer_ = nullptr;
  ui::Navigator* navigator_ = nullptr;
  home::ServerAuthBanner* banner_ = nullptr;
  QPointer<QWidget> mainScreen_;
  QPointer<QWidget> unavailable_;
  std::string unavailableKey_;
  std::optional<QString> mainPageName_;
  QPointer<chats::FriendsScreen> friendsPage_;
  std::vector<base::Subscription> subscriptions_;
  base::LifetimeGuard guard_;
  QPointer<QWidget> callOverlay_;
  base::Broadcast<> callChanges_;
  bool inCall_ = false;
};

}  // namespace qv::app
