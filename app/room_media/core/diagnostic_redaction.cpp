/*
 * Formats a diagnostic entry as one line, masking the secrets it recognises by name. Free text
 * goes through redactInlineSecrets, which tries the matchers at each position and copies what they
 * do not claim. Structured details go through redactMap and redactValue, which drop members with a
 * secret-looking key and pass the remaining strings through the same text scan. toRedactedLine
 * joins both behind a local timestamp.
 */
#include "room_media/core/diagnostic_redaction.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ctime>

namespace qv::room_media {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRedacted = "[redacted]";
constexpr int kMaxDepth = 5;

// Plain ASCII folding, independent of the locale; bytes of multi-byte characters stay as they are.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Case-insensitive `word` at text[i]; advances i past it.
bool eat(std::string_view text, std::size_t& i, std::string_view word) {
  // i must not lie past the end, or the subtraction wraps. On a mismatch i is left unchanged,
  // which the chained attempts in nameEnd rely on.
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(text[i + k]) != word[k]) return false;
  }
  i += word.size();
  return true;
}

void eatSeparator(std::string_view text, std::size_t& i) {
  if (i < text.size() && (text[i] == '_' || text[i] == '-')) ++i;
}

// The end of a secret name at text[i] (the longest the name pattern
// allows), or none. Names: capability, access[_-]?hash, access[_-]?token,
// token, secret, invite([_-]?key)?, roomkey, password, authorization, bearer.
std::optional<std::size_t> nameEnd(std::string_view text, std::size_t i) {
  std::size_t j = i;
  if (eat(text, j, "access")) {
    eatSeparator(text, j);
    std::size_t k = j;
    if (eat(text, k, "hash") || eat(text, k = j, "token")) return k;
    return std::nullopt;
  }
  if (eat(text, j = i, "invite")) {
    // The separator counts only if "key" follows: "invite_key" ends at 10, "invite_x" at 6.
    std::size_t k = j;
    eatSeparator(text, k);
    if (eat(text, k, "key")) return k;
    return j;
  }
  for (std::string_view name :
       {"capability", "token", "secret", "roomkey", "password", "authorization", "bearer"}) {
    if (eat(text, j = i, name)) return j;
  }
  return std::nullopt;
}

// A double-quoted value from text[i] (on its opening quote) through its
// closing quote; an unterminated one runs to the end.
std::size_t quotedEnd(std::string_view text, std::size_t i) {
  for (std::size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] == '\\') {
      // Skips the escaped character, so an escaped quote does not end the value.
      ++k;
    } else if (text[k] == '"') {
      return k + 1;
    }
  }
  return text.size();
}

// The index of the first character that ends an unquoted value; that character is left in the
// text. In a JSON member brackets and quotes end it too, so in "token":123} the brace survives.
std::size_t plainEnd(std::string_view text, std::size_t i, bool jsonMember) {
  std::size_t k = i;
  while (k < text.size()) {
    const char c = text[k];
    if (c == '&' || c == ',' || isSpace(c)) break;
    if (jsonMember && (c == '}' || c == ']' || c == '"')) break;
    ++k;
  }
  return k;
}

struct SecretMatch {
  std::size_t nameEnd;
  std::size_t end;
  bool jsonMember;  // "name":"value": the member stays valid JSON
  bool spaced;      // "Bearer <credential>" without = or :
};

std::optional<SecretMatch> matchSecret(std::string_view text, std::size_t i) {
  const auto name = nameEnd(text, i);
  if (!name) return std::nullopt;
  // Of the accepted names only bearer starts with b, so the length and first letter identify it.
  const bool bearer = *name - i == 6 && lower(text[i]) == 'b';
  std::size_t k = *name;
  // Needs a quote on both sides of the name. The opening one lies before i and has already been
  // copied by the scanner.
  const bool jsonMember = k < text.size() && text[k] == '"' && i > 0 && text[i - 1] == '"';
  if (jsonMember) ++k;
  const std::size_t afterName = k;
  while (k < text.size() && isSpace(text[k])) ++k;
  bool spaced = false;
  if (k < text.size() && (text[k] == '=' || text[k] == ':')) {
    ++k;
    while (k < text.size() && isSpace(text[k])) ++k;
  } else if (bearer && !jsonMember && k > afterName) {
    spaced = true;  // "Bearer abc": the credential follows a blank
  } else {
    return std::nullopt;
  }
  // A name with a separator but no value is no match and stays as written.
  if (k >= text.size()) return std::nullopt;
  std::size_t end = text[k] == '"' ? quotedEnd(text, k) : plainEnd(text, k, jsonMember);
  if (end == k) return std::nullopt;
  // "authorization: Bearer abc": the credential after the scheme goes too.
  std::size_t scheme = k;
  // scheme == end demands that the scheme word is the whole value so far. In "authorization:
  // Bearer abc" the value first ends at 21, then the credential moves the end to 25.
  if (!spaced && (eat(text, scheme, "bearer") || eat(text, scheme = k, "basic")) && scheme == end &&
      end < text.size() && isSpace(text[end])) {
    std::size_t next = end;
    while (next < text.size() && isSpace(text[next])) ++next;
    const std::size_t credentialEnd = plainEnd(text, next, jsonMember);
    if (credentialEnd > next) end = credentialEnd;
  }
  return SecretMatch{*name, end, jsonMember, spaced};
}

// "st" (the stream access token) as a query parameter.
std::optional<std::size_t> matchStreamToken(std::string_view text, std::size_t i) {
  // Without the preceding ? or & a word that merely ends in "st", as in "first=1", would match.
  if (i == 0 || (text[i - 1] != '?' && text[i - 1] != '&')) return std::nullopt;
  std::size_t k = i;
  if (!eat(text, k, "st") || k >= text.size() || text[k] != '=') return std::nullopt;
  const std::size_t end = plainEnd(text, k + 1, false);
  if (end == k + 1) return std::nullopt;
  return end;
}

// Normalised key: lower case, only a-z and 0-9.
std::string normalisedKey(std::string_view key) {
  std::string out;
  for (const char c : key) {
    const char l = lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out.push_back(l);
  }
  return out;
}

// Matches parts anywhere in the normalised key, so "Access-Hash" is caught as "accesshash", and
// "author" is caught as well through "auth". A bare "key" must match whole, which lets "keyframe"
// through.
bool isSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 15> kParts = {
      "token",    "capability", "secret",        "roomkey", "invite",
      "password", "audio",      "authorization", "auth",    "accesshash",
      "apikey",   "bearer",     "credential",    "cookie",  "signature"};
  const std::string k = normalisedKey(key);
  for (auto part : kParts) {
    if (k.find(part) != std::string::npos) return true;
  }
  return k == "key" || k.ends_with("invitekey") || k.ends_with("privatekey");
}

Json redactValue(const Json& value, int depth);

Json redactMap(const Json& map, int depth) {
  Json out = Json::object();
  for (const auto& [key, value] : map.items()) {
    // The member is left out entirely, name included, unlike the inline form that keeps the name.
    if (isSecretKey(key)) continue;
    out[key] = redactValue(value, depth + 1);
  }
  return out;
}

Json redactValue(const Json& value, int depth) {
  // The details object is depth 0. Values down to depth 5 are kept; at depth 6 even a plain number
  // becomes the marker, which also bounds the recursion.
  if (depth > kMaxDepth) return "[omitted]";
  if (value.is_object()) return redactMap(value, depth);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(redactValue(item, depth + 1));
    return out;
  }
  if (value.is_string()) return redactInlineSecrets(value.get_ref<const std::string&>());
  return value;
}

// The usual map notation: {key: value, ...}, [a, b], texts unquoted.
void writeValue(const Json& value, std::string& out) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out.append(", ");
      first = false;
      out.append(key).append(": ");
      writeValue(item, out);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.append(", ");
      writeValue(value[i], out);
    }
    out.push_back(']');
  } else if (value.is_string()) {
    out.append(value.get_ref<const std::string&>());
  } else {
    out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

std::string localIso(std::int64_t epochMs) {
  // The double modulo keeps the milliseconds in 0 to 999 for times before the epoch: -1 gives 999,
  // and the seconds become -1 rather than 0.
  const std::int64_t ms = ((epochMs % 1000) + 1000) % 1000;
  const auto seconds = static_cast<std::time_t>((epochMs - ms) / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return out;
}

}  // namespace

// A single pass from left to right. After a match it goes on behind the value, so inserted markers
// are not scanned again.
std::string redactInlineSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Tried at each index, not just at word starts, so "mytoken: abc" becomes
    // "mytoken=[redacted]".
    if (auto m = matchSecret(text, i)) {
      const std::string_view name = text.substr(i, m->nameEnd - i);
      if (m->jsonMember) {
        // Closes the name's quote and writes the marker as a quoted string, even where the value
        // was a number.
        out.append(name).append("\":\"").append(kRedacted).push_back('"');
      } else {
        out.append(name).append(m->spaced ? " " : "=").append(kRedacted);
      }
      i = m->end;
      continue;
    }
    if (auto end = matchStreamToken(text, i)) {
      // Copies the name from the text to keep its upper or lower case.
      out.append(text.substr(i, 2)).append("=").append(kRedacted);
      i = *end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

nlohmann::ordered_json redactDetails(const nlohmann::ordered_json& details) {
  // Details that are not an object become an empty one, and toRedactedLine then ends the line
  // after the message.
  if (!details.is_object()) return Json::object();
  return redactMap(details, 0);
}

std::string toRedactedLine(const app::DiagnosticEntry& entry) {
  std::string line = "[" + localIso(entry.timeMs) + "] " + entry.source + ": " +
                     redactInlineSecrets(entry.message);
  // Tested for emptiness after redaction, so details made up of secret keys alone add nothing, not
  // even the blank.
  const Json details = redactDetails(entry.details);
  if (!details.empty()) {
    line.push_back(' ');
    writeValue(details, line);
  }
  return line;
}

}  // namespace qv::room_media
