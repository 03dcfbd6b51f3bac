/*
 * Provides a form that sends a friend request and a form that picks friends for a new or existing
 * group, with the coroutines that show them as modals. Each form keeps its state in fields, and
 * refresh() sets the controls and rebuilds the button row from them. Sending or confirming marks
 * the form busy and starts a detached coroutine, which checks a lifetime token after its wait
 * before it touches the form again. Both group dialogs go through showPickFriends(), differing in
 * candidates, limits and the operation in onGo, and return the resulting group or nothing.
 */
#include "social/ui/friend_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "base/detached_task.h"
#include "conversations/conversations_service.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "friends/friends_repository.h"
#include "social/group_text.h"
#include "social/ui/ui_text.h"

namespace qv::chats {
namespace {

using detail::plainLabel;
using detail::qs;

constexpr double kDialogWidth = 360;

void colour(QLabel* label, const QColor& c) {
  QPalette palette = label->palette();
  // QLabel draws its text in the WindowText role, so the other palette roles are left as they
  // were.
  palette.setColor(QPalette::WindowText, c);
  label->setPalette(palette);
}

QLabel* dialogTitle(const QString& text, QWidget* parent) {
  auto* title = plainLabel(text, QString(), parent);
  title->setStyleSheet("font-size: 18px; font-weight: 700;");
  return title;
}

// Empties a row of buttons so that it can be built again. A button may be
// clearing its own row from its press, so it goes later, nameless.
void clearRow(QWidget* row) {
  // takeAt() hands over the layout item, which is deleted here, while the widget still belongs to
  // its parent and is deleted separately. A stretch has no widget, and an empty layout returns
  // null, which ends the loop.
  while (auto* item = row->layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Until the deletion happens, the old and new buttons exist side by side; without its name
      // the old one cannot be found in place of the new.
      w->setObjectName(QString());
      w->deleteLater();
    }
    delete item;
  }
}

// Callers pass an empty action while the form is busy or not ready, so that a press has nothing to
// run.
web::ButtonShell* button(const QString& label, const QString& key, std::function<void()> action,
                         bool primary, QWidget* parent) {
  web::ButtonShell* b = nullptr;
  if (primary) {
    b = new web::WebBtn(label, web::WebBtnKind::primary, std::move(action), parent);
  } else {
    b = new web::SettingsBtn(label, std::move(action), false, std::nullopt, false, parent);
  }
  b->setObjectName(key);
  b->setAccessibleName(label);
  return b;
}

}  // namespace

// ---- add friend ----

AddFriendDialog::AddFriendDialog(conv::ConversationsService& service, QWidget* parent)
    : QWidget(parent), service_(service) {
  setObjectName("add-friend-dialog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(dialogTitle("Add Friend", this));
  field_ = new QLineEdit(this);
  field_->setObjectName("friends-add-field");
  field_->setAccessibleName("Username or e-mail");
  web::webInputDecoration(field_, "Username or e-mail");
  // Keeps on-screen keyboards from capitalising or completing a username or address.
  field_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  connect(field_, &QLineEdit::returnPressed, this, [this] { send(); });
  column->addWidget(field_);
  notice_label_ = plainLabel(QString(), "friends-notice", this);
  column->addWidget(notice_label_);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  column->addWidget(actions_);
  refresh();
  // Focus waits for the next turn of the event loop, when the constructor has finished and the
  // dialog can be in its modal. With field_ as the context, nothing runs if the field is destroyed
  // first.
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(); });
}

void AddFriendDialog::refresh() {
  field_->setVisible(!done_);
  field_->setEnabled(!busy_);
  notice_label_->setVisible(notice_.has_value());
  notice_label_->setText(notice_.value_or(QString()));
  colour(notice_label_, noticeIsError_ ? kErrorText : web::colors::mainText);
  clearRow(actions_);
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  row->addStretch(1);
  // Before success the row holds Cancel and Send, both without an action during a request.
  // Afterwards the field is hidden and the row offers another request or closing.
  if (!done_) {
    row->addWidget(button(
        "Cancel", "friends-add-cancel",
        busy_ ? std::function<void()>() : [this] { web::closeWebModal(this); }, false, actions_));
    row->addWidget(button(
        busy_ ? "Please wait..." : "Send", "friends-add-send",
        busy_ ? std::function<void()>() : [this] { send(); }, true, actions_));
  } else {
    row->addWidget(button(
        "Add another", "friends-add-another", [this] { addAnother(); }, false, actions_));
    row->addWidget(button(
        "Done", "friends-add-done", [this] { web::closeWebModal(this); }, true, actions_));
  }
}

// Returns the form to its first state. The field needs no clearing, because send() emptied it when
// the request went out.
void AddFriendDialog::addAnother() {
  done_ = false;
  notice_.reset();
  noticeIsError_ = false;
  refresh();
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(); });
}

void AddFriendDialog::send() {
  const std::string text = field_->text().trimmed().toStdString();
  // The Return key comes here without passing the Send button, so the busy check is needed here
  // too. Text made only of spaces sends nothing.
  if (text.empty() || busy_) return;
  busy_ = true;
  notice_.reset();
  refresh();
  // The lambda captures nothing and takes its data as parameters, which are copied into the
  // coroutine's frame. Captures would belong to `run`, which is gone as soon as send() returns,
  // while the request is still waiting.
  auto run = [](AddFriendDialog* self, base::LifetimeToken alive,
                std::string identifier) -> QCoro::Task<> {
    std::exception_ptr failure;
    try {
      co_await self->service_.friends().requestByIdentifier(std::move(identifier));
    } catch (...) {
      failure = std::current_exception();
    }
    // The dialog may have been destroyed during the wait, so self must not be used before this
    // check.
    if (!alive) co_return;
    // After a success `failure` is null, so this one call turns both results into a notice.
    const FriendRequestOutcome outcome = friendRequestOutcome(failure);
    self->busy_ = false;
    self->notice_ = qs(outcome.notice);
    self->noticeIsError_ = outcome.error;
    // Only a request that went out empties the field; otherwise the text stays, ready to be
    // corrected and sent again.
    if (outcome.goneOut) {
      self->done_ = true;
      self->field_->clear();
    }
    self->refresh();
  };
  base::runDetached(run(this, guard_.token(), text), "friend request");
}

QCoro::Task<> showAddFriendDialog(QWidget* context, conv::ConversationsService& service) {
  // The service is held by reference here and used by the dialog, so it has to live as long as the
  // modal.
  web::ModalBuilder build = [&service](QWidget*) -> QWidget* {
    return new AddFriendDialog(service);
  };
  co_await web::showWebModal(context, std::move(build), true, kDialogWidth, false);
}

// ---- pick friends ----

PickFriendsDialog::PickFriendsDialog(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName("pick-friends-dialog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(dialogTitle(qs(in_.title), this));
  if (in_.asksName) {
    // name_ stays null when no name is asked for, and the other methods test it for that reason.
    name_ = new QLineEdit(this);
    name_->setObjectName("group-name-field");
    name_->setAccessibleName("Group name");
    name_->setMaxLength(80);
    web::webInputDecoration(name_, "Group name");
    // Typing changes whether ready() holds, so the confirm button is built again with or without
    // its action.
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(name_);
  }
  auto* head = new QHBoxLayout;
  auto* friendsLabel = plainLabel("Friends", QString(), this);
  friendsLabel->setStyleSheet("font-weight: 700;");
  head->addWidget(friendsLabel, 1);
  count_ = plainLabel(QString(), "pick-friends-count", this);
  count_->setWordWrap(false);
  head->addWidget(count_);
  column->addLayout(head);

  // Without candidates there are no rows, so nothing can be picked and ready() stays false.
  if (in_.candidates.empty()) {
    auto* empty = plainLabel("No friends to add.", "pick-friends-empty", this);
    colour(empty, kQuietText);
    column->addWidget(empty);
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(320);
    scroll->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* list = new QWidget(scroll);
    list->setStyleSheet("QCheckBox { color: #EEF5FF; padding: 4px 0; }");
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const auto& person : in_.candidates) {
      auto* check = new QCheckBox(list);
      check->setObjectName(qs("pick-friend-" + person.userId));
      const QString name = qs(person.name);
      check->setAccessibleName(name);
      // The visible name is cut to 280 pixels to fit the dialog; the accessible name keeps all of
      // it.
      check->setText(check->fontMetrics().elidedText(name, Qt::ElideRight, 280));
      const std::string id = person.userId;
      // The id is captured by value because the handler outlives this loop.
      connect(check, &QCheckBox::toggled, this, [this, id](bool on) { setPicked(id, on); });
      rows->addWidget(check);
      rows_.emplace_back(id, check);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
  }
  errorLabel_ = plainLabel(QString(), "pick-friends-error", this);
  colour(errorLabel_, kErrorText);
  column->addWidget(errorLabel_);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  column->addWidget(actions_);
  refresh();
  if (name_) QTimer::singleShot(0, name_, [field = name_] { field->setFocus(); });
}

bool PickFriendsDialog::ready() const {
  // Reaching the limit is allowed and passing it is not: with a limit of 10, a count of 10 can go
  // ahead and 11 cannot.
  if (busy_ || picked_.empty() || count() > in_.limit) return false;
  return !name_ || !name_->text().trimmed().isEmpty();
}

void PickFriendsDialog::setPicked(const std::string& userId, bool on) {
  // The checkbox has already changed when this runs, but picked_ decides. A refused change calls
  // refresh(), which sets the box back; a change that picked_ already reflects alters nothing. New
  // ids go to the end, so the order of picking is kept.
  const auto at = std::find(picked_.begin(), picked_.end(), userId);
  if (on && at == picked_.end()) {
    // A pick past the limit or while busy is not taken.
    if (busy_ || count() >= in_.limit) {
      refresh();
      return;
    }
    picked_.push_back(userId);
  } else if (!on && at != picked_.end()) {
    if (busy_) {
      refresh();
      return;
    }
    picked_.erase(at);
  }
  refresh();
}

void PickFriendsDialog::refresh() {
  const bool full = count() >= in_.limit;
  count_->setText(QString::number(count()) + " / " + QString::number(in_.limit));
  colour(count_, full ? kErrorText : kQuietText);
  for (const auto& [id, check] : rows_) {
    const bool on = std::find(picked_.begin(), picked_.end(), id) != picked_.end();
    // setChecked() would otherwise emit toggled and lead back through setPicked() into refresh().
    const QSignalBlocker quiet(check);
    check->setChecked(on);
    // At the limit the unpicked boxes are disabled, while picked ones stay usable so that a place
    // can be freed.
    check->setEnabled(!busy_ && (on || !full));
  }
  if (name_) name_->setEnabled(!busy_);
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  clearRow(actions_);
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  row->addStretch(1);
  row->addWidget(button(
      "Cancel", "pick-friends-cancel",
      busy_ ? std::function<void()>() : [this] { web::closeWebModal(this); }, false, actions_));
  row->addWidget(button(busy_ ? "Please wait..." : qs(in_.actionLabel), "pick-friends-go",
                        ready() ? [this] { go(); } : std::function<void()>(), true, actions_));
}

void PickFriendsDialog::go() {
  // ready() is false while busy, so a second press cannot start the operation twice.
  if (!ready()) return;
  busy_ = true;
  error_.reset();
  refresh();
  auto run = [](PickFriendsDialog* self, base::LifetimeToken alive, std::string name,
                std::vector<std::string> ids) -> QCoro::Task<> {
    try {
      conv::GroupInfo group = co_await self->in_.onGo(std::move(name), std::move(ids));
      if (!alive) co_return;
      // busy_ is left set after a success, because the form is expected to close through onDone;
      // only a failure makes it usable again.
      if (self->in_.onDone) self->in_.onDone(std::move(group));
    } catch (...) {
      // A failure can also arrive after the dialog is gone, so this path needs its own check.
      if (!alive) co_return;
      self->busy_ = false;
      self->error_ = qs(GroupText::groupError(std::current_exception()));
      self->refresh();
    }
  };
  const std::string name = name_ ? name_->text().trimmed().toStdString() : std::string();
  // The ids are passed as a copy, so the coroutine does not depend on the dialog's own list.
  base::runDetached(run(this, guard_.token(), name, picked_), "pick friends");
}

namespace {

// Shows the form; the operation's group when it succeeded while shown.
QCoro::Task<std::optional<conv::GroupInfo>> showPickFriends(QWidget* context,
                                                            PickFriendsDialog::Inputs inputs) {
  // Shared between this coroutine and onDone, which runs inside the dialog. It stays empty when
  // the form is closed without a finished operation.
  auto result = std::make_shared<std::optional<conv::GroupInfo>>();
  auto shared = std::make_shared<PickFriendsDialog::Inputs>(std::move(inputs));
  // Named, not a temporary of the co_await: the compiler mishandles those.
  web::ModalBuilder build = [shared, result](QWidget*) -> QWidget* {
    // Copied, so the shared inputs stay whole if the builder is called again.
    PickFriendsDialog::Inputs in = *shared;
    // onDone has to be in the inputs before the dialog exists, yet it needs the dialog in order to
    // close it. The holder bridges this: it starts null and is filled right after construction.
    auto holder = std::make_shared<QWidget*>(nullptr);
    // Called only while the dialog is shown.
    in.onDone = [result, holder](conv::GroupInfo group) {
      *result = std::move(group);
      web::closeWebModal(*holder, true);
    };
    auto* dialog = new PickFriendsDialog(std::move(in));
    *holder = dialog;
    return dialog;
  };
  co_await web::showWebModal(context, std::move(build), true, kDialogWidth, false);
  // Read only after the modal has closed, when onDone has either stored a group or will no longer
  // do so.
  co_return *result;
}

}  // namespace

std::vector<conv::ConvFriend> addMemberCandidates(const std::vector<conv::ConvFriend>& accepted,
                                                  const conv::GroupInfo& group,
                                                  const IsBlocked& isBlocked) {
  std::unordered_set<std::string> members;
  // A group whose member list is not loaded excludes nobody here, so its current members can
  // appear among the candidates.
  if (group.members) {
    for (const auto& m : *group.members) members.insert(m.userId);
  }
  std::vector<conv::ConvFriend> out;
  for (const auto& f : accepted) {
    // Leaves out members and blocked friends and keeps the order of the accepted list. An empty
    // isBlocked function means that no block check is made.
    if (members.count(f.userId) || (isBlocked && isBlocked(f.userId))) continue;
    out.push_back(f);
  }
  return out;
}

QCoro::Task<std::optional<conv::GroupInfo>> showNewGroupDialog(
    QWidget* context, IsBlocked isBlocked, conv::ConversationsService& service) {
  PickFriendsDialog::Inputs in;
  in.baseCount = 1;
  // The limit is read once on opening; a later change in the service does not reach the open form.
  in.limit = service.groups().state().groupLimit;
  in.title = "Add Group";
  in.actionLabel = "Create";
  in.asksName = true;
  // A new group has no members yet, so with this empty list only the block check removes friends.
  conv::GroupInfo none;
  none.members.emplace();
  in.candidates = addMemberCandidates(service.friends().state().accepted(), none, isBlocked);
  in.onGo = [&service](std::string name, std::vector<std::string> ids) {
    return service.groups().create(std::move(name), std::move(ids));
  };
  co_return co_await showPickFriends(context, std::move(in));
}

QCoro::Task<std::optional<conv::GroupInfo>> showAddMembersDialog(
    QWidget* context, conv::GroupInfo group, IsBlocked isBlocked,
    conv::ConversationsService& service) {
  PickFriendsDialog::Inputs in;
  // Both numbers come from the group as passed in, so the form counts from that snapshot and not
  // from later changes.
  in.baseCount = group.memberCount;
  in.limit = group.memberLimit;
  in.title = "Add to " + group.name;
  in.actionLabel = "Add";
  in.candidates = addMemberCandidates(service.friends().state().accepted(), group, isBlocked);
  // The name argument is ignored, as the group already has one. The group's id is copied into the
  // function, while the service is held by reference and must outlive the dialog.
  in.onGo = [&service, id = group.id](std::string, std::vector<std::string> ids) {
    return service.groups().add(id, std::move(ids));
  };
  co_return co_await showPickFriends(context, std::move(in));
}

}  // namespace qv::chats
