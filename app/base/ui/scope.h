// Values that descendants find up the parent chain (a host, a store, the
// navigator), kept on the widget as a property named by the value's type.
#pragma once

#include <QByteArray>
#include <QList>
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

inline constexpr const char* kScopeOwnerProperty = "qv.scope.owner";

// A scope's property, looked up among the widget's dynamic properties
// alone: its name holds dots, which no declared property's can, and a
// lookup by name compares it with every declared property of the class
// first, at every level of the walk up.
inline QVariant scopeValueOf(const QWidget* widget, const char* name) {
  const QList<QByteArray> names = widget->dynamicPropertyNames();
  for (const QByteArray& n : names) {
    if (n == name) return widget->property(name);
  }
  return {};
}

// A widget laid out somewhere else than where it belongs (a navigator's
// overlay over the whole window) finds its scopes from `owner` up, as if it
// were inside it. The owner outlives the widget.
inline void setScopeOwner(QWidget* widget, QWidget* owner) {
  if (widget == nullptr) return;
  widget->setProperty(kScopeOwnerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
}

// Where scope lookups go on from `widget`: its owner, else its parent.
inline const QWidget* scopeParentOf(const QWidget* widget) {
  const QVariant owner = scopeValueOf(widget, kScopeOwnerProperty);
  if (owner.isValid()) return reinterpret_cast<const QWidget*>(owner.value<quintptr>());
  return widget->parentWidget();
}

// The value of the nearest scope from `widget` up, or null.
template <class T>
T* findScope(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = scopeParentOf(w)) {
    const QVariant v = scopeValueOf(w, scopeProperty<T>());
    if (v.isValid()) return reinterpret_cast<T*>(v.value<quintptr>());
  }
  return nullptr;
}

}  // namespace qv::ui
