// A stack of named routes: pages fill the navigator, dialog and bottom-sheet
// routes sit in its overlay above every page (a page opened from inside a
// dialog covers that dialog until it goes). A route answers its pusher
// once, with the value it was popped with (none when dismissed).
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::ui {

class Navigator;
class OverlayLayer;

class Route {
 public:
  enum class Kind { page, dialog, bottomSheet };
  using Builder = std::function<QWidget*(QWidget* parent)>;

  Route(QString name, Kind kind, Builder builder, bool barrierDismissible = true);
  ~Route();

  const QString& name() const { return name_; }
  Kind kind() const { return kind_; }
  bool barrierDismissible() const { return barrierDismissible_; }
  // The built view while the route is in its navigator.
  QWidget* view() const { return view_; }
  bool completed() const { return state_->done; }

  // Waits for the value the route is popped with.
  QCoro::Task<std::optional<QVariant>> result();

 private:
  friend class Navigator;
  struct State {
    bool done = false;
    std::optional<QVariant> value;
    std::vector<std::coroutine_handle<>> waiters;
  };
  void complete(std::optional<QVariant> value);

  QString name_;
  Kind kind_;
  Builder builder_;
  bool barrierDismissible_;
  QPointer<QWidget> view_;
  QPointer<QWidget> barrier_;
  bool coversDialogs_ = false;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(const Route& /*route*/, const Route* /*previous*/) {}
  virtual void didPop(const Route& /*route*/, const Route* /*previous*/) {}
  virtual void didRemove(const Route& /*route*/, const Route* /*previous*/) {}
  virtual void didReplace(const Route* /*next*/, const Route* /*old*/) {}
};

class Navigator : public QWidget {
 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // The navigator of the nearest scope up the parent chain, or null.
  static Navigator* of(const QWidget* widget);

  // The navigator keeps the route until it is popped or removed. A page
  // opened from inside a dialog (`openedFrom` a widget of it, the settings
  // dialog's row) covers the dialogs below it until it goes; any other page
  // leaves them above it.
  Route& push(std::unique_ptr<Route> route, const QWidget* openedFrom = nullptr);
  // Pushes and waits for the route's value.
  QCoro::Task<std::optional<QVariant>> pushAndWait(std::unique_ptr<Route> route,
                                                   const QWidget* openedFrom = nullptr);
  bool canPop() const { return routes_.size() > 1; }
  // Pops the top route with `value`; the first route stays.
  bool pop(std::optional<QVariant> value = std::nullopt);
  // Pops the top route only when its view holds `inside` (a page or dialog
  // closing itself must not pop whatever was pushed over it).
  bool popIfTopHolds(const QWidget* inside, std::optional<QVariant> value = std::nullopt);
  void popUntil(const std::function<bool(const Route&)>& keep);
  void remove(Route& route);
  void replace(Route& old, std::unique_ptr<Route> next);

  void addObserver(NavigatorObserver* observer);
  void removeObserver(NavigatorObserver* observer);

  Route* top() const { return routes_.empty() ? nullptr : routes_.back().get(); }
  std::size_t depth() const { return routes_.size(); }
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }
  OverlayLayer& overlay() const { return *overlay_; }
  // Dialog routes and messages cover `host` (an ancestor: the whole window)
  // instead of this navigator alone; inside them scopes are still looked
  // up from here.
  void setOverlayHost(QWidget* host);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showRoute(Route& route);
  void hideRoute(Route& route);
  void updatePages();
  Route* below(const Route& route) const;

  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<NavigatorObserver*> observers_;
  OverlayLayer* overlay_;
  // Set while the overlay lives in another host, which may delete it.
  QPointer<OverlayLayer> hostedOverlay_;
  bool hosted_ = false;
  // The other host went first and took the overlay with it (at shutdown).
  bool overlayGone() const { return hosted_ && hostedOverlay_.isNull(); }
};

}  // namespace qv::ui
