// Where one module's controls end on screen, for the docks of the others:
// the toy module wraps its haptic-control switch in a DockBottomReporter and
// its control lane in a DockFlag, and the dock layer hands the switch's
// bottom edge to every dock builder. No geometry passes between modules.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

#include "base/subscription.h"
#include "base/value_notifier.h"

namespace qv::ui {
class FrameSource;
}

namespace qv::feature::ui {

struct CallDockInsets {
  // Window y of the reported element's bottom edge; 0 while none shows.
  static base::ValueNotifier<double>& hapticSwitchBottom();
  // True while at least one flagged element is mounted.
  static base::ValueNotifier<bool>& hapticLaneShown();
};

// Shows its child unchanged; the notifier is true while any flag on it is
// mounted. Flags replaced within one frame do not flicker.
class DockFlag : public QWidget {
 public:
  DockFlag(base::ValueNotifier<bool>& notifier, QWidget* child, QWidget* parent = nullptr);
  ~DockFlag() override;
  QWidget* child() const { return child_; }
  // Mounted flags per notifier.
  static int liveCount(const base::ValueNotifier<bool>& notifier);

 protected:
  bool event(QEvent* event) override;

 private:
  void mount();
  base::ValueNotifier<bool>& notifier_;
  QWidget* child_;
  bool mounted_ = false;
  qv::ui::FrameSource* frames_ = nullptr;
};

// Measures where an element's box ends (window y), after every frame the
// window draws; the notifier changes only past a half-pixel move.
class BottomEdgeReporter : public QWidget {
 public:
  using Measure = std::function<double(const QWidget&)>;
  BottomEdgeReporter(base::ValueNotifier<double>& notifier, QWidget* child, QWidget* parent);
  ~BottomEdgeReporter() override;
  QWidget* child() const { return child_; }
  // Tests and benchmarks place the box at fractional positions.
  void setMeasure(Measure measure) { measure_ = std::move(measure); }
  // The window y of the bottom-left corner, or 0 while hidden or not laid out.
  static double bottomOf(const QWidget& widget);
  // One measurement, as after a frame.
  void poll();

 protected:
  bool event(QEvent* event) override;

 private:
  void follow();
  base::ValueNotifier<double>& notifier_;
  QWidget* child_;
  Measure measure_;
  base::Subscription frames_;
  qv::ui::FrameSource* afterFrame_ = nullptr;
  QPointer<QWidget> window_;
};

class DockBottomReporter : public BottomEdgeReporter {
 public:
  DockBottomReporter(base::ValueNotifier<double>& notifier, QWidget* child,
                     QWidget* parent = nullptr)
      : BottomEdgeReporter(notifier, child, parent) {}
};

}  // namespace qv::feature::ui
