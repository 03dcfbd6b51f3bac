// Small text helpers of the conversation screens.
#pragma once

#include <QLabel>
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

}  // namespace qv::chats::detail
