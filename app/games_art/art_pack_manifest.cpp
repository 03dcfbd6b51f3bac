/*
 * Reads a pack's JSON text into an ArtPackManifest and recognises manifest paths. Text that
 * doesn't parse, a root that is no object or an empty id rejects the pack, while a wrong type in
 * another member costs that member alone.
 */
#include "games_art/art_pack_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

#include "base/bounded_json.h"

namespace qv::games_art {

namespace {

// A member of another type counts as missing: an id of 7 yields the fallback, not "7".
std::string stringOr(const nlohmann::json& object, const char* member, std::string fallback) {
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::optional<ArtPackManifest> ArtPackManifest::tryParse(std::string_view text,
                                                         std::string directory) {
  // Any exception on the way, even from an allocation, ends as "no manifest" for the caller.
  try {
    std::optional<nlohmann::json> parsed = app::parseJsonBounded(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& root = *parsed;

    ArtPackManifest pack;
    if (const auto entries = root.find("entries"); entries != root.end() && entries->is_object()) {
      for (const auto& [key, value] : entries->items()) {
        // A bad entry is skipped by itself; the others still load.
        if (!value.is_string()) continue;
        std::string file = value.get<std::string>();
        if (file.empty()) continue;
        pack.entries.emplace(key, std::move(file));
      }
    }
    pack.id = stringOr(root, "id", {});
    if (pack.id.empty()) return std::nullopt;
    pack.name = stringOr(root, "name", {});
    if (pack.name.empty()) pack.name = pack.id;
    // Only a JSON integer counts: 2.0 is a real number and means the default.
    if (const auto tier = root.find("tier"); tier != root.end() && tier->is_number_integer()) {
      // The parser stores non-negative integers as unsigned, so each sign is read in its own
      // 64-bit type and clamped before narrowing: 3000000000 becomes 2147483647.
      if (tier->is_number_unsigned()) {
        const auto value = tier->get<std::uint64_t>();
        pack.tier =
            value > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(value);
      } else {
        const auto value = tier->get<std::int64_t>();
        pack.tier = value < INT32_MIN   ? INT32_MIN
                    : value > INT32_MAX ? INT32_MAX
                                        : static_cast<int>(value);
      }
    }
    pack.license = stringOr(root, "license", {});
    pack.source = stringOr(root, "source", {});
    pack.attribution = stringOr(root, "attribution", {});
    pack.directory = std::move(directory);
    return pack;
  } catch (...) {
    return std::nullopt;
  }
}

// Compares both ends only; whatever stands between them is accepted.
bool isPackManifestPath(std::string_view path) noexcept {
  return path.starts_with(kPacksPrefix) && path.ends_with(kManifestSuffix);
}

}  // namespace qv::games_art
