/*
 * Turns each LinkStatus into the optional RailLink shown on the rail and republishes it only when
 * the mapped value differs.
 */
#include "link_health/link_rail_adapter.h"

namespace qv::app {

std::optional<sidebar::RailLink> railLinkOf(const LinkStatus& status) {
  using sidebar::RailLinkTone;
  switch (status.phase) {
    case LinkPhase::signedOut:
      // Signed out has no link to show, which differs from an offline one.
      return std::nullopt;
    case LinkPhase::connecting:
      return sidebar::RailLink{RailLinkTone::connecting, false, status.reason};
    case LinkPhase::connected:
      return sidebar::RailLink{RailLinkTone::online, false, {}};
    case LinkPhase::reconnecting:
      return sidebar::RailLink{RailLinkTone::connecting, true, status.reason};
    case LinkPhase::offline:
      return sidebar::RailLink{RailLinkTone::offline, false, status.reason};
  }
  return std::nullopt;
}

LinkRailAdapter::LinkRailAdapter(base::ValueNotifier<LinkStatus>& status)
    : status_(status), value_(railLinkOf(status.value())) {
  sub_ = status_.listen([this] { follow(); });
}

void LinkRailAdapter::follow() {
  auto next = railLinkOf(status_.value());
  // Different statuses can map to equal links, so the comparison is made on the mapped value.
  if (next != value_.value()) value_.set(std::move(next));
}

}  // namespace qv::app
