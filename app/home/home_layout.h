// The application's side of the home: it feeds the sidebar's layout with
// the server list, status, account, friends and the collapse model, and
// puts the call dock layer (around the navigator) in as its content.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "servers/server_entry.h"
#include "servers/server_status_service.h"
#include "sidebar/ui/home_layout.h"

namespace qv::profile {
class ScreenNameService;
}

namespace qv::home {

// The account tile's dot: the colour of the screen name's presence status,
// repainted whenever the service notifies.
class ScreenNamePresence {
 public:
  explicit ScreenNamePresence(profile::ScreenNameService* service);
  sidebar::RailPresence& value() { return colour_; }

 private:
  void sync();
  profile::ScreenNameService* service_;
  sidebar::RailPresence colour_;
  base::Subscription changes_;
};

struct HomeInputs {
  sidebar::HomeRailCollapse* collapse = nullptr;
  // True while the rail must stay open (a live session or a friend call).
  std::function<bool()> pinned;
  // Only listened to: each call change asks `pinned` again.
  std::function<base::Subscription(std::function<void()>)> listenCallState;
  sidebar::UnreadCount* unread = nullptr;
  sidebar::ViewBuilder openChats;  // only while friends are available
  sidebar::RailLinkSource* link = nullptr;
  std::vector<servers::ServerEntry> servers;
  std::string selectedId;
  bool idle = true;
  std::function<void(const servers::ServerEntry&)> onSelect;
  std::function<void()> onAddServer;
  std::function<void(const servers::ServerEntry&)> onRemove;
  // None: every server is connecting.
  std::function<servers::ServerStatus(const std::string& id)> status;
  std::optional<std::string> connectingId;
  std::function<void()> onFriends;
  std::function<void()> onAccount;
  std::string accountLabel = "Account";
  profile::ScreenNameService* screenName = nullptr;
  sidebar::ControlsBuilder controls;
  QWidget* pageBar = nullptr;
  QWidget* content = nullptr;
  QImage serverIcon;
};

std::optional<sidebar::RailServerStatus> railStatusOf(const servers::ServerStatus& status);
QString collapseLabel(bool effectivelyCollapsed);
QString newNotificationsLabel(int count);

class HomeLayout : public QWidget {
 public:
  explicit HomeLayout(HomeInputs inputs, QWidget* parent = nullptr);
  ~HomeLayout() override;
  // Renewed whenever the root's state changes.
  void setInputs(HomeInputs inputs);
  const HomeInputs& inputs() const { return inputs_; }
  sidebar::HomeLayout* sidebar() const { return sidebar_; }
  bool effectivelyCollapsed() const { return collapsed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  bool effective() const;
  void listen();

  HomeInputs inputs_;
  std::unique_ptr<ScreenNamePresence> presence_;
  sidebar::HomeLayout* sidebar_ = nullptr;
  bool collapsed_ = false;
  base::Subscription collapseChanges_;
  base::Subscription callChanges_;
};

}  // namespace qv::home
