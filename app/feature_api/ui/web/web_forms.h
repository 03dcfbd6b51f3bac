// The shared form pieces: labelled fields, hints, headings, the drop-down,
// the check box and its row, the slider row and the message box. They look
// and report value changes; they keep no state of their own.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "feature_api/ui/web/web_buttons.h"

class QLabel;
class QLineEdit;

namespace qv::web {

class WebRangeSlider;

// The looks of form text.
QLabel* webLabelText(const QString& text, QWidget* parent = nullptr);
QLabel* fieldHint(const QString& text, QWidget* parent = nullptr);
QWidget* settingsHeading(const QString& text, double above, double below,
                         QWidget* parent = nullptr);
// A text field in the theme's look with a hint and padding.
void webInputDecoration(QLineEdit* field, const QString& hint = QString(), double padX = 9.8,
                        double padY = 8.2);

// The label, the control at full width, the hint when given, the space below.
class WebLabel : public QWidget {
 public:
  WebLabel(const QString& label, QWidget* control, const QString& hint = QString(),
           double below = 0, QWidget* parent = nullptr);
};

// The drop-down. A value that is not among the items shows no selection.
class WebSelect : public WebLabel {
 public:
  using Items = std::vector<std::pair<QVariant, QString>>;
  WebSelect(const QString& label, std::optional<QVariant> value, Items items,
            std::function<void(const QVariant&)> onChanged, const QString& hint = QString(),
            double below = 0, const QString& identifier = QString(), QWidget* parent = nullptr);
  QComboBox* field() const { return combo_; }

 private:
  QComboBox* combo_;
};

// A 13 × 13 box; it takes no input itself.
class WebCheckbox : public QWidget {
 public:
  WebCheckbox(bool checked, bool enabled, QWidget* parent = nullptr);
  void setChecked(bool checked);
  bool checked() const { return checked_; }
  QSize sizeHint() const override { return {13, 13}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool checked_;
  bool enabled_;
};

// A check box, 8 pixels, and the label; a tap anywhere, or a screen
// reader's toggle, reports the opposite state (the caller rebuilds with it,
// or sets it with setValue).
class SettingsCheckRow : public TapToggle {
 public:
  SettingsCheckRow(bool checked, std::function<void(bool)> onChanged, QWidget* label,
                   bool alignTop = false, QWidget* parent = nullptr);
  WebCheckbox* box() const { return box_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override {}
  void showValue(bool checked) override;

 private:
  WebCheckbox* box_;
};

// "label: value text" above a slider in the theme's range style.
class SettingsRange : public QWidget {
 public:
  SettingsRange(const QString& label, double value, double min, double max,
                const QString& valueText, std::optional<double> step,
                std::function<void(double)> onChanged, std::function<void(double)> onChangeEnd,
                double below = 0, QWidget* parent = nullptr);
  WebRangeSlider* slider() const { return slider_; }
  int divisions() const { return divisions_; }
  double shownValue() const;

 private:
  double valueOf(int position) const;
  WebRangeSlider* slider_;
  double min_;
  double max_;
  int divisions_;
};

enum class NoticeKind { feedback, invite, plain };

// A message box; a live region that announces its text.
class Notice : public QFrame {
 public:
  Notice(const QString& message, NoticeKind kind, QWidget* parent = nullptr);
  QLabel* message() const { return message_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* message_;
  QColor background_;
  QColor border_;
  QColor accent_;
};

}  // namespace qv::web
