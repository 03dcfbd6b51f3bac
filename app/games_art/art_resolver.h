// Finds the art for a key: a file of the best art pack that supplies it, or
// the built-in tier-0 element. One instance per process, used on the main
// loop only.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value_notifier.h"
#include "games_art/art_keys.h"
#include "games_art/art_pack_manifest.h"

namespace qv::base {
class AssetBundle;
}

namespace qv::games_art {

using ArtPacks = std::vector<ArtPackManifest>;

class ArtResolver {
 public:
  static ArtResolver& instance();
  ArtResolver(const ArtResolver&) = delete;
  ArtResolver& operator=(const ArtResolver&) = delete;

  // Scans the root bundle's pack manifests, then replaces `packs` as a
  // whole and bumps `revision`. Yields to the loop between manifests, so
  // `art` keeps answering (from the previous packs) while it runs.
  QCoro::Task<> load();
  QCoro::Task<> load(std::shared_ptr<base::AssetBundle> bundle);

  // Tier descending, then id by code units. Never modified in place: a
  // holder of the pointer keeps the list it took.
  std::shared_ptr<const ArtPacks> packs() const { return packs_; }
  base::ValueNotifier<int>& revision() { return revision_; }

  // The asset path of the first pack of tier 1 or more holding the key.
  // An entry that names a path the bundle would refuse ("..", absolute,
  // backslashes) is no file.
  std::optional<std::string> fileFor(std::string_view key) const;
  Tier0Art tier0(std::string_view key, int skin) const { return tier0ArtFor(key, skin); }

  // Orders packs as the resolver does.
  static void sortPacks(ArtPacks& packs);

 private:
  ArtResolver() = default;

  std::shared_ptr<const ArtPacks> packs_ = std::make_shared<const ArtPacks>();
  base::ValueNotifier<int> revision_{0};
};

}  // namespace qv::games_art
