#pragma once
// The home rail's view of the shared live link: the link status mapped to
// a tone, a reconnecting flag and the reason; listeners hear only changes.
#include <optional>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "link_health/link_health.h"
#include "sidebar/rail_link.h"

namespace qv::app {

std::optional<sidebar::RailLink> railLinkOf(const LinkStatus& status);

class LinkRailAdapter {
 public:
  // The status notifier outlives the adapter.
  explicit LinkRailAdapter(base::ValueNotifier<LinkStatus>& status);
  ~LinkRailAdapter() { dispose(); }
  base::ValueNotifier<std::optional<sidebar::RailLink>>& value() { return value_; }
  void dispose() { sub_ = {}; }

 private:
  void follow();
  base::ValueNotifier<LinkStatus>& status_;
  base::ValueNotifier<std::optional<sidebar::RailLink>> value_;
  base::Subscription sub_;
};

}  // namespace qv::app
