#pragma once
// The rules of the session section and the audio toolbar that do not need
// widgets: rows and their merged gaps, placement by window width, the
// countdown a screen reader hears, the incoming-audio toggle and the seek
// row arithmetic. Qt-free.
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_state.h"

namespace qv::shell {

inline constexpr const char* kRoomLabel = "Room";
inline constexpr const char* kInviteExpiredText = "The Invite Link has expired.";
inline constexpr const char* kHeadphoneAdvice =
    "Please use headphones and check your mic settings before starting voice chat.";
inline constexpr const char* kLiveText = "Live";
inline constexpr const char* kStreamText = "Stream";
inline constexpr const char* kStreamTooltip =
    "Join the livestream over the HLS broadcast feed instead of live voice chat. Keeps playing "
    "with the screen off.";
inline constexpr const char* kJoinLiveHeading = "Join live";
inline constexpr const char* kJoinLiveBody =
    "Live is real-time: everyone in the room hears you right away. Choose how you want to join.";
inline constexpr const char* kJoinMicOn = "Join with microphone on";
inline constexpr const char* kJoinMicOnNote =
    "Your microphone is on and unmuted as soon as you join.";
inline constexpr const char* kJoinMicOff = "Join with microphone off";
inline constexpr const char* kJoinMicOffNote =
    "You listen live but cannot speak. To talk later, leave and join again with the microphone on.";
inline constexpr const char* kCancelText = "Cancel";
inline constexpr const char* kPrivateSuffix = " (private)";
inline constexpr double kRowMaxWidth = 640;
inline constexpr double kLiveJoinModalWidth = 480;

// ---- Session section --------------------------------------------------

enum class SectionRow { inviteExpired, roomSelector, statusLine, headphoneNotice, joinButtons };

struct SectionRowSpec {
  SectionRow row;
  double gapBefore;
  double gapAfter;
};

// The status text: statusText, or the banner when that is empty.
std::string sectionStatusText(const ShellState& state);
std::vector<SectionRowSpec> sectionRows(const ShellState& state, bool hasCatalogue);

// The gap before each row (0: none) and the trailing gap; adjacent gaps
// take the larger of the two instead of adding up.
struct MergedGaps {
  std::vector<double> before;
  double after = 0;
};
MergedGaps mergeGaps(const std::vector<SectionRowSpec>& rows);

struct SectionPlacement {
  bool panel = false;  // at least 600 wide: the gradient panel
  double left = 0, top = 0, right = 0, bottom = 0;
  std::optional<double> maxHeight;  // none: no limit
  bool anchoredBottom = false;      // else centred (panel) or at the top
};
SectionPlacement placeSection(double windowWidth, double availableHeight, bool inSession,
                              double bottomInset);

// Stacked full-width buttons at 480 and below.
inline bool joinButtonsCompact(double windowWidth) {
  return windowWidth <= 480;
}

// For "Waiting for Ana... 4:44 left": what screen readers hear, the time
// brought to 30 s ("Waiting for Ana... 4:30 left"). None for other texts.
std::optional<std::string> countdownAnnouncement(const std::string& status);

// ---- Audio toolbar ----------------------------------------------------

enum class ToolbarItem { playPause, microphone, incomingAudio, connectionFix, module, settings };

std::vector<ToolbarItem> toolbarItems(bool hasTimeshiftItem, bool inSession, bool canSpeak,
                                      int moduleItems);
// A horizontal toolbar with only the gear (beside the fix button) in a
// wide rail becomes the one "Settings" row.
bool toolbarIsSettingsRow(const std::vector<ToolbarItem>& items, bool horizontal, bool railWide);
inline bool railIsWide(double windowWidth) {
  return windowWidth >= 720;
}

// The incoming-audio toggle; remembers the last volume muted from.
class OutputMuteToggle {
 public:
  static constexpr double kMinRestore = 0.05;
  static constexpr double kMaxRestore = 2.0;
  // The volume to set for a tap at volume v, or none.
  std::optional<double> tap(double v);
  double remembered() const { return remembered_; }

 private:
  double remembered_ = 1;
};

// The HLS seek row over a live edge and seconds behind live.
struct HlsSeekGeometry {
  double liveEdge = 1;  // L, at least 1
  double position = 0;  // P, within 0..L
  int max = 1;          // ceil(L)
};
HlsSeekGeometry hlsSeekGeometry(double liveEdgeSeconds, double behindLiveSeconds);
// "12s behind live" for the slider at `value`.
std::string hlsSeekLabel(const HlsSeekGeometry& g, double value);
// Released at v: none to go live, else whole seconds behind live.
std::optional<long long> hlsSeekOnRelease(const HlsSeekGeometry& g, double v);

// The realtime row's label while dragging, over the delay window.
std::string realtimeDragLabel(double windowSeconds, double drag);

std::string secondsBehindLive(long long seconds);

}  // namespace qv::shell
