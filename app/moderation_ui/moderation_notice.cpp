/*
 * Turns server verdicts and chat errors into notices, and decides which support links may be
 * offered. noticeFromVerdict() maps the outcome code to a kind with a fallback text, then fills in
 * only the fields that suit the kind. Wire strings go through textOf(), so unreadable bytes end up
 * as empty text and take the same path as a missing one. isHttpsUriWithHost() cuts a link into its
 * parts and has validPart() check their characters; safeUrl() rests on it.
 */
#include "moderation_ui/moderation_notice.h"

#include <cctype>

#include "moderation_ui/text_rules.h"
#include "proto_v2/families/live.h"

namespace qv::moderation {

namespace {

// The text of a wire string; bytes that are not UTF-8 count as no text.
std::string textOf(const proto::ProtoStr& s) {
  return s.isUtf8() ? std::string(s.text()) : std::string();
}

// Takes an unsigned char because std::isalnum is undefined for negative values other than EOF,
// which a plain char above 127 could become.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool subDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}
bool hex(unsigned char c) {
  return std::isxdigit(c) != 0;
}

// Characters of `part` are unreserved, sub-delims, percent-encoded or in `extra`.
bool validPart(std::string_view part, std::string_view extra) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c == '%') {
      // Both digits must lie inside the part: "%41" passes, "%4" at the end fails. The bounds test
      // comes first so that no read goes past the end.
      if (i + 2 >= part.size() || !hex(part[i + 1]) || !hex(part[i + 2])) return false;
      i += 2;
    } else if (!unreserved(c) && !subDelim(c) && extra.find(static_cast<char>(c)) == extra.npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isHttpsUriWithHost(std::string_view text) noexcept {
  const auto colon = text.find(':');
  if (colon == text.npos) return false;
  std::string scheme(text.substr(0, colon));
  // Schemes ignore case, so "HTTPS" is accepted as well.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return false;
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail =
      authorityEnd == rest.npos ? std::string_view() : rest.substr(authorityEnd);
  // Splits at the last "@". An earlier one lands in the user part, where it is not allowed, so
  // "a@b@host" is refused.
  if (const auto at = authority.rfind('@'); at != authority.npos) {
    if (!validPart(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed address has colons of its own, so the port is looked for only behind the bracket:
  // "[::1]:443" gives the host "[::1]" and leaves ":443" in authority.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == host.npos) return false;
    if (!validPart(host.substr(1, close - 1), ":")) return false;
    // Must be taken before host is shortened on the next line, which drops the port.
    authority = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!authority.empty() && authority.front() != ':') return false;
  } else {
    // Splits at the first colon; with "host:1:2" the rest ":1:2" then fails the digit check.
    const auto port = host.find(':');
    authority = port == host.npos ? std::string_view() : host.substr(port);
    host = host.substr(0, port);
    if (!validPart(host, "")) return false;
  }
  if (host.empty()) return false;
  if (!authority.empty()) {
    // From here authority is just the colon and port. A colon without digits passes, as RFC 3986
    // allows an empty port.
    for (char c : authority.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  // Path, query and fragment: pchar, "/", "?", "#" (once, for the fragment).
  const auto hash = tail.find('#');
  const std::string_view beforeHash = tail.substr(0, hash);
  if (!validPart(beforeHash, ":@/?")) return false;
  if (hash != tail.npos && !validPart(tail.substr(hash + 1), ":@/?")) return false;
  return true;
}

std::optional<std::string> SupportContact::safeUrl() const {
  // Checked on each call, because url is a public field that can change at any time.
  if (!url || url->empty() || !isHttpsUriWithHost(*url)) return std::nullopt;
  return url;
}

std::string_view valueName(ModerationKind kind) noexcept {
  switch (kind) {
    case ModerationKind::blocked:
      return "blocked";
    case ModerationKind::held:
      return "held";
    case ModerationKind::restricted:
      return "restricted";
    case ModerationKind::retracted:
      return "retracted";
    case ModerationKind::support:
      return "support";
  }
  // Reached only for a value outside the enum.
  return "blocked";
}

std::string_view valueName(AppealResult result) noexcept {
  switch (result) {
    case AppealResult::ok:
      return "ok";
    case AppealResult::offline:
      return "offline";
    case AppealResult::unavailable:
      return "unavailable";
    case AppealResult::notYours:
      return "notYours";
    case AppealResult::closed:
      return "closed";
    case AppealResult::expired:
      return "expired";
    case AppealResult::unknown:
      return "unknown";
  }
  return "unknown";
}

std::optional<ModerationNotice> noticeFromVerdict(const proto::LiveChatVerdict& verdict) {
  ModerationNotice n;
  std::string fallback;
  switch (verdict.outcome) {
    case 1:
      n.kind = ModerationKind::blocked;
      fallback = "Your message was not sent. Please change it and try again.";
      break;
    case 2:
      n.kind = ModerationKind::support;
      fallback = "If things feel heavy right now, these services are free and open to talk.";
      break;
    case 3:
      n.kind = ModerationKind::restricted;
      fallback = "Sending messages is paused for you in this chat for now.";
      break;
    case 4:
      n.kind = ModerationKind::held;
      fallback = "Your message is waiting for a person to look at it.";
      break;
    case 5:
      n.kind = ModerationKind::retracted;
      fallback = "A message of yours was removed by moderation.";
      break;
    default:
      return std::nullopt;
  }
  n.text = trimmed(textOf(verdict.text));
  // Text that is missing, blank or not UTF-8 is empty by now, so the fallback keeps the notice
  // from being shown without words.
  if (n.text.empty()) n.text = std::move(fallback);
  // Support notices leave early: they carry contacts, while strike, review reference and restore
  // flag keep their defaults, so canAppeal() is false.
  if (n.kind == ModerationKind::support) {
    for (const auto& r : verdict.resources) {
      SupportContact c{textOf(r.name), textOf(r.detail), std::nullopt};
      // The link is kept as received, even if empty; safeUrl() does the filtering later.
      if (r.url) c.url = textOf(*r.url);
      n.contacts.push_back(std::move(c));
    }
    return n;
  }
  // Needs both a fitting kind and the server's consent; a restricted or retracted notice never
  // gives text back.
  n.restorable =
      (n.kind == ModerationKind::blocked || n.kind == ModerationKind::held) && verdict.restore;
  n.strike = verdict.strikes;
  // An id that is not UTF-8 becomes an empty reference, which canAppeal() treats as none.
  if (verdict.decisionId) n.appealRef = textOf(*verdict.decisionId);
  // An end time of 0 counts as none and leaves untilMs unset, which
  // ModerationController::restricted() reads as a restriction without an end.
  if (n.kind == ModerationKind::restricted && verdict.until && *verdict.until >= 1) {
    n.untilMs = static_cast<std::int64_t>(*verdict.until);
  }
  return n;
}

ModerationNotice noticeFromChatError(std::string_view message) {
  ModerationNotice n;
  n.kind = ModerationKind::blocked;
  n.text = trimmed(message);
  if (n.text.empty()) n.text = "Your message was not sent. Please change it and try again.";
  // An error carries no decision, so the text may always go back to the composer and, without a
  // reference, no review can be requested.
  n.restorable = true;
  return n;
}

}  // namespace qv::moderation
