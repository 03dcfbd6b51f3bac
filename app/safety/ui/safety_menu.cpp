/*
 * Offers "Report Abuse" and "Block" for a person or a message, through an overflow button with a
 * menu and through a long press that opens a bottom sheet. Both entry points find the services
 * through SafetyScope and offer nothing without them or when the target is the user. The choice
 * travels as the text "report" or "block" to runWith(), which opens the report dialog or the block
 * confirmation. The flows are coroutines that wait on dialogs, so after a wait they check through
 * a QPointer that the calling widget still exists before using it.
 */
#include "safety/ui/safety_menu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "localization/quorvanta_app_localizations.h"
#include "moderation_ui/ui/moderation_widgets.h"
#include "safety/block_service.h"
#include "safety/safety_services.h"
#include "safety/ui/report_dialog.h"
#include "safety/ui/safety_scope.h"

namespace qv::safety_ui {

using moderation_ui::ActionButton;
using moderation_ui::ButtonLook;
using moderation_ui::IconMark;
using moderation_ui::IconShape;

namespace {

const app::QuorvantaAppLocalizations& appTexts() {
  return app::QuorvantaL10n::l10n(nullptr);
}

// A short message at the bottom of the screen; none without a place for it.
void showMessage(QWidget* context, const QString& text, const char* id) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) return;
  navigator->overlay().showMessage(text, 4000, QString::fromUtf8(id));
}

// What the target says about its own server wins; the services' present state counts only when the
// target says nothing. A target with false stays unmoderated even while the services report true.
bool moderatedFor(const safety::SafetyServices& services, const SafetyTarget& target) {
  return target.hasModerationServer.value_or(services.moderated());
}

// The context comes as a QPointer and the target by value, so neither depends on the caller's
// variables while the coroutine waits. An action other than the two known ones does nothing.
QCoro::Task<> runWith(QPointer<QWidget> context, safety::SafetyServices& services,
                      SafetyTarget target, std::string action) {
  if (action == "report") {
    // The session stored in the target goes first, since a report may concern an earlier call than
    // the present one. An empty id counts as missing, and the user is then told why no form opens.
    std::optional<std::string> sessionId = target.sessionId;
    if (!sessionId) sessionId = services.currentSessionId();
    if (!sessionId || sessionId->empty()) {
      showMessage(context,
                  QStringLiteral("This report cannot be sent: the call or chat it is about is no "
                                 "longer known. Report again from the call or the chat."),
                  "report-no-session");
      co_return;
    }
    if (!services.reports) co_return;
    // Worked out before the target is moved into the dialog call.
    const bool moderated = moderatedFor(services, target);
    QCoro::Task<> showing =
        showReportDialog(context, *services.reports, moderated, *sessionId, std::move(target));
    co_await std::move(showing);
  } else if (action == "block") {
    QCoro::Task<> blocking = confirmAndBlock(context, services, std::move(target));
    co_await std::move(blocking);
  }
}

// Draws the mark by grabbing a widget that is never shown, which gives menus and buttons a plain
// pixmap. The translucent background keeps the area around the shape clear.
QPixmap iconPixmap(IconShape shape, const QColor& color) {
  IconMark mark(shape, color, 18);
  mark.setAttribute(Qt::WA_TranslucentBackground);
  return mark.grab();
}

}  // namespace

bool isOwnTarget(const safety::SafetyServices& services, const SafetyTarget& target) {
  return services.self(target.userId);
}

// Does nothing when the context has no safety scope. The raw pointer is used only before the first
// wait; from there on runWith() holds it as a QPointer.
QCoro::Task<> runSafetyAction(QWidget* context, SafetyTarget target, std::string action) {
  safety::SafetyServices* services = SafetyScope::maybeOf(context);
  if (services == nullptr) co_return;
  QCoro::Task<> running = runWith(context, *services, std::move(target), std::move(action));
  co_await std::move(running);
}

// Asks first, then blocks, then reports the result in a short message. The services are held by
// reference across both waits and have to outlive them.
QCoro::Task<> confirmAndBlock(QWidget* context, safety::SafetyServices& services,
                              SafetyTarget target) {
  QPointer<QWidget> caller(context);
  const QString name = moderation_ui::qtext(target.displayName);
  // The builder copies the name and closes the modal with a bool: true for "Block", false for
  // "Cancel".
  web::ModalBuilder build = [name](QWidget*) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("block-confirm-dialog"));
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    column->addWidget(moderation_ui::textLabel(
        moderation_ui::qtext(appTexts().blockConfirmTitle(name.toStdString())),
        web::colors::mainText, 18, QFont::Bold, body));
    column->addWidget(moderation_ui::textLabel(
        QStringLiteral("You will stop hearing, seeing and receiving messages or haptic control "
                       "from this person right away, and they cannot reach you. They are not "
                       "told. You can unblock them in Settings."),
        web::colors::secondaryText, 14, QFont::Normal, body));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new ActionButton(QStringLiteral("Cancel"), ButtonLook::outlined, body);
    cancel->setObjectName(QStringLiteral("block-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, body,
                     [body] { web::closeWebModal(body, false); });
    auto* confirm = new ActionButton(QStringLiteral("Block"), ButtonLook::danger, body);
    confirm->setObjectName(QStringLiteral("block-confirm"));
    QObject::connect(confirm, &QPushButton::clicked, body,
                     [body] { web::closeWebModal(body, true); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    return body;
  };
  QCoro::Task<std::optional<QVariant>> asking = web::showWebModal(context, build, true, 440, false);
  const std::optional<QVariant> answer = co_await std::move(asking);
  // Blocks only on an explicit true: a dismissed question gives no answer and "Cancel" gives
  // false. It also stops if the calling widget went away meanwhile or there is no block service.
  if (!answer || !answer->toBool() || !caller || !services.blocks) co_return;
  QCoro::Task<v2::BlockResult> blocking =
      services.blocks->block(target.userId, target.displayName, moderatedFor(services, target));
  const v2::BlockResult result = co_await std::move(blocking);
  // The block request has finished by now; with the caller gone only the message is dropped.
  if (!caller) co_return;
  const std::string who = target.displayName;
  // Anything but the two blocked results is told as a failure.
  const std::string text = result == v2::BlockResult::blocked ? appTexts().personBlocked(who)
                           : result == v2::BlockResult::blockedLocally
                               ? appTexts().personBlockedLocally(who)
                               : appTexts().blockFailed(who);
  showMessage(caller, moderation_ui::qtext(text), "block-result");
}

// Shows the sheet and waits for the value it is popped with, then runs the matching action. It
// needs both a safety scope and a navigator and does nothing if either is absent.
QCoro::Task<> showSafetySheet(QWidget* context, SafetyTarget target) {
  safety::SafetyServices* services = SafetyScope::maybeOf(context);
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (services == nullptr || navigator == nullptr) co_return;
  QPointer<QWidget> caller(context);
  const QString title = target.kind == v2::ReportKind::chat
                            ? moderation_ui::qtext(appTexts().messageFromPerson(target.displayName))
                            : moderation_ui::qtext(target.displayName);
  const QString block = moderation_ui::qtext(appTexts().blockPerson(target.displayName));
  // The builder captures only the two finished texts, so it needs neither the target nor the
  // calling widget.
  auto route = std::make_unique<ui::Route>(
      QStringLiteral("safety-sheet"), ui::Route::Kind::bottomSheet,
      [title, block](QWidget* parent) -> QWidget* {
        auto* sheet = new QFrame(parent);
        sheet->setObjectName(QStringLiteral("safety-sheet"));
        sheet->setStyleSheet(
            QStringLiteral("#safety-sheet{background:%1;border-top:1px solid %2;"
                           "border-top-left-radius:14px;"
                           "border-top-right-radius:14px;}")
                .arg(web::css(web::colors::surface), web::css(web::colors::modalBorder)));
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(16, 14, 16, 14);
        column->addWidget(
            moderation_ui::textLabel(title, web::colors::mainText, 16, QFont::Bold, sheet));
        // Called only while the sheet is being built, so capturing the local variables by
        // reference is fine here. The click handler outlives this function and therefore copies
        // what it needs.
        auto entry = [&](const QString& text, IconShape shape, const char* id, const char* value) {
          auto* button = new QPushButton(text, sheet);
          button->setObjectName(QString::fromUtf8(id));
          button->setIcon(iconPixmap(shape, web::colors::mainText));
          button->setFlat(true);
          button->setMinimumHeight(48);
          button->setCursor(Qt::PointingHandCursor);
          button->setStyleSheet(QStringLiteral("QPushButton{color:%1;text-align:left;border:none;"
                                               "padding:8px 4px;font-size:15px;}")
                                    .arg(web::css(web::colors::mainText)));
          const QString chosen = QString::fromUtf8(value);
          QObject::connect(button, &QPushButton::clicked, sheet, [sheet, chosen] {
            // Popping the route with the value is what ends the wait in showSafetySheet().
            if (auto* nav = ui::Navigator::of(sheet)) nav->pop(chosen);
          });
          column->addWidget(button);
        };
        entry(QStringLiteral("Report Abuse"), IconShape::flag, "safety-sheet-report", "report");
        entry(block, IconShape::block, "safety-sheet-block", "block");
        return sheet;
      });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  const std::optional<QVariant> chosen = co_await std::move(waiting);
  // Dismissed: nothing; the calling screen gone: nothing.
  if (!chosen || !caller) co_return;
  // Looked up again instead of kept from before the wait, because the scope may be gone by the
  // time the user chooses.
  safety::SafetyServices* still = SafetyScope::maybeOf(caller);
  if (still == nullptr) co_return;
  QCoro::Task<> running =
      runWith(caller, *still, std::move(target), chosen->toString().toStdString());
  co_await std::move(running);
}

// ---- SafetyOverflowButton ----

SafetyOverflowButton::SafetyOverflowButton(SafetyTarget target, int iconSize, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), iconSize_(iconSize) {
  setFixedSize(0, 0);  // nothing until there is something to offer
  build();
}

// A new parent can mean a different scope, or one for the first time, so the offer is worked out
// again.
bool SafetyOverflowButton::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) build();
  return QWidget::event(event);
}

// Brings the button in line with whether there is something to offer. It returns early when the
// state already matches, so repeated calls neither add a second button nor rebuild the present
// one.
void SafetyOverflowButton::build() {
  safety::SafetyServices* services = SafetyScope::maybeOf(this);
  const bool offer = services != nullptr && !isOwnTarget(*services, target_);
  if (offer == (button_ != nullptr)) return;
  // A widget takes only one layout, so the old one has to go before a new one can be installed
  // below.
  delete layout();
  if (!offer) {
    // The menu is a child of the button and is destroyed with it, so its pointer only needs
    // clearing.
    delete button_;
    button_ = nullptr;
    menu_ = nullptr;
    setFixedSize(0, 0);
    return;
  }
  const std::string name = target_.displayName;
  const QString label = moderation_ui::qtext(appTexts().reportOrBlockLabel(name));
  auto* button = new moderation_ui::IconButton(IconShape::moreVertical, web::colors::mainText,
                                               label, iconSize_, this);
  button->setFixedSize(44, 44);
  // Ends in the message id if there is one, so that two messages from the same person get
  // different object names; otherwise in the user id.
  const std::string key = std::string("safety-menu-") + std::string(v2::toString(target_.kind)) +
                          "-" + target_.messageId.value_or(target_.userId);
  button->setObjectName(moderation_ui::qtext(key));
  menu_ = new QMenu(button);
  menu_->setStyleSheet(QStringLiteral("QMenu::item{min-height:48px;padding:0px 16px;}"));
  QAction* report = menu_->addAction(QIcon(iconPixmap(IconShape::flag, web::colors::mainText)),
                                     QStringLiteral("Report Abuse"));
  report->setObjectName(QStringLiteral("safety-menu-report"));
  QAction* block = menu_->addAction(moderation_ui::qtext(appTexts().blockPerson(name)));
  block->setObjectName(QStringLiteral("safety-menu-block"));
  auto run = [this](const char* action) {
    base::runDetached(runSafetyAction(this, target_, action), "safety menu");
  };
  // The helper is copied into each handler, as the local one ends with this function.
  connect(report, &QAction::triggered, this, [run] { run("report"); });
  connect(block, &QAction::triggered, this, [run] { run("block"); });
  // Opens the menu at the button's lower left corner; popup() returns at once, and the choice
  // arrives through the actions' signals.
  connect(button, &QPushButton::clicked, this,
          [this, button] { menu_->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  button_ = button;
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  setFixedSize(44, 44);
}

// ---- SafetyLongPress ----

SafetyLongPress::SafetyLongPress(SafetyTarget target, QWidget* child, QWidget* parent)
    : QWidget(parent), target_(std::move(target)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    layout->addWidget(child);
    // The child may take mouse events for itself, so they are watched on their way to it.
    child->installEventFilter(this);
  }
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kPressMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Checked again when the time is up, since the scope can disappear while the finger is still
    // down.
    if (!armed()) return;
    base::runDetached(showSafetySheet(this, target_), "safety sheet");
  });
}

// A long press counts only inside a safety scope and for somebody other than the user.
bool SafetyLongPress::armed() const {
  safety::SafetyServices* services = SafetyScope::maybeOf(this);
  return services != nullptr && !isOwnTarget(*services, target_);
}

// Starts the countdown, or restarts it if it is running, and remembers the spot that later moves
// are measured from.
void SafetyLongPress::press(QPoint globalAt) {
  if (!armed()) return;
  pressedAt_ = globalAt;
  timer_->start();
}

void SafetyLongPress::mousePressEvent(QMouseEvent* event) {
  // Presses on the transparent parts land here.
  press(event->globalPosition().toPoint());
  QWidget::mousePressEvent(event);
}

void SafetyLongPress::mouseReleaseEvent(QMouseEvent* event) {
  timer_->stop();
  QWidget::mouseReleaseEvent(event);
}

bool SafetyLongPress::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      press(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      break;
    case QEvent::MouseButtonRelease:
      timer_->stop();
      break;
    // A drag is not a long press. The distance is the sum of both axes: 7 across and 5 down makes
    // 12 and keeps the timer, 7 and 6 makes 13 and stops it.
    case QEvent::MouseMove:
      if ((static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressedAt_)
              .manhattanLength() > 12) {
        timer_->stop();
      }
      break;
    default:
      break;
  }
  // The base filter lets the event pass, so the child still gets its ordinary clicks.
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::safety_ui
