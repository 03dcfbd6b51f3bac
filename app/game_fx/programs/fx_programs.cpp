/*
 * Turns a descriptor and quality into one shared load per asset path. load records the entry and
 * defers the work to the scheduler; runAsync then asks for the device, builds the textures if the
 * effect needs them, reads the body from the bundle and compiles it. A missing device, a texture
 * error, a missing asset and a compile error all end the same way: a log line and a null program,
 * so callers test for null.
 */
#include "game_fx/programs/fx_programs.h"

#include <QDebug>

#include <exception>
#include <vector>

#include "base/asset_bundle.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_atlas.h"
#include "game_fx/programs/fx_gpu.h"

namespace qv::fx {

FxPrograms& FxPrograms::shared() {
  // Never destroyed: programs and their GL objects live for the process,
  // and nothing may run on the loop after the application has gone.
  static auto* scheduler = new base::QtScheduler;
  static auto* programs = new FxPrograms(
      *scheduler, [] { return base::rootAssetBundle(); }, &fxMainDevice,
      [](std::string_view line) {
        qDebug().noquote() << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
      });
  return *programs;
}

FxPrograms::FxPrograms(base::Scheduler& scheduler, BundleSource bundle, DeviceSource device,
                       LogSink log)
    : scheduler_(&scheduler),
      bundle_(std::move(bundle)),
      device_(std::move(device)),
      log_(std::move(log)) {}

// A runAsync suspended on the atlas may resume after this; it holds its own reference to the flag
// and stops when it reads false.
FxPrograms::~FxPrograms() {
  *alive_ = false;
}

FxPrograms::Load FxPrograms::load(const FxDescriptor& descriptor, FxQuality quality) {
  std::string path = fxAssetFor(descriptor, quality);
  // Keyed by path, not by effect and quality: without quality variants, every quality of an effect
  // finds the same entry.
  if (auto it = loads_.find(path); it != loads_.end()) return it->second.result;
  Load result(*scheduler_);
  // Entered before the work is scheduled, so a repeated call joins the pending load instead of
  // starting a second.
  Entry& entry = loads_.emplace(path, Entry{result, {}}).first->second;
  // Loads finish on a later turn of the loop, never inside the asking call.
  entry.start = scheduler_->after(base::Millis(0), [this, descriptor, path, result] {
    base::runDetached(runAsync(&descriptor, path, result), "fx program load");
  });
  return result;
}

QCoro::Task<> FxPrograms::runAsync(const FxDescriptor* descriptor, std::string path, Load result) {
  // The descriptor is the lambda's copy, alive until this first suspension;
  // keep what is needed past it.
  const FxDescriptor copy = *descriptor;
  // Shares ownership of the flag, so it can still be read once this object is gone.
  const std::shared_ptr<bool> alive = alive_;
  std::string error;
  gfx::Device* device = device_ ? device_() : nullptr;
  if (device == nullptr) error = "no GL device";
  // Effects without textures skip the wait; compile then gets whatever atlas_ holds, possibly
  // null, which render accepts.
  if (error.empty() && (copy.atlas || copy.easeTable)) {
    if (!atlas_ || atlasDevice_ != device) {
      atlas_ = std::make_unique<FxAtlas>(*scheduler_, device);
      atlasDevice_ = device;
    }
    try {
      co_await atlas_->ensureLoaded();
    } catch (const std::exception& e) {
      error = std::string("texture generation failed: ") + e.what();
    }
    // Must stay ahead of the next use of a member, since the cache may have been destroyed during
    // the await.
    if (!*alive) co_return;
  }
  FxProgramRef program;
  if (error.empty()) {
    const std::shared_ptr<base::AssetBundle> bundle = bundle_ ? bundle_() : nullptr;
    const std::optional<std::string> body = bundle ? bundle->loadString(path) : std::nullopt;
    if (!body) {
      error = "asset missing";
    } else {
      program = FxProgram::compile(*device, atlas_.get(), copy, *body, error);
    }
  }
  if (!program && log_) log_("fx shader " + path + " unavailable: " + error);
  // Completes with null on an error rather than failing the result, so waiters get a value either
  // way.
  result.complete(std::move(program));
}

QCoro::Task<> FxPrograms::preload() {
  std::vector<Load> loads;
  // Starts all loads before awaiting the first, so they are queued together. Effects already
  // cached join their existing load, and one that came out null does not stop the rest.
  for (const FxDescriptor* d : FxCatalog::registered()) loads.push_back(load(*d, FxQuality::high));
  for (const Load& l : loads) co_await l;
}

}  // namespace qv::fx
