/*
 * Cleans typed names and fills every field of the English text set, the five formatters included,
 * since an empty std::function throws when called.
 */
#include "sidebar/add_server_types.h"

namespace qv::sidebar {

namespace {
// A fixed ASCII list: std::isspace would depend on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string trimmed(std::string_view text) {
  // The range is half-open: two blanks, ab and one blank give b = 2 and e = 4. For blank text b
  // runs up to e, the second loop stops at once and the result is empty.
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string nameOnServer(std::string_view typed) {
  std::string name = trimmed(typed);
  return name.empty() ? std::string("Guest") : name;
}

AddServerStrings AddServerStrings::english() {
  AddServerStrings s;
  s.title = "Add a server";
  s.instructions =
      "Paste the invite link the server owner sent you. It starts with "
      "quorvanta-lantern://join, or is a web link ending in /i/ and a code.";
  s.busy = "Contacting the server\u2026";
  s.willBeAdded = "It will be added to your servers and selected.";
  s.alreadyAddedTitle = "This server was already added";
  s.cannotAddTitle = "Cannot add this server";
  s.removeBody =
      "This device forgets the server and its access. You need a new invite to join again.";
  s.saveFailed = "Could not save the server. Try again.";
  s.unreachable = "Could not reach the server. Check your connection and try again.";
  s.notAnInvite =
      "That is not a Quorvanta invite link. Paste a link that starts with "
      "quorvanta-lantern://join or https://.../i/...";
  // The views are copied into strings before joining, so the result does not refer to the caller's
  // text.
  s.inviteIsFor = [](std::string_view name, std::string_view host) {
    return "This invite is for \"" + std::string(name) + "\" (" + std::string(host) + ").";
  };
  s.confirmTitle = [](std::string_view name) { return "Add server " + std::string(name) + "?"; };
  s.hostLine = [](std::string_view host) { return "Host: " + std::string(host); };
  s.alreadyInServers = [](std::string_view name) {
    return std::string(name) + " is already in your servers.";
  };
  s.removeTitle = [](std::string_view name) { return "Remove " + std::string(name) + "?"; };
  return s;
}

}  // namespace qv::sidebar
