/*
 * Builds a short ASCII label from a call id. The id is first kept whole or shortened by whole
 * characters, then filtered byte by byte, and a colon ends the result, so an empty id gives just
 * ":".
 */
#include "room_media/lean/lean_relay_label.h"

namespace qv::room_media {

namespace {

bool labelCharAllowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == ':' || c == '_' || c == '.' || c == '-';
}

// Characters are counted as code points, so a cut never splits one.
std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Reached at the lead byte of the first character past the limit, so the last kept character
      // retains its continuation bytes.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

std::string relayFingerprintLabel(std::string_view callId) {
  // An id shorter than five bytes fails the comparison. A live id of 49 characters also counts as
  // not live and is cut to 24.
  const bool live = callId.substr(0, 5) == "live-" && codePoints(callId) <= 48;
  std::string_view kept = callId;
  if (!live && codePoints(callId) > 24) kept = firstCodePoints(callId, 24);
  std::string out;
  out.reserve(kept.size() + 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto c = static_cast<unsigned char>(kept[i]);
    if (c < 0x80) {
      out += labelCharAllowed(c) ? static_cast<char>(c) : '_';
    } else if ((c & 0xC0) != 0x80) {
      out += '_';  // one replacement per non-ASCII character
    }
  }
  out += ':';
  return out;
}

}  // namespace qv::room_media
