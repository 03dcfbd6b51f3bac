// Values that descendants find up the parent chain (a host, a store, the
// navigator), kept on the widget as a property named by the value's type.
#pragma once

#include <QVariant>
#include <QWidget>

namespace qv::ui {

template <class T>
const char* scopeProperty() {
  // One name per type; the address is unique for the process.
  static const QByteArray name =
      "qv.scope." + QByteArray::number(reinterpret_cast<quintptr>(&name));
  return name.constData();
}

template <class T>
void setScope(QWidget* widget, T* value) {
  if (widget == nullptr) return;
  widget->setProperty(scopeProperty<T>(), QVariant::fromValue(reinterpret_cast<quintptr>(value)));
}

// The value of the nearest scope from `widget` up, or null.
template <class T>
T* findScope(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property(scopeProperty<T>());
    if (v.isValid()) return reinterpret_cast<T*>(v.value<quintptr>());
  }
  return nullptr;
}

}  // namespace qv::ui
