/*
 * Turns strike counts and remaining milliseconds into the sentences users read, and puts a message
 * that was handed back into the composer. applyRestoredText merges through mergeRestoredText,
 * which relies on isBlank, and then places the caret by utf16Length, because text is stored as
 * UTF-8 while positions count UTF-16 units. Nothing here keeps state between calls.
 */
#include "moderation_ui/moderation_strings.h"

#include <algorithm>
#include <cstdio>

#include "moderation_ui/text_rules.h"

namespace qv::moderation {

std::optional<std::string> ModerationStrings::progression(int strike) {
  if (strike < 1) return std::nullopt;
  const int n = std::min(strike, 4);
  if (n == 1) return std::string("Warning 1 of 4");
  return "Strike " + std::to_string(n) + " of 4";
}

std::string ModerationStrings::restrictedCountdown(std::string_view countdown) {
  return "You can write again in " + std::string(countdown) + ".";
}

std::string formatCountdown(std::int64_t remainingMs) {
  // Rounding up keeps the display above zero until the time has really passed: 1 ms left gives
  // 00:01, and 61,500 ms becomes 62 seconds, shown as 01:02.
  const std::int64_t seconds = remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = (seconds % 3600) / 60;
  const std::int64_t secs = seconds % 60;
  char out[48];
  if (hours == 0) {
    std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(minutes),
                  static_cast<long long>(secs));
  } else {
    std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(secs));
  }
  return out;
}

std::string mergeRestoredText(std::string_view current, std::string_view restored) {
  if (isBlank(current)) return std::string(restored);
  // An empty restored text is found at position 0, so it ends here too and adds no stray line
  // break.
  if (current.find(restored) != std::string_view::npos) return std::string(current);
  return std::string(restored) + "\n" + std::string(current);
}

void applyRestoredText(ComposerText& composer, std::string_view restored) {
  composer.text = mergeRestoredText(composer.text, restored);
  composer.selectionStart = composer.selectionEnd = utf16Length(composer.text);
}

void clearIfUnchanged(ComposerText& composer, std::string_view sent) {
  if (composer.text != sent) return;
  composer.text.clear();
  composer.selectionStart = composer.selectionEnd = 0;
}

std::size_t utf16Length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // An emoji of four bytes counts 2 at its lead byte and nothing for the other three.
    units += c >= 0xF0 ? 2 : 1;        // four-byte forms are surrogate pairs
  }
  return units;
}

}  // namespace qv::moderation
