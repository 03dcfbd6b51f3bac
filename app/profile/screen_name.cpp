/*
 * Checks and cleans screen names by code point rather than by byte, and maps the presence status
 * to and from its stored text. Names are decoded, trimmed and tested in a fixed order, and the
 * first failing rule gives the sentence for the user. Cleaning ends by running that same check, so
 * a non-empty result also passes it.
 */
#include "profile/screen_name.h"

#include <string>

#include "servers/server_text.h"
#include "text/name_folding.h"

namespace qv::profile {

namespace {

std::u32string pointsOf(std::string_view text) {
  if (auto points = servers::decodeUtf8(text)) return std::move(*points);
  // Malformed bytes: each stands for a replacement character.
  std::u32string out;
  // One stray byte costs the good multi-byte characters too: a two-byte character becomes two
  // replacement characters and counts as two.
  for (unsigned char c : text) out.push_back(c < 0x80 ? c : U'\uFFFD');
  return out;
}

}  // namespace

std::string_view presenceStatusText(PresenceStatus status) {
  switch (status) {
    case PresenceStatus::doNotDisturb:
      return "dnd";
    case PresenceStatus::invisible:
      return "invisible";
    case PresenceStatus::online:
      break;
  }
  return "online";
}

std::optional<PresenceStatus> presenceStatusFrom(std::string_view text) {
  if (text == "online") return PresenceStatus::online;
  if (text == "dnd") return PresenceStatus::doNotDisturb;
  if (text == "invisible") return PresenceStatus::invisible;
  return std::nullopt;
}

bool isForbiddenNameCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

std::optional<std::string> screenNameProblem(std::string_view name) {
  const std::u32string points = servers::trimSpace(pointsOf(name));
  if (points.empty()) return "Enter a screen name.";
  if (points.size() > kMaxScreenNameLength) return "Use 24 characters or fewer.";
  for (char32_t c : points) {
    if (isForbiddenNameCharacter(c)) return "That name has characters that are not allowed.";
  }
  const std::string text = servers::encodeUtf8(points);
  if (app::isReservedBrandName(text)) return "That name is reserved. Please choose another.";
  const std::string performers[] = {std::string(kReservedPerformerName)};
  if (app::isReservedPerformerName(text, performers)) {
    return "This name is reserved for a performer on this server. Please choose another name.";
  }
  return std::nullopt;
}

std::string cleanedScreenName(std::string_view stored) {
  std::u32string kept;
  for (char32_t c : servers::trimSpace(pointsOf(stored))) {
    if (!isForbiddenNameCharacter(c)) kept.push_back(c);
  }
  // Dropping characters can expose a space that the first trim could not reach, and the cut below
  // can end on one, so the text is trimmed after each.
  kept = servers::trimSpace(kept);
  if (kept.size() > kMaxScreenNameLength) kept.resize(kMaxScreenNameLength);
  const std::string result = servers::encodeUtf8(servers::trimSpace(kept));
  // Length and characters are settled by now, so this turns away empty and reserved names.
  return screenNameProblem(result) ? std::string() : result;
}

}  // namespace qv::profile
