// Whatever text arrives as a group key message, the decoder never throws,
// and what it decodes is written back into a text that decodes to the same
// message.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "room_lean/group/gk_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::group::GkCodec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = GkCodec::decode(text);
  (void)GkCodec::isGk(text);
  if (!message) return 0;
  std::string again;
  try {
    again = std::visit(
        [](const auto& m) {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, qv::group::GkHello>) {
            return GkCodec::encodeHello(m);
          } else {
            return GkCodec::encodeKey(m);
          }
        },
        *message);
  } catch (const std::logic_error&) {
    return 0;  // escapes can make the text longer than the limit
  }
  if (!GkCodec::isGk(again) || GkCodec::decode(again) != message) __builtin_trap();
  return 0;
}
