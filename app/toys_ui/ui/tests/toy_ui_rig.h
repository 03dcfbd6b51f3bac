// What the toy screen tests share: letting the loop settle, finding shown
// controls by identifier, themed windows and grabs under build/screens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QWidget>

#include <ostream>

#include "feature_api/ui/web/web_theme.h"

// Failures print texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace qv::toys_ui::testing {

inline void settleUi() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The control with that identifier under `root` that would show with it,
// or null.
template <class T = QWidget>
T* shown(const QWidget* root, const QString& id) {
  for (T* w : root->findChildren<T*>(id)) {
    if (w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

inline QString labelOf(const QWidget* root, const QString& id) {
  const auto* label = shown<QLabel>(root, id);
  return label ? label->text() : QString();
}

inline void themeWindow(QWidget& w) {
  w.setPalette(web::WebTheme::palette());
  w.setAutoFillBackground(true);
}

inline void saveGrab(QWidget& w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace qv::toys_ui::testing
