// Any bytes as a system notice, and as the cached JSON of a message, friend,
// member or group: never a crash, and whatever reads back writes out and
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "conversations/chat_message.h"
#include "conversations/conv_friend.h"
#include "conversations/system_notice.h"

namespace {

template <class T>
void roundTrip(const nlohmann::json& value) {
  const auto first = T::fromJson(value);
  if (!first) return;
  const auto again = T::fromJson(first->toJson());
  if (!again || again->toJson() != first->toJson()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qv::conv::SystemNotice::parse(std::span<const uint8_t>(data, size));
  const auto json =
      qv::app::parseJsonBounded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  roundTrip<qv::conv::ChatMessage>(*json);
  roundTrip<qv::conv::ConvFriend>(*json);
  roundTrip<qv::conv::GroupMember>(*json);
  roundTrip<qv::conv::GroupInfo>(*json);
  return 0;
}
