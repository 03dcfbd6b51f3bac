#pragma once
// Where the main screen puts its layers, worked out from its own size, the
// insets and the state alone, so every build is the same pure step and the
// tables of sizes are tested without widgets. Qt-free.
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_state.h"

namespace qv::shell {

inline constexpr double kPhoneBelow = 950;
inline constexpr double kDockedFrom = 1050;
inline constexpr double kOverlayChatWidth = 290;
inline constexpr double kDefaultChatWidth = 340;
inline constexpr double kPhoneHeaderBar = 64;
inline constexpr double kPhoneChatHeaderMinHeight = 300;
inline constexpr double kSeekBarLift = 12;
inline constexpr double kResizeHandleWidth = 8;
inline constexpr int kStageFadeMs = 250;
inline constexpr int kJoinLatchMs = 2000;

inline constexpr const char* kHlsWaitingTitle = "The Host has not begun the livestream yet.";
inline constexpr const char* kHlsWaitingBody =
    "Stay on this page and playback will begin automatically when Hushlantern goes live.";
inline constexpr const char* kEndCallText = "End Call";
inline constexpr const char* kBackToCallText = "Back to call";

struct ShellRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool operator==(const ShellRect&) const = default;
};

struct ShellInsets {
  double top = 0;         // safe area
  double bottom = 0;      // safe area
  double viewBottom = 0;  // the on-screen keyboard
};

struct ShellLayoutInput {
  double width = 0;   // the screen's own available width
  double height = 0;  // and height
  ShellInsets insets;
  bool chatOpen = false;
  double chatWidth = kDefaultChatWidth;  // as stored, before clamping
  bool covered = false;
  bool hiddenBySuspension = false;
};

struct ShellLayout {
  bool phone = false;
  MobileView view = MobileView::config;
  bool chatShown = false;
  ChatSidebarMode chatMode = ChatSidebarMode::docked;
  double chatWidth = 0;      // clamped
  double reservedWidth = 0;  // the docked column
  double overlayInset = 0;
  bool sessionSectionShown = false;
  bool headerShown = false;
  bool stageOnScreen = false;
  bool stageAllowed = false;
  bool readerActive = false;
  bool captionShown = false;
  bool seekBarShown = false;
  bool hlsOverlayShown = false;
  double phoneHeaderHeight = 0;

  ShellRect area;          // every layer but the chat
  ShellRect caption;       // top and side margins; height left to the view
  double headerRight = 0;  // the header's right edge
  double sectionTop = 0;   // the session section from here to the bottom
  double seekBarCentreX = 0;
  double seekBarBottom = 0;  // the bar's bottom edge
  ShellRect chat;            // when shown
  std::optional<ShellRect> resizeHandle;
};

ShellLayout layoutShell(const ShellState& state, const ShellLayoutInput& input);

// The display stays awake only in a voice session that is connected or
// reconnecting while the application is in front; HLS alone never.
bool wantsScreenAwake(const ShellState& state, bool lifecycleResumed);

// A rebuild with a new state releases the join latch.
bool releasesJoinLatch(const ShellState& before, const ShellState& after);

// The phone's chat toggle: the view it selects.
MobileView chatToggleTarget(MobileView resolvedView);

}  // namespace qv::shell
