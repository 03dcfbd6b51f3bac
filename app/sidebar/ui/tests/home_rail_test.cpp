/*
 * Exercises the server rail, its collapsed form and the sidebar row widgets through the Qt widget
 * tree. Widgets are looked up by object name, driven with synthetic input, and judged by tooltip,
 * accessible name, text and visibility. The fixture owns the window and the link, presence and
 * unread values the rail watches, and its callbacks record what the rail reports. A rail test
 * builds values(), adjusts them, calls show(), and only then looks widgets up. The remaining tests
 * build their widgets or models directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QTest>

#include "base/testing/eventually.h"
#include "fixtures.h"
#include "sidebar/ui/home_rail.h"
#include "sidebar/ui/sidebar_widgets.h"

namespace qv::sidebar {
namespace {

using namespace testing;

std::vector<RailServer> threeServers() {
  return {server("quorvanta", "Quorvanta", true), server("cove-1", "Cove Club"),
          server("den-2", "the den")};
}

struct RailTest : ::testing::Test {
  QWidget window;
  // The rail receives the addresses of link and presence, so a test changes the value with set()
  // and watches the existing widgets follow.
  RailLinkSource link{RailLink{RailLinkTone::online, false, ""}};
  RailPresence presence{QColor("#4CC38A")};
  UnreadCount unread{0};
  std::vector<std::string> selected;
  std::vector<std::pair<std::string, QPoint>> menus;
  int adds = 0;

  RailTest() {
    window.resize(800, 600);
    // values() carries no unread count; the friends badge follows this one through the scope on
    // the window.
    FriendsUnreadScope::attach(&window, &unread);
  }
  RailValues values(bool canSwitch = true, bool wide = false) {
    RailValues v;
    v.servers = threeServers();
    v.selectedId = "quorvanta";
    v.canSwitch = canSwitch;
    v.connectingId = "den-2";
    // Covers the three outcomes: cove-1 is unavailable, quorvanta is live, and den-2 has no status
    // at all.
    v.status = [](const RailServer& s) -> std::optional<RailServerStatus> {
      if (s.id == "cove-1") return RailServerStatus::unavailable;
      if (s.id == "quorvanta") return RailServerStatus::live;
      return std::nullopt;
    };
    v.link = &link;
    v.onSelect = [this](const RailServer& s) { selected.push_back(s.id); };
    v.onAddServer = [this] { ++adds; };
    // With switching locked no opener is set, so the locked test also sends its context menu event
    // to a rail without one.
    if (canSwitch)
      v.menuOpener = [this](const RailServer& s, QPoint at) { menus.emplace_back(s.id, at); };
    v.onFriends = [] {};
    v.onAccount = [] {};
    v.accountLabel = "Ada";
    v.presence = &presence;
    v.wide = wide;
    return v;
  }
  HomeRail* show(RailValues v) {
    // The window owns the rail as its Qt parent, so callers hold a plain pointer. The width is the
    // rail's own choice, and only the height is forced.
    auto* rail = new HomeRail(std::move(v), &window);
    rail->resize(rail->width(), 600);
    // isVisible() is false for a child until its ancestors are shown, so the window must be shown
    // before the visibility checks.
    window.show();
    settle();
    return rail;
  }
  template <class T = QWidget>
  T* find(const char* id) {
    // Searches all descendants and gives null when no widget has both the name and the type. Tests
    // use that null as proof that a part was not built.
    return window.findChild<T*>(QString::fromUtf8(id));
  }
};

TEST_F(RailTest, TilesCarryTheirMarksLabelsAndTooltips) {
  // The first string comes back as the accessible name of "rail-servers". The scope is attached
  // before the rail is built.
  SidebarStringsScope scope{{"SERVERS", "Remove server"}, QImage()};
  SidebarStringsScope::attach(&window, &scope);
  HomeRail* rail = show(values());
  EXPECT_EQ(rail->width(), 72);
  saveGrab(window, "home_rail_narrow");

  auto* builtIn = find("server-quorvanta");
  ASSERT_NE(builtIn, nullptr);
  // The selected tile speaks both its host status and the state of the link; the other tiles speak
  // the status alone.
  EXPECT_EQ(builtIn->accessibleName(), "Quorvanta, built-in, Host is live, Connected to Quorvanta");
  EXPECT_EQ(builtIn->toolTip(), "Quorvanta (built-in) (selected)");
  EXPECT_NE(builtIn->findChild<QWidget*>("server-lock"), nullptr);
  EXPECT_NE(builtIn->findChild<QWidget*>("server-selected-marker"), nullptr);
  EXPECT_EQ(builtIn->findChild<QWidget*>("server-status-quorvanta")->toolTip(),
            "Connected to Quorvanta");

  auto* cove = find("server-cove-1");
  EXPECT_EQ(cove->accessibleName(), "Cove Club, Server unavailable");
  EXPECT_EQ(cove->findChild<QWidget*>("server-selected-marker"), nullptr);
  EXPECT_NE(cove->findChild<QWidget*>("server-status-x"), nullptr);
  auto* den = find("server-den-2");
  EXPECT_NE(den->findChild<QWidget*>("server-connecting"), nullptr);
  // The dot widget exists but is hidden, so visibility is tested here and not a null lookup. The
  // spoken name still says that the host is not live.
  EXPECT_FALSE(den->findChild<QWidget*>("server-status-den-2")->isVisible()) << "no status, no dot";
  EXPECT_EQ(den->accessibleName(), "the den, Host is not live");
  EXPECT_EQ(find("rail-servers")->accessibleName(), "SERVERS");

  // The selected tile follows the link.
  link.set(RailLink{RailLinkTone::offline, false, "No network"});
  // builtIn was found before the link changed and dot is kept across the next change, so the tile
  // has to be updated in place. Rebuilding it would leave these pointers dangling.
  auto* dot = builtIn->findChild<QWidget*>("server-status-quorvanta");
  EXPECT_EQ(dot->toolTip(), "Offline: No network");
  EXPECT_TRUE(dot->findChild<QWidget*>("server-status-x")->isVisible());
  EXPECT_EQ(builtIn->accessibleName(), "Quorvanta, built-in, Host is live, Offline: No network");
  // Without a link the dot falls back to the server's own status, here live, and the cross is gone
  // from the tree, not merely hidden.
  link.set(std::nullopt);
  EXPECT_EQ(dot->toolTip(), "Host is live");
  EXPECT_EQ(dot->findChild<QWidget*>("server-status-x"), nullptr);

  // A tap on the tile or on its dot selects.
  QTest::mouseClick(cove, Qt::LeftButton);
  // The event goes straight to the dot, so the second "cove-1" shows that the child does not
  // swallow the click.
  QTest::mouseClick(cove->findChild<QWidget*>("server-status-cove-1"), Qt::LeftButton);
  EXPECT_EQ(selected, (std::vector<std::string>{"cove-1", "cove-1"}));
  QTest::mouseClick(find("server-add"), Qt::LeftButton);
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(find("rail-account")->accessibleName(), "Ada");
  EXPECT_NE(find("rail-status-dot"), nullptr);
}

TEST_F(RailTest, LockedSwitchingShowsOnlyTheSelectedServerWithoutMenus) {
  RailValues v = values(false);
  // Selects a server that is not built in. The built-in one has no menu even when switching is
  // allowed, so an empty menus list would prove nothing about the lock.
  v.selectedId = "cove-1";
  show(std::move(v));
  EXPECT_EQ(find("server-quorvanta"), nullptr);
  EXPECT_EQ(find("server-add"), nullptr);
  auto* cove = find("server-cove-1");
  ASSERT_NE(cove, nullptr);
  EXPECT_EQ(cove->toolTip(), "Cove Club (connected)");
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          cove->mapToGlobal(QPoint(10, 10)));
  // sendEvent() delivers before it returns, so menus can be checked at once.
  QApplication::sendEvent(cove, &event);
  EXPECT_TRUE(menus.empty());
}

TEST_F(RailTest, MenusOpenBySecondaryClickOrLongPressButNeverOnTheBuiltInServer) {
  show(values());
  auto* cove = find("server-cove-1");
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 12),
                          cove->mapToGlobal(QPoint(10, 12)));
  QApplication::sendEvent(cove, &event);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].first, "cove-1");
  // A secondary click reports the clicked point in window coordinates. A long press reports the
  // centre of the tile instead, wherever the finger was.
  EXPECT_EQ(menus[0].second, cove->mapTo(&window, QPoint(10, 12)));

  // Held until the long-press timer has fired, however late a loaded
  // machine runs it.
  QTest::mousePress(cove, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(base::testing::eventually([&] { return menus.size() == 2u; }));
  QTest::mouseRelease(cove, Qt::LeftButton, {}, QPoint(5, 5));
  // Checked again after the release, which must neither open another menu nor count as a
  // selection.
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[1].second, cove->mapTo(&window, cove->rect().center()));
  EXPECT_TRUE(selected.empty()) << "a long press is not a tap";

  QWidget* builtIn = find("server-quorvanta");
  ASSERT_NE(builtIn, nullptr);
  QContextMenuEvent onBuiltIn(QContextMenuEvent::Mouse, QPoint(10, 12),
                              builtIn->mapToGlobal(QPoint(10, 12)));
  // The opener is set for this rail, so the unchanged count of two comes from the tile being built
  // in.
  QApplication::sendEvent(builtIn, &onBuiltIn);
  EXPECT_EQ(menus.size(), 2u);
}

TEST_F(RailTest, WideRailShowsLabelsAndOpenChats) {
  RailValues v = values(true, true);
  // The rail calls this with the parent to use, and that parent then owns the returned list.
  v.openChats = [](QWidget* parent) -> QWidget* {
    return new SidebarOpenChats(
        {OpenChatEntry{"g:c1", "Band", true, 3, SidebarPresence::offline, 0},
         OpenChatEntry{"u7", "Ada", false, 0, SidebarPresence::online, 120}},
        {}, {}, parent);
  };
  // Set before the rail exists, so the badge has to read the current count and not only later
  // changes.
  unread.set(100);
  HomeRail* rail = show(std::move(v));
  EXPECT_EQ(rail->width(), 232);
  saveGrab(window, "home_rail_wide");
  EXPECT_NE(find("rail-label-server-cove-1"), nullptr);
  EXPECT_NE(find("rail-open-chats"), nullptr);
  auto* badge = find<QLabel>("rail-friends-unread");
  ASSERT_NE(badge, nullptr);
  // The text is capped above 99, while the accessible name keeps the exact number. At zero the
  // badge is removed from the tree.
  EXPECT_EQ(badge->text(), "99+");
  EXPECT_EQ(badge->accessibleName(), "100 unread");
  unread.set(0);
  EXPECT_EQ(find("rail-friends-unread"), nullptr);
}

// The close button of an open chat shows whole inside its row and clear of
// the rail's edge line, at a desktop width, where buttons grow to their
// control height.
TEST_F(RailTest, AnOpenChatsCloseButtonShowsWholeInsideTheRail) {
  window.resize(1280, 720);
  RailValues v = values(true, true);
  v.openChats = [](QWidget* parent) -> QWidget* {
    return new SidebarOpenChats({OpenChatEntry{"u7", "A friend with a rather long name", false, 0,
                                               SidebarPresence::online, 3}},
                                {}, {}, parent);
  };
  HomeRail* rail = show(std::move(v));
  auto* row = find<QAbstractButton>("open-chat-u7");
  auto* close = find<QAbstractButton>("open-chat-close-u7");
  ASSERT_TRUE(row && close);
  EXPECT_EQ(close->accessibleName(), "Close chat");
  // Puts the button's rectangle into row coordinates, so that contains() compares like with like.
  const QRect inRow(close->mapTo(row, QPoint(0, 0)), close->size());
  EXPECT_TRUE(row->rect().contains(inRow))
      << inRow.x() << "," << inRow.y() << " " << inRow.width() << "x" << inRow.height();
  // visibleRegion() is clipped by the ancestors, so equality with the full rectangle means nothing
  // cuts the button off. For a rail 232 wide, the check below keeps the button's last column at
  // 229 or less, clear of the edge column 231.
  EXPECT_EQ(close->visibleRegion().boundingRect(), close->rect());
  // The rail's last pixel column is its edge line.
  EXPECT_LT(close->mapTo(rail, QPoint(close->width() - 1, 0)).x(), rail->width() - 2);
  saveGrab(window, "home_rail_open_chat");
}

TEST(Initials, FirstCodePointsOfTheFirstTwoWords) {
  // Extra blanks are skipped, a third word is ignored, and a blank name gives "?". The name
  // starting with a four-byte character needs two UTF-16 units for its first letter, so taking one
  // QChar would split it. The expected literal is broken before "B" because B is a hex digit and
  // would extend the escape.
  const std::pair<QString, QString> cases[] = {
      {"  cove   club  house ", "CC"},
      {"solo", "S"},
      {"", "?"},
      {"   \t ", "?"},
      {QString::fromUtf8("\xF0\x9D\x90\x80lpha beta"), QString::fromUtf8("\xF0\x9D\x90\x80"
                                                                         "B")},
      {QString::fromUtf8("\xC3\xA9t\xC3\xA9 ok"), QString::fromUtf8("\xC3\x89O")},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(initials(name), want) << name.toStdString();
}

TEST(HomeRailCollapseModel, AUserChangeBeatsALateLoad) {
  struct Case {
    const char* name;
    std::optional<bool> stored;
    bool pressFirst;
    bool failLoad;
    bool collapsed;
  };
  const Case cases[] = {
      {"stored collapsed", true, false, false, true},
      {"stored expanded", false, false, false, false},
      {"nothing stored", std::nullopt, false, false, false},
      {"load fails", true, false, true, false},
      {"pressed before the load", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the load back, so a press can be placed before it finishes.
    Gate gate;
    std::vector<bool> saved;
    int notices = 0;
    HomeRailCollapse model(
        [&]() -> QCoro::Task<std::optional<bool>> {
          co_await gate.wait();
          if (c.failLoad) throw std::runtime_error("store");
          co_return c.stored;
        },
        [&](bool v) { saved.push_back(v); });
    auto sub = model.listen([&] { ++notices; });
    if (c.pressFirst) model.setCollapsed(true);
    gate.release();
    settle();
    EXPECT_EQ(model.collapsed(), c.collapsed);
    // Only a user change is saved; a loaded value is not written back.
    EXPECT_EQ(saved, c.pressFirst ? std::vector<bool>{true} : std::vector<bool>{});
    // Listeners hear real changes only. Pressed first, the model goes to true with one notice, and
    // the stored false arriving later changes nothing. A load that leaves the rail expanded gives
    // no notice.
    EXPECT_EQ(notices, c.collapsed ? 1 : 0);
  }
  HomeRailCollapse model([]() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; },
                         [](bool) {});
  model.setCollapsed(true);
  // The collapse takes effect from a width of 600 upwards, so 599 stays expanded although the
  // model is collapsed.
  EXPECT_FALSE(model.effectiveFor(599, false));
  EXPECT_TRUE(model.effectiveFor(600, false));
  EXPECT_FALSE(model.effectiveFor(1200, true)) << "pinned open";
}

TEST(CollapsedRail, ShowsOnlyTheBadgeAndAnnouncesTheCount) {
  // Declared before the rail that points at it, so it is destroyed after the rail.
  UnreadCount count{0};
  CollapsedHomeRail rail(&count, [](int n) {
    return n == 1 ? QStringLiteral("1 new notification") : QString("%1 new notifications").arg(n);
  });
  rail.resize(48, 400);
  rail.show();
  // This badge exists at zero and is only hidden, unlike the friends badge of the full rail.
  EXPECT_FALSE(rail.badge()->isVisible());
  count.set(1);
  EXPECT_TRUE(rail.badge()->isVisible());
  EXPECT_EQ(rail.badge()->text(), "1");
  EXPECT_EQ(rail.findChild<QWidget*>("rail-collapsed-region")->accessibleName(),
            "1 new notification");
  count.set(250);
  EXPECT_EQ(rail.badge()->text(), "99+");
  EXPECT_GE(rail.badge()->width(), 24);
  EXPECT_EQ(rail.findChild<QWidget*>("rail-collapsed-region")->accessibleName(),
            "250 new notifications");

  HomeRailCollapseButton expand(
      "Expand sidebar", [] {}, true);
  EXPECT_EQ(expand.objectName(), "rail-expand");
  EXPECT_EQ(expand.accessibleName(), "Expand sidebar");
}

TEST(SidebarRows, BadgesTooltipsAndActions) {
  // Must be declared before the lists on the stack: they are destroyed first and leave their
  // parent, which would otherwise delete them itself.
  QWidget host;
  std::vector<std::string> opened, closed;
  SidebarOpenChats empty({}, {}, {}, &host);
  // With no chats the list asks for no room at all.
  EXPECT_EQ(empty.sizeHint(), QSize(0, 0));

  SidebarOpenChats chats(
      {OpenChatEntry{"g:c1", "Band", true, 3, SidebarPresence::offline, 0},
       OpenChatEntry{"u7", "Ada", false, 0, SidebarPresence::away, 100}},
      [&](const OpenChatEntry& e) { opened.push_back(e.id); },
      [&](const OpenChatEntry& e) { closed.push_back(e.id); }, &host);
  host.resize(240, 100);
  chats.resize(240, 80);
  host.show();
  settle();
  auto* band = chats.findChild<QWidget*>("open-chat-g:c1");
  EXPECT_EQ(band->toolTip(), "Band (3 members)");
  EXPECT_NE(chats.findChild<QWidget*>("open-chat-group-icon-g:c1"), nullptr);
  EXPECT_EQ(chats.findChild<QLabel*>("open-chat-count-g:c1")->text(), "3");
  EXPECT_EQ(chats.findChild<QWidget*>("open-chat-unread-g:c1"), nullptr);
  EXPECT_EQ(chats.findChild<QWidget*>("open-chat-u7")->toolTip(), "Ada");
  auto* badge = chats.findChild<QLabel*>("open-chat-unread-u7");
  EXPECT_EQ(badge->text(), "99+");
  EXPECT_EQ(badge->accessibleName(), "100 unread");
  static_cast<QAbstractButton*>(chats.findChild<QWidget*>("open-chat-close-u7"))->click();
  QTest::mouseClick(band, Qt::LeftButton, {}, QPoint(60, 10));
  // u7 appears only under closed, so the close button does not also open its row.
  EXPECT_EQ(closed, std::vector<std::string>{"u7"});
  EXPECT_EQ(opened, std::vector<std::string>{"g:c1"});

  int taps = 0;
  SidebarGroupTile group("c9", "Crew", 4, 0, [&] { ++taps; });
  EXPECT_EQ(group.objectName(), "group-row-c9");
  EXPECT_EQ(group.findChild<QLabel*>("group-row-count-c9")->text(), "4 members");
  EXPECT_EQ(group.findChild<QWidget*>("group-unread-c9"), nullptr);
  group.click();
  SidebarFriendTile friendRow("u1", "Bo", SidebarPresence::online, 2, [&] { ++taps; });
  ASSERT_NE(friendRow.findChild<QWidget*>("friend-presence-u1"), nullptr);
  // The dot is heard, not only seen.
  EXPECT_EQ(friendRow.findChild<QWidget*>("friend-presence-u1")->accessibleName(), "Online");
  for (const auto& [presence, spoken] :
       {std::pair{SidebarPresence::away, "Away"}, std::pair{SidebarPresence::offline, "Offline"}}) {
    EXPECT_EQ(PresenceDot(presence).accessibleName(), spoken);
  }
  EXPECT_EQ(friendRow.findChild<QLabel*>("friend-unread-u1")->text(), "2");
  friendRow.click();
  // Both tiles share the counter, so two means one call for each click.
  EXPECT_EQ(taps, 2);
}

}  // namespace
}  // namespace qv::sidebar
