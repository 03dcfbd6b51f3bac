/*
 * Opens an OpenGL 3.3 core context through EGL without a window and answers what it can do.
 * Creation tries the listed platforms in order; the first that opens is left current on the
 * calling thread and then queried for its renderer, limits and extensions. A thread-local pointer
 * mirrors which device EGL has current, so creation, switching and destruction update both
 * together. Whatever issues GL calls here needs the device current on the calling thread.
 */
#include "gfx_kit/device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "gfx_kit/device_impl.h"
#include "gfx_kit/gl_api.h"

namespace qv::gfx {

namespace {

// Per thread because EGL's current context is per thread too. It does not own the device.
thread_local Device* tCurrentDevice = nullptr;

// Finds a whole word in a space-separated list, since a plain substring search would accept a
// longer name. Looking for "ab" in "abc ab", the hit at 0 is followed by "c" and refused; the
// search moves on by 2 and accepts the hit at 4. A null list holds nothing; the word must not be
// empty, or the search would not advance.
bool hasWord(const char* list, const char* word) {
  if (!list) return false;
  const std::size_t n = std::strlen(word);
  for (const char* at = list; (at = std::strstr(at, word)) != nullptr; at += n) {
    const bool startOk = at == list || at[-1] == ' ';
    const bool endOk = at[n] == '\0' || at[n] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

template <class F>
F eglProc(const char* name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

// needsPbuffer tells open() that the context is to be made current with a small offscreen surface
// instead of none.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool needsPbuffer = false;
};

// Displays are initialised once and never terminated: EGL keeps no count of
// their users, and another library of the process may share the same one.
std::mutex gInitMutex;

// The lock keeps two threads from initialising at once. Initialising a display again is harmless
// and still gives its EGL version, which open() uses to choose context attributes.
bool initialise(EGLDisplay display, EGLint& major, EGLint& minor) {
  std::lock_guard lock(gInitMutex);
  return eglInitialize(display, &major, &minor) == EGL_TRUE;
}

// Failure is an EGL_NO_DISPLAY result. The reason may stay empty when the display call itself
// fails; open() then fills in a general one.
Display openDisplay(Platform platform, std::string& why) {
  // Asked without a display, EGL lists its client extensions, which must be known before a
  // platform display can be requested. The answer is null where EGL has no such list, and hasWord
  // takes that as not found.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay = eglProc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  switch (platform) {
    case Platform::surfacelessMesa: {
      if (!hasWord(client, "EGL_MESA_platform_surfaceless") || !getPlatformDisplay) {
        why = "no EGL_MESA_platform_surfaceless";
        return {};
      }
      return {getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
              false};
    }
    case Platform::softwareDevice: {
      if (!hasWord(client, "EGL_EXT_platform_device") || !getPlatformDisplay) {
        why = "no EGL_EXT_platform_device";
        return {};
      }
      auto queryDevices = eglProc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
      auto queryString = eglProc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
      if (!queryDevices || !queryString) {
        why = "no EGL device enumeration";
        return {};
      }
      EGLDeviceEXT devices[16];
      EGLint count = 0;
      if (!queryDevices(16, devices, &count)) {
        why = "EGL devices cannot be listed";
        return {};
      }
      // Takes the first device that marks itself as software and passes over the others, so this
      // platform does not fall back to a graphics card.
      for (EGLint i = 0; i < count; ++i) {
        if (hasWord(queryString(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software")) {
          return {getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr), false};
        }
      }
      why = "no software EGL device";
      return {};
    }
    case Platform::pbuffer:
      return {eglGetDisplay(EGL_DEFAULT_DISPLAY), true};
  }
  return {};
}

// Called by the driver with the Device that setUp registered as user data. Severities other than
// high and medium are logged as info.
void APIENTRY debugMessage(GLenum source, GLenum, GLuint, GLenum severity, GLsizei length,
                           const GLchar* message, const void* user) {
  // Compile and link failures are reported by the program itself.
  if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
  const auto* device = static_cast<const Device*>(user);
  LogLevel level = LogLevel::info;
  if (severity == GL_DEBUG_SEVERITY_HIGH) level = LogLevel::error;
  if (severity == GL_DEBUG_SEVERITY_MEDIUM) level = LogLevel::warning;
  // A negative length means the message ends at its null character.
  device->log(level, std::string_view(message, length < 0 ? std::strlen(message)
                                                          : static_cast<std::size_t>(length)));
}

GLenum glKind(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::buffer:
      return GL_BUFFER;
    case ObjectKind::program:
      return GL_PROGRAM;
    case ObjectKind::texture:
      return GL_TEXTURE;
    case ObjectKind::framebuffer:
      return GL_FRAMEBUFFER;
    case ObjectKind::sampler:
      return GL_SAMPLER;
    case ObjectKind::vertexArray:
      return GL_VERTEX_ARRAY;
  }
  return GL_BUFFER;
}

}  // namespace

const char* platformName(Platform platform) {
  switch (platform) {
    case Platform::surfacelessMesa:
      return "surfaceless";
    case Platform::softwareDevice:
      return "software device";
    case Platform::pbuffer:
      return "pbuffer";
  }
  return "?";
}

// bgra8 shares GL_RGBA8 because desktop GL has BGRA only as a transfer order, not as a sized
// storage format.
GLenum internalFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba16f:
      return GL_RGBA16F;
    case PixelFormat::rgba32f:
      return GL_RGBA32F;
    case PixelFormat::rgba8:
    case PixelFormat::bgra8:
      break;
  }
  return GL_RGBA8;
}

Device* currentDevice() {
  return tCurrentDevice;
}

// Returns null when no platform opens, after logging the reasons together, for example
// "surfaceless: no display; pbuffer: no pbuffer".
std::unique_ptr<Device> Device::create(DeviceOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // The Device exists before any context does, so its log can report total failure; the destructor
  // skips the GL and EGL clean-up while the context is EGL_NO_CONTEXT.
  std::unique_ptr<Device> device(new Device(std::move(impl)));
  Impl& d = *device->impl_;
  std::string failures;
  for (Platform platform : d.options.platforms) {
    std::string why;
    if (d.open(platform, why)) {
      tCurrentDevice = device.get();
      d.setUp(*device);
      return device;
    }
    failures += std::string(failures.empty() ? "" : "; ") + platformName(platform) + ": " + why;
  }
  device->log(LogLevel::error, "no OpenGL 3.3 core context: " + failures);
  return nullptr;
}

// The display, context and surface are stored only after the last check, and each earlier return
// destroys what it made, so the next platform starts clean. On success the context is current on
// this thread.
bool Device::Impl::open(Platform which, std::string& why) {
  const Display opened = openDisplay(which, why);
  if (opened.display == EGL_NO_DISPLAY) {
    if (why.empty()) why = "no display";
    return false;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (!initialise(opened.display, major, minor)) {
    why = "eglInitialize failed";
    return false;
  }
  // The bound API is per thread and starts as OpenGL ES; without this call eglCreateContext would
  // make an ES context.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    why = "no desktop OpenGL";
    return false;
  }
  const char* extensions = eglQueryString(opened.display, EGL_EXTENSIONS);
  EGLConfig config = nullptr;
  // A pbuffer has to be created from a config, so that platform chooses one even if the display
  // allows contexts without.
  const bool configless = !opened.needsPbuffer && hasWord(extensions, "EGL_KHR_no_config_context");
  if (!configless) {
    // The surface type is given even when it is 0: left out, EGL would default to configs that
    // support windows, which a display without windows may not have.
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             opened.needsPbuffer ? EGL_PBUFFER_BIT : 0,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_ALPHA_SIZE,
                             8,
                             EGL_NONE};
    EGLint found = 0;
    if (!eglChooseConfig(opened.display, wanted, &config, 1, &found) || found < 1) {
      why = "no EGL config for OpenGL";
      return false;
    }
  }
  // Without a pbuffer the context is made current with no surface at all, which EGL permits only
  // with this extension.
  if (!opened.needsPbuffer && !hasWord(extensions, "EGL_KHR_surfaceless_context")) {
    why = "no EGL_KHR_surfaceless_context";
    return false;
  }
  // Reset notification where the display offers it, so a lost device is
  // reported instead of hanging.
  const bool canRobust = major > 1 || (major == 1 && minor >= 5);
  EGLContext context = EGL_NO_CONTEXT;
  // Attempt 0 asks for robust access and reset notification, attempt 1 for a plain context. EGL
  // 1.5 starts at 0 and falls back to 1 if refused; EGL 1.4 starts at 1, since these attributes
  // came with 1.5.
  for (int attempt = canRobust ? 0 : 1; attempt < 2 && context == EGL_NO_CONTEXT; ++attempt) {
    std::vector<EGLint> attributes = {
        EGL_CONTEXT_MAJOR_VERSION,       3,
        EGL_CONTEXT_MINOR_VERSION,       3,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
    if (attempt == 0) {
      attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE,
                                           EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                                           EGL_LOSE_CONTEXT_ON_RESET});
    }
    attributes.push_back(EGL_NONE);
    context = eglCreateContext(opened.display, configless ? EGL_NO_CONFIG_KHR : config,
                               EGL_NO_CONTEXT, attributes.data());
    // Written at each successful creation, so a value left by a platform that failed at a later
    // step is replaced by that of the next context.
    if (context != EGL_NO_CONTEXT) robust = attempt == 0;
  }
  if (context == EGL_NO_CONTEXT) {
    why = "no 3.3 core context";
    return false;
  }
  EGLSurface surfaceMade = EGL_NO_SURFACE;
  if (opened.needsPbuffer) {
    // One pixel is enough: the surface is there so that the context has something to be made
    // current with.
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surfaceMade = eglCreatePbufferSurface(opened.display, config, size);
    if (surfaceMade == EGL_NO_SURFACE) {
      eglDestroyContext(opened.display, context);
      why = "no pbuffer";
      return false;
    }
  }
  if (!eglMakeCurrent(opened.display, surfaceMade, surfaceMade, context)) {
    if (surfaceMade != EGL_NO_SURFACE) eglDestroySurface(opened.display, surfaceMade);
    eglDestroyContext(opened.display, context);
    why = "the context cannot be made current";
    return false;
  }
  GLint glMajor = 0;
  GLint glMinor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
  glGetIntegerv(GL_MINOR_VERSION, &glMinor);
  // Checks the version actually received: 3.2 is refused, 3.3 and 4.0 pass.
  if (glMajor < 3 || (glMajor == 3 && glMinor < 3)) {
    // The context is released first because EGL puts off destroying one that is still current.
    eglMakeCurrent(opened.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surfaceMade != EGL_NO_SURFACE) eglDestroySurface(opened.display, surfaceMade);
    eglDestroyContext(opened.display, context);
    why = "OpenGL below 3.3";
    return false;
  }
  platform = which;
  display = opened.display;
  this->context = context;
  surface = surfaceMade;
  return true;
}

// Needs the new context current, as open() leaves it. The order matters for debug output, which is
// enabled only once the extension scan has found GL_KHR_debug.
void Device::Impl::setUp(Device& self) {
  if (const auto* text = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(text);
  // Mesa names its processor rasterisers in the renderer string (also when
  // they sit under another layer, such as zink over lavapipe).
  software = platform == Platform::softwareDevice;
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"}) {
    if (renderer.find(name) != std::string::npos) software = true;
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  maxImageSize = maxSize;
  GLint count = 0;
  // A core profile no longer offers the extensions as one string, so they are read by index.
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (name && std::strcmp(name, "GL_KHR_debug") == 0) debugLabels = true;
  }
  if (debugLabels && options.debugOutput) {
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the GL call that caused it, on the same thread,
    // so the log is not entered from a driver thread.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // The driver keeps this pointer, so the destructor removes the callback before the device
    // goes.
    glDebugMessageCallback(debugMessage, &self);
  }
  glGenBuffers(kMaxUniformSlots, uniformBuffers);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
}

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Device::~Device() {
  Impl& d = *impl_;
  if (d.context != EGL_NO_CONTEXT) {
    // The context's objects go with it; make it current so the driver can
    // release them from this thread.
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(d.display, d.surface, d.surface, d.context);
    glDeleteBuffers(kMaxUniformSlots, d.uniformBuffers);
    // Must happen while the context is still current, as it changes that context's state.
    if (d.debugLabels && d.options.debugOutput) glDebugMessageCallback(nullptr, nullptr);
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (d.surface != EGL_NO_SURFACE) eglDestroySurface(d.display, d.surface);
    eglDestroyContext(d.display, d.context);
    // Drops EGL's state for this thread, including the bound API, which is one reason makeCurrent
    // binds it again.
    eglReleaseThread();
    // No context is current on this thread now, whichever was before.
    tCurrentDevice = nullptr;
  }
  if (tCurrentDevice == this) tCurrentDevice = nullptr;
}

Platform Device::platform() const {
  return impl_->platform;
}

const std::string& Device::renderer() const {
  return impl_->renderer;
}

bool Device::software() const {
  return impl_->software;
}

int Device::maxImageSize() const {
  return impl_->maxImageSize;
}

// Compares the thread's pointer and does not ask EGL, so a context switched by direct EGL calls
// goes unnoticed.
bool Device::current() const {
  return tCurrentDevice == this;
}

bool Device::makeCurrent() {
  Impl& d = *impl_;
  eglBindAPI(EGL_OPENGL_API);
  // On failure EGL keeps the former context current, so the thread's pointer is left as it was.
  if (!eglMakeCurrent(d.display, d.surface, d.surface, d.context)) return false;
  tCurrentDevice = this;
  return true;
}

bool Device::hasDebugLabels() const {
  return impl_->debugLabels;
}

bool Device::robust() const {
  return impl_->robust;
}

// Loss is remembered, because the driver may report no error again once a reset is over. The
// status is that of the current context, so the device must be current. Without robust support,
// only fakeLoss makes this true.
bool Device::lost() {
  Impl& d = *impl_;
  if (d.lost) return true;
  if (d.robust && glGetGraphicsResetStatus() != GL_NO_ERROR) d.lost = true;
  return d.lost;
}

void Device::fakeLoss() {
  impl_->lost = true;
}

void Device::fakeStuckFences(bool stuck) {
  impl_->stuckFences = stuck;
}

bool Device::stuckFences() const {
  return impl_->stuckFences;
}

// The first question about a format probes the driver and later ones use the stored answer. That
// probe leaves the 2D texture and framebuffer unbound and, for a renderable float format, also
// changes the viewport, scissor, colour mask and pack alignment, so set those again afterwards.
FormatCaps Device::formatCaps(PixelFormat format) {
  Impl& d = *impl_;
  const auto index = static_cast<std::size_t>(format);
  if (d.capsKnown[index]) return d.caps[index];
  FormatCaps caps;
  // Every 3.3 core context filters these formats; whether one can be made
  // and rendered to is asked of a small framebuffer. A float target must
  // also keep a value outside 0..1 through a clear, or it is no float
  // target at all.
  caps.filterable = true;
  // Clears errors left by earlier calls, so the checks below see only the probe's own. The limit
  // of 16 stops a context that keeps reporting an error from holding the loop forever.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLuint texture = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(format)), 4, 4, 0, GL_RGBA,
               isFloatFormat(format) ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
  caps.sampled = glGetError() == GL_NO_ERROR;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  caps.renderable =
      caps.sampled && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (caps.renderable && isFloatFormat(format)) {
    // Each value is exact in 16-bit floats too, so the bytes can be compared. A target that clamps
    // to 0..1 would give back 1, 0, 0.25, 1 and fail.
    const float probe[4] = {2.5f, -1.5f, 0.25f, 1.0f};
    glViewport(0, 0, 4, 4);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearBufferfv(GL_COLOR, 0, probe);
    float back[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, back);
    caps.renderable = glGetError() == GL_NO_ERROR && std::memcmp(back, probe, sizeof back) == 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  d.caps[index] = caps;
  d.capsKnown[index] = true;
  return caps;
}

// A callback receives messages of every level. Without one, only levels up to warning reach
// stderr, which relies on graver levels having lower values.
void Device::log(LogLevel level, std::string_view message) const {
  if (impl_->options.log) {
    impl_->options.log(level, message);
    return;
  }
  if (level <= LogLevel::warning) {
    std::fprintf(stderr, "[gfx] %.*s\n", static_cast<int>(message.size()), message.data());
  }
}

// Hands back the former callback so the caller can restore it. An empty callback selects the
// stderr output.
LogCallback Device::setLog(LogCallback log) {
  LogCallback previous = std::move(impl_->options.log);
  impl_->options.log = std::move(log);
  return previous;
}

void Device::label(ObjectKind kind, std::uint32_t name, const char* text) const {
  // Name 0 stands for no object in GL, so there is nothing to label.
  if (!impl_->debugLabels || !text || name == 0) return;
  glObjectLabel(glKind(kind), name, -1, text);
}

std::uint64_t Device::drawCalls() const {
  return impl_->drawCalls;
}

std::uint64_t Device::passes() const {
  return impl_->passCount;
}

// Lets the kernel drop LLVM's mapped code pages; they are read from the file again when next
// executed, so the cost is page faults. The result adds up the address ranges, whether or not
// their pages were in memory: one range of 0x1000 counts as 4096.
std::size_t releaseCompilerCode() {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  std::size_t released = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long begin = 0;
    unsigned long end = 0;
    char perms[5] = {};
    int path = 0;
    // The skipped fields are offset, device and inode. %n stores where the path starts but does
    // not count as a conversion, so a full match returns 3.
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &begin, &end, perms, &path) < 3) continue;
    // Only the code: never written, so dropping it loses nothing (a
    // written page of a private mapping would go back to the file's bytes).
    if (std::strcmp(perms, "r-xp") != 0 || !std::strstr(line + path, "/libLLVM")) continue;
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) {
      released += end - begin;
    }
  }
  std::fclose(maps);
  return released;
}

}  // namespace qv::gfx
