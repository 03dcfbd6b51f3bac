// The JSON notices that the server writes into a timeline as system
// messages (group changes, calls).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::conv {

enum class GroupEvent : std::uint8_t {
  created,
  added,
  removed,
  left,
  renamed,
  role,
  closed,
  call,
  unknown,
};

std::string_view toString(GroupEvent event) noexcept;

struct NoticeUser {
  std::string id;
  std::string name;

  bool empty() const noexcept { return id.empty() && name.empty(); }
  bool operator==(const NoticeUser&) const = default;
};

struct SystemNotice {
  GroupEvent event = GroupEvent::unknown;
  NoticeUser actor;  // empty when the notice names nobody
  std::optional<NoticeUser> subject;
  std::string text;     // e.g. a new group name
  std::string outcome;  // of a call; "missed" marks a missed call
  std::int64_t durationSec = 0;
  bool video = false;

  // None unless the payload is strict UTF-8 JSON: an object whose "ev" is
  // a string.
  static std::optional<SystemNotice> parse(std::span<const std::uint8_t> payload);

  bool operator==(const SystemNotice&) const = default;
};

}  // namespace qv::conv
