// Inside the kit only: what a device keeps.
#pragma once

#include <EGL/egl.h>

#include <string>

#include "gfx_kit/device.h"
#include "gfx_kit/gl_api.h"

namespace qv::gfx {

// Keeps the EGL handles, GL names and state of the current pass behind Device's pointer, so the
// public header needs no EGL or GL types.
struct Device::Impl {
  DeviceOptions options;
  Platform platform = Platform::surfacelessMesa;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  std::string renderer;
  bool debugLabels = false;
  bool robust = false;
  bool lost = false;
  FormatCaps caps[3];
  bool capsKnown[3] = {};
  // Zero names no buffer object in GL, so each slot starts out empty.
  GLuint uniformBuffers[kMaxUniformSlots] = {};

  // The pass being recorded.
  bool inPass = false;
  bool passUsable = false;
  int passWidth = 0;
  int passHeight = 0;
  PixelFormat passFormat = PixelFormat::rgba8;
  // A plain pointer keeps nothing alive: the pipeline has to outlive its use here.
  const Pipeline* pipeline = nullptr;
  bool bindingsUsable = false;
  std::uint64_t drawCalls = 0;
  std::uint64_t passCount = 0;

  // Takes one platform per call, with a reference through which a reason can come back as text.
  bool open(Platform which, std::string& why);
  void setUp(Device& self);
};

}  // namespace qv::gfx
