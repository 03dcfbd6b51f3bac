// What modules contribute to the call screen, the participant tiles and the
// settings dialog. A builder gets the parent widget, the host and its
// context, and returns a new widget (the caller takes it) or null for none.
// Declared without the widget library, so the host's logic stays below it.
#pragma once

#include <functional>
#include <string>

#include "feature_api/call_types.h"

class QWidget;

namespace qv::feature {

class FeatureHostApi;

struct CallPanelContext {
  // From the top of the dock area down to the lower of the bottom edges of
  // the main screen's header and its recording badges; 0 or more.
  double topInset = 0;
  // From the top of the dock area to the bottom of the haptic-control
  // switch; 0 when that switch is not shown.
  double hapticSwitchBottom = 0;
  bool callPageOnTop = true;  // no other page is pushed over the call screen
};

// A dock that takes new insets in place: the area keeps it when they change
// (the window resized, the header grown), where it builds every other dock
// again. When the host asks for the slots again its builder runs; one that
// hands back the dock it built for that parent before (not released, told
// the new context) keeps it, and with it what a person had begun on it (a
// game picked, an answer not yet tried).
class PlacedCallDock {
 public:
  virtual ~PlacedCallDock() = default;
  virtual void place(const CallPanelContext& context) = 0;
  // The area let it go; it is deleted on a later turn.
  void release() noexcept { released_ = true; }
  bool released() const noexcept { return released_; }

 private:
  bool released_ = false;
};

struct CallToolbarContext {};

struct ParticipantBadgeContext {
  ParticipantRef participant;
};

// The toy module hands one to its disclosure dialog.
struct CallInfoPreview {};

template <class Context>
using SlotBuilder = std::function<QWidget*(QWidget* parent, FeatureHostApi& host, const Context&)>;

struct CallPanelSlot {
  std::string id;
  int order = 0;
  SlotBuilder<CallPanelContext> builder;
};

struct CallToolbarSlot {
  int order = 0;
  SlotBuilder<CallToolbarContext> builder;
};

struct ParticipantBadgeSlot {
  std::string id;
  SlotBuilder<ParticipantBadgeContext> builder;
};

struct SettingsSectionSlot {
  std::string id;
  std::string title;
  std::function<QWidget*(QWidget* parent, FeatureHostApi& host)> builder;
  int order = 0;
};

}  // namespace qv::feature
