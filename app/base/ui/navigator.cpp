/*
 * Keeps a stack of routes and turns them into widgets: a page becomes a child of the navigator,
 * while the other kinds sit in a barrier inside the overlay layer. Push, pop, remove and replace
 * first settle the stack and its widgets, let updatePages recompute what shows, and tell the
 * observers last. A route's answer lives in a state shared with the coroutines waiting for it, so
 * they can read it after the route is gone. They resume through the event loop, not inside the
 * call that completed the route.
 */
#include "base/ui/navigator.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "base/ui/accessibility.h"
#include "base/ui/hit_audit.h"
#include "base/ui/overlay.h"
#include "base/ui/scope.h"

namespace qv::ui {

namespace {

// The area behind a dialog route: a press on it (not on the dialog) asks
// to dismiss.
class Barrier : public QWidget {
 public:
  Barrier(std::function<void()> dismiss, QWidget* parent)
      : QWidget(parent), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("route-barrier"));
    markModal(this);
    setAccessibleName(QStringLiteral("Close"));
    markPressBarrier(this);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // A press the dialog's view ignores travels up to this widget too, so the position decides:
    // only where no child lies does it count as a press on the barrier.
    if (childAt(event->position().toPoint()) == nullptr && dismiss_) dismiss_();
    // Accepting stops the press here, or it would go on to the parents and the page underneath.
    event->accept();
  }

 private:
  std::function<void()> dismiss_;
};

// Resumptions are posted to an object of this library, not to the
// application: when the library is unloaded at exit, the ones still
// pending go with it instead of running code that is gone.
QObject& resumptionContext() {
  static QObject context;
  return context;
}

}  // namespace

Route::Route(QString name, Kind kind, Builder builder, bool barrierDismissible)
    : name_(std::move(name)),
      kind_(kind),
      builder_(std::move(builder)),
      barrierDismissible_(barrierDismissible) {}

Route::~Route() {
  // A route destroyed without being popped still answers, with no value, so its waiters are not
  // left suspended. After a pop this changes nothing.
  complete(std::nullopt);
}

void Route::complete(std::optional<QVariant> value) {
  // The first answer wins: a route popped with 5 keeps 5 when its destructor completes it again
  // with none.
  if (state_->done) return;
  state_->done = true;
  state_->value = std::move(value);
  auto waiters = std::move(state_->waiters);
  state_->waiters.clear();
  // On a later turn: the popping code finishes before the pusher goes on.
  for (auto h : waiters) {
    QMetaObject::invokeMethod(
        &resumptionContext(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
}

QCoro::Task<std::optional<QVariant>> Route::result() {
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
  // Held by the coroutine itself, because pop destroys the route before the queued resumption
  // runs. Nothing after the wait may use `this`.
  std::shared_ptr<State> state = state_;
  Awaiter waiting{state};  // named: see the notes on g++ 12 and co_await
  co_await waiting;
  // Copied, not moved, since several callers may wait for the same route and each reads this
  // value.
  co_return std::optional<QVariant>(state->value);
}

Navigator::Navigator(QWidget* parent) : QWidget(parent), overlay_(new OverlayLayer(this)) {
  setObjectName(QStringLiteral("navigator"));
  setScope<Navigator>(this, this);
}

Navigator::~Navigator() {
  // Views belong to this widget; routes only answer their pushers.
  routes_.clear();
  // An overlay in another host goes with the navigator it belongs to.
  delete hostedOverlay_.data();
  // Children go now, while the observer list they leave is alive: QWidget's
  // destructor deletes them after this class's members are gone.
  while (!children().isEmpty()) delete children().constFirst();
}

void Navigator::setOverlayHost(QWidget* host) {
  if (host == nullptr || host == this || overlayGone()) return;
  overlay_->setHost(host);
  setScopeOwner(overlay_, this);
  // The pointer turns null when the other host deletes the layer. It is null before any move as
  // well, so overlayGone also needs `hosted_` to tell the two cases apart.
  hostedOverlay_ = overlay_;
  hosted_ = true;
}

Navigator* Navigator::of(const QWidget* widget) {
  return findScope<Navigator>(widget);
}

void Navigator::addObserver(NavigatorObserver* observer) {
  // Adding the same observer twice leaves one entry, so it is told once per change. The list holds
  // plain pointers and owns none of them.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Navigator::removeObserver(NavigatorObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

Route* Navigator::below(const Route& route) const {
  for (std::size_t i = 1; i < routes_.size(); ++i) {
    if (routes_[i].get() == &route) return routes_[i - 1].get();
  }
  return nullptr;
}

void Navigator::showRoute(Route& route) {
  if (route.kind_ == Route::Kind::page) {
    QWidget* view = route.builder_ ? route.builder_(this) : new QWidget(this);
    // A builder may ignore the parent it is given. Reparenting hides a widget, so this has to come
    // before show().
    if (view->parentWidget() != this) view->setParent(this);
    view->setGeometry(rect());
    view->show();
    route.view_ = view;
    // A new child is stacked on top of its siblings, so the layer has to be raised again.
    if (!overlayGone()) overlay_->raise();
    return;
  }
  Route* self = &route;
  auto* barrier = new Barrier(
      [this, self] {
        // The barrier is deleted later than its route, so `self` may be stale here. Comparing it
        // with top() first proves the route is alive before it is read, and keeps a covered dialog
        // from popping the one above it.
        if (top() == self && self->barrierDismissible_) pop();
      },
      nullptr);
  QWidget* view = route.builder_ ? route.builder_(barrier) : new QWidget(barrier);
  if (view->parentWidget() != barrier) view->setParent(barrier);
  if (route.kind_ == Route::Kind::dialog) {
    auto* layout = new QGridLayout(barrier);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without an alignment the view fills the whole cell up to its maximum size, instead of
    // shrinking to its size hint.
    layout->addWidget(view, 0, 0, Qt::Alignment());
  } else {
    auto* layout = new QVBoxLayout(barrier);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare height, which leaves the sheet at the bottom edge in full width.
    layout->addStretch(1);
    layout->addWidget(view);
  }
  route.view_ = view;
  route.barrier_ = barrier;
  if (overlayGone()) {
    barrier->deleteLater();
    // Cleared at once because deletion waits for the event loop. The route stays on the stack
    // without a view.
    route.view_ = nullptr;
    route.barrier_ = nullptr;
    return;
  }
  overlay_->insert(barrier);
}

void Navigator::hideRoute(Route& route) {
  if (route.barrier_) {
    if (!overlayGone()) overlay_->remove(route.barrier_);
  } else if (route.view_) {
    route.view_->hide();
    // Deletion is deferred because the pop may come from a handler of this very view. In the other
    // branch the view goes with its barrier.
    route.view_->deleteLater();
  }
  route.view_ = nullptr;
  route.barrier_ = nullptr;
}

void Navigator::updatePages() {
  // The topmost page shows; pages below it wait hidden.
  std::size_t topPage = routes_.size();
  for (std::size_t i = routes_.size(); i-- > 0;) {
    if (routes_[i]->kind_ == Route::Kind::page) {
      topPage = i;
      break;
    }
  }
  // The overlay stays above every page, so a page opened from a dialog
  // hides the dialogs below it while it is there.
  std::size_t cover = routes_.size();
  // Finds the highest page opened from a dialog; the stack size stands for none. With page 0,
  // dialog 1 and such a page 2, cover is 2: dialog 1 hides, and a dialog pushed at 3 shows. Had
  // page 2 been opened without a widget, cover would be 3, the size, and dialog 1 would stay
  // visible.
  for (std::size_t i = routes_.size(); i-- > 0;) {
    if (routes_[i]->kind_ == Route::Kind::page && routes_[i]->coversDialogs_) {
      cover = i;
      break;
    }
  }
  const bool overlay = !overlayGone();
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    Route& r = *routes_[i];
    if (r.kind_ == Route::Kind::page && r.view_) r.view_->setVisible(i == topPage);
    if (r.barrier_ && overlay)
      overlay_->setEntryShown(r.barrier_, cover == routes_.size() || i > cover);
  }
  if (overlay) overlay_->raise();
}

Route& Navigator::push(std::unique_ptr<Route> route, const QWidget* openedFrom) {
  Route* previous = top();
  // Refers to the heap object, so it stays valid while the pointer moves into the vector and when
  // the vector grows.
  Route& pushed = *route;
  if (pushed.kind_ == Route::Kind::page && openedFrom != nullptr) {
    for (const auto& r : routes_) {
      if (r->kind_ == Route::Kind::page || r->view_ == nullptr) continue;
      for (const QWidget* w = openedFrom; w != nullptr && !pushed.coversDialogs_;
           w = w->parentWidget()) {
        // The loop condition ends the walk at the first match, so a later parent cannot set the
        // flag back to false.
        pushed.coversDialogs_ = w == r->view_;
      }
    }
  }
  routes_.push_back(std::move(route));
  showRoute(pushed);
  updatePages();
  // Walks a copy, so an observer may add or remove observers while it is being told.
  for (auto* o : std::vector<NavigatorObserver*>(observers_)) o->didPush(pushed, previous);
  return pushed;
}

QCoro::Task<std::optional<QVariant>> Navigator::pushAndWait(std::unique_ptr<Route> route,
                                                            const QWidget* openedFrom) {
  Route& pushed = push(std::move(route), openedFrom);
  QCoro::Task<std::optional<QVariant>> waiting = pushed.result();
  co_return co_await std::move(waiting);
}

bool Navigator::pop(std::optional<QVariant> value) {
  if (!canPop()) return false;
  // Taken off the stack first, so top() is already the route below for whatever runs next. The
  // local owner keeps the popped route alive until the observers have seen it, though its view()
  // is null by then.
  std::unique_ptr<Route> route = std::move(routes_.back());
  routes_.pop_back();
  hideRoute(*route);
  route->complete(std::move(value));
  updatePages();
  for (auto* o : std::vector<NavigatorObserver*>(observers_)) o->didPop(*route, top());
  return true;
}

bool Navigator::popIfTopHolds(const QWidget* inside, std::optional<QVariant> value) {
  const Route* route = top();
  if (route == nullptr) return false;
  for (const QWidget* w = inside; w != nullptr; w = w->parentWidget()) {
    // The view is compared with non-null widgets only, so a top route without a view, or a null
    // `inside`, gives false. The result is also false when the match is the last route left.
    if (w == route->view()) return pop(std::move(value));
  }
  return false;
}

// Each route popped on the way answers with no value. The first route stays even if `keep` rejects
// it.
void Navigator::popUntil(const std::function<bool(const Route&)>& keep) {
  while (canPop() && !keep(*top())) pop();
}

void Navigator::remove(Route& route) {
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [&](const auto& r) { return r.get() == &route; });
  // A route this navigator does not hold is ignored. Unlike pop, this may take the first route and
  // leave the stack empty.
  if (it == routes_.end()) return;
  Route* previous = it == routes_.begin() ? nullptr : std::prev(it)->get();
  std::unique_ptr<Route> removed = std::move(*it);
  routes_.erase(it);
  hideRoute(*removed);
  removed->complete(std::nullopt);
  updatePages();
  for (auto* o : std::vector<NavigatorObserver*>(observers_)) o->didRemove(*removed, previous);
}

void Navigator::replace(Route& old, std::unique_ptr<Route> next) {
  auto it =
      std::find_if(routes_.begin(), routes_.end(), [&](const auto& r) { return r.get() == &old; });
  if (it == routes_.end() || !next) return;
  // The new route takes over the same slot, so the depth is unchanged. The old one lives until the
  // observers have been told.
  std::unique_ptr<Route> replaced = std::move(*it);
  *it = std::move(next);
  hideRoute(*replaced);
  showRoute(**it);
  replaced->complete(std::nullopt);
  updatePages();
  for (auto* o : std::vector<NavigatorObserver*>(observers_))
    o->didReplace(it->get(), replaced.get());
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (const auto& r : routes_) {
    // Hidden pages are resized too, so they fit when they show again. Barriers get their size from
    // the overlay layer.
    if (r->kind_ == Route::Kind::page && r->view_) r->view_->setGeometry(rect());
  }
}

}  // namespace qv::ui
