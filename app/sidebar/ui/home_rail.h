// The home rail: server tiles with status, the Add server, Friends and
// Account tiles, the open chats and the audio controls; the server context
// menu; the collapse model, its button and the collapsed strip.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/value_notifier.h"
#include "sidebar/rail_link.h"
#include "sidebar/sidebar_model.h"
#include "sidebar/ui/sidebar_widgets.h"

class QLabel;

namespace qv::sidebar {

// The live link as it changes; none means nothing to show.
using RailLinkSource = base::ValueNotifier<std::optional<RailLink>>;
// The colour of the user's presence.
using RailPresence = base::ValueNotifier<QColor>;

using StatusFn = std::function<std::optional<RailServerStatus>(const RailServer&)>;
// A server and a position in window coordinates.
using MenuOpener = std::function<void(const RailServer&, QPoint)>;
using ViewBuilder = std::function<QWidget*(QWidget* parent)>;
using ControlsBuilder = std::function<QWidget*(QWidget* parent, Qt::Orientation axis)>;

struct RailValues {
  std::vector<RailServer> servers;
  std::string selectedId;
  bool canSwitch = true;
  std::optional<std::string> connectingId;
  StatusFn status;
  RailLinkSource* link = nullptr;
  std::function<void(const RailServer&)> onSelect;
  std::function<void()> onAddServer;
  MenuOpener menuOpener;            // empty: no menu opens
  std::function<void()> onFriends;  // empty: no Friends tile
  std::function<void()> onAccount;  // empty: no Account tile
  std::string accountLabel;
  RailPresence* presence = nullptr;
  ViewBuilder openChats;  // empty: none
  ControlsBuilder controls;
  bool wide = false;
};

// The sidebar texts and the built-in server's icon for everything beneath.
struct SidebarStringsScope {
  SidebarStrings strings;
  QImage serverIcon;

  static void attach(QWidget* scope, SidebarStringsScope* value);
  static const SidebarStringsScope* maybeOf(const QWidget* context);
};
// The nearest scope's strings, or the defaults.
SidebarStrings sidebarStringsOf(const QWidget* context);

// The collapse toggle floats this far over the content's start edge, in
// the content's band 24..56 from its top (beside the rail and the
// collapsed strip alike): pages keep their controls out of that strip.
inline constexpr int kToggleOverhang = 16;
inline constexpr int kToggleTop = 24;
inline constexpr int kToggleSide = 32;

// The room a view lays out for, set by the home layout on its content.
struct ViewRoom {
  QSize size;
};

// True when the window holding `context` is at least 720 wide.
bool railIsWide(const QWidget* context);
// The window size a view lays out for: the home layout's content room when
// inside it, else the top-level window's size.
QSize viewWindowSize(const QWidget* context);

// Upper-case first code points of the first two words; "?" when blank.
QString initials(const QString& name);

// One tile of the rail or the drawer ("server-" + id, "server-add",
// "rail-friends", "rail-account").
class RailTile : public QAbstractButton {
 public:
  enum class Kind { server, addServer, friends, account };
  struct Values {
    Kind kind = Kind::server;
    std::optional<RailServer> server;
    QString label;
    QString spoken;
    QString tooltip;
    bool selected = false;
    bool connecting = false;
    std::optional<StatusDot> dot;
    std::function<void()> onTap;
    // Set when the tile has a context menu: the position is in window
    // coordinates.
    std::function<void(QPoint)> onMenu;
    RailPresence* presence = nullptr;
    bool wide = false;
    // Server tiles: what the texts and the dot are made from; the selected
    // one follows `link`.
    ServerTileFacts facts;
    RailLinkSource* link = nullptr;
  };
  explicit RailTile(Values values, QWidget* parent = nullptr);
  ~RailTile() override;
  const Values& values() const { return values_; }
  // The 48 by 48 square (not the label) of the tile.
  QWidget* square() const { return square_; }
  QSize sizeHint() const override;

  static Values serverTile(const RailServer& server, const RailValues& rail);
  static Values addServerTile(const RailValues& rail);
  static Values friendsTile(const RailValues& rail);
  static Values accountTile(const RailValues& rail);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool navigationRow() const;
  void listenToUnread();
  void applyDot();
  void placeOverlays();
  void openMenuAtCentre();

  Values values_;
  QWidget* square_ = nullptr;
  QWidget* label_ = nullptr;
  QWidget* marker_ = nullptr;
  QWidget* ring_ = nullptr;
  QWidget* lock_ = nullptr;
  QWidget* dot_ = nullptr;
  QWidget* friendsBadge_ = nullptr;
  QWidget* presenceDot_ = nullptr;
  class QTimer* longPress_ = nullptr;
  bool longPressed_ = false;
  base::Subscription presenceSub_;
  base::Subscription linkSub_;
  base::Subscription unreadSub_;
  UnreadCount* unread_ = nullptr;
};

class HomeRail : public QWidget {
 public:
  explicit HomeRail(RailValues values, QWidget* parent = nullptr);
  const RailValues& values() const { return values_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RailValues values_;
};

// The server menu over the whole window ("server-menu-scrim", "server-menu").
class ServerContextMenu : public QWidget {
 public:
  ServerContextMenu(QPoint position, QString removeText, std::function<void()> onDismiss,
                    std::function<void()> onRemove, QWidget* parent);
  QWidget* card() const { return card_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QPoint position_;
  QWidget* card_;
  std::function<void()> onDismiss_;
};

// Whether the rail is collapsed; stored by the application's load/save.
class HomeRailCollapse {
 public:
  using Load = std::function<QCoro::Task<std::optional<bool>>()>;
  using Save = std::function<void(bool)>;
  HomeRailCollapse(Load load, Save save);

  bool collapsed() const { return collapsed_; }
  void setCollapsed(bool value);
  // Collapsed, not pinned open, and a window of 600 or more.
  bool effective(const QWidget* context, bool pinned) const;
  bool effectiveFor(double windowWidth, bool pinned) const;
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  QCoro::Task<> loadStored();

  Load load_;
  Save save_;
  bool collapsed_ = false;
  bool userChanged_ = false;
  base::Broadcast<> changed_;
  base::LifetimeGuard guard_;
};

// The round chevron toggle ("rail-expand" when collapsed, else "rail-collapse").
class HomeRailCollapseButton : public QAbstractButton {
 public:
  HomeRailCollapseButton(QString label, std::function<void()> onPressed, bool collapsed,
                         QWidget* parent = nullptr);
  bool isCollapsedLook() const { return collapsed_; }
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool collapsed_;
};

// The 48-wide strip of a collapsed rail: only the unread badge.
class CollapsedHomeRail : public QWidget {
 public:
  CollapsedHomeRail(UnreadCount* count, std::function<QString(int)> label,
                    QWidget* parent = nullptr);
  QLabel* badge() const { return badge_; }
  QSize sizeHint() const override { return {48, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  UnreadCount* count_;
  std::function<QString(int)> label_;
  QWidget* region_;
  QLabel* badge_;
  base::Subscription sub_;
};

}  // namespace qv::sidebar
