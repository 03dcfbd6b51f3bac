// The group page and its member panel over the real groups repository and
// conversation repository, the fake community and a fake call backend.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "conversations/conversation_repository.h"
#include "feature_api/ui/web/web_buttons.h"
#include "friends/friends_repository.h"
#include "social/server_friend_calls.h"
#include "social/ui/group_chat_page.h"
#include "social/ui/tests/friends_rig.h"

namespace qv::chats {
namespace {

using namespace std::chrono_literals;
using conv::GroupMember;
using conv::GroupRole;
using testing::FriendsRig;
using testing::person;
using ConvFakeCommunity = v2::testing::ConvFakeCommunity;

// Checks who may do what in a group and how the group page reacts when the group, its members or a
// call change. The rights are tested first as plain functions, without a window. The other tests
// use `GroupPageRig`: `group()` puts a group into the community, `start()` delivers it and
// `show()` opens its page, in that order. Actions then go through the panel or buttons, and
// results are read from labels, the route on top, the requests sent or the call backend's log.
std::vector<std::string> keysOf(const std::vector<MemberMenuEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  return keys;
}

TEST(GroupRights, MenusAndRemovalByRole) {
  using V = std::vector<std::string>;
  struct Case {
    GroupRole viewer;
    GroupRole member;
    V keys;
  };
  const V safety = {"safety-menu-report", "safety-menu-block"};
  // Takes the head by value and appends the two safety entries, so they come last in each expected
  // menu.
  auto with = [&](V head) {
    head.insert(head.end(), safety.begin(), safety.end());
    return head;
  };
  // An owner may change roles, hand the group over and remove people. An admin may remove plain
  // members but not other admins or the owner, and a member gets the safety entries alone.
  const Case cases[] = {
      {GroupRole::owner, GroupRole::member,
       with({"group-make-admin", "group-make-owner", "group-remove"})},
      {GroupRole::owner, GroupRole::admin,
       with({"group-make-member", "group-make-owner", "group-remove"})},
      {GroupRole::admin, GroupRole::member, with({"group-remove"})},
      {GroupRole::admin, GroupRole::admin, safety},
      {GroupRole::admin, GroupRole::owner, safety},
      {GroupRole::member, GroupRole::member, safety},
      {GroupRole::member, GroupRole::admin, safety},
      {GroupRole::member, GroupRole::owner, safety},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(roleWord(c.viewer)) + " on " + roleWord(c.member));
    const GroupMember m{"bo", "Bo", c.member};
    EXPECT_EQ(keysOf(memberMenuEntries(c.viewer, false, m)), c.keys);
    // The menu and `canRemoveMember()` must agree: "group-remove" is offered exactly when removal
    // is allowed.
    EXPECT_EQ(canRemoveMember(c.viewer, false, c.member),
              std::find(c.keys.begin(), c.keys.end(), "group-remove") != c.keys.end());
    // With the second argument true, nothing is offered and nobody can be removed, whatever the
    // two roles are.
    EXPECT_TRUE(memberMenuEntries(c.viewer, true, m).empty());
    EXPECT_FALSE(canRemoveMember(c.viewer, true, c.member));
  }
  EXPECT_EQ(memberMenuEntries(GroupRole::member, false, {"bo", "Bo"}).back().label, "Block Bo");
}

struct GroupPageRig : FriendsRig {
  GroupPageRig() { w.community.friends = {person("ann", "Ann"), person("bo", "Bo")}; }
  // Roles are 2 for owner, 1 for admin and 0 for member. When "me" is not the owner, ann is; when
  // "me" is, ann becomes an admin, so the group has one owner either way. Call it before
  // `start()`, whose snapshot carries the group.
  void group(uint8_t myRole, size_t members = 3) {
    ConvFakeCommunity::Group g{.id = "g1", .name = "Crew", .ownerId = myRole == 2 ? "me" : "ann"};
    g.members.emplace_back("me", myRole);
    if (members > 1) g.members.emplace_back("ann", myRole == 2 ? 1 : 2);
    if (members > 2) g.members.emplace_back("bo", 0);
    // Starts at 3 because me, ann and bo are already in: a size of 600 adds "u3" to "u599".
    for (size_t i = 3; i < members; ++i) g.members.emplace_back("u" + std::to_string(i), 0);
    w.community.groups["g1"] = g;
  }
  GroupChatPage* show(bool members = true, ServerFriendCalls* calls = nullptr) {
    GroupChatPage* page = nullptr;
    nav->push(std::make_unique<ui::Route>("chat:g:g1", ui::Route::Kind::page, [&](QWidget* p) {
      page = new GroupChatPage({.calls = calls,
                                .service = &service,
                                .conversationId = "g1",
                                .isBlocked = isBlocked,
                                .blocks = &blocks,
                                .membersShown = members,
                                .scheduler = &w.scheduler},
                               p);
      return page;
    }));
    pump();
    return page;
  }
  // Unlike `find()`, this is false for a widget that exists but is hidden.
  bool shown(const QString& key) {
    auto* widget = find(key);
    return widget && widget->isVisible();
  }
  QString banner() {
    auto* label = find<QLabel>("group-closed-banner");
    return label ? label->text() : QString();
  }
  bool onTop() { return nav->top()->name() == "chat:g:g1"; }
};
TEST(GroupPanel, ButtonsAndRowsByRole) {
  struct Case {
    uint8_t role;
    QStringList buttons;
    const char* roleWord;
  };
  // Each role down loses something: an admin cannot delete the group, and a member can do nothing
  // but leave it.
  const Case cases[] = {
      {2, {"group-add", "group-rename", "group-leave", "group-delete"}, "Owner"},
      {1, {"group-add", "group-rename", "group-leave"}, "Admin"},
      {0, {"group-leave"}, "Member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roleWord);
    GroupPageRig rig;
    rig.group(c.role);
    rig.start();
    rig.block("bo", "Bo");
    auto* page = rig.show();
    ASSERT_NE(page->panel(), nullptr);
    QStringList buttons;
    for (const char* key : {"group-add", "group-rename", "group-leave", "group-delete"}) {
      if (rig.shown(key)) buttons << key;
    }
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(rig.text("group-my-role"), c.roleWord);
    EXPECT_EQ(rig.text("group-panel-title"), "Crew - 3 members");
    EXPECT_EQ(rig.text("group-title"), "Crew");
    EXPECT_EQ(rig.text("group-member-count"), "3");
    // Own row: "(you)" and no menu; a blocked member is dimmed.
    auto* own = rig.find("group-member-me");
    ASSERT_NE(own, nullptr);
    // The first label in a row is the name. The community's groups carry ids without names, so the
    // panel shows "me" and "bo" here, not the friend's name "Bo".
    EXPECT_EQ(own->findChildren<QLabel*>()[0]->text(), "me (you)");
    EXPECT_EQ(rig.find("group-member-menu-me"), nullptr);
    ASSERT_NE(rig.find("group-member-menu-bo"), nullptr);
    EXPECT_EQ(rig.find("group-member-menu-bo")->toolTip(), "More actions for bo");
    EXPECT_TRUE(
        rig.find("group-member-bo")->findChildren<QLabel*>()[0]->property("dimmed").toBool());
    EXPECT_EQ(rig.text("group-member-role-bo"), "Member");
    if (c.role == 2) web::testing::saveGrab(rig.window, "group_page_panel");
  }
}

// Members arrive 250 at a time, so 600 take three requests: 250, 500, 600. The button tells how
// far loading has come and disappears once all are there.
TEST(GroupPanel, LoadsALargeGroupPageByPage) {
  GroupPageRig rig;
  rig.group(0, 600);
  rig.start();
  rig.show();
  auto members = [&] {
    int n = 0;
    for (auto* w : rig.window.findChildren<QWidget*>()) {
      const QString key = w->objectName();
      // Role labels, menu buttons and the count share the rows' prefix and are left out.
      // "group-members-more" does not match it, as an "s" stands where the prefix has a dash.
      n += key.startsWith("group-member-") && !key.startsWith("group-member-role-") &&
           !key.startsWith("group-member-menu-") && key != "group-member-count";
    }
    return n;
  };
  const std::pair<int, QString> steps[] = {
      {250, "Load more (250 of 600)"}, {500, "Load more (500 of 600)"}, {600, QString()}};
  for (const auto& [count, more] : steps) {
    SCOPED_TRACE(count);
    EXPECT_EQ(members(), count);
    auto* button = rig.find<web::ButtonShell>("group-members-more");
    if (more.isEmpty()) {
      EXPECT_EQ(button, nullptr);
    } else {
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->accessibleName(), more);
      // Holding the answer back keeps the request under way, so the extra `loadMore()` below meets
      // a busy panel and must be dropped.
      rig.slowAnswers(true);
      button->click();
      rig.pump();
      rig.find<GroupPanel>("group-panel")->loadMore();  // one page at a time
      EXPECT_FALSE(rig.enabled("group-members-more"));
      // Lets the held answer through. The delay is switched off after that, so the next round
      // starts without one.
      rig.w.advance(1s);
      rig.slowAnswers(false);
      rig.pump();
    }
  }
  // One request from opening the panel and one for each of the two clicks; an extra `loadMore()`
  // that got through would raise this.
  EXPECT_EQ(rig.requestsNamed("conv.groupMembers"), 3);
}

TEST(GroupPanel, GuardedActionsRunOneAtATimeAndShowRefusals) {
  GroupPageRig rig;
  rig.group(2);
  rig.start();
  auto* page = rig.show();
  auto* panel = page->panel();
  const GroupMember bo{"bo", "bo", GroupRole::member};
  // With the answer held back for a second, the first choice is still running when the second one
  // comes.
  rig.slowAnswers(true);
  panel->choose(bo, "admin");
  panel->choose(bo, "admin");  // dropped while busy
  rig.pump();
  EXPECT_TRUE(panel->busy());
  // While one action runs the panel's other buttons are off as well, not just the one that was
  // used.
  EXPECT_FALSE(rig.enabled("group-leave"));
  rig.w.advance(1s);
  rig.pump();
  rig.slowAnswers(false);
  EXPECT_EQ(rig.requestsNamed("conv.groupSetRole"), 1);
  EXPECT_FALSE(panel->busy());

  // A refusal for lack of rights gets its own sentence in the panel, and the panel can be used
  // again afterwards.
  rig.w.community.refuse("conv.groupSetRole", ConvFakeCommunity::refusal("role", 4403));
  panel->choose(bo, "member");
  rig.pump();
  EXPECT_EQ(rig.text("group-error"), "You are not allowed to do that in this group.");

  // Rename: cancel, the same name and blank send nothing; Enter does not save.
  for (const char* typed : {"", "Crew", "   "}) {
    SCOPED_TRACE(typed);
    panel->rename();
    rig.pump();
    auto* field = rig.find<QLineEdit>("group-rename-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->maxLength(), 80);
    // The first round takes the cancel path and types nothing; the other two save the unchanged
    // name and a blank one.
    if (*typed == 0) {
      ASSERT_TRUE(rig.click("group-rename-cancel"));
      continue;
    }
    field->setText(typed);
    QTest::keyClick(field, Qt::Key_Return);
    rig.pump();
    // The dialog is still open after Enter, so saving needs the button.
    ASSERT_NE(rig.find("group-rename-dialog"), nullptr);
    ASSERT_TRUE(rig.click("group-rename-save"));
  }
  EXPECT_EQ(rig.requestsNamed("conv.groupRename"), 0);
  panel->rename();
  rig.pump();
  rig.find<QLineEdit>("group-rename-field")->setText("  Band ");
  ASSERT_TRUE(rig.click("group-rename-save"));
  rig.pump();
  // Read from the community, so this is the name as it was sent: "  Band " arrives trimmed. The
  // title then follows the community's answer.
  EXPECT_EQ(rig.w.community.groups["g1"].name, "Band");
  EXPECT_EQ(rig.text("group-title"), "Band");

  // Removing asks first; cancelling sends nothing.
  panel->choose(bo, "remove");
  rig.pump();
  ASSERT_NE(rig.find("group-remove-dialog"), nullptr);
  ASSERT_TRUE(rig.click("group-confirm-cancel"));
  EXPECT_EQ(rig.requestsNamed("conv.groupRemove"), 0);
  panel->choose(bo, "remove");
  rig.pump();
  ASSERT_TRUE(rig.click("group-confirm-ok"));
  EXPECT_EQ(rig.requestsNamed("conv.groupRemove"), 1);
}

// Leaving makes the community report the group as gone, just as a removal would. The page must
// keep the sentence for leaving and not replace it with the one for being removed.
TEST(GroupChatPage, LeavingAsOwnerClosesOnceWithTheLeftSentence) {
  GroupPageRig rig;
  rig.group(2);
  rig.start();
  auto* page = rig.show();
  page->panel()->leave();
  rig.pump();
  auto* dialog = rig.find("group-leave-dialog");
  ASSERT_NE(dialog, nullptr);
  const auto texts = dialog->findChildren<QLabel*>();
  ASSERT_GE(texts.size(), 2);
  EXPECT_EQ(texts[0]->text(), "Leave Crew?");
  EXPECT_EQ(texts[1]->text(), "You are the owner. The group goes to the longest-standing member.");
  ASSERT_TRUE(rig.click("group-confirm-ok"));
  rig.w.community.pushGroupGone("g1", 1);
  rig.pump();
  // Longer than the 30 ms a page waits after its group vanishes, so a second, late close would
  // have had its turn before the banner is read.
  rig.w.advance(40ms);
  rig.pump();
  EXPECT_EQ(rig.banner(), "You left Crew.");
  EXPECT_FALSE(rig.onTop());
}

// A group can disappear in two ways. If its conversation is closed, the reason is known and the
// page closes at once. If the group is just missing from the repository, the page waits 30 ms in
// case word of the reason follows, then closes with a neutral sentence.
TEST(GroupChatPage, AVanishedGroupClosesAfter30ms) {
  for (const bool closure : {false, true}) {
    SCOPED_TRACE(closure);
    GroupPageRig rig;
    rig.group(0);
    rig.start();
    rig.show(false);
    if (closure) {
      // A snapshot without the group closes its conversation as removed.
      rig.w.community.groups.clear();
      rig.w.community.pushSnapshot();
    } else {
      // The groups are dropped without a word about the conversation.
      rig.service.groups().reset();
    }
    rig.pump();
    // A closure closes at once; without one the page waits.
    EXPECT_EQ(rig.banner().isEmpty(), !closure);
    // `pump()` does not move the clock as far as 30 ms, so without a closure the page is still on
    // top here.
    EXPECT_EQ(rig.onTop(), !closure);
    rig.w.advance(30ms);
    rig.pump();
    EXPECT_EQ(rig.banner(), closure ? "You were removed from Crew." : "You are no longer in Crew.");
    EXPECT_FALSE(rig.onTop());
  }
}

// The page offers a call in three situations: nothing going on, a call to join, and the user being
// rung by someone else. The backend is bound after the page is shown, so the page has to follow
// the change.
TEST(GroupChatPage, CallBarAndButtonFollowTheCallPhase) {
  GroupPageRig rig;
  rig.group(0);
  rig.start();
  testing::MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
  testing::FakeIncomingCallUi alert;
  ServerFriendCalls calls({}, store, ringtone, alert, rig.w.scheduler, rig.w.clock());
  auto* page = rig.show(false, &calls);
  // Not bound to an account: the call notice, the page stays.
  page->startCall();
  rig.pump();
  EXPECT_EQ(rig.text("group-call-unavailable"), "Calls are not available right now.");
  EXPECT_TRUE(rig.onTop());
  auto backend = std::make_shared<testing::FakeFriendCallsBackend>(rig.w.scheduler);
  calls.bind(backend);
  rig.pump();
  EXPECT_TRUE(rig.enabled("group-call"));
  ASSERT_TRUE(rig.click("group-call"));
  EXPECT_EQ(backend->calls.back(), "ring g1");
  // Ringing the group oneself does not show the bar; it appears for a call that can be joined.
  EXPECT_FALSE(rig.shown("group-call-bar"));

  // The count in the bar is the number of `memberIds`, here two.
  backend->setJoinable(
      {conv::CallInfo{.id = "k9", .convId = "g1", .isGroup = true, .memberIds = {"ann", "bo"}}});
  rig.pump();
  EXPECT_EQ(rig.text("group-call-bar"), "Call in progress: 2 in call");
  ASSERT_TRUE(rig.click("group-call-join"));
  // Joining goes by the id of the call, "k9", while ringing goes by the conversation, "g1".
  EXPECT_EQ(backend->calls.back(), "join k9");

  // A call from another conversation, "d-ann", is ringing while "k9" can still be joined. The bar
  // disappears and the button goes off, since the user is already taken up by a call.
  calls::CallState ringing;
  ringing.phase = calls::CallPhase::ringingIn;
  ringing.call = conv::CallInfo{.id = "k1", .convId = "d-ann"};
  backend->setState(ringing);
  rig.pump();
  EXPECT_FALSE(rig.shown("group-call-bar"));
  EXPECT_FALSE(rig.enabled("group-call"));
  calls.bind(std::shared_ptr<FriendCallsBackend>());
  rig.pump();
}

TEST(GroupPanel, MemberTargetIsTheirLastPlainLine) {
  GroupPageRig rig;
  rig.group(0);
  // Bo has three lines and this is the one expected. The system line after it and the deleted one
  // do not count, and ann's line is the latest in the group but not his.
  const uint64_t plain = rig.w.community.post("g1", "bo", "hello");
  rig.w.community.post("g1", "bo", "{}", uint8_t{1});  // a system line
  const uint64_t gone = rig.w.community.post("g1", "bo", "oops");
  // Changing a line to no text is how the community deletes it.
  rig.w.community.change("g1", gone, std::nullopt);
  rig.w.community.post("g1", "ann", "later");
  rig.start();
  auto* page = rig.show();
  auto target = rig.w.run(page->panel()->target({"bo", "Bo", GroupRole::member}));
  ASSERT_TRUE(target.value);
  EXPECT_EQ(target.value->userId, "bo");
  EXPECT_EQ(target.value->displayName, "Bo");
  EXPECT_EQ(target.value->messageId, std::to_string(plain));
  EXPECT_EQ(target.value->sessionId, "conv:g1");
  EXPECT_EQ(target.value->conversationId, "g1");
  // Someone without a line in the group still gives a target, just without a message id, so a
  // person can be reported who never wrote.
  auto none = rig.w.run(page->panel()->target({"cy", "Cy", GroupRole::member}));
  ASSERT_TRUE(none.value);
  EXPECT_FALSE(none.value->messageId);
}

TEST(GroupChatPage, MembersToggleOpensAFreshPanel) {
  GroupPageRig rig;
  rig.group(1, 600);  // no inline member list: each panel loads a page
  rig.start();
  auto* page = rig.show(false);
  EXPECT_EQ(page->panel(), nullptr);
  EXPECT_EQ(rig.find<QAbstractButton>("group-members-toggle")->toolTip(), "Members");
  // Taken as a baseline, so the check at the end counts what the panels ask for and not what
  // opening the page may have asked.
  const int asked = rig.requestsNamed("conv.groupMembers");
  rig.click("group-members-toggle");
  ASSERT_NE(page->panel(), nullptr);
  EXPECT_TRUE(page->membersShown());
  EXPECT_TRUE(rig.find<QAbstractButton>("group-members-toggle")->isChecked());
  rig.click("group-members-toggle");
  // Closing destroys the panel instead of hiding it, which is why the next one starts fresh and
  // has to load its members again.
  EXPECT_EQ(page->panel(), nullptr);
  EXPECT_EQ(rig.find("group-panel"), nullptr);
  rig.click("group-members-toggle");
  ASSERT_NE(page->panel(), nullptr);
  EXPECT_EQ(rig.requestsNamed("conv.groupMembers"), asked + 2);  // each panel asks again
}

}  // namespace
}  // namespace qv::chats
