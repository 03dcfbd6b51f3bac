// The rail's live-link dot: the mapping by phase and notification on change.
#include "link_health/link_rail_adapter.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using sidebar::RailLink;
using sidebar::RailLinkTone;

// Each status carries a reason, even where the link must drop it: signed out gives no link at all,
// and connected gives an empty text, so "ignored" has to vanish. Reconnecting shares its tone with
// connecting and is told apart by the flag.
TEST(LinkRailAdapter, MapsEveryPhase) {
  const struct {
    LinkStatus status;
    std::optional<RailLink> link;
  } cases[] = {
      {{LinkPhase::signedOut, "x"}, std::nullopt},
      {{LinkPhase::connecting, "dns"}, RailLink{RailLinkTone::connecting, false, "dns"}},
      {{LinkPhase::connected, "ignored"}, RailLink{RailLinkTone::online, false, ""}},
      {{LinkPhase::reconnecting, "Attempt 3"},
       RailLink{RailLinkTone::connecting, true, "Attempt 3"}},
      {{LinkPhase::offline, "no route"}, RailLink{RailLinkTone::offline, false, "no route"}},
  };
  for (const auto& c : cases) EXPECT_EQ(railLinkOf(c.status), c.link) << c.status.toString();
}

TEST(LinkRailAdapter, ListenersHearOnlyChanges) {
  base::ValueNotifier<LinkStatus> status{{LinkPhase::connecting, "dns"}};
  LinkRailAdapter adapter(status);
  int heard = 0;
  auto sub = adapter.value().listen([&] { ++heard; });
  status.set({LinkPhase::connecting, "dns"});
  EXPECT_EQ(heard, 0);
  status.set({LinkPhase::reconnecting, "dns"});  // only the flag changed
  EXPECT_EQ(heard, 1);
  // These two sets add one call: going online is heard, but "a" and "b" map to equal links, so the
  // count goes from 1 to 2.
  status.set({LinkPhase::connected, "a"});
  status.set({LinkPhase::connected, "b"});  // the reason is not shown when online
  EXPECT_EQ(heard, 2);
  adapter.dispose();
  // After dispose even a new phase leaves the count at 2.
  status.set({LinkPhase::offline, "x"});
  EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace qv::app
