// Small text helpers of the conversation screens.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

namespace qv::chats::detail {

inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Plain, wrapping text with an element key.
inline QLabel* plainLabel(const QString& text, const QString& key, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The dark surface of the conversation screens.
inline void darkSurface(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(0x0F, 0x14, 0x1B));
  palette.setColor(QPalette::WindowText, QColor(0xE6, 0xED, 0xF5));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Empties `layout` so that it can be built again; the widgets in `keep`
// stay. The others go later, without their keys, so that a control may
// clear its own row from its press and lookups find only the new ones.
inline void clearLayout(QLayout* layout, const std::vector<QWidget*>& keep = {}) {
  while (auto* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      if (std::find(keep.begin(), keep.end(), w) == keep.end()) {
        w->hide();
        w->setObjectName(QString());
        for (auto* child : w->findChildren<QWidget*>()) child->setObjectName(QString());
        w->deleteLater();
      }
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner, keep);
    }
    delete item;
  }
}

}  // namespace qv::chats::detail
