// Small controls of the call dock: the wrapping row, the pill-shaped
// choice chip and the pink level slider.
#pragma once

#include <QAbstractButton>
#include <QLayout>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <vector>

#include "toys_ui/ui/toy_accessibility.h"

class QLabel;

namespace qv::toys_ui {

// Items left to right, wrapping into new lines; each line's items centred
// across it.
class WrapLayout : public QLayout {
 public:
  explicit WrapLayout(int hSpacing, int vSpacing, QWidget* parent = nullptr);
  ~WrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int hSpacing_;
  int vSpacing_;
};

// A pill with a text that shows whether it is the chosen one. A tap calls
// the callback; without one the chip does not react.
class ModeChoice : public QAbstractButton {
 public:
  ModeChoice(const QString& text, bool selected, std::function<void()> onTap,
             QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return isChecked(); }
  void setOnTap(std::function<void()> onTap);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
  void changeEvent(QEvent* event) override;

 private:
  std::function<void()> onTap_;
};

// A continuous 0..1 slider with its value text on the right. Dragging
// reports each value; letting go, or a key step, ends the change.
class PinkSlider : public QWidget, public ToySemantics {
 public:
  PinkSlider(const QString& label, double value, std::function<QString(double)> valueText,
             std::function<void(double)> onChanged, std::function<void(double)> onChangeEnd,
             QWidget* parent = nullptr);
  void setValue(double value);
  double value() const;
  void setActive(bool active);
  QSlider* slider() const { return slider_; }
  QLabel* valueLabel() const { return value_; }

  QAccessible::Role semanticsRole() const override { return QAccessible::Slider; }
  QString semanticsValue() const override;

 private:
  QSlider* slider_;
  QLabel* value_;
  std::function<QString(double)> valueText_;
};

}  // namespace qv::toys_ui
