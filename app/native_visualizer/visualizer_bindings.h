// The renderer library's exported functions, bound by name, and the texture
// host that attaches a renderer to a texture of the UI engine. Every call
// copies its records into buffers of its own that it frees before it
// returns.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_visualizer/visualizer_messages.h"

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::visualizer {

inline constexpr std::uint32_t kRendererAbiVersion = 8;
// The renderer library of the plug-in deliverable, beside the executable.
inline constexpr const char* kRendererLibraryFile = "liblumastage_plugin.so";
// The failure of a renderer library that is absent or does not load.
inline constexpr const char* kRendererMissing = "its renderer is not installed";
// Its absolute path; empty when the executable's folder is unknown.
std::string rendererLibraryPath();

struct NativeVisualizerTexture {
  std::int64_t textureId = 0;
  std::int64_t backendId = 0;
  bool operator==(const NativeVisualizerTexture&) const = default;
};

class NativeVisualizerTextureHost {
 public:
  virtual ~NativeVisualizerTextureHost() = default;
  // None when the host has no texture for it.
  virtual QCoro::Task<std::optional<NativeVisualizerTexture>> attachRenderer(
      std::uintptr_t handle) = 0;
  virtual QCoro::Task<> detachRenderer(std::uintptr_t handle) = 0;
};

// "attachRenderer" and "detachRenderer" on "native_visualizer/texture".
class MethodChannelNativeVisualizerTextureHost final : public NativeVisualizerTextureHost {
 public:
  explicit MethodChannelNativeVisualizerTextureHost(engine::BinaryMessenger& messenger);
  ~MethodChannelNativeVisualizerTextureHost() override;
  QCoro::Task<std::optional<NativeVisualizerTexture>> attachRenderer(
      std::uintptr_t handle) override;
  QCoro::Task<> detachRenderer(std::uintptr_t handle) override;

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
};

class NativeVisualizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FfiNativeVisualizerBindings {
 public:
  struct Functions;

  // Throws NativeVisualizerError when the library or any function is missing.
  static std::unique_ptr<FfiNativeVisualizerBindings> open(
      const std::string& file, std::unique_ptr<NativeVisualizerTextureHost> host);
  // Only beside the executable: never a library found on a search path.
  static std::unique_ptr<FfiNativeVisualizerBindings> openForCurrentPlatform(
      std::unique_ptr<NativeVisualizerTextureHost> host);
  ~FfiNativeVisualizerBindings();

  std::uint32_t abiVersion() const;
  // 0 when creation failed.
  std::uintptr_t create() const;
  void destroy(std::uintptr_t handle) const;
  std::optional<VisualizerAbiEvent> pollEvent(std::uintptr_t handle) const;
  // Throws WorkerEventFormatError for a record it cannot read.
  std::optional<VisualizerWorkerEvent> pollWorkerEvent(std::uintptr_t handle) const;
  // Readable when worker events are queued (the renderer's eventfd, open
  // until the handle is destroyed); -1 when the library has none.
  int workerEventFd(std::uintptr_t handle) const;
  bool sendMessage(std::uintptr_t handle, const VisualizerMessage& message) const;
  bool setTextureId(std::uintptr_t handle, std::int64_t id) const;
  bool reportFallback(std::uintptr_t handle, std::uint32_t backend, std::uint32_t reason) const;
  bool recomputeCoordinates(std::uintptr_t handle, const std::vector<TextSamples>& sentences) const;

  NativeVisualizerTextureHost& textureHost() const { return *host_; }

 private:
  FfiNativeVisualizerBindings(std::unique_ptr<Functions> fn,
                              std::unique_ptr<NativeVisualizerTextureHost> host);
  std::unique_ptr<Functions> fn_;
  std::unique_ptr<NativeVisualizerTextureHost> host_;
};

}  // namespace qv::visualizer
