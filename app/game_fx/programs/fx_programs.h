// The cache of effect program loads by asset path. A load that failed stays
// failed for the life of the cache, after one debug line.
#pragma once

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/async_result.h"
#include "game_fx/fx_descriptor.h"
#include "game_fx/programs/fx_program.h"

namespace qv::base {
class AssetBundle;
}
namespace qv::gfx {
class Device;
}

namespace qv::fx {

class FxAtlas;

class FxPrograms {
 public:
  using Load = base::SharedResult<FxProgramRef>;
  using BundleSource = std::function<std::shared_ptr<base::AssetBundle>()>;
  using DeviceSource = std::function<gfx::Device*()>;
  using LogSink = std::function<void(std::string_view)>;

  // The process's cache: the Qt loop, the root asset bundle, the main
  // device, lines to the debug log.
  static FxPrograms& shared();

  FxPrograms(base::Scheduler& scheduler, BundleSource bundle, DeviceSource device, LogSink log);
  ~FxPrograms();
  FxPrograms(const FxPrograms&) = delete;
  FxPrograms& operator=(const FxPrograms&) = delete;

  // The one load of the descriptor's file for that quality; resolves to
  // the program or null.
  Load load(const FxDescriptor& descriptor, FxQuality quality);
  // Loads every effect of the catalogue at quality high.
  QCoro::Task<> preload();

  FxAtlas* atlas() const noexcept { return atlas_.get(); }
  std::size_t size() const noexcept { return loads_.size(); }

 private:
  struct Entry {
    Load result;
    base::TimerHandle start;
  };
  QCoro::Task<> runAsync(const FxDescriptor* descriptor, std::string path, Load result);

  base::Scheduler* scheduler_;
  BundleSource bundle_;
  DeviceSource device_;
  LogSink log_;
  std::unique_ptr<FxAtlas> atlas_;
  gfx::Device* atlasDevice_ = nullptr;
  std::map<std::string, Entry, std::less<>> loads_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::fx
