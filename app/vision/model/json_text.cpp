#include "vision/model/json_text.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "base/utf8.h"

namespace qv::tracking {

std::optional<Json> parseJsonText(std::string_view text) {
  if (!base::isValidUtf8(text)) return std::nullopt;
  // The bounded reader checks depth and syntax; the ordered one keeps the
  // member order for whoever writes the value back.
  if (!app::parseJsonBounded(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qv::tracking
