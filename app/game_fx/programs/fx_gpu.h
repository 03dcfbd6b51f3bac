// The application's one GL device on the main thread. The effect programs
// draw with it, and so does the game stage's liquid shader: whoever draws
// on the main thread with gfx_kit asks here instead of making a device.
#pragma once

namespace qv::gfx {
class Device;
}

namespace qv::fx {

// Made on first use, its context current on the main thread; null when no
// platform gives a context (then every effect program is unavailable). Makes
// the context current again before answering, since another library may
// have made its own current in between.
gfx::Device* fxMainDevice();

}  // namespace qv::fx
