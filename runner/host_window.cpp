#include "runner/host_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "updater_plugin/quorvanta_updater_plugin_c_api.h"

namespace qv::runner {

HostWindow::HostWindow() {
  // Light or dark follows Qt's palette, which this window never overrides.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

HostWindow::~HostWindow() {
  // Virtual calls resolve to this class here, so a subclass's onDestroy does
  // not run from the destructor.
  destroyWindow();
}

bool HostWindow::create(const QString& title, QPoint origin, QSize size) {
  destroyWindow();
  setWindowTitle(title);
  // move() places the frame, resize() sizes the client area, as the window
  // system would lay out a new window.
  move(origin);
  resize(size);
  created_ = true;
  return onCreate();
}

void HostWindow::destroyWindow() {
  if (!created_) return;
  created_ = false;
  hide();
  onDestroy();
  if (quitOnClose_) QCoreApplication::quit();
}

void HostWindow::setChildContent(QWidget* content) {
  if (childContent_ == content) return;
  if (childContent_) layout()->removeWidget(childContent_);
  childContent_ = content;
  if (!content) return;
  layout()->addWidget(content);
  content->show();
  content->setFocus();
}

bool HostWindow::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(kQvDestroyWindowEventType)) {
    // The updater's close watch: the install's close was refused or turned
    // into hiding.
    destroyWindow();
    return true;
  }
  switch (event->type()) {
    case QEvent::Close:
      // The window goes, the object stays until its owner deletes it.
      event->ignore();
      destroyWindow();
      return true;
    case QEvent::WindowActivate: {
      // The keyboard goes into the content, to whatever inside it had the
      // focus: a modal that opened before the activation arrived (a click
      // that opened it also activated the window) keeps it.
      QWidget* inner = focusWidget();
      if (childContent_ && inner != childContent_ &&
          (inner == nullptr || !childContent_->isAncestorOf(inner))) {
        childContent_->setFocus();
      }
      break;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

}  // namespace qv::runner
