/*
 * Turns a refusal key from the server into the sentence shown to the user; keys match exactly,
 * case included, and an unknown or empty key gives nullopt, so callers need their own fallback.
 */
#include "chat/live_refusal.h"

namespace qv::chat {

std::optional<std::string> liveRefusalText(std::string_view key) {
  if (key == "account_required") return "You must be logged in to interact live";
  if (key == "banned") return "You are banned from this server. You can still use other servers.";
  if (key == "kicked") return "You were kicked from this server for now. Try again later.";
  if (key == "revoked") return "You were logged out. Log in again to interact live.";
  if (key == "private_room") {
    return "This room is private. Ask the host for a new invite link to join.";
  }
  return std::nullopt;
}

}  // namespace qv::chat
