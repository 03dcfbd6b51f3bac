/*
 * Keeps running counts of pages and of all other routes from the navigator's callbacks. Each
 * change goes through store(), which updates the counts at once and queues publish() for a later
 * turn of the event loop, where a notifier is set only if its total differs.
 */
#include "home/page_depth_observer.h"

#include <QTimer>

#include <algorithm>

namespace qv::home {

void PageDepthObserver::didPush(const ui::Route& route, const ui::Route*) {
  if (isPage(route)) {
    pages_.push_back(&route);
    store(1, 0);
  } else {
    store(0, 1);
  }
}

void PageDepthObserver::didPop(const ui::Route& route, const ui::Route*) {
  gone(route);
}

void PageDepthObserver::didRemove(const ui::Route& route, const ui::Route*) {
  gone(route);
}

void PageDepthObserver::gone(const ui::Route& route) {
  if (isPage(route)) {
    pages_.erase(std::remove(pages_.begin(), pages_.end(), &route), pages_.end());
    store(-1, 0);
  } else {
    store(0, -1);
  }
}

// Either route may be null. A page replaced by a dialog ends in store(-1, 1); a page replaced by a
// page takes over its slot and ends in store(0, 0).
void PageDepthObserver::didReplace(const ui::Route* next, const ui::Route* old) {
  const bool newPage = next != nullptr && isPage(*next);
  const bool oldPage = old != nullptr && isPage(*old);
  auto at = old ? std::find(pages_.begin(), pages_.end(), old) : pages_.end();
  if (oldPage && at != pages_.end()) {
    if (newPage) {
      *at = next;
    } else {
      pages_.erase(at);
    }
  } else if (!oldPage && newPage) {
    pages_.push_back(next);
  }
  const int newCovers = next != nullptr && covers(*next) ? 1 : 0;
  const int oldCovers = old != nullptr && covers(*old) ? 1 : 0;
  store(int(newPage) - int(oldPage), newCovers - oldCovers);
}

void PageDepthObserver::store(int depthChange, int popupChange) {
  depth_ = std::max(0, depth_ + depthChange);
  popups_ = std::max(0, popups_ + popupChange);
  // Changes before the queued call share it: a push and a pop in one turn leave the notifiers
  // untouched.
  if (publishing_) return;
  publishing_ = true;
  QTimer::singleShot(0, &context_, [this] { publish(); });
}

void PageDepthObserver::publish() {
  publishing_ = false;
  if (depthNotifier_.value() != depth_) depthNotifier_.set(depth_);
  if (popupNotifier_.value() != popups_) popupNotifier_.set(popups_);
}

}  // namespace qv::home
