/*
 * Turns the bytes of a system message into a notice, or into nothing. The payload has to pass the
 * UTF-8 check, the bounded JSON parser and the test for an object with a string "ev", in that
 * order. After that nothing is refused: a missing or mistyped field falls back to its empty value,
 * and an unfamiliar event name becomes GroupEvent::unknown.
 */
#include "conversations/system_notice.h"

#include <nlohmann/json.hpp>

#include <array>

#include "base/bounded_json.h"
#include "conversations/json_read.h"
#include "conversations/text_codec.h"

namespace qv::conv {

namespace {

// The position of a name is its GroupEvent value, so both lists must keep the same order; "left"
// at index 3 is cast to GroupEvent::left.
constexpr std::array<std::string_view, 9> kEventNames = {
    "created", "added", "removed", "left", "renamed", "role", "closed", "call", "unknown"};

GroupEvent eventNamed(std::string_view name) {
  // "unknown" itself names no event of the server.
  for (size_t i = 0; i + 1 < kEventNames.size(); ++i) {
    if (kEventNames[i] == name) return static_cast<GroupEvent>(i);
  }
  return GroupEvent::unknown;
}

// Reads each field on its own, so a mistyped name leaves the name empty but keeps the id.
NoticeUser userOf(const nlohmann::json& v) {
  NoticeUser user;
  if (auto id = detail::stringMember(v, "id")) user.id = std::move(*id);
  if (auto name = detail::stringMember(v, "name")) user.name = std::move(*name);
  return user;
}

}  // namespace

std::string_view toString(GroupEvent event) noexcept {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "GroupEvent.created", "GroupEvent.added",   "GroupEvent.removed",
      "GroupEvent.left",    "GroupEvent.renamed", "GroupEvent.role",
      "GroupEvent.closed",  "GroupEvent.call",    "GroupEvent.unknown"};
  return kTexts[static_cast<size_t>(event)];
}

std::optional<SystemNotice> SystemNotice::parse(std::span<const std::uint8_t> payload) {
  if (!isStrictUtf8(payload)) return std::nullopt;
  const auto value = app::parseJsonBounded(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!value || !value->is_object()) return std::nullopt;
  const auto ev = detail::stringMember(*value, "ev");
  if (!ev) return std::nullopt;
  SystemNotice notice;
  notice.event = eventNamed(*ev);
  if (const auto* actor = detail::member(*value, "actor"); actor && actor->is_object()) {
    notice.actor = userOf(*actor);
  }
  // A subject of {} gives a present but empty user, while a missing or non-object one leaves the
  // optional empty.
  if (const auto* subject = detail::member(*value, "subject"); subject && subject->is_object()) {
    notice.subject = userOf(*subject);
  }
  notice.text = detail::stringMember(*value, "text").value_or("");
  notice.outcome = detail::stringMember(*value, "outcome").value_or("");
  notice.durationSec = detail::intMember(*value, "durationSec").value_or(0);
  const auto* video = detail::member(*value, "video");
  // Only the JSON literal true counts; the text "true" or the number 1 gives false.
  notice.video = video && video->is_boolean() && video->get<bool>();
  return notice;
}

}  // namespace qv::conv
