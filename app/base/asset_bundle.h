// The application's packaged assets (shaders, decision files, art
// manifests) by path, behind an interface so that pure layers read them
// without Qt and tests supply their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

class AssetBundle {
 public:
  virtual ~AssetBundle() = default;

  // Every asset path, sorted.
  virtual std::vector<std::string> manifest() const = 0;
  // The asset as text; repeated loads of one path are served from a cache.
  // None when the path is missing or not a plain relative path.
  std::optional<std::string> loadString(std::string_view path);
  // The asset's bytes, read anew each time.
  std::optional<std::vector<std::uint8_t>> loadBytes(std::string_view path);

  // A path this interface will look up: relative, "/"-separated, without
  // ".." segments or backslashes. Anything else could leave the bundle's
  // root in a bundle over a folder.
  static bool isPlainPath(std::string_view path) noexcept;

 protected:
  // Only called with plain paths.
  virtual std::optional<std::string> read(std::string_view path) const = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> cache_;
};

// A bundle held in memory: tests, and the empty root before start-up sets
// the product's bundle.
class MemoryAssetBundle final : public AssetBundle {
 public:
  MemoryAssetBundle() = default;
  explicit MemoryAssetBundle(std::map<std::string, std::string> assets)
      : assets_(assets.begin(), assets.end()) {}

  std::vector<std::string> manifest() const override;

 protected:
  std::optional<std::string> read(std::string_view path) const override;

 private:
  std::map<std::string, std::string, std::less<>> assets_;
};

// The one process-wide bundle the application's packages read from. Until
// the composition root installs the product's bundle it is an empty one.
std::shared_ptr<AssetBundle> rootAssetBundle();
void setRootAssetBundle(std::shared_ptr<AssetBundle> bundle);

}  // namespace qv::base
