// The least of the call docks' insets: the bottom edge of the recording
// badges in window coordinates, 0 while there are none.
#pragma once

#include <QObject>

#include "base/broadcast.h"

class QWidget;

namespace qv::safety_ui {

class InsetValue {
 public:
  double value() const { return value_; }
  void set(double value);
  base::Broadcast<double>& changes() { return changes_; }

 private:
  double value_ = 0;
  base::Broadcast<double> changes_;
};

struct CallInsets {
  static InsetValue& badges();
};

// Publishes the child's bottom edge (window coordinates) whenever it moved
// by more than half a pixel, and 0 once the child is hidden or gone.
class InsetReporter : public QObject {
 public:
  InsetReporter(InsetValue& value, QWidget* child);
  ~InsetReporter() override;
  void publish();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InsetValue& value_;
  QWidget* child_;
  QWidget* window_ = nullptr;
};

}  // namespace qv::safety_ui
