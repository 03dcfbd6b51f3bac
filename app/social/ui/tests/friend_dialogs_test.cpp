// The add-friend and friend-picking dialogs over the real friends and groups
// repositories and the fake community.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_modal.h"
#include "friends/friends_repository.h"
#include "social/ui/friend_dialogs.h"
#include "social/ui/tests/friends_rig.h"

namespace qv::chats {
namespace {

using namespace std::chrono_literals;
using testing::FriendsRig;
using testing::person;
using v2::testing::ConvFakeCommunity;

// Reads the colour from the palette, which lets the tests tell an error text from a neutral one by
// comparing with kErrorText.
QColor shown(QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

TEST(AddFriendDialog, SendsTrimmedAndReadsFailuresAndUnknownAccountsApart) {
  FriendsRig rig;
  rig.start();
  // The dialog's task stays pending while the dialog is open; capture keeps its outcome, so the
  // end of the test can check that Done finished it.
  auto closed = v2::testing::capture(showAddFriendDialog(rig.home, rig.service));
  rig.pump();
  auto* dialog = rig.find<AddFriendDialog>("add-friend-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->field()->hasFocus());
  EXPECT_EQ(dialog->field()->accessibleName(), "Username or e-mail");

  // Blank: nothing goes out.
  dialog->field()->setText("   ");
  dialog->send();
  rig.pump();
  EXPECT_TRUE(rig.w.community.friendLog.empty());
  EXPECT_FALSE(dialog->busy());

  // A failure keeps the text and the entry state.
  rig.w.community.refuse("conv.friendRequestTo", ConvFakeCommunity::refusal("rate", 4429));
  dialog->field()->setText("  bo@example.org ");
  // Holds the answer back so that the busy state can be observed; the one second advance below
  // lets it arrive.
  rig.slowAnswers(true);
  // Return in the field has to send just as the button does.
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  rig.pump();
  EXPECT_TRUE(dialog->busy());
  EXPECT_FALSE(rig.enabled("friends-add-send"));
  EXPECT_FALSE(rig.enabled("friends-add-cancel"));
  EXPECT_EQ(rig.find<web::ButtonShell>("friends-add-send")->accessibleName(), "Please wait...");
  dialog->send();  // busy: dropped
  rig.w.advance(1s);
  rig.pump();
  rig.slowAnswers(false);
  EXPECT_FALSE(dialog->busy());
  EXPECT_FALSE(dialog->done());
  EXPECT_EQ(rig.text("friends-notice"), "Too many requests. Try again in a little while.");
  EXPECT_EQ(shown(rig.find<QLabel>("friends-notice")), kErrorText);
  // The spaces are still there: trimming applies to what is sent, not to what the user typed.
  EXPECT_EQ(dialog->field()->text(), "  bo@example.org ");

  // An unknown account reads like a sent request; the trimmed text went out.
  rig.w.community.refuse("conv.friendRequestTo", ConvFakeCommunity::refusal("not_found", 4404));
  ASSERT_TRUE(rig.click("friends-add-send"));
  EXPECT_TRUE(dialog->done());
  EXPECT_EQ(rig.text("friends-notice"), "If that account exists, a request was sent.");
  // The neutral colour matters as much as the wording, since an error colour would reveal that the
  // account does not exist.
  EXPECT_NE(shown(rig.find<QLabel>("friends-notice")), kErrorText);
  EXPECT_TRUE(dialog->field()->text().isEmpty());
  EXPECT_FALSE(dialog->field()->isVisible());
  web::testing::saveGrab(rig.window, "add_friend_dialog_done");

  // Add another: the empty field returns; a success ends in done again.
  ASSERT_TRUE(rig.click("friends-add-another"));
  EXPECT_TRUE(dialog->field()->isVisible());
  EXPECT_FALSE(rig.find<QLabel>("friends-notice")->isVisible());
  dialog->field()->setText(" ann ");
  ASSERT_TRUE(rig.click("friends-add-send"));
  EXPECT_TRUE(dialog->done());
  // One entry in all: the blank send and the two refused requests left nothing in the log, and "
  // ann " arrived without its spaces.
  EXPECT_EQ(rig.w.community.friendLog, std::vector<std::string>{"requestTo ann"});
  ASSERT_TRUE(rig.click("friends-add-done"));
  EXPECT_TRUE(closed->done);
}

// One row of the table. The counter reads members plus accepted picks, so 1 member and the picks
// ann and bo give "3 / 3". The dialog is ready with a typed name, at least one pick and a total
// within the limit.
struct PickCase {
  const char* name;
  int members;  // the group's member count (with the user)
  int limit;
  // Clicked in this order, so the position decides which pick meets the limit.
  std::vector<const char*> picks;
  bool nameTyped;
  const char* count;
  // The error colour starts at the limit, not beyond it: "3 / 3" is coloured and can still be
  // submitted.
  bool countInError;
  bool ready;
  // Checked on cy's row, as long as cy is not picked.
  bool unpickedEnabled;
};

TEST(PickFriendsDialog, CountLimitAndReadiness) {
  const PickCase cases[] = {
      {"nothing picked", 1, 3, {}, true, "1 / 3", false, false, true},
      {"blank name", 1, 3, {"ann"}, false, "2 / 3", false, false, true},
      {"below the limit", 1, 3, {"ann"}, true, "2 / 3", false, true, true},
      {"at the limit", 1, 3, {"ann", "bo"}, true, "3 / 3", true, true, false},
      // The third pick is refused: unpicked rows are disabled at the limit.
      {"past the limit", 1, 3, {"ann", "bo", "cy"}, true, "3 / 3", true, true, false},
      {"group already full", 5, 5, {"ann"}, true, "5 / 5", true, false, false},
      {"group over its limit", 7, 5, {}, true, "7 / 5", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parent of the dialog and local to the loop body, so each case starts with a new dialog and
    // the old one is deleted with its host.
    QWidget host;
    PickFriendsDialog::Inputs in;
    in.baseCount = c.members;
    in.limit = c.limit;
    in.title = "Add Group";
    in.actionLabel = "Create";
    in.asksName = true;
    for (const char* id : {"ann", "bo", "cy"}) in.candidates.push_back({.userId = id, .name = id});
    auto* dialog = new PickFriendsDialog(std::move(in), &host);
    host.show();
    if (c.nameTyped) dialog->findChild<QLineEdit*>("group-name-field")->setText("  Crew ");
    for (const char* id : c.picks) {
      // click() does nothing on a disabled box. That is how the third pick at 3 / 3, and ann in
      // the group that is already full, leave the count unchanged.
      dialog->findChild<QCheckBox*>(QString("pick-friend-") + id)->click();
    }
    auto* count = dialog->findChild<QLabel*>("pick-friends-count");
    EXPECT_EQ(count->text(), c.count);
    EXPECT_EQ(shown(count) == kErrorText, c.countInError);
    EXPECT_EQ(dialog->ready(), c.ready);
    EXPECT_EQ(dialog->findChild<QWidget*>("pick-friends-go")->isEnabled(), c.ready);
    auto* cy = dialog->findChild<QCheckBox*>("pick-friend-cy");
    if (!cy->isChecked()) {
      EXPECT_EQ(cy->isEnabled(), c.unpickedEnabled);
    }
    // A picked row can always be unpicked, which frees the others.
    if (!c.picks.empty() && c.countInError && c.members < c.limit) {
      // Reached where picks filled the last places: dropping ann takes 3 / 3 back to 2 / 3, and cy
      // opens up. In a group that was full from the start, unpicking could free nothing.
      dialog->findChild<QCheckBox*>("pick-friend-ann")->click();
      EXPECT_TRUE(cy->isEnabled());
    }
  }
}

// Four friends, of whom dee, with the extra 1, is not an accepted one and must not be offered in
// any of the dialogs.
struct GroupRig : FriendsRig {
  GroupRig() {
    w.community.friends = {person("ann", "Ann"), person("bo", "Bo"), person("cy", "Cy"),
                           person("dee", "Dee", 1)};
  }
  // Ids of the friends in the open dialog. "pick-friend-" has 12 characters, so mid(12) leaves the
  // id.
  QStringList offered() {
    QStringList ids;
    for (auto* check : window.findChildren<QCheckBox*>()) {
      if (check->objectName().startsWith("pick-friend-")) ids << check->objectName().mid(12);
    }
    return ids;
  }
};

TEST(PickFriendsDialog, NewGroupCreatesAndKeepsPicksAfterAFailure) {
  GroupRig rig;
  // The group limit; with the user alone in the new group the counter starts at "1 / 4".
  rig.start(uint16_t{4});
  rig.block("bo", "Bo");
  auto result = v2::testing::capture(showNewGroupDialog(rig.home, rig.isBlocked, rig.service));
  rig.pump();
  ASSERT_NE(rig.find("pick-friends-dialog"), nullptr);
  // Accepted, unblocked friends only.
  EXPECT_EQ(rig.offered(), (QStringList{"ann", "cy"}));
  EXPECT_EQ(rig.text("pick-friends-count"), "1 / 4");
  EXPECT_FALSE(rig.enabled("pick-friends-go"));
  rig.find<QLineEdit>("group-name-field")->setText(" Crew ");
  // Picked against the order of the list, so the member order checked at the end can come from the
  // clicks alone.
  rig.find<QCheckBox>("pick-friend-cy")->click();
  rig.find<QCheckBox>("pick-friend-ann")->click();
  rig.pump();
  web::testing::saveGrab(rig.window, "new_group_dialog");

  // Covers a single request: the same button succeeds on the second click below.
  rig.w.community.refuse("conv.groupCreate", ConvFakeCommunity::refusal("group_full", 4409));
  ASSERT_TRUE(rig.click("pick-friends-go"));
  EXPECT_EQ(rig.text("pick-friends-error"), "The group is full.");
  EXPECT_TRUE(rig.find<QCheckBox>("pick-friend-cy")->isChecked());
  // A refused creation must leave the dialog's task pending, or the caller would take it as
  // closed.
  EXPECT_FALSE(result->done);

  ASSERT_TRUE(rig.click("pick-friends-go"));
  ASSERT_TRUE(result->done);
  // Two layers: the outer optional says that the task returned, the inner one that a group was
  // made.
  ASSERT_TRUE(result->value && *result->value);
  const conv::GroupInfo& group = **result->value;
  EXPECT_EQ(group.name, "Crew");
  const auto& made = rig.w.community.groups.at(group.id);
  // The user plus two picks; the user comes first, so the picks start at index 1.
  ASSERT_EQ(made.members.size(), 3u);
  EXPECT_EQ(made.members[1].first, "cy");  // in the order picked
  EXPECT_EQ(made.members[2].first, "ann");
}

TEST(PickFriendsDialog, AddMembersOffersOnlyFriendsOutsideTheGroup) {
  struct Case {
    const char* name;
    // Without a loaded list there is nobody to leave out, so ann is offered although the group
    // already counts two members.
    std::optional<std::vector<conv::GroupMember>> members;
    int count;
    int limit;
    QStringList offered;
    // Whether the placeholder for an empty list is expected.
    bool empty;
  };
  const Case cases[] = {
      {"members never loaded", std::nullopt, 2, 10, {"ann", "cy"}, false},
      {"members loaded",
       std::vector<conv::GroupMember>{{"me", "Me"}, {"ann", "Ann"}},
       2,
       10,
       {"cy"},
       false},
      {"everyone in",
       std::vector<conv::GroupMember>{{"me", "Me"}, {"ann", "Ann"}, {"cy", "Cy"}},
       3,
       10,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig;
    rig.start();
    rig.block("bo", "Bo");
    conv::GroupInfo group{.id = "g1",
                          .name = "Crew",
                          .memberCount = c.count,
                          .members = c.members,
                          .memberLimit = c.limit};
    auto result =
        v2::testing::capture(showAddMembersDialog(rig.home, group, rig.isBlocked, rig.service));
    rig.pump();
    EXPECT_EQ(rig.offered(), c.offered);
    EXPECT_EQ(rig.find("pick-friends-empty") != nullptr, c.empty);
    EXPECT_EQ(rig.find("group-name-field"), nullptr);
    // Nothing is picked yet, so the action stays off in all three cases.
    EXPECT_FALSE(rig.enabled("pick-friends-go"));
    // Closing without a choice must still finish the task, with an inner value that is empty.
    web::closeWebModal(rig.find("pick-friends-dialog"));
    rig.pump();
    ASSERT_TRUE(result->done);
    EXPECT_FALSE(*result->value);
  }
}

TEST(PickFriendsDialog, ClosedWhileCreatingRecordsTheGroupButYieldsNone) {
  GroupRig rig;
  rig.start();
  auto result = v2::testing::capture(showNewGroupDialog(rig.home, rig.isBlocked, rig.service));
  rig.pump();
  rig.find<QLineEdit>("group-name-field")->setText("Crew");
  rig.find<QCheckBox>("pick-friend-ann")->click();
  // Keeps the create request in flight while the dialog is closed under it.
  rig.slowAnswers(true);
  ASSERT_TRUE(rig.click("pick-friends-go"));
  EXPECT_FALSE(rig.enabled("pick-friends-cancel"));
  EXPECT_EQ(rig.find<web::ButtonShell>("pick-friends-go")->accessibleName(), "Please wait...");
  // Cancel is disabled while busy, so the modal is closed from outside.
  web::closeWebModal(rig.find("pick-friends-dialog"));
  rig.pump();
  // The answer comes in now, after the dialog has gone.
  rig.w.advance(1s);
  rig.pump();
  ASSERT_TRUE(result->done);
  // The caller gets no group, because the user left before the answer.
  EXPECT_FALSE(*result->value);
  // The server did create the group, so the repository must list it even though the dialog
  // reported none.
  ASSERT_EQ(rig.service.groups().state().groups.size(), 1u);
  EXPECT_EQ(rig.service.groups().state().groups[0].name, "Crew");
}

}  // namespace
}  // namespace qv::chats
