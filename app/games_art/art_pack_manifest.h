// One art pack as its manifest describes it: which art keys it supplies
// and how the credits page names it. Pure: no Qt.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::games_art {

inline constexpr std::string_view kPacksPrefix = "packages/quorvanta_games_art/assets/packs/";
inline constexpr std::string_view kManifestSuffix = "/manifest.json";

struct ArtPackManifest {
  std::string id;
  std::string name;
  // 0 is credited only and never supplies files.
  int tier = 1;
  std::string license;
  std::string source;
  std::string attribution;
  // Art key to file name, relative to the pack folder.
  std::map<std::string, std::string, std::less<>> entries;
  // The manifest's asset path without "/manifest.json".
  std::string directory;

  // None for text that is not a JSON object or lacks a non-empty "id";
  // never throws.
  static std::optional<ArtPackManifest> tryParse(std::string_view text, std::string directory);

  bool operator==(const ArtPackManifest&) const = default;
};

// Whether an asset path names a pack manifest.
bool isPackManifestPath(std::string_view path) noexcept;

}  // namespace qv::games_art
