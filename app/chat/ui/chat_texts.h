#pragma once
// The room chat's sentences and times, in local time.
#include <cstdint>
#include <string>
#include <vector>

#include "room_media/core/room_values.h"

namespace qv::chat_ui {

// "3:07:09 PM": the time of a line.
std::string chatLineTime(std::int64_t utcMs);
// "Mar 4, 2026 9:05 AM".
std::string chatDateTime(std::int64_t utcMs);
// "Bob is typing...", "Bob, Amy are typing...", or empty.
std::string typingSentence(const std::vector<room_media::RoomChatTypingUser>& typing);
// "Messages last removed " and the date.
std::string lastRemovedSentence(std::int64_t utcMs);

}  // namespace qv::chat_ui
