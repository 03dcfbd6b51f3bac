/*
 * Turns the onboarding controller's state into what the listener sees and sends the listener's
 * answers back to it. The scope builds a controller and then the child that uses it, and widgets
 * below find both by walking up their parents. The gate subscribes to state changes, raises the
 * page that fits the phase, and opens the tune-in question when the state says a modal is open.
 * The answer goes to the controller through chooseMode, and its next state moves the gate on.
 * Opening is deferred to the event loop, so the gate is fully built before the controller begins
 * work.
 */
#include "listening/onboarding/ui/hls_onboarding_views.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/pointer_layer.h"
#include "base/ui/scope.h"

namespace qv::listening {

namespace {

// Filled: the accent behind light text.
constexpr char kFilledButton[] =
    "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
    " border: none; border-radius: 4px; padding: 6px 12px; }";

QProgressBar* busyIndicator(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);  // indeterminate
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  return bar;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  // Plain text keeps a message that contains markup, such as error text from the state, from being
  // rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(name);
  label->setAccessibleName(text);
  return label;
}

// Equal stretches above and below centre the column vertically. The caller gets the inner layout
// through the out parameter and adds its widgets there, while the returned page is what goes into
// the stack.
QWidget* centredColumn(QWidget* parent, QVBoxLayout** column) {
  auto* page = new QWidget(parent);
  auto* outer = new QVBoxLayout(page);
  outer->addStretch();
  *column = new QVBoxLayout();
  (*column)->setSpacing(12);
  outer->addLayout(*column);
  outer->addStretch();
  return page;
}

}  // namespace

HlsOnboardingScope::HlsOnboardingScope(std::shared_ptr<const HlsOnboardingConfig> config,
                                       ChildBuilder child, base::Scheduler& scheduler,
                                       QWidget* parent)
    : QWidget(parent), config_(std::move(config)), child_(std::move(child)), scheduler_(scheduler) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  build();
}

// Members are destroyed before the QWidget base deletes its children. Without the explicit delete,
// the child would outlive the controller it holds a reference to.
HlsOnboardingScope::~HlsOnboardingScope() {
  delete childWidget_;  // before the controller it watches
  childWidget_ = nullptr;
}

void HlsOnboardingScope::setConfig(std::shared_ptr<const HlsOnboardingConfig> config) {
  // Compares pointers, not contents: an equal configuration in another object still replaces the
  // controller and rebuilds the child.
  if (config == config_) return;
  config_ = std::move(config);
  build();
}

// The old child goes first, because it may still use the old controller. The new controller must
// exist before child_ runs, since the builder receives a reference to it. A builder may return
// null, which leaves the scope empty.
void HlsOnboardingScope::build() {
  delete childWidget_;
  childWidget_ = nullptr;
  if (controller_) controller_->dispose();
  controller_ = std::make_unique<HlsOnboardingController>(config_, scheduler_);
  childWidget_ = child_(*controller_, this);
  if (childWidget_) layout()->addWidget(childWidget_);
}

const HlsOnboardingConfig& HlsOnboardingScope::configOf(const QWidget* widget) {
  return *controllerOf(widget).config();
}

// The search starts at the widget itself, so a scope passed in finds its own controller. The
// reference is good until setConfig replaces that controller, so callers should not keep it across
// a configuration change.
HlsOnboardingController& HlsOnboardingScope::controllerOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = qv::ui::scopeParentOf(w)) {
    if (auto* scope = dynamic_cast<const HlsOnboardingScope*>(w)) return *scope->controller_;
  }
  throw OnboardingScopeMissing();
}

HlsTuneInDialog::HlsTuneInDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("hls-tune-in-dialog");
  setWindowTitle("Tune in");
  setModal(true);
  setAccessibleName("Tune in");
  setAccessibleDescription(kBarrierLabel);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(this);
  title->setTextFormat(Qt::PlainText);
  title->setText("Tune in");
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title->setFont(bold);
  layout->addWidget(title);
  auto* text = new QLabel(this);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setText(
      "This broadcast is already in progress. Start from now, or from the beginning of the "
      "broadcast?");
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* beginning = new QPushButton("Start From Beginning", this);
  beginning->setObjectName("hls-start-beginning");
  beginning->setAccessibleName("Start From Beginning, play the whole broadcast from time zero");
  beginning->setFlat(true);
  beginning->setStyleSheet("QPushButton { border: 1px solid palette(mid); padding: 6px 12px; }");
  auto* now = new QPushButton("Start From Now", this);
  now->setObjectName("hls-start-now");
  now->setAccessibleName("Start From Now, join the live broadcast");
  now->setDefault(true);
  now->setStyleSheet(kFilledButton);
  buttons->addWidget(beginning);
  buttons->addWidget(now);
  layout->addLayout(buttons);
  connect(beginning, &QPushButton::clicked, this, [this] {
    // Stored before accept(), so the choice is in place when finished is emitted and the waiting
    // coroutine reads it.
    choice_ = HlsPlaybackMode::beginning;
    accept();
  });
  connect(now, &QPushButton::clicked, this, [this] {
    choice_ = HlsPlaybackMode::live;
    accept();
  });
  setFocusProxy(now);
  now->setFocus();
  // Installed on the application because a press outside the dialog is not delivered to the dialog
  // itself.
  qApp->installEventFilter(this);
}

HlsTuneInDialog::~HlsTuneInDialog() {
  qApp->removeEventFilter(this);
}

bool HlsTuneInDialog::eventFilter(QObject* watched, QEvent* event) {
  // A press outside the dialog dismisses it, as a tap on the barrier does.
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Buttons and labels inside the dialog are not windows, so presses on them pass through to
    // normal handling.
    if (widget && widget->isWindow() && widget != this && !isAncestorOf(widget)) {
      // No choice means dismissed. Returning true below also swallows the press, so it does not
      // act on the window it landed on.
      choice_.reset();
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The context is used only before the first suspension, so it may be destroyed while the question
// is open. The dialog is held in a QPointer for the same reason: if it went away with its parent
// window, the answer is none.
QCoro::Task<std::optional<HlsPlaybackMode>> showHlsTuneInDialog(QWidget* context) {
  QPointer<HlsTuneInDialog> dialog = new HlsTuneInDialog(context ? context->window() : nullptr);
  // The dialog must outlive its closing, because choice() is read after finished. It is then
  // released with deleteLater, as the signal that resumed this coroutine came from the dialog
  // itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  if (auto* now = dialog->findChild<QPushButton*>("hls-start-now")) now->setFocus();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  const std::optional<HlsPlaybackMode> choice = dialog->choice();
  dialog->deleteLater();
  co_return choice;
}

HlsPlayerGate::HlsPlayerGate(HlsOnboardingController& controller, Builder builder, QWidget* parent,
                             Asker ask)
    : QWidget(parent), controller_(controller), builder_(std::move(builder)), ask_(std::move(ask)) {
  // A stacked layout shows one page at a time, and the first page added, the checking one, is on
  // top until a state says otherwise.
  stack_ = new QStackedLayout(this);

  QVBoxLayout* column = nullptr;
  checking_ = centredColumn(this, &column);
  auto* spinner = busyIndicator(checking_);
  spinner->setObjectName("hls-checking");
  spinner->setAccessibleName("Checking the broadcast");
  column->addWidget(spinner, 0, Qt::AlignHCenter);
  stack_->addWidget(checking_);

  waiting_ = centredColumn(this, &column);
  column->addWidget(busyIndicator(waiting_), 0, Qt::AlignHCenter);
  column->addWidget(
      plainLabel("Waiting for broadcast to start...", waiting_, "hls-waiting-placeholder"));
  waitingError_ = plainLabel({}, waiting_, "hls-waiting-error");
  waitingError_->hide();
  column->addWidget(waitingError_);
  waiting_->setAccessibleName("Waiting for broadcast to start...");
  stack_->addWidget(waiting_);

  failure_ = centredColumn(this, &column);
  failureText_ = plainLabel(kHlsStartFailure, failure_, "hls-error");
  column->addWidget(failureText_);
  auto* retry = new QPushButton("Retry", failure_);
  retry->setObjectName("hls-retry");
  retry->setAccessibleName("Retry");
  retry->setStyleSheet(kFilledButton);
  column->addWidget(retry, 0, Qt::AlignHCenter);
  connect(retry, &QPushButton::clicked, this,
          [this] { base::runDetached(controller_.open(), "onboarding retry"); });
  stack_->addWidget(failure_);

  choosing_ = new QWidget(this);
  stack_->addWidget(choosing_);
  // The gate lies over the stage: only what a page shows takes the pointer.
  for (QWidget* page : {checking_, waiting_, failure_, choosing_})
    ui::passPointerBesideChildren(page);
  ui::passPointerBesideChildren(this);

  changes_ = controller_.changes().subscribe([this](const HlsOnboardingState& s) {
    show(s);
    maybeAsk(s);
  });
  // The controller may already be in any phase, even with its question open, so the present state
  // is applied by hand and not left to the next change.
  show(controller_.state());
  maybeAsk(controller_.state());
  // After the first frame.
  QTimer::singleShot(0, this, [this] { base::runDetached(controller_.open(), "onboarding open"); });
}

// A running ask() holds its own copy of this flag and reads it after the answer, to learn that the
// gate is gone.
HlsPlayerGate::~HlsPlayerGate() {
  *mounted_ = false;
}

QWidget* HlsPlayerGate::current() const {
  return stack_->currentWidget();
}

void HlsPlayerGate::show(const HlsOnboardingState& state) {
  switch (state.phase) {
    case HlsOnboardingPhase::playing:
      // The playing view is built on first use and then kept, so returning to this phase after a
      // failure shows the same widget. If there is no builder, or it returns null, an empty widget
      // takes its place.
      if (!playing_) {
        playing_ = builder_ ? builder_(this) : nullptr;
        if (!playing_) playing_ = new QWidget(this);
        stack_->addWidget(playing_);
      }
      stack_->setCurrentWidget(playing_);
      return;
    case HlsOnboardingPhase::failed: {
      const QString text = QString::fromStdString(state.error.value_or(kHlsStartFailure));
      failureText_->setText(text);
      failureText_->setAccessibleName(text);
      stack_->setCurrentWidget(failure_);
      return;
    }
    case HlsOnboardingPhase::waiting: {
      const QString error = QString::fromStdString(state.error.value_or(std::string()));
      // Must be worked out before the label is updated, or old and new text would always match. A
      // first state with the error "timeout" is announced as "Waiting for broadcast to start...
      // timeout"; the same state again is silent.
      const bool changed = waitingError_->text() != error || stack_->currentWidget() != waiting_;
      waitingError_->setText(error);
      waitingError_->setAccessibleName(error);
      waitingError_->setVisible(!error.isEmpty());
      stack_->setCurrentWidget(waiting_);
      if (changed) {
        // The column is a live region: its text is announced when it changes.
        QString spoken = "Waiting for broadcast to start...";
        if (!error.isEmpty()) spoken += " " + error;
        waiting_->setAccessibleName(spoken);
        QAccessibleEvent alert(waiting_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
      }
      return;
    }
    case HlsOnboardingPhase::choosing:
      stack_->setCurrentWidget(choosing_);
      return;
    case HlsOnboardingPhase::idle:
    case HlsOnboardingPhase::checking:
    case HlsOnboardingPhase::starting:
      stack_->setCurrentWidget(checking_);
      return;
  }
}

void HlsPlayerGate::maybeAsk(const HlsOnboardingState& state) {
  // Reacts to the change from closed to open, not to the open state itself. The sequence false,
  // true, true opens one question, and asking_ prevents a second one while the first awaits its
  // answer.
  const bool opened = state.isModalOpen && !modalWasOpen_;
  modalWasOpen_ = state.isModalOpen;
  if (opened && !asking_) base::runDetached(ask(), "tune-in question");
}

QCoro::Task<> HlsPlayerGate::ask() {
  asking_ = true;
  const std::shared_ptr<bool> mounted = mounted_;
  auto asking = ask_(this);
  const std::optional<HlsPlaybackMode> choice = co_await std::move(asking);
  // After the gate's destruction no member may be touched, so this test comes before asking_ is
  // cleared. An answer that arrives that late is dropped.
  if (!*mounted) co_return;
  // Cleared before chooseMode, so a state change caused by the choice can open the question again.
  asking_ = false;
  auto choosing = controller_.chooseMode(choice);
  co_await std::move(choosing);
}

}  // namespace qv::listening
