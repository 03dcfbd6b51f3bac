#include "listening/ui/listening_activity_detector.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "listening/listening_inactivity_policy.h"

namespace qv::listening {

ListeningActivityDetector::ListeningActivityDetector(ListeningInactivityPolicy& policy,
                                                     QWidget* child, QWidget* parent)
    : QWidget(parent), policy_(policy) {
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  // Presses reach their control first-hand; watching the application is the
  // one way to see them without being in their way.
  qApp->installEventFilter(this);
}

ListeningActivityDetector::~ListeningActivityDetector() {
  qApp->removeEventFilter(this);
}

bool ListeningActivityDetector::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::TouchBegin ||
      type == QEvent::TabletPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == this || isAncestorOf(widget))) policy_.userInteraction();
  }
  return false;
}

void ListeningActivityDetector::keyPressEvent(QKeyEvent* event) {
  // Only keys that no control inside handled propagate up to here.
  policy_.userInteraction();
  event->ignore();
}

}  // namespace qv::listening
