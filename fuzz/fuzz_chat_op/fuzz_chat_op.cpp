// Chat operations as the chat transport receives them: parsed, and when
// they parse, written back and re-read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "room_media/chat/chat_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::room_media;
  const auto value =
      nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (value.is_discarded()) return 0;
  try {
    const ChatOp op = ChatOp::fromJson(value);
    const auto again = ChatOp::fromJson(nlohmann::json::parse(op.toJson().dump()));
    if (!(again == op)) std::abort();
    (void)op.body();
  } catch (const ChatOpFormatError&) {
  }
  return 0;
}
