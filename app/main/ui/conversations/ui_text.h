// Small text helpers of the conversation screens.
#pragma once

#include <QLabel>
#include <QPalette>
#include <QString>

#include <string>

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

}  // namespace qv::chats::detail
