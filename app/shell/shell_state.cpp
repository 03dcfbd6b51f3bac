/*
 * Builds and copies the main-screen state, derives the texts shown from it, and holds the handler
 * that opens the settings dialog. copyWith returns a changed copy and leaves the original alone.
 * The header texts depend on inSession, and the listener text on a count read back out of
 * statusText, so a change to that wording must be made in listenerCount too. ShellActions is
 * separate from the state: one handler slot, guarded by the token of its latest binding.
 */
#include "shell/shell_state.h"

#include <string_view>

namespace qv::shell {

using room_media::SessionPhase;

ShellState ShellState::initial(std::string defaultRoomId, std::string initialName,
                               bool connectNow) {
  ShellState s;
  if (!defaultRoomId.empty()) s.defaultRoomId = std::move(defaultRoomId);
  s.initialName = std::move(initialName);
  if (connectNow) s.banner = kConnectingFromInviteBanner;
  return s;
}

ShellState ShellState::copyWith(const Changes& c) const {
  ShellState n = *this;
  if (c.session) n.session = *c.session;
  if (c.activeView) n.activeView = *c.activeView;
  if (c.stageVisible) n.stageVisible = *c.stageVisible;
  if (c.initialName) n.initialName = *c.initialName;
  if (c.banner) n.banner = c.banner;
  if (c.clearBanner) n.banner.reset();
  if (c.livestreamTitle) n.livestreamTitle = *c.livestreamTitle;
  // Only the banner has a clear flag. These two names cannot be reset to none here, but an empty
  // string has the same effect in the text methods below.
  if (c.roomDisplayName) n.roomDisplayName = c.roomDisplayName;
  if (c.friendCallName) n.friendCallName = c.friendCallName;
  if (c.roomIsPrivate) n.roomIsPrivate = *c.roomIsPrivate;
  if (c.statusText) n.statusText = *c.statusText;
  if (c.joining) n.joining = *c.joining;
  if (c.listenOnly) n.listenOnly = *c.listenOnly;
  if (c.hlsOnly) n.hlsOnly = *c.hlsOnly;
  if (c.hlsWaiting) n.hlsWaiting = *c.hlsWaiting;
  if (c.serverVisualizerEnabled) n.serverVisualizerEnabled = *c.serverVisualizerEnabled;
  if (c.participants) n.participants = *c.participants;
  if (c.logLines) n.logLines = *c.logLines;
  return n;
}

bool ShellState::inSession() const {
  return hlsOnly || session.phase == SessionPhase::connected ||
         session.phase == SessionPhase::reconnecting;
}

std::optional<std::int64_t> ShellState::listenerCount() const {
  // ^(?:Live|Listening) • (\d+) listening$, read by hand: exact and cheap.
  std::string_view text = statusText;
  constexpr std::string_view kSep = " \u2022 ";
  constexpr std::string_view kTail = " listening";
  bool prefixed = false;
  // The separator must follow the word at once, so "Live" cannot match a longer word. Sizes count
  // bytes, and in UTF-8 the bullet alone takes three.
  for (std::string_view head : {std::string_view("Live"), std::string_view("Listening")}) {
    if (text.size() > head.size() + kSep.size() && text.substr(0, head.size()) == head &&
        text.substr(head.size(), kSep.size()) == kSep) {
      text.remove_prefix(head.size() + kSep.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed || text.size() <= kTail.size() ||
      text.substr(text.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  text.remove_suffix(kTail.size());
  // Eighteen digits at most keep the sum inside 64 bits, so the loop needs no overflow test.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return value;
}

std::optional<std::string> ShellState::listenersText() const {
  if (!inSession()) return std::nullopt;
  const auto count = listenerCount();
  if (!count || (friendCallName && !friendCallName->empty())) return std::nullopt;
  return std::to_string(*count) + (*count == 1 ? " listener" : " listeners");
}

std::optional<std::string> ShellState::roomSubtitleText() const {
  if (!inSession()) return std::nullopt;
  if (friendCallName && !friendCallName->empty()) return "Call with " + *friendCallName;
  // The name comes from the session, else roomDisplayName, else the room id. The private flag
  // follows the source: a session name brings the session's own flag, the other two use
  // roomIsPrivate of this state.
  std::string shown;
  bool privateFlag = roomIsPrivate;
  if (session.roomName && !session.roomName->empty()) {
    shown = *session.roomName;
    privateFlag = session.roomIsPrivate;
  } else if (roomDisplayName && !roomDisplayName->empty()) {
    shown = *roomDisplayName;
  } else if (session.identity) {
    shown = session.identity->roomId;
  }
  if (shown.empty()) return std::nullopt;
  return shown + " - " + (privateFlag ? "Private" : "Public");
}

const ShellIntent& ShellIntent::leaveIntent() {
  static const ShellIntent leave{ShellIntentKind::leave, {}, {}, {}, {}};
  return leave;
}

ShellActions::Token ShellActions::bind(std::function<void()> handler) {
  handler_ = std::move(handler);
  // Tokens count up from 1, which leaves 0 to mean that nothing is bound.
  current_ = next_++;
  return current_;
}

void ShellActions::unbind(Token token) {
  // If a second screen binds before the first goes away, the first one's late unbind carries token
  // 1 while 2 is current, and the newer handler stays.
  if (token != current_) return;
  handler_ = nullptr;
  current_ = 0;
}

void ShellActions::openSettings() const {
  // Calling an empty std::function would throw, so without a handler the request does nothing.
  if (handler_) handler_();
}

}  // namespace qv::shell
