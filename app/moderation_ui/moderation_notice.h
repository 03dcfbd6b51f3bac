// What the server decided about the user's chat and how the client shows
// it: the notice, its support contacts, and the state of a review request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::proto {
class LiveChatVerdict;
}

namespace qv::moderation {

enum class ModerationKind { blocked, held, restricted, retracted, support };

struct SupportContact {
  std::string name;
  std::string details;
  std::optional<std::string> url;

  // The link only when it is an https URI with a host; nothing else is ever
  // offered for opening.
  std::optional<std::string> safeUrl() const;
  bool operator==(const SupportContact&) const = default;
};

struct ModerationNotice {
  ModerationKind kind = ModerationKind::blocked;
  std::string text;  // never empty
  bool restorable = false;
  int strike = 0;
  std::optional<std::string> appealRef;
  std::optional<std::int64_t> untilMs;  // end of a timed restriction, ms since the epoch
  std::vector<SupportContact> contacts;

  bool canAppeal() const { return appealRef && !appealRef->empty(); }
  bool operator==(const ModerationNotice&) const = default;
};

enum class AppealPhase { idle, sending, sent, failed };
enum class AppealResult { ok, offline, unavailable, notYours, closed, expired, unknown };

struct AppealState {
  AppealPhase phase = AppealPhase::idle;
  std::optional<AppealResult> result;  // none while idle or sending
  bool operator==(const AppealState&) const = default;
};

// "blocked", "held", …; "ok", "notYours", …
std::string_view valueName(ModerationKind kind) noexcept;
std::string_view valueName(AppealResult result) noexcept;

// None for a kind code other than 1 to 5.
std::optional<ModerationNotice> noticeFromVerdict(const proto::LiveChatVerdict& verdict);
ModerationNotice noticeFromChatError(std::string_view message);

// RFC 3986 syntax check: whether the text is an absolute "https" URI with a
// non-empty host.
bool isHttpsUriWithHost(std::string_view text) noexcept;

}  // namespace qv::moderation
