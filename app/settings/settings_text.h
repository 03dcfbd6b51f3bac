// Small text helpers shared by the settings screens.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

#include "feature_api/ui/web/web_theme.h"

namespace qv::settings {

inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// A wrapping label in the theme's font; `id` becomes its element id.
inline QLabel* settingsLabel(const QString& text, double size, const QColor& color,
                             int weight = QFont::Normal, QWidget* parent = nullptr,
                             const char* id = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setFont(web::WebTheme::text(size, weight));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(color)));
  if (id != nullptr) label->setObjectName(QString::fromUtf8(id));
  return label;
}

}  // namespace qv::settings

#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "feature_api/ui/web/web_forms.h"

namespace qv::settings {

// Retires the shown content (hidden now, deleted on the next turn, as it
// may be the sender that asked for the rebuild) and gives a fresh column.
inline QVBoxLayout* freshContent(QPointer<QWidget>& content, QWidget* owner, int spacing) {
  if (content) {
    content->hide();
    content->deleteLater();
  }
  content = new QWidget(owner);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  return col;
}

// Moves a range to a value and renews its line without reporting a change,
// so a range that is being dragged keeps its grip.
inline void showRangeValue(web::SettingsRange* range, const QString& label, double value,
                           double min, double max, const QString& valueText) {
  if (range == nullptr) return;
  const int positions = range->divisions() > 0 ? range->divisions() : 1000;
  const double clamped = std::clamp(value, min, max);
  const int position =
      max > min ? static_cast<int>(std::lround((clamped - min) / (max - min) * positions)) : 0;
  {
    const QSignalBlocker block(range->slider());
    if (!range->slider()->isSliderDown()) range->slider()->setValue(position);
  }
  if (auto* line = range->findChild<QLabel*>())
    line->setText(label + QStringLiteral(": ") + valueText);
  range->slider()->setAccessibleName(label + QLatin1Char(' ') + valueText);
}

}  // namespace qv::settings
