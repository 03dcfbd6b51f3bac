// Small helpers the friend-call controller's files share: its diagnostic
// lines, the little sets of alert ids, and what an error is called.
#pragma once

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_diag.h"
#include "conversations/call_info.h"

namespace qv::chats::detail {

inline std::string flag(bool value) {
  return value ? "true" : "false";
}

inline std::string shortId(const std::optional<std::string>& id) {
  return calls::redactCallId(id ? std::optional<std::string_view>(*id) : std::nullopt);
}
inline std::string shortId(const std::string& id) {
  return calls::redactCallId(id);
}
inline std::string callField(const std::shared_ptr<const conv::CallInfo>& call) {
  return call ? shortId(call->id) : shortId(std::nullopt);
}

inline void log(std::string_view event, const calls::DiagDetails& details = {}) {
  calls::callDiag(event, details);
}

inline bool holds(const std::optional<std::string>& slot, const std::string& value) {
  return slot && *slot == value;
}
inline bool contains(const std::vector<std::string>& set, const std::string& value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}
inline void addUnique(std::vector<std::string>& set, const std::string& value) {
  if (!contains(set, value)) set.push_back(value);
}
inline void eraseValue(std::vector<std::string>& set, const std::string& value) {
  set.erase(std::remove(set.begin(), set.end(), value), set.end());
}

// The error's class name without its namespaces.
std::string errorTypeName(const std::exception_ptr& error);
// The error's text form (what() of a standard exception).
std::string errorText(const std::exception_ptr& error);
// The first `limit` code points of a UTF-8 text.
std::string cutText(const std::string& text, std::size_t limit);

}  // namespace qv::chats::detail
