/*
 * Shows one group's chat page and the member panel inside it, and carries out what the viewer does
 * there. Both follow the groups state: a change redraws the panel, updates the page's title, count
 * and rights, and closes the page once the group is gone. Server work runs in detached coroutines
 * that hold a lifetime token and check it after waiting, before they touch the widget again. The
 * panel sends its changes through one busy gate, mostly after a question, and the page sends call
 * requests through a runner that turns failures into notices. Two routes can close the page, the
 * groups state and the conversation's closed reason, and the first one wins.
 */
#include "social/ui/group_chat_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_service.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_modal.h"
#include "friends/friends_repository.h"
#include "sidebar/ui/sidebar_glyphs.h"
#include "social/friend_call_errors.h"
#include "social/group_text.h"
#include "social/server_friend_calls.h"
#include "social/ui/call_notice.h"
#include "social/ui/conversation_chat_view.h"
#include "social/ui/external_call_scope.h"
#include "social/ui/ui_text.h"

namespace qv::chats {
namespace {

using conv::GroupRole;
using detail::clearLayout;
using detail::plainLabel;
using detail::qs;

// rebuild() passes an empty action while a request is running, so the button stays in its place in
// the row but has nothing to call.
web::ButtonShell* panelButton(const QString& label, const QString& key,
                              std::function<void()> action, QWidget* parent) {
  auto* b = new web::SettingsBtn(label, std::move(action), true, std::nullopt, false, parent);
  b->setObjectName(key);
  b->setAccessibleName(label);
  return b;
}

// One line, cut with an ellipsis at the width the layout gives it.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, const QString& key, QWidget* parent) : QLabel(text, parent) {
    setObjectName(key);
    setTextFormat(Qt::PlainText);
    // A long group name would otherwise ask for its full width and push the neighbouring widgets
    // aside. Ignored lets the layout decide the width, and paintEvent() cuts the text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, web::colors::mainText);
    setPalette(p);
  }
  void setBold() {
    QFont f = font();
    f.setBold(true);
    setFont(f);
  }
  // The minimum width of a one-line QLabel is that of its whole text, which would stop the layout
  // from shrinking it. 40 pixels still leaves room for a few letters and the ellipsis.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

 protected:
  // The ellipsis is worked out at paint time and not stored, so text() keeps the full name and a
  // wider window shows more of it. The base class is not called, or it would draw the uncut text
  // as well.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// The rename field: Enter does not save.
class RenameField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Accepting the key keeps it from going on to the parent dialog. As QLineEdit does not see
      // it either, returnPressed is not emitted.
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

// The new name, trimmed, or none when cancelled or dismissed.
QCoro::Task<std::optional<std::string>> askName(QWidget* context, std::string current) {
  web::ModalBuilder build = [current](QWidget*) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName("group-rename-dialog");
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    auto* heading = plainLabel("Rename group", QString(), body);
    heading->setStyleSheet("font-size: 18px; font-weight: 700;");
    column->addWidget(heading);
    auto* field = new RenameField(qs(current), body);
    field->setObjectName("group-rename-field");
    field->setAccessibleName("Group name");
    // QLineEdit counts UTF-16 units here, not visible characters, so one emoji outside the basic
    // plane uses up two of the 80.
    field->setMaxLength(80);
    web::webInputDecoration(field);
    column->addWidget(field);
    // The field is not on screen yet while the builder runs, so focus is taken on the next turn of
    // the event loop. Naming the field as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new web::SettingsBtn(
        "Cancel", [body] { web::closeWebModal(body); }, false);
    cancel->setObjectName("group-rename-cancel");
    row->addWidget(cancel);
    // The text is trimmed before it leaves the dialog, so a field of blanks comes back as an empty
    // string. That differs from the missing answer of Cancel, and callers have to handle both.
    auto* save = new web::WebBtn("Save", web::WebBtnKind::primary, [body, field] {
      web::closeWebModal(body, field->text().trimmed());
    });
    save->setObjectName("group-rename-save");
    row->addWidget(save);
    column->addLayout(row);
    return body;
  };
  const auto answer = co_await web::showWebModal(context, std::move(build), true, 420, false);
  if (!answer) co_return std::nullopt;
  co_return answer->toString().toStdString();
}

}  // namespace

// A yes-or-no question; dismissing it answers no.
QCoro::Task<bool> groupConfirm(QWidget* context, QString title, QString text, QString button,
                               QString key) {
  web::ModalBuilder build = [title, text, button, key](QWidget*) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName(key);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    auto* heading = plainLabel(title, QString(), body);
    heading->setStyleSheet("font-size: 18px; font-weight: 700;");
    column->addWidget(heading);
    column->addWidget(plainLabel(text, QString(), body));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Cancel answers with an explicit false, while dismissing the dialog gives no answer at all.
    // The last line of the function turns both into no.
    auto* cancel = new web::SettingsBtn(
        "Cancel", [body] { web::closeWebModal(body, false); }, false);
    cancel->setObjectName("group-confirm-cancel");
    row->addWidget(cancel);
    auto* ok = new web::WebBtn(button, web::WebBtnKind::primary,
                               [body] { web::closeWebModal(body, true); });
    ok->setObjectName("group-confirm-ok");
    ok->setAccessibleName(button);
    row->addWidget(ok);
    column->addLayout(row);
    return body;
  };
  const auto answer = co_await web::showWebModal(context, std::move(build), true, 420, false);
  co_return answer && answer->toBool();
}

// A member leaves the switch by break and shares the final return, which also covers a value
// outside the enum, so the result is never null.
const char* roleWord(GroupRole role) {
  switch (role) {
    case GroupRole::owner:
      return "Owner";
    case GroupRole::admin:
      return "Admin";
    case GroupRole::member:
      break;
  }
  return "Member";
}

// Nobody removes themselves or the owner, and a plain member removes nobody. An admin may remove a
// member but not another admin; an owner may remove both. So admin on admin gives false, and owner
// on admin passes both checks and gives true.
bool canRemoveMember(GroupRole viewer, bool ownRow, GroupRole member) {
  if (ownRow || member == GroupRole::owner || viewer == GroupRole::member) return false;
  if (viewer == GroupRole::admin) return member == GroupRole::member;
  return true;
}

// The second string of an entry is the value that choose() acts on, so the two must change
// together. An owner looking at an admin gets Make member, Make owner, Remove, Report and Block; a
// plain member looking at anybody else gets just Report and Block. The own row has no entries.
std::vector<MemberMenuEntry> memberMenuEntries(GroupRole viewer, bool ownRow,
                                               const conv::GroupMember& member) {
  if (ownRow) return {};
  std::vector<MemberMenuEntry> out;
  if (viewer == GroupRole::owner) {
    if (member.role == GroupRole::member)
      out.push_back({"Make admin", "admin", "group-make-admin"});
    if (member.role == GroupRole::admin)
      out.push_back({"Make member", "member", "group-make-member"});
    out.push_back({"Make owner", "owner", "group-make-owner"});
  }
  if (canRemoveMember(viewer, ownRow, member.role))
    out.push_back({"Remove from group", "remove", "group-remove"});
  out.push_back({"Report Abuse", "report", "safety-menu-report"});
  out.push_back({"Block " + member.name, "block", "safety-menu-block"});
  return out;
}

// ---- member panel ----

GroupPanel::GroupPanel(conv::ConversationsService& service, std::string conversationId,
                       IsBlocked isBlocked, QWidget* parent)
    : QWidget(parent),
      service_(service),
      id_(std::move(conversationId)),
      isBlocked_(std::move(isBlocked)) {
  setObjectName("group-panel");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* content = new QWidget(scroll);
  body_ = new QVBoxLayout(content);
  body_->setContentsMargins(12, 8, 12, 8);
  body_->setSpacing(6);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // The panel stays between 160 and 320 pixels high, and a longer member list scrolls inside it.
  setMaximumHeight(320);
  setMinimumHeight(160);
  // Subscribed before the members are requested, because the request below does not redraw the
  // panel itself. A full list appears when the groups state changes and rebuild() finds it there.
  groupsSub_ =
      service_.groups().changes().subscribe([this](const friends::GroupsState&) { rebuild(); });
  rebuild();
  // The lambda captures nothing and takes its state as parameters: a coroutine copies its
  // parameters into its frame, while captures would die with the closure at the end of this
  // constructor. The other detached lambdas here follow the same pattern.
  auto start = [](GroupPanel* self, base::LifetimeToken alive) -> QCoro::Task<> {
    try {
      conv::GroupInfo group = co_await self->service_.groups().withMembers(self->id_);
      if (!alive) co_return;
      // A reply without a member list means that the list has to be fetched page by page, and the
      // first page is asked for at once.
      if (!group.members) self->loadMore();
    } catch (...) {
      // The panel shows what the groups state holds; a later open asks again.
    }
  };
  base::runDetached(start(this, guard_.token()), "group members");
}

void GroupPanel::loadMore() {
  // Two overlapping requests would start from the same position and add the same people twice.
  // With 50 members held, both would ask from 50. This flag is separate from busy_, so loading a
  // page does not block the other actions.
  if (loadingMore_) return;
  loadingMore_ = true;
  rebuild();
  auto run = [](GroupPanel* self, base::LifetimeToken alive) -> QCoro::Task<> {
    try {
      // The number of members already held is the position to continue from: 0 at first, then 50
      // after a page of 50. Pages are therefore only appended, and pages_ must not be reordered or
      // trimmed in between.
      conv::GroupMemberPage page = co_await self->service_.groups().membersPage(
          self->id_, static_cast<std::int64_t>(self->pages_.size()));
      if (!alive) co_return;
      self->pages_.insert(self->pages_.end(), page.members.begin(), page.members.end());
    } catch (...) {
      // A failure can also arrive after the panel has gone, so the token is checked here too
      // before the error text is stored. The pages loaded earlier are kept.
      if (!alive) co_return;
      self->error_ = qs(GroupText::groupError(std::current_exception()));
    }
    self->loadingMore_ = false;
    self->rebuild();
  };
  base::runDetached(run(this, guard_.token()), "group member page");
}

// Runs one group change at a time. While busy_ is set a second operation is dropped, not queued,
// which also covers the member menus, as those stay clickable. The first rebuild() removes the old
// error and takes the actions off the buttons; the second gives them back and shows a new error if
// there is one.
void GroupPanel::guarded(std::function<QCoro::Task<>()> operation) {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  rebuild();
  auto run = [](GroupPanel* self, base::LifetimeToken alive,
                std::function<QCoro::Task<>()> op) -> QCoro::Task<> {
    try {
      // The operation is a lambda with captures, and its coroutine reads them after suspending.
      // They stay valid because op is a parameter kept in this coroutine's frame until the wait is
      // over.
      co_await op();
    } catch (...) {
      if (alive) self->error_ = qs(GroupText::groupError(std::current_exception()));
    }
    // The change itself is not cancelled when the panel goes away, for example when the viewer
    // hides it. Just the redraw is skipped.
    if (!alive) co_return;
    self->busy_ = false;
    self->rebuild();
  };
  base::runDetached(run(this, guard_.token(), std::move(operation)), "group action");
}

// busy_ is not set while the question is open, but by guarded() after a yes. If another change is
// still running at that moment, the confirmed one is dropped.
void GroupPanel::confirmThen(QString title, QString text, QString button, QString key,
                             std::function<QCoro::Task<>()> operation) {
  auto run = [](GroupPanel* self, base::LifetimeToken alive, QString title, QString text,
                QString button, QString key, std::function<QCoro::Task<>()> op) -> QCoro::Task<> {
    const bool yes = co_await groupConfirm(self, title, text, button, key);
    if (!yes || !alive) co_return;
    self->guarded(std::move(op));
  };
  base::runDetached(run(this, guard_.token(), std::move(title), std::move(text), std::move(button),
                        std::move(key), std::move(operation)),
                    "group confirm");
}

// Carries out a menu entry from memberMenuEntries(). Switching between admin and member is sent
// straight away, as it is easily undone; handing over ownership and removing somebody ask first.
// Reporting and blocking go to the safety dialogs and bypass guarded(). An unknown value does
// nothing.
void GroupPanel::choose(const conv::GroupMember& member, const std::string& value) {
  // The operations capture the service's groups object and copies of the ids, never the panel, so
  // they can finish after the panel is destroyed. The service has to outlive them.
  auto& groups = service_.groups();
  const std::string id = id_;
  if (value == "admin" || value == "member") {
    const GroupRole role = value == "admin" ? GroupRole::admin : GroupRole::member;
    guarded([&groups, id, user = member.userId, role]() -> QCoro::Task<> {
      co_await groups.setRole(id, user, role);
    });
  } else if (value == "owner") {
    confirmThen(qs("Make " + member.name + " the owner?"), "You become an admin.", "Make owner",
                "group-owner-dialog", [&groups, id, user = member.userId]() -> QCoro::Task<> {
                  co_await groups.setRole(id, user, GroupRole::owner);
                });
  } else if (value == "remove") {
    const auto group = groups.byId(id_);
    // The group may have left the state while the menu was open, so the question has a general
    // wording to fall back on.
    const std::string groupName = group ? group->name : std::string("the group");
    confirmThen(qs("Remove " + member.name + "?"),
                qs("They will not see new messages in " + groupName + "."), "Remove",
                "group-remove-dialog", [&groups, id, user = member.userId]() -> QCoro::Task<> {
                  co_await groups.remove(id, user);
                });
  } else if (value == "report" || value == "block") {
    auto run = [](GroupPanel* self, base::LifetimeToken alive, conv::GroupMember who,
                  std::string action) -> QCoro::Task<> {
      safety_ui::SafetyTarget t = co_await self->target(std::move(who));
      if (!alive) co_return;
      co_await safety_ui::runSafetyAction(self, std::move(t), std::move(action));
    };
    base::runDetached(run(this, guard_.token(), member, value), "member safety");
  }
}

QCoro::Task<safety_ui::SafetyTarget> GroupPanel::target(conv::GroupMember member) {
  // Loading the conversation is a best effort: if it fails, the report goes ahead with the
  // messages already held, or with none.
  auto repository = service_.conversation(id_);
  try {
    co_await repository->loadInitial();
  } catch (...) {
  }
  safety_ui::SafetyTarget t;
  t.userId = member.userId;
  t.displayName = member.name;
  t.kind = v2::ReportKind::participant;
  const auto items = repository->state().items;
  // Walks from the end of the list to pick the member's last message as the one reported. Entries
  // without an id, system lines and deleted messages are skipped. If nothing matches, messageId
  // stays unset and the report is about the person alone.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->id && it->kind != conv::MessageKind::system && !it->deleted &&
        it->senderId == member.userId) {
      t.messageId = std::to_string(*it->id);
      break;
    }
  }
  t.sessionId = "conv:" + id_;
  t.hasModerationServer = true;
  t.conversationId = id_;
  co_return t;
}

void GroupPanel::addFriends() {
  const auto group = service_.groups().byId(id_);
  if (!group) return;
  base::runDetached(
      [](GroupPanel* self, conv::GroupInfo g) -> QCoro::Task<> {
        IsBlocked isBlocked = self->isBlocked_;
        co_await showAddMembersDialog(self, std::move(g), std::move(isBlocked), self->service_);
      }(this, *group),
      "add members");
}

void GroupPanel::rename() {
  const auto group = service_.groups().byId(id_);
  if (!group) return;
  auto run = [](GroupPanel* self, base::LifetimeToken alive, std::string current) -> QCoro::Task<> {
    const std::optional<std::string> name = co_await askName(self, current);
    // The name is compared with the one shown when the dialog opened. Changing "Chess" to " Chess
    // " is trimmed back to "Chess", so no request is sent; an empty name is dropped the same way.
    if (!name || name->empty() || *name == current || !alive) co_return;
    auto& groups = self->service_.groups();
    self->guarded(
        [&groups, id = self->id_, n = *name]() -> QCoro::Task<> { co_await groups.rename(id, n); });
  };
  base::runDetached(run(this, guard_.token(), group->name), "group rename");
}

// Nothing here closes the page. Once the group is missing from the groups state,
// GroupChatPage::onGroups() does that, and the same holds for deleteGroup().
void GroupPanel::leave() {
  const auto group = service_.groups().byId(id_);
  if (!group) return;
  auto& groups = service_.groups();
  confirmThen(qs("Leave " + group->name + "?"),
              group->myRole == GroupRole::owner
                  ? "You are the owner. The group goes to the longest-standing member."
                  : "You will not see this group or its history any more.",
              "Leave", "group-leave-dialog",
              [&groups, id = id_]() -> QCoro::Task<> { co_await groups.leave(id); });
}

void GroupPanel::deleteGroup() {
  const auto group = service_.groups().byId(id_);
  if (!group) return;
  auto& groups = service_.groups();
  confirmThen(qs("Delete " + group->name + "?"),
              "Everybody is removed and the group is closed for all of them.", "Delete group",
              "group-delete-dialog",
              [&groups, id = id_]() -> QCoro::Task<> { co_await groups.deleteGroup(id); });
}

QWidget* GroupPanel::memberRow(const conv::GroupMember& member, const conv::GroupInfo& group,
                               QWidget* parent) {
  // Without a known user id no row counts as the viewer's own, so each one gets a menu.
  const bool own = service_.myUserId() && *service_.myUserId() == member.userId;
  auto* row = new QWidget(parent);
  row->setObjectName(qs("group-member-" + member.userId));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* name = new ElidedLabel(qs(own ? member.name + " (you)" : member.name), QString(), row);
  // The block check is optional, so the function is tested before it is called. The viewer's own
  // row is never dimmed.
  const bool dimmed = !own && isBlocked_ && isBlocked_(member.userId);
  QPalette palette = name->palette();
  palette.setColor(QPalette::WindowText, dimmed ? QColor(0x6B, 0x7A, 0x8C) : web::colors::mainText);
  name->setPalette(palette);
  name->setProperty("dimmed", dimmed);
  texts->addWidget(name);
  auto* role = plainLabel(roleWord(member.role), qs("group-member-role-" + member.userId), row);
  QPalette quiet = role->palette();
  quiet.setColor(QPalette::WindowText, kQuietText);
  role->setPalette(quiet);
  texts->addWidget(role);
  line->addLayout(texts, 1);
  if (!own) {
    auto* menuButton = new QToolButton(row);
    menuButton->setObjectName(qs("group-member-menu-" + member.userId));
    menuButton->setToolTip(qs("More actions for " + member.name));
    menuButton->setAccessibleName(menuButton->toolTip());
    menuButton->setText(QStringLiteral("\u22EE"));
    const auto entries = memberMenuEntries(group.myRole, false, member);
    // The lambda keeps its own copies of the member and the entries, because the references passed
    // to memberRow() are valid only while rebuild() runs and the click comes later.
    connect(menuButton, &QToolButton::clicked, this, [this, menuButton, entries, member] {
      // The menu belongs to the panel and not to the row, since rebuild() may replace the row
      // while the menu is open. popup() returns at once, so the menu lives on the heap and deletes
      // itself on closing.
      auto* menu = new QMenu(this);
      menu->setObjectName("group-member-menu");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      for (const auto& e : entries) {
        QAction* action = menu->addAction(qs(e.label));
        action->setObjectName(qs(e.key));
        connect(action, &QAction::triggered, this,
                [this, member, value = e.value] { choose(member, value); });
      }
      menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    line->addWidget(menuButton);
  }
  return row;
}

// Redraws the whole panel from the groups state, pages_ and the flags, so a caller changes those
// first and then calls this. With the group gone the panel stays empty.
void GroupPanel::rebuild() {
  clearLayout(body_);
  QWidget* content = body_->parentWidget();
  const auto group = service_.groups().byId(id_);
  if (!group) return;
  auto* head = new QHBoxLayout;
  auto* title =
      new ElidedLabel(qs(group->name + " - " + std::to_string(group->memberCount) + " members"),
                      "group-panel-title", content);
  title->setBold();
  head->addWidget(title, 1);
  auto* myRole = plainLabel(roleWord(group->myRole), "group-my-role", content);
  QPalette quiet = myRole->palette();
  quiet.setColor(QPalette::WindowText, kQuietText);
  myRole->setPalette(quiet);
  head->addWidget(myRole);
  body_->addLayout(head);

  auto* buttons = new QHBoxLayout;
  // The action is chosen when the button is built, so a change of busy_ takes effect only after
  // another rebuild(), which guarded() does at both ends.
  auto act = [this](void (GroupPanel::*fn)()) -> std::function<void()> {
    if (busy_) return {};
    return [this, fn] { (this->*fn)(); };
  };
  if (group->myRole != GroupRole::member) {
    buttons->addWidget(
        panelButton("Add friends", "group-add", act(&GroupPanel::addFriends), content));
    buttons->addWidget(panelButton("Rename", "group-rename", act(&GroupPanel::rename), content));
  }
  buttons->addWidget(panelButton("Leave", "group-leave", act(&GroupPanel::leave), content));
  if (group->myRole == GroupRole::owner) {
    buttons->addWidget(
        panelButton("Delete group", "group-delete", act(&GroupPanel::deleteGroup), content));
  }
  buttons->addStretch(1);
  body_->addLayout(buttons);

  if (error_) {
    auto* error = plainLabel(*error_, "group-error", content);
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, kErrorText);
    error->setPalette(palette);
    body_->addWidget(error);
  }

  // The full list from the groups state takes precedence over the pages loaded here. The pointer
  // refers to one of the two and is used in this call alone.
  const std::vector<conv::GroupMember>* members = nullptr;
  if (group->members) {
    members = &*group->members;
  } else if (!pages_.empty()) {
    members = &pages_;
  }
  if (!members) {
    body_->addWidget(plainLabel("Loading members...", "group-members-loading", content));
  } else {
    for (const auto& m : *members) body_->addWidget(memberRow(m, *group, content));
    // Comparing the pointers tells whether the paged list is on show. With 50 of 120 members
    // loaded the button reads "Load more (50 of 120)", and at 120 it disappears.
    if (members == &pages_ && static_cast<int>(pages_.size()) < group->memberCount) {
      auto* more = panelButton(
          qs("Load more (" + std::to_string(pages_.size()) + " of " +
             std::to_string(group->memberCount) + ")"),
          "group-members-more", loadingMore_ ? std::function<void()>() : [this] { loadMore(); },
          content);
      body_->addWidget(more);
    }
  }
  body_->addStretch(1);
}

// ---- page ----

GroupChatPage::GroupChatPage(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), members_(in_.membersShown) {
  detail::darkSurface(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const auto group = in_.service->groups().byId(in_.conversationId);
  // For an unknown group the page remains an empty surface: no repository, view or subscription is
  // created.
  if (!group) {
    setObjectName("group-closed");
    return;
  }
  setObjectName("group-page");
  // The last known name is kept because the closing message still needs it when the group is no
  // longer in the state.
  knownName_ = group->name;
  repo_ = in_.service->conversation(in_.conversationId);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 8, 12, 8);
  header->addWidget(new web::WebGlyph(sidebar::glyphs::kGroup, 20, web::colors::mainText, this));
  auto* title = new ElidedLabel(qs(group->name), "group-title", this);
  title->setBold();
  title_ = title;
  header->addWidget(title_, 1);
  count_ = plainLabel(QString::number(group->memberCount), "group-member-count", this);
  count_->setWordWrap(false);
  header->addWidget(count_);
  callSlot_ = new QWidget(this);
  auto* callLayout = new QHBoxLayout(callSlot_);
  callLayout->setContentsMargins(0, 0, 0, 0);
  header->addWidget(callSlot_);
  auto* toggle = new QToolButton(this);
  toggle->setObjectName("group-members-toggle");
  toggle->setToolTip("Members");
  toggle->setAccessibleName("Members");
  toggle->setCheckable(true);
  toggle->setChecked(members_);
  toggle->setText(QStringLiteral("\u263A"));
  connect(toggle, &QToolButton::clicked, this, [this] { toggleMembers(); });
  toggle_ = toggle;
  header->addWidget(toggle);
  column->addLayout(header);

  barSlot_ = new QWidget(this);
  auto* barLayout = new QHBoxLayout(barSlot_);
  barLayout->setContentsMargins(12, 4, 12, 4);
  column->addWidget(barSlot_);

  ConversationChatView::Inputs view;
  // The view gets a plain pointer, so repo_ has to stay set for as long as the view uses it.
  view.repository = repo_.get();
  view.title = group->name;
  view.hiddenSender = in_.isBlocked;
  view.blocks = in_.blocks;
  view.mayDeleteOthers = group->myRole != GroupRole::member;
  view.group = true;
  view.myUserId = in_.service->myUserId();
  view.chatDocs = in_.chatDocs;
  view.reportContext = "conv:" + in_.conversationId;
  if (members_) view.membersPanel = new GroupPanel(*in_.service, in_.conversationId, in_.isBlocked);
  // The page keeps its own pointer to the panel so that applyView() can hand the same one back
  // later. Without a panel it is null.
  panel_ = static_cast<GroupPanel*>(view.membersPanel);
  role_ = group->myRole;
  view_ = new ConversationChatView(std::move(view), this);
  column->addWidget(view_, 1);

  rebuildHeader();
  rebuildCallBar();
  if (in_.calls) {
    callSub_ = in_.calls->state().listen([this] {
      rebuildHeader();
      rebuildCallBar();
    });
    joinableSub_ = in_.calls->joinable().listen([this] { rebuildCallBar(); });
  }
  groupsSub_ = in_.service->groups().changes().subscribe(
      [this](const friends::GroupsState& state) { onGroups(state); });
  convSub_ =
      repo_->changes().subscribe([this](const conv::ConversationState&) { onConversation(); });
  // The conversation may have closed before the subscription existed, and then no change would
  // report it. The check waits for the event loop because close() finds the messenger and
  // navigator through the page, which is still being constructed here.
  if (repo_->closed()) {
    auto alive = guard_.token();
    QTimer::singleShot(0, this, [this, alive] {
      if (alive) onConversation();
    });
  }
}

GroupChatPage::~GroupChatPage() = default;

GroupPanel* GroupChatPage::panel() const {
  return panel_;
}

void GroupChatPage::toggleMembers() {
  if (!view_) return;
  members_ = !members_;
  // A click has already flipped the checkable button; this ties it to members_ again. setChecked()
  // does not emit clicked, so it cannot call back into this method.
  if (auto* t = qobject_cast<QToolButton*>(toggle_)) t->setChecked(members_);
  applyView(true);
}

// The view follows the page: its title, the viewer's rights and the panel.
void GroupChatPage::applyView(bool newPanel) {
  ConversationChatView::Inputs view;
  view.repository = repo_.get();
  view.title = knownName_;
  view.hiddenSender = in_.isBlocked;
  view.blocks = in_.blocks;
  view.mayDeleteOthers = role_ != GroupRole::member;
  view.group = true;
  view.myUserId = in_.service->myUserId();
  view.chatDocs = in_.chatDocs;
  view.reportContext = "conv:" + in_.conversationId;
  if (newPanel) {
    // The old panel may exist a little longer, and without its name a search for "group-panel"
    // finds just the new one.
    if (panel_) panel_->setObjectName(QString());
    panel_ = members_ ? new GroupPanel(*in_.service, in_.conversationId, in_.isBlocked) : nullptr;
  }
  view.membersPanel = panel_;
  view_->setInputs(std::move(view));
}

void GroupChatPage::rebuildHeader() {
  if (!callSlot_) return;
  clearLayout(callSlot_->layout());
  // Fixed when the button is built, which is why a change of call state rebuilds the header.
  // Without a calls service it is false, and the button is shown but disabled.
  const bool idle = in_.calls && in_.calls->state().value().phase == calls::CallPhase::idle;
  auto* scope = new ui::ExternalCallScope(
      [this, idle](QWidget* parent, bool external) -> QWidget* {
        auto* button = new QPushButton(QStringLiteral("Call"), parent);
        button->setObjectName("group-call");
        button->setToolTip(external ? "Finish your other call first" : "Call");
        button->setEnabled(!external && idle);
        connect(button, &QPushButton::clicked, this, [this] { startCall(); });
        return button;
      },
      nullptr, callSlot_);
  callSlot_->layout()->addWidget(scope);
}

void GroupChatPage::rebuildCallBar() {
  if (!barSlot_) return;
  clearLayout(barSlot_->layout());
  // Hidden first, so the early returns below leave no bar: no calls service, the viewer already in
  // a call, or no call to join in this group. With three people in a call it reads "Call in
  // progress: 3 in call".
  barSlot_->setVisible(false);
  if (!in_.calls || in_.calls->state().value().phase != calls::CallPhase::idle) return;
  const auto& joinable = in_.calls->joinable().value();
  const auto found = joinable.find(in_.conversationId);
  if (found == joinable.end()) return;
  auto* layout = static_cast<QHBoxLayout*>(barSlot_->layout());
  layout->addWidget(new web::WebGlyph(sidebar::glyphs::kGroup, 16, web::colors::accent, barSlot_));
  auto* text = plainLabel(
      qs("Call in progress: " + std::to_string(found->second.members().size()) + " in call"),
      "group-call-bar", barSlot_);
  layout->addWidget(text, 1);
  layout->addWidget(new ui::ExternalCallScope(
      [this](QWidget* parent, bool external) -> QWidget* {
        auto* button = new QPushButton(QStringLiteral("Join"), parent);
        button->setObjectName("group-call-join");
        button->setToolTip(external ? "Finish your other call first" : QString());
        button->setEnabled(!external);
        connect(button, &QPushButton::clicked, this, [this] { join(); });
        return button;
      },
      nullptr, barSlot_));
  barSlot_->setVisible(true);
}

// Runs a call request and reports just its failure; success shows through the call state
// listeners. Unavailable calls have a notice key and wording of their own, so that handler must
// stand before the general one, which uses failureKey. If the page has gone, no notice is shown.
void GroupChatPage::run(std::function<QCoro::Task<>()> operation, QString failureKey) {
  auto go = [](GroupChatPage* self, base::LifetimeToken alive, std::function<QCoro::Task<>()> op,
               QString key) -> QCoro::Task<> {
    try {
      co_await op();
    } catch (const FriendCallsUnavailable& e) {
      if (alive)
        ui::showCallNotice(ui::nearestMessenger(self), "group-call-unavailable",
                           ui::callUnavailableText(e));
    } catch (...) {
      if (alive)
        ui::showCallNotice(ui::nearestMessenger(self), key,
                           qs(GroupText::callError(std::current_exception())));
    }
  };
  base::runDetached(go(this, guard_.token(), std::move(operation), std::move(failureKey)),
                    "group call");
}

void GroupChatPage::startCall() {
  if (!in_.calls) return;
  run([calls = in_.calls,
       id = in_.conversationId]() -> QCoro::Task<> { co_await calls->startGroupCall(id); },
      "group-call-failed");
}

void GroupChatPage::join() {
  if (!in_.calls) return;
  // Looked up again at the click, as the call may have ended since the bar was drawn. Joining uses
  // the call's own id, not the conversation's.
  const auto& joinable = in_.calls->joinable().value();
  const auto found = joinable.find(in_.conversationId);
  if (found == joinable.end()) return;
  run([calls = in_.calls,
       callId = found->second.id]() -> QCoro::Task<> { co_await calls->joinGroupCall(callId); },
      "group-call-join-failed");
}

void GroupChatPage::onGroups(const friends::GroupsState& state) {
  if (closing_) return;
  if (const auto group = state.byId(in_.conversationId)) {
    // The view is updated only for a new name or role. A count going from 5 to 6 changes the label
    // alone and leaves the view untouched.
    const bool changed = group->name != knownName_ || group->myRole != role_;
    knownName_ = group->name;
    role_ = group->myRole;
    if (title_) title_->setText(qs(group->name));
    if (count_) count_->setText(QString::number(group->memberCount));
    if (changed && view_) applyView(false);
    return;
  }
  // The state can change again while the wait below is running, and this flag keeps a second timer
  // from being started.
  if (vanishing_) return;
  vanishing_ = true;
  auto alive = guard_.token();
  // The group can vanish from the state before the conversation says why. The 30 ms give that
  // reason time to arrive, so the viewer reads the exact cause instead of the general sentence. If
  // onConversation() closes the page meanwhile, close() ignores this later call.
  auto closeNow = [this, alive] {
    if (!alive) return;
    if (repo_ && repo_->closed()) {
      const auto reason = repo_->state().closedReason;
      if (reason) return close(GroupText::closed(*reason, knownName_));
    }
    close("You are no longer in " + knownName_ + ".");
  };
  if (in_.scheduler) {
    vanishTimer_ = in_.scheduler->after(std::chrono::milliseconds(30), closeNow);
  } else {
    QTimer::singleShot(30, this, closeNow);
  }
}

// Runs on each change of the conversation, new messages included; without a closed reason there is
// nothing to do.
void GroupChatPage::onConversation() {
  if (closing_ || !repo_) return;
  const auto reason = repo_->state().closedReason;
  if (reason) close(GroupText::closed(*reason, knownName_));
}

void GroupChatPage::close(const std::string& text) {
  if (closing_) return;
  // Set before anything else, so the route that comes second, groups state or conversation,
  // neither shows another banner nor pops another page.
  closing_ = true;
  ui::showCallNotice(ui::nearestMessenger(this), "group-closed-banner", qs(text));
  auto alive = guard_.token();
  // close() may be running inside a callback of a subscription that the page owns. Popping the
  // page there could destroy the subscription in the middle of its own call, so it waits for the
  // next turn of the event loop.
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive) return;
    if (qv::ui::Navigator* navigator = qv::ui::Navigator::of(this)) {
      navigator->popIfTopHolds(this);
    }
  });
}

}  // namespace qv::chats
