#pragma once
// The main screen's immutable state, the intents the screen sends up, and
// the handle that opens its settings dialog. Qt-free: the composition root
// replaces the one current state; the screen only reads it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "room_media/core/session_values.h"
#include "settings/session_view_policy.h"

namespace qv::shell {

using settings::MobileView;
enum class ChatSidebarMode { docked, overlay, phone };

// The built-in live room joined when the launch link names none.
inline constexpr const char* kDefaultLiveRoomId = "quorvanta-live";
inline constexpr const char* kConnectingFromInviteBanner = "Connecting from invite…";
inline constexpr const char* kNotConnectedStatus = "Not connected";

struct ShellState {
  room_media::SessionSnapshot session;
  MobileView activeView = MobileView::config;
  bool stageVisible = true;
  std::string defaultRoomId = kDefaultLiveRoomId;
  std::string initialName;
  std::optional<std::string> banner;
  std::string livestreamTitle;
  std::optional<std::string> roomDisplayName;
  std::optional<std::string> friendCallName;
  bool roomIsPrivate = false;
  std::string statusText;
  bool joining = false;
  bool listenOnly = false;
  bool hlsOnly = false;
  bool hlsWaiting = false;
  bool serverVisualizerEnabled = true;
  std::vector<room_media::SessionParticipant> participants;
  std::vector<std::string> logLines;

  // The state before the first frame. An empty room id means the built-in
  // live room; connectNow shows the invite banner.
  static ShellState initial(std::string defaultRoomId, std::string initialName, bool connectNow);

  // Unset members keep their field; clearBanner empties the banner even
  // when a banner is given. defaultRoomId is never changed.
  struct Changes {
    std::optional<room_media::SessionSnapshot> session;
    std::optional<MobileView> activeView;
    std::optional<bool> stageVisible;
    std::optional<std::string> initialName;
    std::optional<std::string> banner;
    bool clearBanner = false;
    std::optional<std::string> livestreamTitle;
    std::optional<std::string> roomDisplayName;
    std::optional<std::string> friendCallName;
    std::optional<bool> roomIsPrivate;
    std::optional<std::string> statusText;
    std::optional<bool> joining;
    std::optional<bool> listenOnly;
    std::optional<bool> hlsOnly;
    std::optional<bool> hlsWaiting;
    std::optional<bool> serverVisualizerEnabled;
    std::optional<std::vector<room_media::SessionParticipant>> participants;
    std::optional<std::vector<std::string>> logLines;
  };
  ShellState copyWith(const Changes& changes) const;

  // HLS listening, or a session connected or reconnecting.
  bool inSession() const;
  // The count inside "Live • N listening" / "Listening • N listening".
  std::optional<std::int64_t> listenerCount() const;
  // "3 listeners"; absent outside a session, without a count, or in a call.
  std::optional<std::string> listenersText() const;
  // "Lobby - Public" or "Call with Ana"; absent outside a session.
  std::optional<std::string> roomSubtitleText() const;
};

enum class ShellIntentKind {
  selectView,
  openSettings,
  setStageVisible,
  leave,
  joinVoice,
  listenRealtime,
  listenHls,
};

struct ShellIntent {
  ShellIntentKind kind = ShellIntentKind::leave;
  std::optional<MobileView> view;
  std::optional<std::string> roomId;
  std::optional<std::string> displayName;
  std::optional<bool> visible;

  static const ShellIntent& leaveIntent();
  bool operator==(const ShellIntent&) const = default;
};

// Lets parts outside the main screen open its settings dialog. One
// handler at most; a screen unbinds only the handler it bound itself.
class ShellActions {
 public:
  using Token = std::uint64_t;

  // Replaces any bound handler; the token identifies this binding.
  Token bind(std::function<void()> handler);
  // Unbinds only when the token's binding is still the bound one.
  void unbind(Token token);
  bool bound() const { return static_cast<bool>(handler_); }
  void openSettings() const;

 private:
  std::function<void()> handler_;
  Token current_ = 0;
  Token next_ = 1;
};

}  // namespace qv::shell
