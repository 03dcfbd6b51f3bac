// The visualizer's plug-in object: the channel "native_visualizer/texture"
// through which the application attaches a renderer to a texture of the
// UI engine and detaches it again, and the attached textures by renderer
// handle. Everything here runs on the platform thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "visualizer_plugin/texture/visualizer_texture.h"

namespace qvv {

inline constexpr const char* kTextureChannel = "native_visualizer/texture";

class LumastagePlugin final : public qv::engine::Plugin {
 public:
  using OptionsFactory = std::function<TextureOptions()>;

  // Creates the plug-in over the registrar's messenger and texture
  // registrar and hands it to the registrar. The factory gives each new
  // texture its options (tests); none means the defaults.
  static void RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                    OptionsFactory options = {});

  LumastagePlugin(std::unique_ptr<qv::engine::MethodChannel> channel,
                  qv::engine::TextureRegistrar* textures, OptionsFactory options);
  // Stops every texture and unregisters it; closes the channel.
  ~LumastagePlugin() override;

  void handleMethodCall(const qv::engine::MethodCall& call,
                        std::unique_ptr<qv::engine::MethodResult> result);
  std::size_t attachedCount() const { return textures_.size(); }

 private:
  void attach(std::uintptr_t handle, qv::engine::MethodResult& result);
  void detach(std::uintptr_t handle, std::unique_ptr<qv::engine::MethodResult> result);

  std::unique_ptr<qv::engine::MethodChannel> channel_;
  qv::engine::TextureRegistrar* registrar_;
  OptionsFactory options_;
  std::map<std::uintptr_t, std::shared_ptr<VisualizerTexture>> textures_;
};

// "rendererHandle" as a 64-bit integer; nothing for anything else (a
// 32-bit integer included).
std::optional<std::uintptr_t> rendererHandleArgument(const qv::engine::EncodableValue& arguments);

}  // namespace qvv
