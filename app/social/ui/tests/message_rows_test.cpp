// The timeline rows: which parts a bubble shows in each state, where its
// menu stands and what the menu offers.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "feature_api/ui/web/tests/screens.h"
#include "safety/safety_services.h"
#include "safety/ui/safety_scope.h"
#include "social/ui/message_rows.h"

namespace qv::chats {
namespace {

using conv::MessageStatus;

// Only a sent item keeps an id. Its key is then "7", as the action log below shows, while a
// sending or failed item is keyed by its client id, "c1".
conv::TimelineItem item(bool mine, MessageStatus status = MessageStatus::sent,
                        std::optional<std::int64_t> id = 7) {
  conv::TimelineItem i;
  // The id argument is dropped for unsent items, so item(true, MessageStatus::failed) has none
  // although the default is 7.
  i.id = status == MessageStatus::sent ? id : std::nullopt;
  i.clientMsgId = "c1";
  i.senderId = mine ? "me" : "ann";
  i.senderName = mine ? "Me" : "Ann";
  const std::string text = "hello https://example.org";
  i.payload.assign(text.begin(), text.end());
  i.status = status;
  i.isMine = mine;
  return i;
}

// Names the same user as item(false), so the pair describes one sender. The display name is what
// the block entry shows later.
safety_ui::SafetyTarget target() {
  safety_ui::SafetyTarget t;
  t.userId = "ann";
  t.displayName = "Ann";
  return t;
}

// Both entries share one callback, which logs the key of the message and not which action ran. The
// callback keeps the pointer `ran`, so that vector must outlive the actions; with null they do
// nothing.
std::vector<MessageAction> actions(std::vector<std::string>* ran = nullptr) {
  auto run = [ran](QWidget*, const conv::TimelineItem& i) {
    if (ran) ran->push_back(itemKey(i));
  };
  return {{"edit", "Edit", run}, {"delete", "Delete", run}};
}

// Searches all descendants and gives null when no child has both the name and the type T. The
// default QWidget is enough where a test only asks whether a part exists.
template <class T = QWidget>
T* find(QWidget& root, const QString& name) {
  return root.findChild<T*>(name);
}

// Builds one bubble for each row of a table and looks its parts up by object name, which ends in
// the item's key. The bubbles are never shown, so the checks are about which parts exist, not
// which are visible.
TEST(MessageBubble, PartsByState) {
  // One flag can stand for two parts: `retry` covers the retry and discard buttons, `faded` the
  // sending icon and the opacity effect. A null failedLabel means that no failure text is
  // expected.
  struct Case {
    const char* name;
    MessageBubble::Inputs in;
    bool sender, menu, retry, edited, faded;
    const char* failedLabel;
  };
  // An own failed message with the given reason; nullopt and an empty string are separate inputs
  // that must read alike.
  auto failedWith = [](std::optional<std::string> reason) {
    auto i = item(true, MessageStatus::failed);
    i.error = std::move(reason);
    return i;
  };
  // Shared by the last two cases, which differ only in whether an edit box is passed.
  auto edited = item(false);
  edited.editedAt = 5;
  std::vector<Case> cases;
  cases.push_back({"own sent",
                   {.item = item(true), .senderLabel = "You", .actions = actions()},
                   false,
                   true,
                   false,
                   false,
                   false,
                   nullptr});
  cases.push_back({"own sent, no actions",
                   {.item = item(true), .senderLabel = "You"},
                   false,
                   false,
                   false,
                   false,
                   false,
                   nullptr});
  // A safety target alone is enough for the menu button, even though no SafetyScope surrounds the
  // bubble here.
  cases.push_back({"other, target only",
                   {.item = item(false), .senderLabel = "Ann", .safetyTarget = target()},
                   true,
                   true,
                   false,
                   false,
                   false,
                   nullptr});
  cases.push_back({"other, nothing",
                   {.item = item(false), .senderLabel = "Ann"},
                   true,
                   false,
                   false,
                   false,
                   false,
                   nullptr});
  // Neither this case nor the failed ones pass actions or a target, so they say nothing about a
  // menu on an unsent message.
  cases.push_back({"sending",
                   {.item = item(true, MessageStatus::sending), .senderLabel = "You"},
                   false,
                   false,
                   false,
                   false,
                   true,
                   nullptr});
  cases.push_back({"failed, no reason",
                   {.item = failedWith(std::nullopt), .senderLabel = "You"},
                   false,
                   false,
                   true,
                   false,
                   false,
                   "Not sent."});
  // An empty reason counts as none; otherwise the label would end in an empty pair of brackets.
  cases.push_back({"failed, empty reason",
                   {.item = failedWith(""), .senderLabel = "You"},
                   false,
                   false,
                   true,
                   false,
                   false,
                   "Not sent."});
  cases.push_back({"failed, reason",
                   {.item = failedWith("rate"), .senderLabel = "You"},
                   false,
                   false,
                   true,
                   false,
                   false,
                   "Not sent (rate)."});
  cases.push_back(
      {"edited", {.item = edited, .senderLabel = "Ann"}, true, false, false, true, false, nullptr});
  // While an edit box is given, the edited mark goes away although editedAt is still set.
  cases.push_back({"edited, being edited",
                   {.item = edited, .senderLabel = "Ann", .editBox = new QWidget},
                   true,
                   false,
                   false,
                   false,
                   false,
                   nullptr});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key has to be taken before the inputs are moved into the bubble on the next line.
    const QString key = QString::fromStdString(itemKey(c.in.item));
    MessageBubble bubble(std::move(c.in));
    bubble.resize(600, 120);
    EXPECT_EQ(find(bubble, "chat-sender-" + key) != nullptr, c.sender);
    EXPECT_EQ(bubble.menuButton() != nullptr, c.menu);
    EXPECT_EQ(find(bubble, "chat-retry-" + key) != nullptr, c.retry);
    EXPECT_EQ(find(bubble, "chat-discard-" + key) != nullptr, c.retry);
    EXPECT_EQ(find(bubble, "chat-edited-" + key) != nullptr, c.edited);
    EXPECT_EQ(find(bubble, "chat-sending-icon-" + key) != nullptr, c.faded);
    // A bubble without an effect gives null here, and the cast passes null through, so one pointer
    // answers both whether it fades and how much.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(bubble.bubble()->graphicsEffect());
    EXPECT_EQ(fade != nullptr, c.faded);
    if (fade) {
      EXPECT_DOUBLE_EQ(fade->opacity(), 0.6);
    }
    // A missing label and an expected null both become "", so the comparison needs no branch. A
    // failed message with reason "rate" gives "Not sent (rate)." on both sides.
    auto* label = find<QLabel>(bubble, "chat-failed-label-" + key);
    EXPECT_EQ(label ? label->text().toStdString() : std::string(),
              c.failedLabel ? c.failedLabel : "");
    // The cap must hold even in a row of 600 pixels, so long text wraps instead of filling the
    // row.
    EXPECT_LE(bubble.bubble()->maximumWidth(), 420);
  }
}

// Checks positions, so unlike the table test it has to show the bubble. Both kinds get actions and
// therefore a menu button.
TEST(MessageBubble, MenuStandsBeforeOwnAndAfterOthers) {
  for (bool mine : {true, false}) {
    MessageBubble bubble({.item = item(mine),
                          .senderLabel = mine ? "You" : "Ann",
                          .safetyTarget = mine ? std::nullopt : std::optional(target()),
                          .actions = actions()});
    bubble.resize(600, 120);
    bubble.show();
    // The layout places the children while the widget is shown and its events run; the geometry
    // read below depends on that.
    QCoreApplication::processEvents();
    // An assert and not an expect, as the lines below use the pointer.
    ASSERT_TRUE(bubble.menuButton());
    EXPECT_EQ(bubble.menuButton()->size(), QSize(44, 44));
    const int menuX = bubble.menuButton()->geometry().x();
    const int bubbleX = bubble.bubble()->geometry().x();
    // For an own message the button must have the smaller x, for another's the larger one.
    // Comparing with `mine` checks both directions in one line.
    EXPECT_EQ(menuX < bubbleX, mine);
    // Own messages sit at the end of the row, others' at its start.
    EXPECT_EQ(bubble.bubble()->geometry().right() > 300, mine);
  }
}

// Puts three bubbles under one scope: another's message with only a target, an own one with logged
// actions, and an unsent one whose buttons raise counters.
TEST(MessageBubble, MenuEntriesAndChoices) {
  // Declared before the scope that gets a pointer to it, so it is destroyed after that scope.
  safety::SafetyServices services;
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  std::vector<std::string> ran;
  int retried = 0, discarded = 0;
  auto* other = new MessageBubble(
      {.item = item(false), .senderLabel = "Ann", .safetyTarget = target()}, host);
  auto* own =
      new MessageBubble({.item = item(true), .senderLabel = "You", .actions = actions(&ran)}, host);
  // Having no id, this item is keyed "c1", which is why its buttons are looked up by that name
  // below.
  auto failed = item(true, MessageStatus::failed);
  auto* unsent = new MessageBubble({.item = failed,
                                    .senderLabel = "You",
                                    .retry = [&] { ++retried; },
                                    .discard = [&] { ++discarded; }},
                                   host);
  layout->addWidget(other);
  layout->addWidget(own);
  layout->addWidget(unsent);
  // The scope is made after the bubbles. The report and block entries can therefore only come from
  // a lookup made later than the bubble's constructor.
  safety_ui::SafetyScope scope(host, &services);
  scope.resize(600, 400);
  scope.show();
  QCoreApplication::processEvents();
  web::testing::saveGrab(scope, "message_rows");

  // Takes over the menu and deletes it, so each call needs a freshly built one. It returns the
  // object names of the entries, which do not depend on the visible wording.
  auto texts = [](QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->objectName().toStdString());
    delete menu;
    return out;
  };
  // Another's message with no actions still offers report and block.
  EXPECT_EQ(texts(other->buildMenu()),
            (std::vector<std::string>{"safety-menu-report", "safety-menu-block"}));
  // Built again because texts() deleted the first menu. Entry 1 is the block entry, as the order
  // checked above shows.
  QMenu* menu = other->buildMenu();
  EXPECT_EQ(menu->actions().at(1)->text(), "Block Ann");
  delete menu;
  EXPECT_EQ(texts(own->buildMenu()),
            (std::vector<std::string>{"message-action-edit-7", "message-action-delete-7"}));
  // Runs the action by its id without opening a menu. The callback gets the bubble's item, so the
  // log holds "7".
  own->choose("delete");
  EXPECT_EQ(ran, std::vector<std::string>{"7"});

  // click() calls the handlers before it returns, so the counters can be read straight after.
  find<QPushButton>(*unsent, "chat-retry-c1")->click();
  find<QPushButton>(*unsent, "chat-discard-c1")->click();
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(discarded, 1);
}

// The target is passed, but no scope encloses the bubble, so report and block are left out. What
// remains is edit and delete, two entries.
TEST(MessageBubble, WithoutSafetyScopeOnlyActions) {
  MessageBubble bubble(
      {.item = item(false), .senderLabel = "Ann", .safetyTarget = target(), .actions = actions()});
  QMenu* menu = bubble.buildMenu();
  EXPECT_EQ(menu->actions().size(), 2);
  delete menu;
}

}  // namespace
}  // namespace qv::chats
