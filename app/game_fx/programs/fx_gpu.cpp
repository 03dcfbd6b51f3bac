/*
 * Creates the device on the first call and keeps the answer, a failed creation included: the
 * initialiser runs once, so a null stays null for the process. Later calls at most make the
 * context current again.
 */
#include "game_fx/programs/fx_gpu.h"

#include <QDebug>

#include <memory>

#include "gfx_kit/device.h"

namespace qv::fx {

gfx::Device* fxMainDevice() {
  // Never destroyed: effect programs and textures live for the process.
  static gfx::Device* device = [] {
    gfx::DeviceOptions options;
    options.debugOutput = false;
    options.log = [](gfx::LogLevel level, std::string_view text) {
      if (level == gfx::LogLevel::error)
        qDebug().noquote() << "fx gpu:"
                           << QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    };
    return gfx::Device::create(std::move(options)).release();
  }();
  if (device != nullptr && !device->current()) device->makeCurrent();
  return device;
}

}  // namespace qv::fx
