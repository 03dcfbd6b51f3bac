// Peer signalling texts as the room signalling port hands them over:
// decoded, and when they decode, encoded and decoded again unchanged.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "room_lean/lean_sig_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::room_lean::LeanSigMessage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = LeanSigMessage::decode(text);
  if (!message) return 0;
  try {
    const auto again = LeanSigMessage::decode(message->encode());
    if (!again || !(*again == *message)) std::abort();
  } catch (const std::logic_error&) {
    // Only a text over the limit may fail to encode.
  }
  return 0;
}
