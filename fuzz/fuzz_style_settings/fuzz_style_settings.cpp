// Style settings arrive as text synced from other devices: any text is
// applied or refused, never crashes, and what was applied writes back out
// as text that applies to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "games_ui/stage/style/style_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::stage::StyleSettings settings;
  const std::string before = settings.toJsonString();
  if (!settings.applyJsonString(text)) {
    if (settings.toJsonString() != before) std::abort();
    return 0;
  }
  const std::string once = settings.toJsonString();
  qv::stage::StyleSettings again;
  if (!again.applyJsonString(once) || again.toJsonString() != once) std::abort();
  (void)settings.pick("memory");
  (void)settings.pinsPack("memory");
  return 0;
}
