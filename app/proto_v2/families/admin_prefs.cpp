// Kept apart from admin.cpp so the JSON library stays out of the codec.
#include <nlohmann/json.hpp>

#include "proto_v2/families/admin.h"

namespace qv::proto {

NotifyPrefs notifyPrefsFromJson(std::string_view body, NotifyPrefs fallback) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return fallback;
  NotifyPrefs out = fallback;
  const auto take = [&](const char* key, bool& into) {
    const auto it = json.find(key);
    if (it != json.end() && it->is_boolean()) into = it->get<bool>();
  };
  take("calls", out.calls);
  take("missedCalls", out.missedCalls);
  take("messages", out.messages);
  return out;
}

std::string notifyPrefsToJson(const NotifyPrefs& prefs) {
  return nlohmann::json{
      {"calls", prefs.calls}, {"missedCalls", prefs.missedCalls}, {"messages", prefs.messages}}
      .dump();
}

}  // namespace qv::proto
