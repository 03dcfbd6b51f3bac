// What the painted toy controls tell assistive technology: a role, a value
// text and, for the intensity circle, the increase and decrease actions
// with the value each would give.
#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace qv::toys_ui {

class ToySemantics {
 public:
  virtual ~ToySemantics() = default;
  virtual QAccessible::Role semanticsRole() const = 0;
  virtual QString semanticsValue() const { return {}; }
  // Adjustable controls: direction +1 increases, -1 decreases.
  virtual bool adjustable() const { return false; }
  virtual QString adjustedValue(int direction) const {
    (void)direction;
    return {};
  }
  virtual void adjust(int direction) { (void)direction; }
};

// Serves widgets that implement ToySemantics; once per process.
void installToyAccessibility();

// A part whose container speaks for it: assistive technology skips it.
void hideFromAccessibility(QWidget* widget);

// Tells assistive technology that the widget's value changed.
void announceValueChange(QObject* widget);

}  // namespace qv::toys_ui
