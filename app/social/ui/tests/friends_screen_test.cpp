// The friends screen over the real conversations service, repositories and
// block list, the fake community and a real navigator, in virtual time.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "feature_api/ui/web/web_buttons.h"
#include "friends/friends_repository.h"
#include "safety/block_service.h"
#include "safety/safety_services.h"
#include "safety/ui/safety_scope.h"
#include "sidebar/ui/sidebar_widgets.h"
#include "social/friends_session.h"
#include "social/group_text.h"
#include "social/open_chats.h"
#include "social/server_friend_calls.h"
#include "social/ui/friends_screen.h"
#include "social/ui/tests/friends_rig.h"

namespace qv::chats {
namespace {

using namespace std::chrono_literals;
using proto::ProtoStr;
using testing::FriendsRig;
using testing::person;
using ConvFakeCommunity = v2::testing::ConvFakeCommunity;
using Tab = FriendsList::Tab;

struct ListRig : FriendsRig {
  // Shows the list as a page above home, inside a safety scope when asked.
  FriendsList* show(bool safety = true) {
    FriendsList* list = nullptr;
    // The builder writes to the local `list` by reference, so it has to run before `show()`
    // returns.
    nav->push(std::make_unique<ui::Route>("main:friends", ui::Route::Kind::page, [&](QWidget* p) {
      list = new FriendsList({.service = &service,
                              .isBlocked = isBlocked,
                              .blocks = &blocks,
                              .openChats = &chats,
                              .callChatKey = [this] { return callKey; },
                              .closeMainPage = [this] { ++mainClosed; },
                              .scheduler = &w.scheduler});
      // Without the scope the list has no Blocked tab. The casts give both returns one type, which
      // the lambda's deduced return type needs.
      if (!safety) return static_cast<QWidget*>(list);
      return static_cast<QWidget*>(new safety_ui::SafetyScope(list, &safetyServices, p));
    }));
    pump();
    list->refresh();  // the scope is known once it is in place
    pump();
    return list;
  }
  // Rows of `prefix` ("friend-row-") that are built, in their order.
  QStringList rows(const QString& prefix) {
    // Rows scrolled out of view still count here, since isVisible() stays true for them.
    // findChildren() follows the object tree and not the layout, hence the sort by y; y is
    // relative to the parent, so the order holds for rows that share one.
    QList<QWidget*> found;
    for (auto* w : window.findChildren<QWidget*>()) {
      const QString key = w->objectName();
      if (key.startsWith(prefix) && !key.contains("-count-") && w->isVisible()) found << w;
    }
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QStringList ids;
    for (auto* w : found) ids << w->objectName().mid(prefix.size());
    return ids;
  }
  QString snack() { return text("friends-snack"); }
  // The first row of `prefix` that shows on screen now.
  QString firstOnScreen(const QString& prefix) {
    for (const QString& id : rows(prefix)) {
      // A row scrolled out of the viewport is still "visible" to Qt but has an empty visible
      // region, which is what tells the two apart.
      if (!find(prefix + id)->visibleRegion().isEmpty()) return id;
    }
    return {};
  }

  testing::MemoryPlainStore plain;
  OpenChats chats{plain};
  safety::SafetyServices safetyServices;
  // Read again at each question through `callChatKey`, so a test can start or end "the call" by
  // setting or resetting it.
  std::optional<std::string> callKey;
  int mainClosed = 0;
};

// Walks one screen through its bodies in turn: no server, signed out, ready but not connected, and
// connected. It builds its own small setup because `FriendsRig` starts the service at once, while
// this test needs a session that is not bound yet.
TEST(FriendsScreen, BodyFollowsTheAvailability) {
  conv::testing::ConvWorld w;
  testing::MemoryPlainStore plain;
  FriendsSession session(plain, w.scheduler, w.clock());
  base::ValueNotifier<FriendsAvailability> availability(FriendsAvailability::noServer);
  int signIns = 0;
  // Declared after the session and the notifier, so the window and its child screen are destroyed
  // before the objects they point to.
  QWidget window;
  window.resize(640, 720);
  auto* screen = new FriendsScreen(
      {.session = &session, .availability = &availability, .signIn = [&] { ++signIns; }}, &window);
  screen->resize(640, 720);
  window.show();
  auto pump = [&] {
    for (int i = 0; i < 4; ++i) {
      w.settle();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  };
  auto label = [&](const char* key) {
    auto* l = window.findChild<QLabel*>(key);
    return l ? l->text() : QString();
  };
  EXPECT_EQ(label("friends-page-title"), "Friends");
  EXPECT_EQ(label("friends-no-server-title"), "Friends are not available here");
  EXPECT_EQ(label("friends-no-server-body"),
            "Friends and chat run on your Hushlantern account server. Switch to it to use them.");

  availability.set(FriendsAvailability::signedOut);
  pump();
  // An absent label reads as an empty string, so this checks that the former body is gone and not
  // just covered by the next.
  EXPECT_EQ(label("friends-no-server-title"), QString());
  EXPECT_EQ(label("friends-signin-title"), "Friends need an account");
  window.findChild<QAbstractButton*>("friends-signin-sign-in")->click();
  EXPECT_EQ(signIns, 1);

  availability.set(FriendsAvailability::ready);
  pump();
  EXPECT_EQ(label("friends-connecting-title"), "Connecting to the server...");
  // Ready alone is not enough for a list: the session has no account bound yet, so the screen
  // stays at the connecting text.
  EXPECT_EQ(screen->list(), nullptr);

  w.run(session.bind("me", w.client.get()));
  w.community.pushSnapshot();
  pump();
  ASSERT_NE(screen->list(), nullptr);
  EXPECT_EQ(label("friends-connecting-title"), QString());
  // The list keeps its tab through the session's later news.
  screen->list()->selectTab(Tab::groups);
  // Makes the session notify its listeners again. If the screen built a new list on such news, the
  // tab chosen above would fall back to the first one.
  session.recountUnread();
  pump();
  ASSERT_NE(screen->list(), nullptr);
  EXPECT_EQ(screen->list()->tab(), Tab::groups);
  w.run(session.dispose());
}

TEST(FriendsList, TabsAndThePendingBadge) {
  ListRig rig;
  // Incoming requests have state 1. With "zed" there are 101 of them; blocking him leaves 100, and
  // "out" (state 2, sent by us) is not counted either. The badge shortens this to "99+" while the
  // accessible name keeps the exact 100.
  for (int i = 0; i < 100; ++i) {
    rig.w.community.friends.push_back(person("r" + std::to_string(i), "R" + std::to_string(i), 1));
  }
  rig.w.community.friends.push_back(person("zed", "Zed", 1));  // blocked: not counted
  rig.w.community.friends.push_back(person("ann", "Ann"));
  rig.w.community.friends.push_back(person("out", "Out", 2));
  rig.w.community.groups["g1"] = {
      .id = "g1", .name = "Crew", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  rig.start();
  rig.block("zed", "Zed");
  auto* list = rig.show();
  auto* pending = rig.find<QAbstractButton>("friends-tab-pending");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->accessibleName(), "Pending, 100");
  auto* badge = rig.find<sidebar::SidebarUnreadBadge>("friends-badge-pending");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), "99+");
  EXPECT_NE(rig.find("friends-tab-blocked"), nullptr);
  EXPECT_TRUE(rig.find<QAbstractButton>("friends-tab-friends")->isChecked());
  EXPECT_NE(rig.find("friends-plus"), nullptr);
  web::testing::saveGrab(rig.window, "friends_tab_friends");

  rig.click("friends-tab-groups");
  EXPECT_EQ(list->tab(), Tab::groups);
  EXPECT_EQ(rig.rows("group-row-"), QStringList{"g1"});
  EXPECT_NE(rig.find("group-new"), nullptr);
  // The plus button belongs to the Friends tab and is removed, not hidden, on the others; `find()`
  // would still return a hidden one.
  EXPECT_EQ(rig.find("friends-plus"), nullptr);
  web::testing::saveGrab(rig.window, "friends_tab_groups");

  rig.click("friends-tab-pending");
  EXPECT_NE(rig.find("friend-request-r0"), nullptr);
  EXPECT_EQ(rig.find("friend-request-zed"), nullptr);
  EXPECT_NE(rig.find("friend-sent-out"), nullptr);
  EXPECT_EQ(rig.find("group-new"), nullptr);
  web::testing::saveGrab(rig.window, "friends_tab_pending");

  rig.click("friends-tab-blocked");
  EXPECT_NE(rig.find("friend-blocked-zed"), nullptr);
  // A screen reader toggles a tab rather than clicking it.
  rig.find<QAbstractButton>("friends-tab-groups")->toggle();
  // toggle() emits toggled() but not clicked(), so a tab that listened for clicks alone would stay
  // on Blocked here. There is no `pump()` in between: the switch happens within the call.
  EXPECT_EQ(list->tab(), Tab::groups);
  rig.click("friends-tab-blocked");
  web::testing::saveGrab(rig.window, "friends_tab_blocked");

  // Four requests: the exact count and no "99+".
  ListRig small;
  for (int i = 0; i < 4; ++i)
    small.w.community.friends.push_back(person("r" + std::to_string(i), "R", 1));
  small.start();
  // Shown without a safety scope, so the Blocked tab must be missing.
  small.show(false);
  EXPECT_EQ(small.find("friends-tab-blocked"), nullptr);
  EXPECT_EQ(small.find<QAbstractButton>("friends-tab-pending")->accessibleName(), "Pending, 4");
  EXPECT_EQ(small.find<QLabel>("friends-badge-pending")->text(), "4");
  // With nothing to count, the accessible name is the bare word without a number.
  EXPECT_EQ(small.find<QAbstractButton>("friends-tab-friends")->accessibleName(), "Friends");
}

TEST(FriendsList, EmptyTabsShowOnlyTheirHeadingTextAndButton) {
  ListRig rig;
  rig.start();
  rig.show();
  EXPECT_NE(rig.find("friends-empty"), nullptr);
  EXPECT_NE(rig.find("friends-empty-add"), nullptr);
  // The search field stays built and is hidden on an empty tab, so it is checked with isVisible().
  // The "no matches" text is not built at all: it answers a query, not an empty list.
  EXPECT_FALSE(rig.find("friends-search")->isVisible());
  EXPECT_EQ(rig.find("friends-no-matches"), nullptr);
  rig.click("friends-tab-groups");
  EXPECT_NE(rig.find("groups-empty"), nullptr);
  EXPECT_NE(rig.find("groups-empty-add"), nullptr);
  EXPECT_FALSE(rig.find("groups-search")->isVisible());
  EXPECT_EQ(rig.find("groups-no-matches"), nullptr);
  rig.click("friends-tab-pending");
  EXPECT_NE(rig.find("friends-no-pending"), nullptr);
  rig.click("friends-tab-blocked");
  EXPECT_NE(rig.find("friends-no-blocked"), nullptr);
}

TEST(FriendsList, SearchesFoldAndStayApart) {
  ListRig rig;
  for (const char* name : {"José", "JOSÉ", "Straße", "Ann", "Joanna", "Bob"}) {
    // The id comes from the list's size before the push, giving "u0" to "u5". Names may then
    // differ in case alone without two friends sharing an id.
    const std::string id = std::string("u") + std::to_string(rig.w.community.friends.size());
    rig.w.community.friends.push_back(person(id, name));
  }
  rig.w.community.groups["g1"] = {
      .id = "g1", .name = "Band", .ownerId = "me", .members = {{"me", 2}}};
  rig.start();
  auto* list = rig.show();
  auto names = [&] {
    QStringList out;
    for (const QString& id : rig.rows("friend-row-")) {
      out << rig.find(QString("friend-row-") + id)->accessibleName();
    }
    // Sorted by code unit so the result does not depend on the screen's own order. Capitals come
    // before small letters, which puts "JOSÉ" before "Joanna" and "José" after it.
    out.sort();
    return out;
  };
  // The cases cover folding of case and accents, "ß" matching "ss", trimming, and matches inside a
  // word (" ann " finds "Joanna"). A query of blanks filters nothing and lists all six.
  const std::pair<const char*, QStringList> cases[] = {
      {"jose", {"JOSÉ", "José"}},
      {"strasse", {"Straße"}},
      {" ann ", {"Ann", "Joanna"}},
      {"   ", {"Ann", "Bob", "JOSÉ", "Joanna", "José", "Straße"}},
      {"zz", {}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    list->friendsSearch()->setText(query);
    rig.pump();
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(rig.find("friends-no-matches") != nullptr, expected.isEmpty());
    // The clear button goes by the raw text and not the trimmed query, so three blanks show it
    // although they filter nothing.
    EXPECT_EQ(rig.find("friends-search-clear")->isVisible(), QString(query).size() > 0);
  }
  // The Groups tab has its own search; both survive tab switches.
  rig.click("friends-tab-groups");
  EXPECT_TRUE(list->groupsSearch()->text().isEmpty());
  EXPECT_EQ(rig.rows("group-row-"), QStringList{"g1"});
  list->groupsSearch()->setText("x");
  rig.pump();
  EXPECT_NE(rig.find("groups-no-matches"), nullptr);
  rig.click("friends-tab-friends");
  // "zz" is the last query of the loop above; it must outlive both the tab switch and the text
  // typed into the other search.
  EXPECT_EQ(list->friendsSearch()->text(), "zz");
  rig.click("friends-search-clear");
  EXPECT_EQ(names().size(), 6);
  EXPECT_EQ(list->groupsSearch()->text(), "x");
}

TEST(FriendsList, BlockedFriendsShowOnlyUnderBlocked) {
  ListRig rig;
  // Cy is written out in full because `person()` would give a friend without a conversation the
  // derived "d-cy".
  rig.w.community.friends = {
      person("ann", "Ann"), person("bo", "Bo"),
      proto::Friend{
          .userId = ProtoStr::of("cy"), .name = ProtoStr::of("Cy"), .convId = ProtoStr::of("")}};
  rig.start();
  rig.block("ann", "Ann");
  // This entry is keyed by a name and not a user id. It can be unblocked, but there is no "unblock
  // and add" button for it further down.
  rig.w.run(rig.blocks.block("name:Mallory", "Mallory", false));
  auto* list = rig.show();
  EXPECT_EQ(rig.rows("friend-row-"), (QStringList{"bo", "cy"}));
  // Without a conversation: the chat button is off and a tap does nothing.
  EXPECT_FALSE(rig.enabled("friend-chat-cy"));
  EXPECT_TRUE(rig.enabled("friend-chat-bo"));
  EXPECT_EQ(rig.find("friend-chat-bo")->toolTip(), "Open chat: Bo");
  EXPECT_EQ(rig.find("friend-menu-bo")->toolTip(), "Friend options: Bo");
  rig.click("friend-row-cy");
  EXPECT_EQ(rig.nav->top()->name(), "main:friends");
  list->selectTab(Tab::blocked);
  rig.pump();
  EXPECT_NE(rig.find("friend-unblock-ann"), nullptr);
  EXPECT_NE(rig.find("friend-unblock-add-ann"), nullptr);
  EXPECT_NE(rig.find("friend-unblock-name:Mallory"), nullptr);
  EXPECT_EQ(rig.find("friend-unblock-add-name:Mallory"), nullptr);
}

TEST(FriendsList, OpeningTheChatOfTheCallReturnsToTheCall) {
  ListRig rig;
  rig.w.community.friends = {person("ann", "Ann")};
  rig.w.community.groups["g1"] = {
      .id = "g1", .name = "Crew", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  rig.start();
  auto* list = rig.show();
  // Copies, since the repository's state may change while the test pumps.
  const auto ann = *rig.service.friends().state().byUserId("ann");
  const auto crew = *rig.service.groups().byId("g1");

  // A chat with a person is keyed by the user id and a group by "g:" and its id. When the key
  // equals that of the call, opening the chat closes the main page instead of pushing a route, so
  // the top route and the list of open chats stay as they were.
  rig.callKey = "ann";
  list->open(ann);
  rig.callKey = "g:g1";
  list->openGroup(crew);
  rig.pump();
  EXPECT_EQ(rig.mainClosed, 2);
  EXPECT_EQ(rig.nav->top()->name(), "main:friends");
  EXPECT_TRUE(rig.chats.ids().empty());

  // Members: the group page opens even during its call.
  list->openGroup(crew, true);
  rig.pump();
  EXPECT_EQ(rig.nav->top()->name(), "chat:g:g1");
  EXPECT_NE(rig.find("group-panel"), nullptr);
  // Back to the list with no call set: the same `open(ann)` that returned to the call before now
  // pushes her chat.
  rig.nav->pop();
  rig.callKey.reset();
  list->open(ann);
  rig.pump();
  EXPECT_EQ(rig.nav->top()->name(), "chat:ann");
  // Opened chats are kept in the order of opening, so the group comes first.
  EXPECT_EQ(rig.chats.ids(), (std::vector<std::string>{"g:g1", "ann"}));
}

TEST(FriendsList, AcceptOpensTheChatOnceTheFriendAppearsWithinEightSeconds) {
  struct Case {
    std::chrono::milliseconds appearsAfter;
    bool opens;
  };
  // One case on each side of the eight seconds: a friend who appears after 3 s gets the chat
  // opened, one after 9 s does not. The second keeps a late arrival from pulling the user away
  // from the list.
  for (const Case c : {Case{3s, true}, Case{9s, false}}) {
    SCOPED_TRACE(c.appearsAfter.count());
    ListRig rig;
    rig.w.community.friends = {person("cy", "Cy", 1)};
    rig.start();
    auto* list = rig.show();
    list->acceptAndOpen("cy");
    rig.pump();
    // The answer to the request goes out at once; only the opening of the chat waits for the
    // friend to appear.
    EXPECT_EQ(rig.w.community.friendLog.back(), "respond cy 1");
    rig.w.advance(c.appearsAfter);
    // State 0 with a conversation is what turns the pending request into a friend whose chat can
    // be opened.
    rig.w.community.pushFriend(person("cy", "Cy", 0, "d-cy"));
    rig.pump();
    EXPECT_EQ(rig.nav->top()->name(), c.opens ? "chat:cy" : "main:friends");
  }
  // A refused accept shows the request sentence and opens nothing.
  ListRig rig;
  rig.w.community.friends = {person("cy", "Cy", 1)};
  rig.start();
  auto* list = rig.show();
  // The refusal has to be in place before the accept is sent. Its code is one with no sentence of
  // its own, so the general one is expected.
  rig.w.community.refuse("conv.friendRespond", ConvFakeCommunity::refusal("odd", 4400));
  list->acceptAndOpen("cy");
  rig.pump();
  EXPECT_EQ(rig.snack(), "The request could not be sent");
  EXPECT_EQ(rig.nav->top()->name(), "main:friends");
}

TEST(FriendsList, RemoveAsksFirstAndTheBackdropMeansNo) {
  ListRig rig;
  rig.w.community.friends = {person("ann", "Ann")};
  rig.start();
  auto* list = rig.show();
  const auto ann = *rig.service.friends().state().byUserId("ann");
  list->removeWithConfirm(ann);
  rig.pump();
  ASSERT_NE(rig.find("friend-remove-dialog"), nullptr);
  EXPECT_EQ(rig.text("friend-remove-body").toStdString(),
            ConversationStrings::removeConfirmBody("Ann"));
  // A point in the corner of the modal page lies outside the dialog, so the click lands on the
  // backdrop.
  QTest::mouseClick(rig.find("web-modal-page"), Qt::LeftButton, {}, QPoint(3, 3));
  rig.pump();
  EXPECT_EQ(rig.find("friend-remove-dialog"), nullptr);
  list->removeWithConfirm(ann);
  rig.pump();
  rig.click("friend-remove-cancel");
  // Checked after both ways of saying no, the backdrop and the cancel button: neither may send a
  // removal.
  EXPECT_TRUE(rig.w.community.friendLog.empty());
  list->removeWithConfirm(ann);
  rig.pump();
  rig.click("friend-remove-confirm");
  EXPECT_EQ(rig.w.community.friendLog, std::vector<std::string>{"remove ann"});
}

// Unblocking and the friend request can succeed or fail apart from each other, and the sentence
// has to tell which of them happened. A refused request does not bring the block back.
TEST(FriendsList, UnblockSentences) {
  struct Case {
    const char* name;
    bool add;
    bool otherServer;
    bool requestRefused;
    const char* sentence;
  };
  const Case cases[] = {
      {"plain", false, false, false, "Ann is unblocked."},
      {"with request", true, false, false, "Ann is unblocked and a friend request was sent."},
      {"request refused", true, false, true, "Ann is unblocked. The request could not be sent."},
      {"held by another server", false, true, false, "Could not unblock. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListRig rig;
    rig.start();
    // Blocking with `serverRoom` set while "s1" is current ties the entry to that server.
    // Switching to "s2" then makes the unblock fail, and the person stays blocked.
    if (c.otherServer) rig.server = "s1";
    rig.block("ann", "Ann", c.otherServer);
    if (c.otherServer) rig.server = "s2";
    if (c.requestRefused)
      rig.w.community.refuse("conv.friendRequest", ConvFakeCommunity::refusal("odd", 4400));
    auto* list = rig.show();
    list->unblock(rig.blocks.people().front(), c.add);
    rig.pump();
    EXPECT_EQ(rig.snack(), c.sentence);
    EXPECT_EQ(rig.blocks.isBlocked("ann"), c.otherServer);
    // A request reaches the log when one was asked for and not refused, which is the second row of
    // the table.
    EXPECT_EQ(rig.w.community.friendLog.size(), c.add && !c.requestRefused ? 1u : 0u);
  }
}

TEST(FriendsList, RowsAreBuiltLazilyAndKeepTheirPlaceThroughUpdates) {
  ListRig rig;
  for (int i = 0; i < 200; ++i) {
    // Padding to three digits makes text order equal number order, from "u000" to "u199". The
    // comparison with "u040" below relies on it. Four characters and the terminator fit in the
    // buffer.
    char id[8];
    std::snprintf(id, sizeof id, "u%03d", i);
    rig.w.community.friends.push_back(person(id, std::string("F") + id));
  }
  rig.start();
  rig.show();
  auto* list = rig.find<LazyList>("friends-list");
  ASSERT_NE(list, nullptr);
  // A bound well under 200 shows that rows are made for the viewport and its surroundings, not for
  // every friend.
  EXPECT_LT(list->builtRows(), 30);
  list->verticalScrollBar()->setValue(3000);
  rig.pump();
  const QString before = rig.firstOnScreen("friend-row-");
  EXPECT_GT(before, "u040");
  // A presence change rebuilds the tab; the place stays.
  auto moved = person("u100", "Fu100");
  moved.presence = 2;
  rig.w.community.pushFriend(moved);
  rig.pump();
  // Looked up again because the rebuild may have replaced the widget, leaving the old pointer
  // dangling.
  list = rig.find<LazyList>("friends-list");
  EXPECT_EQ(list->verticalScrollBar()->value(), 3000);
  EXPECT_EQ(rig.firstOnScreen("friend-row-"), before);
}

TEST(FriendsList, GroupsAreLeftAfterAskingAndNewOnesOpen) {
  ListRig rig;
  rig.w.community.friends = {person("ann", "Ann")};
  rig.w.community.groups["g1"] = {
      .id = "g1", .name = "Crew", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  rig.start();
  auto* list = rig.show();
  list->leaveGroup(*rig.service.groups().byId("g1"));
  rig.pump();
  auto* dialog = rig.find("group-leave-dialog");
  ASSERT_NE(dialog, nullptr);
  // The first label holds the dialog's title and the second its body.
  EXPECT_EQ(dialog->findChildren<QLabel*>()[1]->text(),
            "You are the owner. The group goes to the longest-standing member.");
  rig.click("group-confirm-cancel");
  EXPECT_EQ(rig.requestsNamed("conv.groupLeave"), 0);
  list->leaveGroup(*rig.service.groups().byId("g1"));
  rig.pump();
  rig.click("group-confirm-ok");
  EXPECT_EQ(rig.requestsNamed("conv.groupLeave"), 1);

  list->newGroup();
  rig.pump();
  rig.find<QLineEdit>("group-name-field")->setText("Band");
  rig.find<QAbstractButton>("pick-friend-ann")->click();
  rig.click("pick-friends-go");
  rig.pump();
  // "g-1" is the id the community gives the new group; the route name adds "chat:g:" in front of
  // it.
  EXPECT_EQ(rig.nav->top()->name(), "chat:g:g-1");
  // A new group opens on its chat, with the member panel closed.
  EXPECT_EQ(rig.find("group-panel"), nullptr);
  EXPECT_EQ(rig.chats.ids(), std::vector<std::string>{"g:g-1"});
}

TEST(FriendsList, CallFailuresShowTheirNotices) {
  ListRig rig;
  rig.w.community.friends = {person("ann", "Ann")};
  rig.start();
  testing::MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
  testing::FakeIncomingCallUi alert;
  ServerFriendCalls calls({}, store, ringtone, alert, rig.w.scheduler, rig.w.clock());
  FriendsList* list = nullptr;
  rig.nav->push(std::make_unique<ui::Route>("main:friends", ui::Route::Kind::page, [&](QWidget* p) {
    // Built with the service and the calls alone, and without a safety scope; the notices need
    // nothing more.
    list = new FriendsList({.service = &rig.service, .calls = &calls}, p);
    return list;
  }));
  rig.pump();
  const auto ann = *rig.service.friends().state().byUserId("ann");
  // Not bound to an account: calls are unavailable.
  list->choosePerson(ann, "call");
  rig.pump();
  EXPECT_EQ(rig.text("friend-call-unavailable"), "Calls are not available right now.");
  auto backend = std::make_shared<testing::FakeFriendCallsBackend>(rig.w.scheduler);
  calls.bind(backend);
  // Makes the next ring fail with the "blocked" error, which has a sentence of its own, different
  // from the one for calls that are unavailable.
  backend->script("ring", {.error = conv::ConversationsException("blocked", 4403)});
  list->startCall(ann);
  rig.pump();
  EXPECT_EQ(rig.text("friend-call-failed"), "You cannot call this person.");
  // Binding an empty pointer unbinds the backend while the rig can still pump the change through.
  calls.bind(std::shared_ptr<FriendCallsBackend>());
  rig.pump();
}

}  // namespace
}  // namespace qv::chats
