/*
 * Searches the compiled-in list by name and keeps parsed packs in a map local to builtinPack(),
 * while builtinPackIds() lists the names without parsing anything.
 */
#include "games_engine_content/packs/builtin_packs.h"

#include <map>
#include <memory>
#include <string>

#include "games_core/errors.h"
#include "games_engine_content/packs/embedded.h"

namespace qv::games::content {

const ContentPack& builtinPack(std::string_view id) {
  // Sessions and boards read the packs on the main loop only.
  static std::map<std::string, std::unique_ptr<const ContentPack>, std::less<>> parsed;
  if (auto it = parsed.find(id); it != parsed.end()) return *it->second;
  for (const auto& file : builtinPackFiles()) {
    if (file.name != id) continue;
    // With exceptions turned off, bad JSON comes back as a discarded value, which becomes a
    // FormatError below.
    Json json = Json::parse(file.text, nullptr, false);
    if (json.is_discarded()) throw FormatError("pack " + std::string(id) + " is not JSON");
    auto pack = std::make_unique<const ContentPack>(ContentPack::fromJson(json));
    // Checked before the pack is stored, so a mismatch leaves nothing in the map.
    if (pack->id() != id)
      throw FormatError("pack file " + std::string(id) + " holds " + pack->id());
    return *parsed.emplace(std::string(id), std::move(pack)).first->second;
  }
  throw FormatError("no built-in pack " + std::string(id));
}

std::vector<std::string_view> builtinPackIds() {
  std::vector<std::string_view> ids;
  for (const auto& file : builtinPackFiles()) ids.push_back(file.name);
  return ids;
}

}  // namespace qv::games::content
