/*
 * Names the enum values as text and reads the system notice out of a row's payload.
 */
#include "conversations/timeline_item.h"

#include <array>

namespace qv::conv {

std::string_view toString(MessageStatus v) noexcept {
  // Indexed by the enumerator's value, so the order here must follow the enum's declaration.
  static constexpr std::array<std::string_view, 3> kTexts = {
      "MessageStatus.sent", "MessageStatus.sending", "MessageStatus.failed"};
  return kTexts[static_cast<size_t>(v)];
}

std::string_view toString(ConversationClosure v) noexcept {
  static constexpr std::array<std::string_view, 4> kTexts = {
      "ConversationClosure.notFriends", "ConversationClosure.removed", "ConversationClosure.left",
      "ConversationClosure.deleted"};
  return kTexts[static_cast<size_t>(v)];
}

std::optional<SystemNotice> TimelineItem::notice() const {
  // Other kinds carry ordinary payloads, which must not be parsed as notices.
  if (kind != MessageKind::system) return std::nullopt;
  return SystemNotice::parse(payload);
}

}  // namespace qv::conv
