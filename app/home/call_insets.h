// Bottom edges (window y) the call docks stay below: the main screen's
// header and its recording badges, each kept by an InsetReporter.
#pragma once

#include "base/value_notifier.h"
#include "feature_api/ui/call_dock_insets.h"

namespace qv::home {

struct CallInsets {
  static base::ValueNotifier<double>& header();
  static base::ValueNotifier<double>& badges();
  // Window x where the call's stage ends beside the chat (docked or lying
  // over the stage); 0 while no chat is beside it.
  static base::ValueNotifier<double>& stageRight();
};

// Shows its child unchanged and keeps the notifier at the window y of its
// bottom edge after every drawn frame (0 once it is gone).
class InsetReporter : public feature::ui::BottomEdgeReporter {
 public:
  InsetReporter(base::ValueNotifier<double>& notifier, QWidget* child, QWidget* parent = nullptr)
      : BottomEdgeReporter(notifier, child, parent) {}
};

}  // namespace qv::home
