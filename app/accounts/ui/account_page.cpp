/*
 * Shows the signed-in or deletion-pending account as a column of cards, each of which runs its own
 * requests and redraws itself. AccountPage::rebuild() makes the cards anew only when the kind of
 * account state changes; otherwise it refreshes just the profile card, so typed text and results
 * survive. Within a card the cycle is the same: set the busy flag, rebuild, send the request,
 * store the answer, rebuild again. Detached coroutines check a lifetime token before they touch
 * the widget that started them.
 */
#include "accounts/ui/account_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "accounts/account_controller.h"
#include "accounts/account_forms.h"
#include "accounts/ui/account_kit.h"
#include "base/detached_task.h"
#include "base/lifetime_guard.h"
#include "feature_api/ui/web/web_modal.h"
#include "home/presence_options.h"
#include "profile/screen_name_service.h"

namespace qv::account_ui {

namespace {

using web::WebBtnKind;
using Failure = std::optional<account::AccountException>;

QString pageText(const std::string& text) {
  return QString::fromStdString(text);
}

// Every request of this page that can meet wrong credentials checks a
// password of the signed-in account: the log-in's sentence would name an
// e-mail address or user name the person never typed here.
std::string pageErrorText(const account::AccountException& error) {
  if (error.code() == account::AccountErrorCode::badCredentials)
    return "That password is not right.";
  return account::accountErrorText(error);
}

// Empties any flat layout of widgets. Retiring them lets a card clear itself from the click of a
// button inside it.
void pageClear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      retireWidget(w);
    }
    delete item;
  }
}

// A titled, bordered card whose content is rebuilt whole on each change.
class SectionCard : public QFrame {
 public:
  // Heading and description are built once in the card's own layout, and only body_ is refilled
  // later. clearBody() therefore leaves them alone, as well as buttons that AccountPage adds
  // straight to the card's layout.
  SectionCard(const QString& id, const QString& title, const QString& description, QWidget* parent)
      : QFrame(parent) {
    setObjectName(id);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setAccessibleName(title);
    layout->addWidget(heading);
    if (!description.isEmpty()) layout->addWidget(accountText(description, this));
    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
  }

 protected:
  // The cast holds because the constructor gives body_ a QVBoxLayout and nothing replaces it.
  QVBoxLayout* body() const { return static_cast<QVBoxLayout*>(body_->layout()); }
  void clearBody() { pageClear(body()); }
  // Does nothing without a failure, so rebuilds can call it unconditionally.
  void addError(const Failure& error, const QString& id) {
    if (error) body()->addWidget(accountMessage(pageText(pageErrorText(*error)), true, id, body_));
  }
  void addResult(const QString& text, const QString& id) {
    if (!text.isEmpty()) body()->addWidget(accountMessage(text, false, id, body_));
  }
  // Runs a request and applies its answer only while this card exists.
  void request(std::function<QCoro::Task<Failure>()> call, std::function<void(Failure)> done) {
    // The callable, the token and the handler are parameters and so live in the coroutine frame
    // until the answer is in. As captures they would be gone when request() returns.
    auto run = [](std::function<QCoro::Task<Failure>()> c, base::LifetimeToken alive,
                  std::function<void(Failure)> d) -> QCoro::Task<> {
      auto calling = c();
      Failure failure = co_await std::move(calling);
      // The handlers capture their section by raw pointer, so a late answer for a destroyed card
      // is dropped here.
      if (alive) d(std::move(failure));
    };
    base::runDetached(run(std::move(call), guard_.token(), std::move(done)), "account section");
  }
  QWidget* body_;
  base::LifetimeGuard guard_;
};

// A form of a current password and a second value, which is either a new password or an e-mail
// address. The members hold the whole state and rebuild() draws it: submit() validates, marks the
// form busy and sends, and the answer leads to another rebuild.
class TwoFieldSection : public SectionCard {
 public:
  // Filled by position in AccountPage::rebuild(), so the order of the members matters. An empty
  // strengthId means no strength line.
  struct Texts {
    QString id, title, resultId, errorId, firstId, firstLabel, secondId, secondLabel, submitId,
        submitLabel, success, strengthId;
    bool secondIsPassword = true;
  };
  using Call = std::function<QCoro::Task<Failure>(std::string first, std::string second)>;
  using Check = std::function<std::optional<std::string>(const std::string& second)>;
  // The base class is initialised before the members, so texts is still intact when its id and
  // title are read, and is moved into t_ only afterwards.
  TwoFieldSection(Texts texts, Call call, Check checkSecond, QWidget* parent)
      : SectionCard(texts.id, texts.title, QString(), parent),
        t_(std::move(texts)),
        call_(std::move(call)),
        check_(std::move(checkSecond)) {
    rebuild();
  }

 private:
  void rebuild() {
    // What was typed is saved before clearBody() retires the fields. On the first run there are no
    // fields yet and the saved texts are empty.
    if (first_) {
      firstText_ = first_->text();
      secondText_ = second_->text();
    }
    clearBody();
    addResult(result_, t_.resultId);
    addError(error_, t_.errorId);
    // The positional values are id, label, hint, password, email, onSubmitted and onChanged; the
    // first field is always a password.
    first_ =
        new AccountField({t_.firstId, t_.firstLabel, {}, true, false, nullptr, nullptr}, body_);
    second_ = new AccountField(
        {t_.secondId,
         t_.secondLabel,
         {},
         t_.secondIsPassword,
         !t_.secondIsPassword,
         nullptr,
         t_.strengthId.isEmpty() ? std::function<void()>() : [this] { updateStrength(); }},
        body_);
    first_->setText(firstText_);
    second_->setText(secondText_);
    first_->setError(firstError_);
    second_->setError(secondError_);
    first_->setInputEnabled(!busy_);
    second_->setInputEnabled(!busy_);
    body()->addWidget(first_);
    body()->addWidget(second_);
    // The previous label was retired by clearBody(), so the pointer is reset before anything can
    // reach it through updateStrength().
    strength_ = nullptr;
    if (!t_.strengthId.isEmpty()) {
      strength_ = new QLabel(body_);
      strength_->setObjectName(t_.strengthId);
      body()->addWidget(strength_);
      // Restoring the text did not fire onChanged, so the strength line is brought up to date by
      // hand.
      updateStrength();
    }
    // While busy the button has an empty action and the fields are disabled, so nothing here can
    // start a second request.
    body()->addWidget(new AccountButton(
        busy_ ? "Please wait..." : t_.submitLabel,
        busy_ ? std::function<void()>() : [this] { submit(); }, WebBtnKind::primary, t_.submitId,
        body_));
  }
  void updateStrength() {
    if (!strength_) return;
    const auto st = account::passwordStrength(second_->text().toStdString());
    strength_->setText(pageText(account::passwordStrengthText(st)));
    strength_->setVisible(st != account::PasswordStrength::empty);
  }
  // Both fields are checked before returning, so a person who left both wrong sees both errors at
  // once. The texts are stored first because the rebuild redraws the fields from them.
  void submit() {
    firstText_ = first_->text();
    secondText_ = second_->text();
    const std::string first = firstText_.toStdString(), second = secondText_.toStdString();
    firstError_ = first.empty() ? std::optional<QString>("Enter your password.") : std::nullopt;
    const auto secondCheck = check_(second);
    secondError_ = secondCheck ? std::optional<QString>(pageText(*secondCheck)) : std::nullopt;
    result_.clear();
    if (firstError_ || secondError_) return rebuild();
    // Set before the rebuild, which reads it to draw the waiting state.
    busy_ = true;
    error_.reset();
    rebuild();
    request([this, first, second] { return call_(first, second); },
            [this](Failure failure) {
              // On a failure the typed texts stay in the fields for another try; a success empties
              // them and shows the result.
              busy_ = false;
              error_ = failure;
              if (!failure) {
                result_ = t_.success;
                // The rebuild keeps what the fields hold: emptied there.
                first_->setText(QString());
                second_->setText(QString());
              }
              rebuild();
            });
  }

  Texts t_;
  Call call_;
  Check check_;
  AccountField* first_ = nullptr;
  AccountField* second_ = nullptr;
  QString firstText_, secondText_, result_;
  std::optional<QString> firstError_, secondError_;
  Failure error_;
  QLabel* strength_ = nullptr;
  bool busy_ = false;
};

// Lists the account's sessions and ends single ones. An unset sessions_ means no list has arrived
// yet, which is drawn differently from a list that arrived empty.
class SessionsSection : public SectionCard {
 public:
  SessionsSection(std::shared_ptr<account::AccountController> controller, QWidget* parent)
      : SectionCard("account-sessions", "Where you are logged in", QString(), parent),
        controller_(std::move(controller)) {
    load();
  }

 private:
  void load() {
    // Does not go through request(), because sessions() returns a list and reports failure by
    // throwing rather than by a returned error.
    auto run = [](SessionsSection* self, base::LifetimeToken alive,
                  std::shared_ptr<account::AccountController> c) -> QCoro::Task<> {
      std::optional<std::vector<account::AccountSessionInfo>> list;
      try {
        auto asking = c->sessions();
        // If this throws an AccountException, list stays unset, and that is how the code below
        // tells failure from an empty list.
        list = co_await std::move(asking);
      } catch (const account::AccountException&) {
      }
      if (!alive) co_return;
      if (list) {
        self->sessions_ = std::move(*list);
        self->loadFailed_ = false;
      } else {
        // An earlier list is kept, but rebuild() tests loadFailed_ first and shows the error line
        // in its place.
        self->loadFailed_ = true;
      }
      self->rebuild();
    };
    base::runDetached(run(this, guard_.token(), controller_), "account sessions");
    // Draws "Please wait..." on the first load. On a reload the former rows stay visible until the
    // new answer replaces them.
    rebuild();
  }
  void rebuild() {
    clearBody();
    if (loadFailed_) {
      auto* line = accountText("Could not load your devices.", body_);
      line->setObjectName("account-sessions-error");
      body()->addWidget(line);
      return;
    }
    if (!sessions_) {
      body()->addWidget(accountText("Please wait...", body_));
      return;
    }
    bool others = false;
    for (const auto& s : *sessions_) {
      auto* row = new QWidget(body_);
      const QString id = pageText(s.id);
      // The session id makes the names unique: id "a1" gives "account-session-a1" for the row and
      // "account-session-logout-a1" for its link.
      row->setObjectName("account-session-" + id);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 4, 0, 4);
      auto* texts = new QVBoxLayout();
      QString name = pageText(controller_->deviceLabel(s.device));
      if (s.current) name += " (This device)";
      texts->addWidget(new QLabel(name, row));
      if (s.lastSeenAtMs)
        texts->addWidget(new QLabel(pageText(account::formatDateTime(*s.lastSeenAtMs)), row));
      h->addLayout(texts, 1);
      // The current session gets no link here; it is ended through the sign-out section.
      if (!s.current) {
        others = true;
        // Copied for the click handler, which runs after the loop is over and must not refer to an
        // element of sessions_.
        const std::string sid = s.id;
        h->addWidget(accountLinkButton(
            "Log out", [this, sid] { revoke(sid); }, "account-session-logout-" + id, row));
      }
      body()->addWidget(row);
    }
    // True for an empty list as well as for one that holds only this device.
    if (!others) {
      auto* none = accountText("No other devices.", body_);
      none->setObjectName("account-sessions-none");
      body()->addWidget(none);
    }
  }
  // The list is loaded again whatever the answer, so the rows follow what the controller reports
  // and not an assumed result.
  void revoke(std::string id) {
    auto c = controller_;
    request([c, id] { return c->revokeSession(id); }, [this](Failure) { load(); });
  }

  std::shared_ptr<account::AccountController> controller_;
  std::optional<std::vector<account::AccountSessionInfo>> sessions_;
  bool loadFailed_ = false;
};

// Has four looks: idle, waiting, requested and failed. Each start clears the former result and
// error, so an old message never stands beside a new request.
class ExportSection : public SectionCard {
 public:
  ExportSection(std::shared_ptr<account::AccountController> controller, QWidget* parent)
      : SectionCard("account-export-section", "Export my data",
                    "We email you a link to a ZIP with your profile and messages. The link works "
                    "for 7 days and 3 downloads.",
                    parent),
        controller_(std::move(controller)) {
    rebuild();
  }

 private:
  void rebuild() {
    clearBody();
    if (requested_)
      addResult("Export requested. Check your email for the download link.",
                "account-export-result");
    addError(error_, "account-export-error");
    // Copied so that the request closure holds the controller itself and does not depend on this
    // card.
    auto c = controller_;
    body()->addWidget(new AccountButton(
        busy_ ? "Please wait..." : "Export my data",
        busy_ ? std::function<void()>() : [this, c] {
          busy_ = true;
          error_.reset();
          requested_ = false;
          rebuild();
          request([c] { return c->requestExport(); }, [this](Failure f) {
            busy_ = false;
            error_ = f;
            // An empty failure means success, so exactly one of the result and the error is shown
            // after an answer.
            requested_ = !f;
            rebuild();
          });
        },
        WebBtnKind::secondary, "account-export", body_));
  }
  std::shared_ptr<account::AccountController> controller_;
  bool busy_ = false, requested_ = false;
  Failure error_;
};

// Offers to undo a scheduled deletion. Success has no message of its own: once the account state
// leaves deletion pending, AccountPage::rebuild() clears the list and the banner goes with it.
class DeletionBanner : public SectionCard {
 public:
  DeletionBanner(std::shared_ptr<account::AccountController> controller,
                 std::optional<std::int64_t> deleteAfterMs, QWidget* parent)
      : SectionCard("account-deletion-banner", "Your account is scheduled for deletion", QString(),
                    parent),
        controller_(std::move(controller)),
        deleteAfter_(deleteAfterMs) {
    // Selecting by object name keeps the border on the card itself and off the frames and labels
    // inside it.
    setStyleSheet("#account-deletion-banner { border: 1px solid #E6C36A; border-radius: 6px; }");
    rebuild();
  }

 private:
  void rebuild() {
    clearBody();
    // Without a known date the general deletion text stands in for the sentence that names the
    // day.
    auto* text = accountText(
        deleteAfter_
            ? pageText(account::AccountStrings::reactivateBody(account::formatDate(*deleteAfter_)))
            : QString(kDeletionText),
        body_);
    text->setObjectName("account-deletion-date");
    body()->addWidget(text);
    addError(error_, "account-reactivate-error");
    auto c = controller_;
    body()->addWidget(new AccountButton(
        busy_ ? "Please wait..." : "Reactivate account",
        busy_ ? std::function<void()>() : [this, c] {
          busy_ = true;
          error_.reset();
          rebuild();
          request([c] { return c->reactivate(); }, [this](Failure f) {
            busy_ = false;
            error_ = f;
            rebuild();
          });
        },
        WebBtnKind::primary, "account-reactivate", body_));
  }
  std::shared_ptr<account::AccountController> controller_;
  std::optional<std::int64_t> deleteAfter_;
  bool busy_ = false;
  Failure error_;
};

constexpr int kProfileLabelWidth = 110;

// The rows' label column: its fixed width, or the longest label where the
// font is larger (a label cut at the column's edge read "Member sinc").
void alignProfileLabels(QWidget* card) {
  const auto labels = card->findChildren<QLabel*>(QStringLiteral("account-row-label"));
  int width = kProfileLabelWidth;
  for (QLabel* l : labels) {
    // Applies the final style and font first; a size hint taken earlier could be too small.
    l->ensurePolished();
    width = std::max(width, l->sizeHint().width());
  }
  for (QLabel* l : labels) l->setFixedWidth(width);
}

QWidget* profileRow(const QString& label, const QString& value, const QString& id,
                    QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 2, 0, 2);
  auto* name = new QLabel(label, row);
  // All rows share this object name, which is how alignProfileLabels() finds the labels of a card.
  name->setObjectName(QStringLiteral("account-row-label"));
  name->setFixedWidth(kProfileLabelWidth);
  auto* shown = new QLabel(value, row);
  shown->setObjectName(id);
  QFont font = shown->font();
  font.setBold(true);
  shown->setFont(font);
  h->addWidget(name);
  h->addWidget(shown, 1);
  row->setAccessibleName(label + ": " + value);
  return row;
}

// The dialog's content; closes its modal when done.
class DeleteAccountDialog : public QWidget {
 public:
  DeleteAccountDialog(std::shared_ptr<account::AccountController> controller, QWidget* parent)
      : QWidget(parent), controller_(std::move(controller)) {
    setObjectName("delete-dialog");
    // Must exist before rebuild(), which clears and fills layout().
    new QVBoxLayout(this);
    rebuild();
  }

 private:
  void rebuild() {
    // Carries the typed password over to the new field; there is no field on the first run.
    if (password_) typed_ = password_->text();
    pageClear(layout());
    auto* heading = new QLabel("Delete my account", this);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout()->addWidget(heading);
    auto* explanation = accountText(kDeletionText, this);
    explanation->setObjectName("delete-explanation");
    layout()->addWidget(explanation);
    if (error_) {
      layout()->addWidget(
          accountMessage(pageText(pageErrorText(*error_)), true, "delete-error", this));
    }
    // The last value asks for focus, so each rebuild puts the cursor back into the password. The
    // callback before it lets Enter confirm as the button does.
    password_ = new AccountField({"delete-password",
                                  "Enter your password to confirm.",
                                  {},
                                  true,
                                  false,
                                  [this] { confirm(); },
                                  nullptr,
                                  true},
                                 this);
    password_->setText(typed_);
    password_->setError(passwordError_);
    password_->setInputEnabled(!busy_);
    layout()->addWidget(password_);
    layout()->addWidget(new AccountButton(
        busy_ ? "Please wait..." : "Delete my account",
        busy_ ? std::function<void()>() : [this] { confirm(); }, WebBtnKind::danger,
        "delete-confirm", this));
    // Cancel also loses its action while the request runs, so the dialog's own buttons cannot
    // close it before the answer.
    layout()->addWidget(new AccountButton(
        "Cancel", busy_ ? std::function<void()>() : [this] { web::closeWebModal(this); },
        WebBtnKind::secondary, "delete-cancel", this));
  }
  void confirm() {
    // Both Enter in the field and the button lead here, so this one test covers a repeated
    // confirmation from either.
    if (busy_) return;
    const std::string password = password_->text().toStdString();
    passwordError_ =
        password.empty() ? std::optional<QString>("Enter your password.") : std::nullopt;
    // An empty password is reported at the field and never sent.
    if (password.empty()) return rebuild();
    busy_ = true;
    error_.reset();
    rebuild();
    auto run = [](DeleteAccountDialog* self, base::LifetimeToken alive,
                  std::shared_ptr<account::AccountController> c, std::string pw) -> QCoro::Task<> {
      auto deleting = c->deleteAccount(std::move(pw));
      Failure failure = co_await std::move(deleting);
      // The modal may have gone during the wait, and self with it. The controller is a parameter
      // of the coroutine and stays valid in either case.
      if (!alive) co_return;
      // The busy flag is left set on success, as the dialog is closing and should not accept input
      // again.
      if (!failure) {
        web::closeWebModal(self);
        co_return;
      }
      self->busy_ = false;
      self->error_ = failure;
      self->rebuild();
    };
    base::runDetached(run(this, guard_.token(), controller_, password), "delete account");
  }

  std::shared_ptr<account::AccountController> controller_;
  AccountField* password_ = nullptr;
  QString typed_;
  std::optional<QString> passwordError_;
  Failure error_;
  bool busy_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace

// Finishes when the modal does. The factory holds its own reference to the controller and hands it
// to the dialog, which is built under the parent that the modal supplies.
QCoro::Task<> showDeleteAccountDialog(QWidget* context,
                                      std::shared_ptr<account::AccountController> controller) {
  auto showing = web::showWebModal(
      context,
      [controller](QWidget* parent) { return new DeleteAccountDialog(controller, parent); }, true,
      460);
  co_await std::move(showing);
}

// An empty onClose leaves out the back button and a null screenName leaves out the status part of
// the profile card. The first rebuild() is called by hand, since the subscription reports later
// changes.
AccountPage::AccountPage(std::shared_ptr<account::AccountController> controller,
                         profile::ScreenNameService* screenName, std::function<void()> onClose,
                         QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), screenName_(screenName) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  frame_ = new AccountScaffold("Your account", "account-title", "account-page", std::move(onClose),
                               this);
  layout->addWidget(frame_);
  states_ = controller_->states().subscribe([this] { rebuild(); });
  rebuild();
}

// Replaces only the content of the holder, so the profile can change while the forms below keep
// their input. Without a profile the holder stays empty.
void AccountPage::showProfile() {
  if (!profileHolder_) return;
  pageClear(profileHolder_->layout());
  const auto profile = controller_->profile();
  if (!profile) return;
  auto* card = new QFrame(profileHolder_);
  card->setFrameShape(QFrame::StyledPanel);
  auto* v = new QVBoxLayout(card);
  v->addWidget(profileRow("Username", pageText(profile->username), "account-username", card));
  v->addWidget(profileRow("Email", pageText(profile->email), "account-email", card));
  if (profile->createdAtMs) {
    v->addWidget(profileRow("Member since", pageText(account::formatDate(*profile->createdAtMs)),
                            "account-since", card));
  }
  // Called once the rows are all in the card, because it searches the card for their labels.
  alignProfileLabels(card);
  if (screenName_) {
    auto* status = new QLabel(QStringLiteral("Status"), card);
    status->setObjectName(QStringLiteral("account-status-label"));
    v->addWidget(status);
    // weak_from_this().lock() turns the raw pointer into a shared one, and gives null if no
    // shared_ptr owns the service.
    v->addWidget(new home::PresenceOptions(screenName_->weak_from_this().lock(), card));
  }
  profileHolder_->layout()->addWidget(card);
}

void AccountPage::rebuild() {
  const account::AccountState& state = controller_->state();
  const bool deleting = std::holds_alternative<account::DeletionPending>(state);
  // The index of the variant names the kind of state without its contents, so a changed profile
  // within the same kind does not count as a change here.
  const int kind = static_cast<int>(state.index());
  // Sections keep their state while the kind of state stays; a change
  // between signed in and deletion pending starts them afresh.
  const auto profile = controller_->profile();
  // On the first call shownKind_ must differ from the current index, or the frame would never be
  // filled.
  if (kind == shownKind_) return showProfile();
  shownKind_ = kind;
  // Also retires the old profile holder, so profileHolder_ must be given a new widget before
  // showProfile() runs again.
  frame_->clear();
  QVBoxLayout* list = frame_->list();
  auto c = controller_;
  // Comes first in the list. The deletion date is read once here, and is missing when there is no
  // profile.
  if (deleting)
    list->addWidget(new DeletionBanner(c, profile ? profile->deleteAfterMs : std::nullopt, frame_));
  profileHolder_ = new QWidget(frame_);
  new QVBoxLayout(profileHolder_);
  profileHolder_->layout()->setContentsMargins(0, 0, 0, 12);
  list->addWidget(profileHolder_);
  showProfile();
  if (!deleting) {
    // The new password is only checked for being empty here; its strength is shown as advice and
    // does not block sending.
    list->addWidget(new TwoFieldSection(
        {"account-change-password", "Change password", "account-password-result",
         "account-password-error", "account-current-password", "Current password",
         "account-new-password", "New password", "account-password-submit", "Change password",
         "Password changed. Other devices were logged out.", "account-new-password-strength", true},
        [c](std::string current, std::string next) { return c->changePassword(current, next); },
        [](const std::string& next) -> std::optional<std::string> {
          if (next.empty()) return "Enter your password.";
          return std::nullopt;
        },
        frame_));
    // The form passes the password first and the address second, whereas changeEmail() takes the
    // address first, so the lambda swaps them. The false at the end makes the second field an
    // e-mail input, and the empty strengthId drops the strength line.
    list->addWidget(new TwoFieldSection(
        {"account-change-email", "Change email", "account-email-result", "account-email-error",
         "account-email-password", "Password", "account-new-email", "New email",
         "account-email-submit", "Send confirmation link",
         "We sent a confirmation link to the new address. Your email changes when you open it.",
         QString(), false},
        [c](std::string password, std::string email) { return c->changeEmail(email, password); },
        [](const std::string& email) { return account::validateEmail(email); }, frame_));
    list->addWidget(new SessionsSection(c, frame_));
  }
  // Offered in both states, so the data can still be requested while a deletion is pending.
  list->addWidget(new ExportSection(c, frame_));
  if (!deleting) {
    auto* del =
        new SectionCard("account-delete-section", "Delete my account", kDeletionText, frame_);
    // body() is protected, so the button goes into the card's outer layout, below a body that
    // stays empty. The sign-out card is filled the same way.
    del->layout()->addWidget(new AccountButton(
        "Delete my account",
        [this, c] { base::runDetached(showDeleteAccountDialog(this, c), "delete dialog"); },
        WebBtnKind::danger, "account-delete", del));
    list->addWidget(del);
  }
  // Signing out is possible in both states, but the button for all devices and the sentence about
  // it are left out while a deletion is pending.
  auto* out = new SectionCard(
      "account-signout-section", "Sign out",
      deleting ? "Log out ends this session."
               : "Log out ends this session. Log out everywhere also ends your sessions on your "
                 "other devices.",
      frame_);
  out->layout()->addWidget(new AccountButton(
      "Log out", [c] { base::runDetached(c->logout(), "log out"); }, WebBtnKind::secondary,
      "account-logout", out));
  if (!deleting) {
    out->layout()->addWidget(new AccountButton(
        "Log out everywhere",
        [c] { base::runDetached(c->logoutEverywhere(), "log out everywhere"); },
        WebBtnKind::secondary, "account-logout-everywhere", out));
  }
  list->addWidget(out);
}

}  // namespace qv::account_ui
