// A remote-control command from a peer: bounded JSON text, then the
// command parser. Whatever parses must encode, and the encoded text must
// parse again into the same command and encode to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toys/core/remote_command.h"
#include "toys/core/toy_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::toys::RemoteCommand;
  const auto json =
      qv::toys::parseBoundedJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  try {
    const RemoteCommand command = RemoteCommand::fromJson(*json);
    const std::string text = command.encode();
    const auto again = qv::toys::parseBoundedJson(text);
    if (!again) std::abort();
    const RemoteCommand reread = RemoteCommand::fromJson(*again);
    if (!(reread == command) || reread.encode() != text) std::abort();
  } catch (const qv::toys::ToyFormatError&) {
  }
  return 0;
}
