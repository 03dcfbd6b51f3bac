#include "games_art/art_resolver.h"

#include <QCoroTimer>
#include <QString>

#include <algorithm>
#include <chrono>

#include "base/asset_bundle.h"

namespace qv::games_art {

ArtResolver& ArtResolver::instance() {
  static ArtResolver resolver;
  return resolver;
}

QCoro::Task<> ArtResolver::load() {
  return load(base::rootAssetBundle());
}

QCoro::Task<> ArtResolver::load(std::shared_ptr<base::AssetBundle> bundle) {
  ArtPacks found;
  std::vector<std::string> paths;
  try {
    if (bundle) paths = bundle->manifest();
  } catch (...) {
    // An unreadable asset list ends the scan with nothing.
    paths.clear();
  }
  for (const std::string& path : paths) {
    if (!isPackManifestPath(path)) continue;
    try {
      std::optional<std::string> text = bundle->loadString(path);
      if (text) {
        std::string directory = path.substr(0, path.size() - kManifestSuffix.size());
        if (auto pack = ArtPackManifest::tryParse(*text, std::move(directory))) {
          found.push_back(std::move(*pack));
        }
      }
    } catch (...) {
      // One unreadable manifest is left out; the others still load.
    }
    // The resolver lives for the process, so resuming needs no check.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  sortPacks(found);
  packs_ = std::make_shared<const ArtPacks>(std::move(found));
  revision_.set(revision_.value() + 1);
}

void ArtResolver::sortPacks(ArtPacks& packs) {
  std::stable_sort(packs.begin(), packs.end(),
                   [](const ArtPackManifest& a, const ArtPackManifest& b) {
                     if (a.tier != b.tier) return a.tier > b.tier;
                     // By UTF-16 code units, as the ids are compared everywhere
                     // else (it differs from byte order above U+FFFF).
                     return QString::fromStdString(a.id) < QString::fromStdString(b.id);
                   });
}

std::optional<std::string> ArtResolver::fileFor(std::string_view key) const {
  const std::shared_ptr<const ArtPacks> packs = packs_;
  for (const ArtPackManifest& pack : *packs) {
    if (pack.tier < 1) continue;
    const auto it = pack.entries.find(key);
    if (it == pack.entries.end()) continue;
    std::string path = pack.directory + "/" + it->second;
    if (!base::AssetBundle::isPlainPath(it->second) || !base::AssetBundle::isPlainPath(path)) {
      continue;
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace qv::games_art
