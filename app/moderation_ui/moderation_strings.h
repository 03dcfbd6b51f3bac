// The moderation sentences that take parameters, and the chat composer's
// handling of a message that moderation gave back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::moderation {

struct ModerationStrings {
  // "Warning 1 of 4", "Strike n of 4" (n at most 4); none below 1.
  static std::optional<std::string> progression(int strike);
  // "You can write again in <countdown>."
  static std::string restrictedCountdown(std::string_view countdown);
};

// Whole seconds left, rounded up: "00:59", "04:00", "1:00:00"; negative as 0.
std::string formatCountdown(std::int64_t remainingMs);

// A composer's text with its selection, in UTF-16 code units as editors
// count them.
struct ComposerText {
  std::string text;
  std::size_t selectionStart = 0;
  std::size_t selectionEnd = 0;
};

// The restored text first, then a line break and what was typed meanwhile;
// just one of them when the other is empty or already holds it.
std::string mergeRestoredText(std::string_view current, std::string_view restored);
// The merged text, the caret collapsed at its end.
void applyRestoredText(ComposerText& composer, std::string_view restored);
// After a send: cleared only when nothing was typed meanwhile.
void clearIfUnchanged(ComposerText& composer, std::string_view sent);

std::size_t utf16Length(std::string_view utf8) noexcept;

}  // namespace qv::moderation
