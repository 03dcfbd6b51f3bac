/*
 * Pins down the sidebar's plain rules by value, with no widget or event loop. Tiles are described
 * by facts and links, and the expected texts, dots, places and widths are compared with what the
 * model functions return. Several tests walk a table of cases, so a new rule is covered by adding
 * a row. The add-server texts are checked here too.
 */
#include <gtest/gtest.h>

#include "sidebar/add_server_types.h"
#include "sidebar/rail_link.h"
#include "sidebar/sidebar_model.h"

namespace qv::sidebar {
namespace {

// Sets just the fields the rail reads; what else a ServerEntry holds keeps its default.
RailServer server(std::string id, std::string name, bool builtIn = false) {
  RailServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.builtIn = builtIn;
  return s;
}

TEST(RailLink, DescribesEachToneWithAndWithoutDetail) {
  struct Case {
    RailLink link;
    std::string server;
    std::string text;
  };
  // The detail is dropped when online, put in brackets while connecting, and replaces the standard
  // sentence after "Offline: ". An empty server name shortens the online text to "Connected". The
  // boolean turns "Connecting" into "Reconnecting" but leaves the offline text alone.
  const Case cases[] = {
      {{RailLinkTone::online, false, ""}, "Cove", "Connected to Cove"},
      {{RailLinkTone::online, false, "ignored"}, "", "Connected"},
      {{RailLinkTone::connecting, false, ""}, "Cove", "Connecting..."},
      {{RailLinkTone::connecting, false, "No network"}, "Cove", "Connecting... (No network)"},
      {{RailLinkTone::connecting, true, "Server restarting"},
       "Cove",
       "Reconnecting... (Server restarting)"},
      {{RailLinkTone::offline, false, ""}, "Cove", "Offline: calls cannot reach this device"},
      {{RailLinkTone::offline, true, "Sign-in needed"}, "Cove", "Offline: Sign-in needed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.link.describe(c.server), c.text) << c.text;
}

TEST(RailModel, OnlyTheSelectedServerIsVisibleWhileSwitchingIsLocked) {
  const std::vector<RailServer> all = {server("quorvanta", "Quorvanta", true), server("a1b2", "A"),
                                       server("c3d4", "C")};
  EXPECT_EQ(visibleServers(all, "c3d4", true).size(), 3u);
  const auto locked = visibleServers(all, "c3d4", false);
  // Stops the test here on a wrong size, because reading locked[0] from an empty vector would be
  // undefined.
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(locked[0].id, "c3d4");
  // A selected id that matches no server gives an empty list, not a fallback to the full one.
  EXPECT_TRUE(visibleServers(all, "gone", false).empty());
}

TEST(RailModel, UnreadFiguresCapAtNinetyNineButAreSpokenExactly) {
  EXPECT_EQ(unreadFigure(1), "1");
  EXPECT_EQ(unreadFigure(99), "99");
  EXPECT_EQ(unreadFigure(100), "99+");
  EXPECT_EQ(unreadSpoken(100), "100 unread");
  EXPECT_EQ(unreadSpoken(1234), "1234 unread");
}

TEST(RailModel, ServerTileTextsAndStatusDots) {
  const RailLink offline{RailLinkTone::offline, false, ""};
  const RailLink online{RailLinkTone::online, false, ""};
  const RailLink connecting{RailLinkTone::connecting, true, "Server restarting"};
  struct Case {
    ServerTileFacts tile;
    std::string spoken;
    std::string tooltip;
    std::optional<DotColor> dot;
    bool cross;
  };
  // A link decides the colour on the selected server: online green, connecting amber, offline red.
  // Without a link, live is red and the other statuses are grey, with a cross for unavailable.
  // With neither there is no dot. The tooltip ends in "(selected)" while switching is allowed and
  // in "(connected)" when it is locked.
  const Case cases[] = {
      {{"Cove", false, false, true, std::nullopt, std::nullopt},
       "Cove, Host is not live",
       "Cove",
       std::nullopt,
       false},
      {{"Cove", false, false, true, RailServerStatus::live, std::nullopt},
       "Cove, Host is live",
       "Cove",
       DotColor::red,
       false},
      {{"Cove", false, false, true, RailServerStatus::unavailable, std::nullopt},
       "Cove, Server unavailable",
       "Cove",
       DotColor::grey,
       true},
      {{"Cove", false, false, true, RailServerStatus::connecting, std::nullopt},
       "Cove, Host is not live",
       "Cove",
       DotColor::grey,
       false},
      {{"Quorvanta", true, true, true, RailServerStatus::live, online},
       "Quorvanta, built-in, Host is live, Connected to Quorvanta",
       "Quorvanta (built-in) (selected)",
       DotColor::green,
       false},
      {{"Cove", false, true, false, std::nullopt, connecting},
       "Cove, Host is not live, Reconnecting... (Server restarting)",
       "Cove (connected)",
       DotColor::amber,
       false},
      {{"Cove", false, true, true, RailServerStatus::unavailable, offline},
       "Cove, Server unavailable, Offline: calls cannot reach this device",
       "Cove (selected)",
       DotColor::red,
       true},
      // The link shows on the selected server only.
      {{"Cove", false, false, true, std::nullopt, online},
       "Cove, Host is not live",
       "Cove",
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoken);
    EXPECT_EQ(serverSpokenLabel(c.tile), c.spoken);
    EXPECT_EQ(serverTooltip(c.tile), c.tooltip);
    const auto dot = statusDot(c.tile);
    ASSERT_EQ(dot.has_value(), c.dot.has_value());
    // Both sides have no dot here, so there is nothing left to compare and nothing to dereference.
    if (!dot) continue;
    EXPECT_EQ(dot->color, *c.dot);
    EXPECT_EQ(dot->cross, c.cross);
  }
  // An offline link without any status still yields a dot, with the white cross and the link's own
  // sentence as its tooltip.
  const auto linkDot = statusDot({"Cove", false, true, true, std::nullopt, offline});
  EXPECT_TRUE(linkDot->whiteCross);
  EXPECT_EQ(linkDot->tooltip, "Offline: calls cannot reach this device");
}

TEST(RailModel, ServerMenuStaysInsideTheWindow) {
  struct Case {
    double x, y, w, h;
    MenuPlace at;
  };
  // The card normally opens 28 below the point, so 100 becomes 128. Near the bottom edge it opens
  // 76 above it, so 570 becomes 494. On the right the limit is 800 - 200 - 8 = 592.
  const Case cases[] = {
      {100, 100, 800, 600, {100, 128}},
      // 30 above the bottom edge: above the point.
      {100, 570, 800, 600, {100, 494}},
      // At the far end: the 200-wide card keeps 8 inside.
      {790, 100, 800, 600, {592, 128}},
      {2, 2, 800, 600, {8, 30}},
      // A window too small for the card pins it at 8.
      {50, 50, 100, 60, {8, 8}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serverMenuPlace(c.x, c.y, c.w, c.h), c.at) << c.x << "," << c.y;
}

TEST(RailModel, HomeModesAndWidthsByWindowWidth) {
  struct Case {
    double w;
    bool collapsed;
    HomeMode mode;
    double rail;
  };
  // The rows sit on both sides of each limit. Below 600 the home is compact even when a collapsed
  // rail is given; from 720 the rail grows from 72 to 232, while a collapsed rail stays at 48 at
  // any width tested.
  const Case cases[] = {
      {599, false, HomeMode::compact, 0},    {599, true, HomeMode::compact, 0},
      {600, false, HomeMode::rail, 72},      {719, false, HomeMode::rail, 72},
      {720, false, HomeMode::rail, 232},     {600, true, HomeMode::collapsed, 48},
      {1200, true, HomeMode::collapsed, 48},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeMode(c.w, c.collapsed), c.mode) << c.w;
    EXPECT_EQ(railWidth(homeMode(c.w, c.collapsed), c.w), c.rail) << c.w;
  }
  // 82 % of 300 is 246. For 599 it would be 491.18, so the cap of 320 applies.
  EXPECT_DOUBLE_EQ(drawerWidth(300), 246);
  EXPECT_DOUBLE_EQ(drawerWidth(599), 320);
}

TEST(AddServerTexts, NamesAndEnglishFormatting) {
  // Surrounding white space is cut first, so a name of blanks counts as empty and becomes "Guest".
  EXPECT_EQ(nameOnServer("  Ada \n"), "Ada");
  EXPECT_EQ(nameOnServer(""), "Guest");
  EXPECT_EQ(nameOnServer(" \t "), "Guest");
  const auto s = AddServerStrings::english();
  EXPECT_EQ(s.inviteIsFor("Cove", "cove.example"), "This invite is for \"Cove\" (cove.example).");
  EXPECT_EQ(s.confirmTitle("Cove"), "Add server Cove?");
  EXPECT_EQ(openChatTooltip("Band", true, 3), "Band (3 members)");
  EXPECT_EQ(openChatTooltip("Ada", false, 0), "Ada");
}

}  // namespace
}  // namespace qv::sidebar
