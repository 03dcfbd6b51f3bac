// Inside the kit only: the GL 3.3 core entry points (GLVND's libOpenGL
// exports them all) and the device's internals that the objects reach.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "gfx_kit/device.h"

namespace qv::gfx {

GLenum internalFormat(PixelFormat format);

// The device current on this thread, or null.
Device* currentDevice();

}  // namespace qv::gfx
