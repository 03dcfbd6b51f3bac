// Helpers of the screen tests: letting the event loop settle, finding
// controls by element id, and saving grabs under build/screens.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace qv::safety_ui::testing {

inline void settle() {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The visible control with that element id under `root`, or null.
template <class T = QWidget>
T* byId(const QWidget* root, const QString& id) {
  for (T* w : root->findChildren<T*>(id)) {
    if (w->isVisibleTo(root->window())) return w;
  }
  return nullptr;
}

inline void saveGrab(QWidget& w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  w.grab().save(dir + "/" + name + ".png");
}

}  // namespace qv::safety_ui::testing
