/*
 * Builds the add-server dialogs and runs the two ways to add a server from an invite link. Both
 * ways preview the link through the backend, stop with a notice and select the server if it is
 * already saved, and otherwise add it once the user agrees. The small dialogs are made by a
 * builder that the modal calls, and their buttons close the modal with an answer. The full dialog
 * keeps its state in a few fields that refresh() turns into what is shown and enabled. Every wait
 * may outlive the widgets, so the code after it tests a guard token or a QPointer before touching
 * them.
 */
#include "sidebar/ui/add_server_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "servers/invite_link.h"
#include "sidebar/ui/sidebar_style.h"

namespace qv::sidebar {

using namespace style;

namespace {

constexpr double kSmallDialogWidth = 420;
constexpr double kFullDialogWidth = 460;

// Parses the link and drops the result. The field's text arrives here as typed, since only paste()
// trims it.
bool isInviteLink(const std::string& text) {
  return servers::InviteLink::parse(text).has_value();
}

// Shows the value as plain text, so markup inside a server's name, a host or an error message
// appears literally instead of being rendered.
QLabel* text(const QString& value, double size, int weight, const QColor& color, QWidget* parent,
             const char* id = nullptr) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(value);
  l->setWordWrap(true);
  l->setFont(web::WebFonts::font(size, weight));
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(color)));
  if (id) l->setObjectName(QString::fromUtf8(id));
  return l;
}

// Title, body lines and buttons at the end of the row.
struct SmallDialog {
  QWidget* content;
  QVBoxLayout* column;
  // Not part of the column until finishSmall() adds it, so body lines added in between stay above
  // the buttons.
  QHBoxLayout* buttons;
};

// Starts a small dialog with its title. The content has no parent yet; the builder hands it to the
// modal by returning it from finishSmall().
SmallDialog smallDialog(const char* id, const QString& title) {
  auto* content = new QWidget();
  content->setObjectName(QString::fromUtf8(id));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(text(title, 18, QFont::Bold, web::colors::mainText, content));
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  // The stretch comes before any button and pushes them all to the end of the row.
  buttons->addStretch(1);
  return {content, column, buttons};
}

// Call this last, once the body lines and buttons are in: it places the button row under
// everything added so far.
QWidget* finishSmall(SmallDialog& d) {
  d.column->addSpacing(4);
  d.column->addLayout(d.buttons);
  return d.content;
}

// Adds a button whose press closes the modal with `value` as the answer. The content is its parent
// from the start, because the button row is not attached to a widget yet.
web::SettingsBtn* button(SmallDialog& d, const QString& label, const char* id,
                         std::optional<QVariant> value, bool danger = false) {
  // Copied out of `d`, which is a local of the builder and is gone by the time the button is
  // pressed.
  QWidget* content = d.content;
  auto* b = new web::SettingsBtn(
      label, [content, value] { web::closeWebModal(content, value); }, false, std::nullopt, danger,
      content);
  b->setObjectName(QString::fromUtf8(id));
  d.buttons->addWidget(b);
  return b;
}

// The already-added dialog, shown only while `context` is still there.
QCoro::Task<> alreadyAddedWhileOpen(QPointer<QWidget> context, RailServer server,
                                    AddServerStrings strings) {
  // The QPointer turns null when the widget is destroyed; the task then ends at once and the
  // backend that awaits it can go on.
  if (!context) co_return;
  QCoro::Task<> told = showServerAlreadyAddedDialog(context, std::move(server), std::move(strings));
  co_await std::move(told);
}

// Makes the callback that the backend awaits when it finds the server already saved. It holds a
// QPointer and its own copy of the strings, so it can still be called after the dialog has gone.
AddServerBackend::AlreadyAdded alreadyAddedIn(QWidget* context, const AddServerStrings& strings) {
  QPointer<QWidget> ctx(context);
  return [ctx, strings](const RailServer& server) {
    return alreadyAddedWhileOpen(ctx, server, strings);
  };
}

}  // namespace

// ---- small dialogs ----

QCoro::Task<> showServerAlreadyAddedDialog(QWidget* context, RailServer server,
                                           AddServerStrings strings) {
  const QString title = q(strings.alreadyAddedTitle);
  const QString body = q(strings.alreadyInServers(server.displayName()));
  // Named locals: g++ 12 destroys a lambda converted inside a co_await twice.
  web::ModalBuilder build = [title, body](QWidget*) {
    SmallDialog d = smallDialog("server-already-added-dialog", title);
    d.column->addWidget(text(body, 14, QFont::Normal, web::colors::secondaryText, d.content));
    button(d, QStringLiteral("OK"), "server-already-added-ok", QVariant(true));
    return finishSmall(d);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, build, true, kSmallDialogWidth, false);
  // The answer is not needed: pressing OK and closing the dialog in another way mean the same.
  auto answer = co_await std::move(shown);
  (void)answer;
}

// Cancel answers false and Remove answers true. A modal closed without an answer gives an empty
// optional, which also counts as no.
QCoro::Task<bool> showRemoveServerDialog(QWidget* context, RailServer server,
                                         AddServerStrings strings) {
  const QString title = q(strings.removeTitle(server.displayName()));
  const QString body = q(strings.removeBody);
  // Named locals: g++ 12 destroys a lambda converted inside a co_await twice.
  web::ModalBuilder build = [title, body](QWidget*) {
    SmallDialog d = smallDialog("remove-server-dialog", title);
    d.column->addWidget(text(body, 14, QFont::Normal, web::colors::secondaryText, d.content));
    button(d, QStringLiteral("Cancel"), "remove-server-cancel", QVariant(false));
    button(d, QStringLiteral("Remove"), "remove-server-confirm", QVariant(true), true);
    return finishSmall(d);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, build, true, kSmallDialogWidth, false);
  auto answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

QCoro::Task<bool> showAddServerConfirmDialog(QWidget* context, PreviewHandle preview,
                                             AddServerStrings strings) {
  // A null preview is accepted and gives an empty name and host instead of a crash.
  const QString title = q(strings.confirmTitle(preview ? preview->name : std::string()));
  const QString host = q(strings.hostLine(preview ? preview->host : std::string()));
  const QString body = q(strings.willBeAdded);
  // Named locals: g++ 12 destroys a lambda converted inside a co_await twice.
  web::ModalBuilder build = [title, host, body](QWidget*) {
    SmallDialog d = smallDialog("add-server-confirm-dialog", title);
    d.column->addWidget(
        text(host, 14, QFont::Normal, web::colors::mainText, d.content, "add-server-confirm-host"));
    d.column->addWidget(text(body, 14, QFont::Normal, web::colors::secondaryText, d.content));
    button(d, QStringLiteral("Cancel"), "add-server-cancel", QVariant(false));
    button(d, QStringLiteral("Add"), "add-server-add", QVariant(true));
    return finishSmall(d);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, build, true, kSmallDialogWidth, false);
  auto answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

// The title is fixed and the message comes from the caller: a text for a link that is no invite,
// the backend's failure message or the general "unreachable" text.
QCoro::Task<> showInviteErrorDialog(QWidget* context, std::string message,
                                    AddServerStrings strings) {
  const QString title = q(strings.cannotAddTitle);
  const QString body = q(message);
  // Named locals: g++ 12 destroys a lambda converted inside a co_await twice.
  web::ModalBuilder build = [title, body](QWidget*) {
    SmallDialog d = smallDialog("invite-error-dialog", title);
    d.column->addWidget(text(body, 14, QFont::Normal, web::colors::secondaryText, d.content,
                             "invite-error-message"));
    button(d, QStringLiteral("OK"), "invite-error-ok", QVariant(true));
    return finishSmall(d);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, build, true, kSmallDialogWidth, false);
  auto answer = co_await std::move(shown);
  (void)answer;
}

// ---- the full dialog ----

AddServerDialog::AddServerDialog(std::shared_ptr<AddServerBackend> backend,
                                 AddServerStrings strings, std::optional<std::string> initialName,
                                 bool selectAfterAdd, QWidget* parent)
    : QWidget(parent),
      backend_(std::move(backend)),
      strings_(std::move(strings)),
      selectAfterAdd_(selectAfterAdd) {
  setObjectName(QStringLiteral("add-server-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(text(q(strings_.title), 20, QFont::Bold, web::colors::mainText, this));
  column->addWidget(
      text(q(strings_.instructions), 14, QFont::Normal, web::colors::secondaryText, this));

  link_ = new QPlainTextEdit(this);
  link_->setObjectName(QStringLiteral("add-server-link"));
  link_->setAccessibleName(QStringLiteral("Invite link"));
  link_->setPlaceholderText(
      QStringLiteral("quorvanta-lantern://join?host=\u2026&server=\u2026&invite=\u2026"));
  // Tab moves on to the buttons instead of putting a tab character into the link.
  link_->setTabChangesFocus(true);
  {
    // The field grows from one to three lines plus 18 for its frame and margins: a line spacing of
    // 20 gives 38 to 78.
    const int line = link_->fontMetrics().lineSpacing();
    link_->setMinimumHeight(line + 18);
    link_->setMaximumHeight(3 * line + 18);
  }
  link_->installEventFilter(this);
  // This signal also fires when code sets the text, which is why linkEdited() looks at
  // settingText_.
  connect(link_, &QPlainTextEdit::textChanged, this, [this] { linkEdited(); });
  column->addWidget(link_);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // Paste, Check and Add start without an action; refresh() gives them one or takes it away as the
  // state changes.
  paste_ = new web::SettingsBtn(QStringLiteral("Paste"), {}, false, std::nullopt, false, this);
  paste_->setObjectName(QStringLiteral("add-server-paste"));
  check_ =
      new web::SettingsBtn(QStringLiteral("Check invite"), {}, false, std::nullopt, false, this);
  check_->setObjectName(QStringLiteral("add-server-check"));
  row->addWidget(paste_);
  row->addWidget(check_);
  row->addStretch(1);
  column->addLayout(row);

  previewLine_ =
      text(QString(), 14, QFont::Normal, web::colors::mainText, this, "add-server-preview");
  column->addWidget(previewLine_);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("add-server-name"));
  // Set before the text, so a longer initial name is cut to 40 characters as well.
  name_->setMaxLength(40);
  name_->setText(q(initialName.value_or(std::string())));
  name_->setAccessibleName(QStringLiteral("Your name on this server"));
  web::webInputDecoration(name_);
  // The field takes no more than its limit: said beside it, not found out.
  nameRow_ = new web::WebLabel(QStringLiteral("Your name on this server"), name_,
                               QStringLiteral("Up to 40 characters."), 0, this);
  column->addWidget(nameRow_);
  errorLine_ = text(QString(), 14, QFont::Normal, kErrorText, this, "add-server-error");
  column->addWidget(errorLine_);
  busyLine_ = text(q(strings_.busy), 14, QFont::Normal, web::colors::secondaryText, this,
                   "add-server-busy");
  column->addWidget(busyLine_);

  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  actions->addStretch(1);
  // Cancel keeps its action while the dialog is busy, so a slow check or add can be left. The
  // running coroutine then finds its token dead and stops.
  auto* cancel = new web::SettingsBtn(
      QStringLiteral("Cancel"), [this] { finish(std::nullopt); }, false, std::nullopt, false, this);
  cancel->setObjectName(QStringLiteral("add-server-dialog-cancel"));
  add_ = new web::SettingsBtn(QStringLiteral("Add server"), {}, false, std::nullopt, false, this);
  add_->setObjectName(QStringLiteral("add-server-confirm"));
  actions->addWidget(cancel);
  actions->addWidget(add_);
  column->addLayout(actions);
  // Comes last because it touches all the fields, lines and buttons created above.
  refresh();
}

AddServerDialog::~AddServerDialog() = default;

bool AddServerDialog::eventFilter(QObject* watched, QEvent* event) {
  // Enter submits the field (Shift+Enter still breaks the line).
  if (watched == link_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & Qt::ShiftModifier)) {
      // Enter is swallowed even while busy, so no line break gets in. It goes straight to check()
      // without the test that turns the button on, so check() must also cope with text that is no
      // invite.
      if (!busy_) base::runDetached(check(), "add-server check");
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AddServerDialog::paintEvent(QPaintEvent*) {
  // The modal's scroll area leaves the content translucent; paint the
  // panel's surface under the texts.
  QPainter p(this);
  p.fillRect(rect(), web::colors::surface);
}

// Any edit by the user voids the preview and the error, so Add cannot use a preview that belongs
// to an earlier link.
void AddServerDialog::linkEdited() {
  if (settingText_) return;
  preview_.reset();
  error_.reset();
  refresh();
}

// Derives the whole display from busy_, preview_, error_ and the link text. Call it after changing
// any of them; nothing else updates the buttons and lines.
void AddServerDialog::refresh() {
  const std::string link = link_->toPlainText().toStdString();
  link_->setReadOnly(busy_);
  link_->setEnabled(!busy_);
  paste_->setAction(busy_ ? std::function<void()>()
                          : [this] { base::runDetached(paste(), "add-server paste"); });
  // Off once a preview is there; editing the link drops the preview and makes a new check
  // possible.
  const bool canCheck = !busy_ && !preview_ && isInviteLink(link);
  check_->setAction(canCheck ? [this] { base::runDetached(check(), "add-server check"); }
                             : std::function<void()>());
  add_->setAction(preview_ && !busy_ ? [this] { base::runDetached(addServer(), "add-server add"); }
                                     : std::function<void()>());
  previewLine_->setVisible(preview_ != nullptr);
  nameRow_->setVisible(preview_ != nullptr);
  if (preview_) previewLine_->setText(q(strings_.inviteIsFor(preview_->name, preview_->host)));
  name_->setEnabled(!busy_);
  // A text that is no invite leaves "Check invite" off; the line says why.
  const bool noInvite = !busy_ && !preview_ && !trimmed(link).empty() && !isInviteLink(link);
  // A failure from the backend takes precedence over the hint about the text.
  const std::optional<std::string> shownError = error_     ? error_
                                                : noInvite ? std::optional(strings_.notAnInvite)
                                                           : std::nullopt;
  errorLine_->setVisible(shownError.has_value());
  errorLine_->setText(shownError ? q(*shownError) : QString());
  busyLine_->setVisible(busy_);
}

// The server travels through the sink and the modal's answer only says whether there is one. The
// sink must run first, because showAddServerDialog() reads the stored server as soon as the modal
// has closed.
void AddServerDialog::finish(std::optional<RailServer> result) {
  if (sink_) sink_(result);
  web::closeWebModal(this, QVariant(result.has_value()));
}

QCoro::Task<> AddServerDialog::paste() {
  auto alive = guard_.token();
  const QString clip = QGuiApplication::clipboard()->text();
  // An empty clipboard leaves the field and any preview as they are.
  if (!alive || clip.isEmpty()) co_return;
  // Keeps linkEdited() from reacting to this change; check() clears the old preview and error
  // itself just below.
  settingText_ = true;
  link_->setPlainText(clip.trimmed());
  settingText_ = false;
  QCoro::Task<> checking = check();
  co_await std::move(checking);
}

QCoro::Task<> AddServerDialog::check() {
  // The token and the copies of link, backend and strings live in the coroutine's frame, so they
  // remain usable if the dialog is destroyed during a wait.
  auto alive = guard_.token();
  const std::string link = link_->toPlainText().toStdString();
  auto backend = backend_;
  const AddServerStrings strings = strings_;
  error_.reset();
  preview_.reset();
  // Busy from here until the end, which locks the field and the buttons so the link cannot change
  // under the request.
  busy_ = true;
  refresh();
  try {
    QCoro::Task<PreviewHandle> asking = backend->preview(link);
    PreviewHandle preview = co_await std::move(asking);
    if (!alive) co_return;
    std::optional<RailServer> saved;
    // The saved list is asked only for text that parses, since Enter and Paste can bring any text
    // this far.
    if (isInviteLink(link)) saved = backend->savedFor(link, preview);
    if (saved) {
      QCoro::Task<> told = showServerAlreadyAddedDialog(this, *saved, strings);
      co_await std::move(told);
      // Selecting the saved server goes on even if the dialog was closed meanwhile; only the lines
      // that touch the dialog need the token.
      QCoro::Task<> selecting = backend->select(saved->id);
      co_await std::move(selecting);
      if (alive) {
        busy_ = false;
        // Closes with no server, because nothing was added: the caller of showAddServerDialog()
        // gets an empty result.
        finish(std::nullopt);
      }
      co_return;
    }
    preview_ = std::move(preview);
  } catch (const AddServerFailure& failure) {
    if (alive) error_ = failure.message();
  } catch (...) {
    if (alive) error_ = strings.unreachable;
  }
  // Success and failure meet here. After a failure preview_ is still empty, so Add stays off and
  // the error line shows.
  if (!alive) co_return;
  busy_ = false;
  refresh();
}

QCoro::Task<> AddServerDialog::addServer() {
  // Tested again at the start, so a second call during a running add does nothing.
  if (!preview_ || busy_) co_return;
  auto alive = guard_.token();
  auto backend = backend_;
  const AddServerStrings strings = strings_;
  const PreviewHandle preview = preview_;
  busy_ = true;
  error_.reset();
  refresh();
  // Name and link are read before the first wait, while the widgets surely exist. A blank name
  // becomes "Guest".
  const std::string name = nameOnServer(name_->text().toStdString());
  const std::string link = link_->toPlainText().toStdString();
  AddServerBackend::AlreadyAdded onAlreadyAdded = alreadyAddedIn(this, strings);
  try {
    QCoro::Task<std::optional<RailServer>> adding =
        backend->add(link, preview, name, onAlreadyAdded, selectAfterAdd_);
    std::optional<RailServer> added = co_await std::move(adding);
    // The add itself has finished by now; with the dialog gone there is just nobody left to hand
    // the server to.
    if (!alive) co_return;
    busy_ = false;
    // The backend may return no server without failing. The dialog closes then too, and reports
    // that nothing was added.
    finish(std::move(added));
    co_return;
  } catch (const AddServerFailure& failure) {
    if (alive) error_ = failure.message();
  } catch (...) {
    if (alive) error_ = strings.saveFailed;
  }
  if (!alive) co_return;
  busy_ = false;
  refresh();
}

QCoro::Task<std::optional<RailServer>> showAddServerDialog(
    QWidget* context, std::shared_ptr<AddServerBackend> backend,
    std::optional<std::string> initialName, bool selectAfterAdd, AddServerStrings strings) {
  // Shared by this coroutine and the dialog's sink, because the server must outlive the dialog
  // that delivers it.
  auto result = std::make_shared<std::optional<RailServer>>();
  web::ModalBuilder build = [backend, strings, initialName, selectAfterAdd,
                             result](QWidget*) -> QWidget* {
    auto* dialog = new AddServerDialog(backend, strings, initialName, selectAfterAdd);
    dialog->setResultSink([result](std::optional<RailServer> r) { *result = std::move(r); });
    return dialog;
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, build, true, kFullDialogWidth, true);
  auto answer = co_await std::move(shown);
  // Cancel answers false and a plain close gives no answer; both mean that no server was added.
  if (!answer || !answer->toBool()) co_return std::nullopt;
  co_return *result;
}

QCoro::Task<std::optional<RailServer>> confirmAndAddInvite(
    QWidget* context, std::shared_ptr<AddServerBackend> backend, std::string name, std::string link,
    std::string notAnInviteMessage, bool selectAfterAdd, AddServerStrings strings) {
  QPointer<QWidget> ctx(context);
  // Tested before anything is asked of the backend, so a text that is no invite ends with a
  // message and no request.
  if (!isInviteLink(link)) {
    QCoro::Task<> told = showInviteErrorDialog(ctx, notAnInviteMessage, strings);
    co_await std::move(told);
    co_return std::nullopt;
  }
  // Kept for after the try block, because C++ does not allow co_await inside a catch handler and
  // the error dialog has to be awaited.
  std::optional<std::string> failure;
  PreviewHandle preview;
  try {
    QCoro::Task<PreviewHandle> asking = backend->preview(link);
    preview = co_await std::move(asking);
  } catch (const AddServerFailure& f) {
    failure = f.message();
  } catch (...) {
    failure = strings.unreachable;
  }
  if (failure) {
    if (ctx) {
      QCoro::Task<> told = showInviteErrorDialog(ctx, *failure, strings);
      co_await std::move(told);
    }
    co_return std::nullopt;
  }
  // Without the window there is nobody to confirm, so the invite is not added.
  if (!ctx) co_return std::nullopt;

  // An already saved server is announced and selected instead of being added twice; the result is
  // empty as nothing new was saved.
  if (auto saved = backend->savedFor(link, preview)) {
    QCoro::Task<> told = showServerAlreadyAddedDialog(ctx, *saved, strings);
    co_await std::move(told);
    QCoro::Task<> selecting = backend->select(saved->id);
    co_await std::move(selecting);
    co_return std::nullopt;
  }

  QCoro::Task<bool> asking = showAddServerConfirmDialog(ctx, preview, strings);
  const bool confirmed = co_await std::move(asking);
  // The context is tested again, as it may have gone while the question was open.
  if (!confirmed || !ctx) co_return std::nullopt;

  AddServerBackend::AlreadyAdded onAlreadyAdded = alreadyAddedIn(ctx, strings);
  try {
    QCoro::Task<std::optional<RailServer>> adding =
        backend->add(link, preview, nameOnServer(name), onAlreadyAdded, selectAfterAdd);
    std::optional<RailServer> added = co_await std::move(adding);
    co_return added;
  } catch (const AddServerFailure& f) {
    failure = f.message();
  } catch (...) {
    failure = strings.unreachable;
  }
  // Reached only after a failed add, so `failure` holds a message here.
  if (ctx) {
    QCoro::Task<> told = showInviteErrorDialog(ctx, *failure, strings);
    co_await std::move(told);
  }
  co_return std::nullopt;
}

}  // namespace qv::sidebar
