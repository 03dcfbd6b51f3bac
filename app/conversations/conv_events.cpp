/*
 * Names a group-gone reason by using its enumerator position as a table index, so both orders must
 * match.
 */
#include "conversations/conv_events.h"

#include <array>

namespace qv::conv {

std::string_view toString(GroupGoneReason v) noexcept {
  static constexpr std::array<std::string_view, 3> kTexts = {
      "GroupGoneReason.removed", "GroupGoneReason.left", "GroupGoneReason.deleted"};
  return kTexts[static_cast<size_t>(v)];
}

}  // namespace qv::conv
