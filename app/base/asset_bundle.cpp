/*
 * Serves assets by path: the path is checked, then read() of the concrete bundle fetches the
 * contents. Text is kept in a cache guarded by a mutex, bytes are not. A process-wide slot holds
 * the root bundle and hands out shared pointers, so a bundle in use outlives its replacement.
 */
#include "base/asset_bundle.h"

#include <algorithm>
#include <utility>

namespace qv::base {

bool AssetBundle::isPlainPath(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Runs once per segment, the last one included: "a/.." gives "a" and then "..", which is
  // refused, while "a..b" is one segment and passes.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> AssetBundle::loadString(std::string_view path) {
  if (!isPlainPath(path)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  }
  // Read without the lock, so a slow read does not hold up cached loads. Two threads may read the
  // same path; emplace then keeps the first text and both return it. A missing path is not cached.
  std::optional<std::string> text = read(path);
  if (!text) return std::nullopt;
  std::lock_guard lock(mutex_);
  return cache_.emplace(std::string(path), std::move(*text)).first->second;
}

std::optional<std::vector<std::uint8_t>> AssetBundle::loadBytes(std::string_view path) {
  if (!isPlainPath(path)) return std::nullopt;
  std::optional<std::string> data = read(path);
  if (!data) return std::nullopt;
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

std::vector<std::string> MemoryAssetBundle::manifest() const {
  std::vector<std::string> paths;
  paths.reserve(assets_.size());
  for (const auto& [path, contents] : assets_) paths.push_back(path);
  return paths;
}

std::optional<std::string> MemoryAssetBundle::read(std::string_view path) const {
  if (auto it = assets_.find(path); it != assets_.end()) return it->second;
  return std::nullopt;
}

namespace {

struct RootBundle {
  std::mutex mutex;
  std::shared_ptr<AssetBundle> bundle = std::make_shared<MemoryAssetBundle>();
};

RootBundle& rootBundleSlot() {
  static RootBundle slot;
  return slot;
}

}  // namespace

std::shared_ptr<AssetBundle> rootAssetBundle() {
  RootBundle& slot = rootBundleSlot();
  std::lock_guard lock(slot.mutex);
  return slot.bundle;
}

void setRootAssetBundle(std::shared_ptr<AssetBundle> bundle) {
  RootBundle& slot = rootBundleSlot();
  // Null becomes an empty bundle, so callers of rootAssetBundle() need no null check.
  if (!bundle) bundle = std::make_shared<MemoryAssetBundle>();
  std::lock_guard lock(slot.mutex);
  slot.bundle = std::move(bundle);
}

}  // namespace qv::base
