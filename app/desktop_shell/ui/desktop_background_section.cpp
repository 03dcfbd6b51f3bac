/*
 * Shows the two call switches and keeps them in step with a controller. A click starts the
 * matching controller task and the widgets are then refilled from the controller's state, which
 * also happens on each change it announces. An outer widget finds the controller through its
 * parent's scope and replaces the inner section when a different one, or none, is found.
 */
#include "desktop_shell/ui/desktop_background_section.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "desktop_shell/desktop_background_controller.h"
#include "desktop_shell/desktop_background_scope.h"

namespace qv::desktop {

namespace {

QLabel* plainLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  // Without this Qt guesses the format, and a text that looks like markup would be rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A switch with its title and, under it, a smaller hint.
QWidget* switchRow(const char* id, const char* title, QCheckBox** box, QLabel** hint,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(2);
  *box = new QCheckBox(QString::fromUtf8(title), row);
  (*box)->setObjectName(QString::fromUtf8(id));
  (*box)->setAccessibleName(QString::fromUtf8(title));
  *hint = plainLabel("", row);
  QFont small = (*hint)->font();
  // Relative to the inherited font: 10 points become 9.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  (*hint)->setFont(small);
  (*hint)->setContentsMargins(24, 0, 0, 0);
  layout->addWidget(*box);
  layout->addWidget(*hint);
  return row;
}

}  // namespace

// Builds the widgets once; later changes only alter their state. The controller is kept by
// reference and so must outlive the section.
DesktopBackgroundSection::DesktopBackgroundSection(DesktopBackgroundController& controller,
                                                   QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("desktop-calls-section"));
  auto* layout = new QVBoxLayout(this);
  auto* title = plainLabel(DesktopBackgroundCopy::title, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(switchRow("desktop-calls-background", DesktopBackgroundCopy::backgroundTitle,
                              &background_, &backgroundHint_, this));
  backgroundHint_->setText(QString::fromUtf8(DesktopBackgroundCopy::backgroundHint));
  loginRow_ = switchRow("desktop-calls-login", DesktopBackgroundCopy::loginTitle, &login_,
                        &loginHint_, this);
  layout->addWidget(loginRow_);
  layout->addStretch();

  // Clicks go to the controller; the boxes follow only its state.
  connect(background_, &QCheckBox::clicked, this, [this](bool checked) {
    // Connected to clicked, not toggled: setChecked in rebuild emits toggled, which would send the
    // controller's own state back to it as a new request.
    base::runDetached(controller_.setBackground(checked), "desktop background switch");
    // Qt has already flipped the box by now, so this puts it back at once if the controller has
    // not taken on the new value.
    rebuild();
  });
  connect(login_, &QCheckBox::clicked, this, [this](bool checked) {
    base::runDetached(controller_.setStartAtLogin(checked), "start at login switch");
    rebuild();
  });
  subscription_ = controller_.listen([this] { rebuild(); });
  // The first fill, so the section is right before the controller announces a change.
  rebuild();
}

void DesktopBackgroundSection::rebuild() {
  const bool loaded = controller_.loaded();
  const bool backgroundOn = controller_.backgroundOn();
  const bool loginOn = controller_.startAtLoginOn();
  const DesktopLoginState state = controller_.loginState();

  background_->setChecked(backgroundOn);
  background_->setEnabled(loaded);
  // Hides the whole row, so the hint disappears together with the box.
  loginRow_->setVisible(state.status != DesktopLoginStatus::unavailable);
  login_->setChecked(loginOn);
  // Start at login depends on background: with background off the box is greyed out, even if the
  // stored choice is true.
  login_->setEnabled(loaded && backgroundOn);
  loginHint_->setText(QString::fromStdString(DesktopBackgroundCopy::loginHintFor(state, loginOn)));
}

DesktopBackgroundSettingsSection::DesktopBackgroundSettingsSection(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  resolve();
}

// A scope may be reachable only after the widget is moved or its tree is completed, hence the
// second look on both events. The base class still handles the event.
bool DesktopBackgroundSettingsSection::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) resolve();
  return QWidget::event(event);
}

void DesktopBackgroundSettingsSection::resolve() {
  DesktopBackgroundController* found = DesktopBackgroundScope::maybeOf(parentWidget());
  // Keeps the existing section when nothing changed, so showing the dialog again does not recreate
  // its widgets.
  if (found == controller_) return;
  controller_ = found;
  // Deleting the widget also takes it out of the layout; on the first run it is null and this does
  // nothing.
  delete section_;
  section_ = nullptr;
  if (controller_) {
    section_ = new DesktopBackgroundSection(*controller_, this);
    layout_->addWidget(section_);
  }
}

}  // namespace qv::desktop
