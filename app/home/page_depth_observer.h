// Counts the navigator's pages and the pop-ups that cover the call docks
// (dialogs and bottom sheets). The counts change at once; their notifiers
// follow on the loop's next turn, after the navigator's operation returned.
#pragma once

#include <QObject>

#include <vector>

#include "base/ui/navigator.h"
#include "base/value_notifier.h"

namespace qv::home {

class PageDepthObserver : public ui::NavigatorObserver {
 public:
  PageDepthObserver() = default;
  PageDepthObserver(const PageDepthObserver&) = delete;
  PageDepthObserver& operator=(const PageDepthObserver&) = delete;

  int depth() const { return depth_; }
  int popups() const { return popups_; }
  base::ValueNotifier<int>& pageDepth() { return depthNotifier_; }
  base::ValueNotifier<int>& popupCount() { return popupNotifier_; }

  void didPush(const ui::Route& route, const ui::Route* previous) override;
  void didPop(const ui::Route& route, const ui::Route* previous) override;
  void didRemove(const ui::Route& route, const ui::Route* previous) override;
  void didReplace(const ui::Route* next, const ui::Route* old) override;

  static bool isPage(const ui::Route& route) { return route.kind() == ui::Route::Kind::page; }
  static bool covers(const ui::Route& route) { return !isPage(route); }

 private:
  void gone(const ui::Route& route);
  void store(int depthChange, int popupChange);
  void publish();

  int depth_ = 0;
  int popups_ = 0;
  // Identities only; never read through.
  std::vector<const ui::Route*> pages_;
  base::ValueNotifier<int> depthNotifier_{0};
  base::ValueNotifier<int> popupNotifier_{0};
  bool publishing_ = false;
  QObject context_;
};

}  // namespace qv::home
