#pragma once
// The rules a screen name meets, and the cleaning of stored names. No Qt.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::profile {

inline constexpr std::size_t kMaxScreenNameLength = 24;  // code points
inline constexpr std::string_view kReservedPerformerName = "StageAnchor";

enum class PresenceStatus { online, doNotDisturb, invisible };
// "online", "dnd", "invisible".
std::string_view presenceStatusText(PresenceStatus status);
std::optional<PresenceStatus> presenceStatusFrom(std::string_view text);

bool isForbiddenNameCharacter(char32_t c);
// The first problem sentence of a proposed name, none when it is fine.
std::optional<std::string> screenNameProblem(std::string_view name);
// A stored name made fit: cleaned, cut to 24 code points; empty when it
// still breaks a rule.
std::string cleanedScreenName(std::string_view stored);

}  // namespace qv::profile
