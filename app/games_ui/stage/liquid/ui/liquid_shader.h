// The liquid field's fragment program: loaded once per process from the
// games package's asset, compiled for the application's one main-thread GL
// device, drawn into an image at the field's device size and read back for
// the painter. When there is no asset, no device or the program does not
// build, the debug log gets one line and the CPU painter draws for the life
// of the process: a load is never tried again.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async_result.h"
#include "games_ui/stage/liquid/ui/liquid_field_painter.h"

namespace qv::base {
class AssetBundle;
class Scheduler;
}  // namespace qv::base
namespace qv::gfx {
class Device;
}

namespace qv::stage {

using LiquidProgramRef = std::shared_ptr<LiquidProgram>;

class LiquidShader {
 public:
  static constexpr std::string_view kAsset = "packages/quorvanta_games_ui/shaders/liquid.frag";
  static constexpr std::string_view kUnavailable = "liquid shader unavailable: ";

  using Load = base::SharedResult<LiquidProgramRef>;
  using BundleSource = std::function<std::shared_ptr<base::AssetBundle>()>;
  using DeviceSource = std::function<gfx::Device*()>;
  using LogSink = std::function<void(std::string_view)>;

  // The process's: the Qt loop, the root asset bundle, the effects
  // engine's main-thread device, lines to the debug log.
  static LiquidShader& shared();

  LiquidShader(base::Scheduler& scheduler, BundleSource bundle, DeviceSource device, LogSink log);
  ~LiquidShader();
  LiquidShader(const LiquidShader&) = delete;
  LiquidShader& operator=(const LiquidShader&) = delete;

  // The one load: the first call starts it (it finishes on a later turn of
  // the loop), every call answers the same result; null when unavailable.
  Load load();
  // The program once loaded; null before and after a failed load.
  const LiquidProgramRef& program() const noexcept { return program_; }

  // Compiles `source` on `device`; null with the driver's message in `error`.
  static LiquidProgramRef compile(gfx::Device& device, std::string_view source, std::string& error);

 private:
  QCoro::Task<> run(Load result);

  base::Scheduler* scheduler_;
  BundleSource bundle_;
  DeviceSource device_;
  LogSink log_;
  std::optional<Load> load_;
  base::TimerHandle start_;
  LiquidProgramRef program_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::stage
