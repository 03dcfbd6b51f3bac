/*
 * Maps refusal codes to sentences for the user by plain comparison. `liveRefusalText` may answer
 * nothing, while `forbiddenText` ends in a general sentence and borrows the other's wording for
 * four codes.
 */
#include "accounts/live_refusal_text.h"

#include <cstdio>
#include <ctime>

namespace qv::account {

namespace AccountStrings {
std::string refusalKickedUntil(std::int64_t untilMs) {
  // Whole seconds; the division drops the milliseconds, so 1999 gives 1.
  const std::time_t seconds = static_cast<std::time_t>(untilMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Room for any year a 32-bit tm_year holds.
  char text[64];
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 126 and 2 print as 2026-03.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return "You are kicked from this server until " + std::string(text) + ".";
}
}  // namespace AccountStrings

namespace {
constexpr const char* kPrivateRoom =
    "This room is private. Ask the host for a new invite link to join.";
}

std::optional<std::string> liveRefusalText(std::string_view code,
                                           std::optional<std::int64_t> untilMs) {
  if (code == "account_required") return "You must be logged in to interact live";
  if (code == "banned") return "You are banned from this server. You can still use other servers.";
  if (code == "kicked") {
    // Presence is tested, not the value, so 0 counts as a time. The other codes ignore `untilMs`.
    if (untilMs) return AccountStrings::refusalKickedUntil(*untilMs);
    return "You were kicked from this server for now. Try again later.";
  }
  if (code == "revoked") return "You were logged out. Log in again to interact live.";
  if (code == "private_room") return kPrivateRoom;
  // Unknown codes end here too.
  return std::nullopt;
}

std::string forbiddenText(std::string_view code) {
  if (code == "private_room") return kPrivateRoom;
  if (code == "publish_disabled") return "The host has turned off sharing audio in this room.";
  if (code == "limited") return "This is limited for you right now. Try again later.";
  if (code == "room_not_adult") {
    return "This room is not an 18+ room. Join it without the 18+ confirmation.";
  }
  if (code == "adult_rooms_disabled") return "This server does not allow 18+ rooms.";
  if (code == "not_authorized" || code == "unauthorized") {
    return "You are not allowed to do this in this room.";
  }
  if (code == "chat_moderated") {
    return "Your message was not sent because it breaks the room rules.";
  }
  if (code == "account_required" || code == "banned" || code == "kicked" || code == "revoked") {
    // Dereferencing relies on each code in this condition having a sentence above; a code added
    // here needs one there. No time is passed, so `kicked` gets the wording without a date.
    return *liveRefusalText(code);
  }
  return "The server did not allow this. Ask the host if you should have access.";
}

}  // namespace qv::account
