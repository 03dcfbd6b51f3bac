// The home around the application's content: the rail (or the collapsed
// strip) at the start edge, or on small windows a top strip whose menu
// button slides a drawer in. It also hosts the server context menu and
// gives the content the room it really has.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "sidebar/sidebar_model.h"
#include "sidebar/ui/home_rail.h"

class QVariantAnimation;

namespace qv::ui {
class OverlayLayer;
}

namespace qv::sidebar {

struct HomeLayoutValues {
  std::vector<RailServer> servers;
  std::string selectedId;
  bool canSwitch = true;
  std::optional<std::string> connectingId;
  RailLinkSource* link = nullptr;
  std::function<void(const RailServer&)> onSelect;
  std::function<void()> onAddServer;
  std::function<void()> onFriends;
  std::function<void()> onAccount;
  std::string accountLabel;
  RailPresence* presence = nullptr;
  ViewBuilder openChats;
  ControlsBuilder controls;
  StatusFn status;
  std::function<void(const RailServer&)> onRemove;
  // Views the layout takes; giving the same one again keeps it in place,
  // a different one replaces (and deletes) the previous.
  QWidget* header = nullptr;
  QWidget* body = nullptr;
  SidebarStrings strings;
  QImage serverIcon;
  QWidget* collapseButton = nullptr;
  // Given exactly while the collapse model's `effective` holds.
  QWidget* collapsedRail = nullptr;
};

// The top strip of small windows ("home-rail"): menu button and controls;
// reports its drawn height after each frame in which it was built.
class HomeStrip : public QWidget {
 public:
  HomeStrip(std::function<void()> onMenu, const ControlsBuilder& controls,
            std::function<void(int)> onHeight, QWidget* parent = nullptr);
  // Asks for a height report after the next frame.
  void scheduleReport();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::function<void(int)> onHeight_;
  std::optional<int> reported_;
  bool pending_ = false;
  base::LifetimeGuard guard_;
};

class HomeLayout : public QWidget {
 public:
  explicit HomeLayout(HomeLayoutValues values, QWidget* parent = nullptr);
  ~HomeLayout() override;

  // Rebuilds from new values (the application does so on every change).
  void setValues(HomeLayoutValues values);
  const HomeLayoutValues& values() const { return values_; }

  HomeMode mode() const { return mode_; }
  // The room the content gets: its window size.
  QSize contentSize() const;
  QWidget* content() const { return content_; }
  int stripHeight() const { return stripHeight_; }

  bool menuOpen() const { return menuOpen_; }
  double slide() const { return slide_; }
  void openMenu();
  // Slides the drawer out, then clears `menuOpen` (still on screen).
  QCoro::Task<> closeMenu();

  // The context menu request; none when no menu shows.
  std::optional<RailServer> menuServer() const { return menuServer_; }
  void requestMenu(const RailServer& server, QPoint position);
  void dismissMenu();

  ui::OverlayLayer* overlay() const { return overlay_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void place();
  void placeDrawer();
  void buildDrawer();
  void buildMenu();
  void adopt(QPointer<QWidget>& slot, QWidget* next);
  MenuOpener menuOpener();
  RailValues railValues(bool wide);
  void closeThen(std::function<void()> action);
  void slideTo(double target);

  HomeLayoutValues values_;
  SidebarStringsScope scope_;
  HomeMode mode_ = HomeMode::rail;
  bool builtWide_ = false;
  int slideAttempt_ = 0;
  int stripHeight_ = 64;
  bool menuOpen_ = false;
  double slide_ = 0;
  std::optional<RailServer> menuServer_;
  QPoint menuPosition_;

  QWidget* stage_ = nullptr;  // the overlay's one entry: everything of the layout
  ui::OverlayLayer* overlay_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<QWidget> header_;
  QPointer<QWidget> body_;
  QPointer<QWidget> collapseButton_;
  QPointer<QWidget> collapsedRail_;
  QPointer<QWidget> start_;  // the rail or the strip
  QPointer<QWidget> toggleSlot_;
  QPointer<QWidget> drawer_;
  QPointer<QWidget> menu_;
  QVariantAnimation* slideAnimation_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::sidebar
