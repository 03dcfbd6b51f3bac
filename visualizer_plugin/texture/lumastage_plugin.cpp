/*
 * Connects method calls on a channel to textures that draw live renderers. A call's handle is read
 * from its arguments, looked up among the live renderers on attach, and then used as the key of
 * the texture map. Attach answers at once with the texture id, or with an empty success when there
 * is nothing to show. Detach stops the texture first and answers when the registrar confirms the
 * removal. The destructor takes the same path for whatever is still attached, without an answer to
 * give.
 */
#include "visualizer_plugin/texture/lumastage_plugin.h"

#include <utility>

#include "visualizer_plugin/renderer/live_renderers.h"

namespace qvv {

namespace engine = qv::engine;

// A missing map, a missing key and a value of another type all end as nullopt, which the callers
// answer with an empty success, not an error.
std::optional<std::uintptr_t> rendererHandleArgument(const engine::EncodableValue& arguments) {
  const auto* map = arguments.get<engine::EncodableMap>();
  if (!map) return std::nullopt;
  const engine::EncodableValue* value = engine::findKey(*map, "rendererHandle");
  if (!value) return std::nullopt;
  const auto* handle = value->get<std::int64_t>();
  if (!handle) return std::nullopt;
  return static_cast<std::uintptr_t>(*handle);
}

void LumastagePlugin::RegisterWithRegistrar(engine::PluginRegistrar* registrar,
                                            OptionsFactory options) {
  if (!registrar) return;
  engine::TextureRegistrar* textures = &registrar->textureRegistrar();
  auto channel = std::make_unique<engine::MethodChannel>(registrar->messenger(), kTextureChannel);
  auto plugin = std::make_unique<LumastagePlugin>(std::move(channel), textures, std::move(options));
  registrar->addPlugin(std::move(plugin));
}

LumastagePlugin::LumastagePlugin(std::unique_ptr<engine::MethodChannel> channel,
                                 engine::TextureRegistrar* textures, OptionsFactory options)
    : channel_(std::move(channel)), registrar_(textures), options_(std::move(options)) {
  // The handler captures this, so the destructor has to clear it before the object goes.
  channel_->setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        handleMethodCall(call, std::move(result));
      });
}

LumastagePlugin::~LumastagePlugin() {
  for (auto& entry : textures_) {
    // This copy, captured by the completion below, keeps the texture alive after the map is
    // cleared.
    std::shared_ptr<VisualizerTexture> texture = entry.second;
    texture->Stop();
    if (registrar_) {
      // The registrar may still copy until it confirms; the completion
      // holds the last reference.
      registrar_->unregisterTexture(texture->textureId(), [texture] {});
    }
  }
  textures_.clear();
  channel_->setMethodCallHandler({});
}

void LumastagePlugin::handleMethodCall(const engine::MethodCall& call,
                                       std::unique_ptr<engine::MethodResult> result) {
  if (call.method == "attachRenderer") {
    const std::optional<std::uintptr_t> handle = rendererHandleArgument(call.arguments);
    if (!handle) {
      result->success();
      return;
    }
    attach(*handle, *result);
  } else if (call.method == "detachRenderer") {
    const std::optional<std::uintptr_t> handle = rendererHandleArgument(call.arguments);
    if (!handle) {
      result->success();
      return;
    }
    // The result is handed over whole because detach answers later, whereas attach answers before
    // it returns.
    detach(*handle, std::move(result));
  } else {
    result->notImplemented();
  }
}

namespace {
engine::EncodableValue textureAnswer(std::int64_t id) {
  return engine::EncodableMap{{engine::EncodableValue("textureId"), engine::EncodableValue(id)},
                              {engine::EncodableValue("backendId"),
                               engine::EncodableValue(static_cast<std::int64_t>(kTextureBackend))}};
}
}  // namespace

void LumastagePlugin::attach(std::uintptr_t handle, engine::MethodResult& result) {
  // Only a renderer this library made and has not destroyed: any other
  // integer is no renderer at all.
  RendererRef renderer = findLiveRenderer(handle);
  if (!renderer) {
    result.success();
    return;
  }
  if (!registrar_) {
    // The renderer is told why no texture came: 1 when there is no registrar, 2 below when the
    // texture did not start.
    renderer->reportFallback(kTextureBackend, 1);
    result.success();
    return;
  }
  // Attaching the same handle again returns the id already given and starts no second texture.
  if (auto it = textures_.find(handle); it != textures_.end()) {
    result.success(textureAnswer(it->second->textureId()));
    return;
  }
  // The factory runs for each new texture, so options are not shared unless the factory shares
  // them.
  auto texture = std::make_shared<VisualizerTexture>(*registrar_, renderer,
                                                     options_ ? options_() : TextureOptions{});
  if (!texture->Start()) {
    texture.reset();
    renderer->reportFallback(kTextureBackend, 2);
    result.success();
    return;
  }
  // Stored only after a successful start, so each entry in the map has an id that can be
  // unregistered.
  textures_.emplace(handle, texture);
  result.success(textureAnswer(texture->textureId()));
}

void LumastagePlugin::detach(std::uintptr_t handle, std::unique_ptr<engine::MethodResult> result) {
  auto it = textures_.find(handle);
  if (it == textures_.end()) {
    result->success();
    return;
  }
  std::shared_ptr<VisualizerTexture> texture = std::move(it->second);
  // The entry goes before the registrar confirms, so a second detach of this handle finds nothing
  // and answers at once.
  textures_.erase(it);
  texture->Stop();
  // A shared pointer keeps the completion copyable, which a captured unique_ptr would not.
  std::shared_ptr<engine::MethodResult> answer(std::move(result));
  // registrar_ is not null here, since attach adds no entry without one. The completion holds the
  // texture until the registrar has let go of it.
  registrar_->unregisterTexture(texture->textureId(), [texture, answer]() mutable {
    answer->success();
    texture.reset();
  });
}

}  // namespace qvv
