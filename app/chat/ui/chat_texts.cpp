/*
 * Turns UTC milliseconds and typing users into the English texts the chat shows. Both time formats
 * go through one conversion to the process's local zone and share the twelve-hour and two-digit
 * helpers, so they cannot disagree on midnight or noon.
 */
#include "chat/ui/chat_texts.h"

#include <ctime>

namespace qv::chat_ui {

namespace {

std::tm chatLocalTime(std::int64_t utcMs) {
  // Division truncates toward zero, so a negative remainder takes one more second off to round
  // down: -1 ms gives 0 - 1 = -1, while -1000 ms has no remainder and stays -1.
  std::time_t seconds = static_cast<std::time_t>(utcMs / 1000 - (utcMs % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string twoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

int twelveHour(int hour) {
  // Hours 0 and 12 both leave 0 here and are shown as 12.
  const int h = hour % 12;
  return h == 0 ? 12 : h;
}

}  // namespace

std::string chatLineTime(std::int64_t utcMs) {
  const std::tm t = chatLocalTime(utcMs);
  return std::to_string(twelveHour(t.tm_hour)) + ":" + twoDigits(t.tm_min) + ":" +
         twoDigits(t.tm_sec) + (t.tm_hour >= 12 ? " PM" : " AM");
}

std::string chatDateTime(std::int64_t utcMs) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = chatLocalTime(utcMs);
  return std::string(kMonths[t.tm_mon]) + " " + std::to_string(t.tm_mday) + ", " +
         std::to_string(t.tm_year + 1900) + " " + std::to_string(twelveHour(t.tm_hour)) + ":" +
         twoDigits(t.tm_min) + (t.tm_hour >= 12 ? " PM" : " AM");
}

std::string typingSentence(const std::vector<room_media::RoomChatTypingUser>& typing) {
  if (typing.empty()) return {};
  std::string names;
  for (const auto& t : typing) {
    if (!names.empty()) names += ", ";
    names += t.name;
  }
  return names + (typing.size() == 1 ? " is typing..." : " are typing...");
}

std::string lastRemovedSentence(std::int64_t utcMs) {
  return "Messages last removed " + chatDateTime(utcMs);
}

}  // namespace qv::chat_ui
