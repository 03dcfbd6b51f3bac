#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "engine/main_thread_poster.h"
#include "engine/texture_registrar.h"

namespace qv::engine {

// The engine's registrar. Registration, copies and listeners belong to the
// main thread; frame-available marks may come from any thread and are
// folded into one notification per texture until it has run.
class TextureRegistrarImpl final : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(MainThreadPoster poster);
  ~TextureRegistrarImpl() override;

  int64_t registerTexture(PixelBufferTexture* texture) override;
  bool markTextureFrameAvailable(int64_t id) override;
  void unregisterTexture(int64_t id, std::function<void()> done) override;
  bool copyFrame(int64_t id, size_t width, size_t height,
                 const std::function<void(const PixelBuffer&)>& use) override;
  int addFrameListener(int64_t id, std::function<void()> onChange) override;
  void removeFrameListener(int listenerId) override;

  // Forgets every texture and listener; from then on registration fails and
  // unregistering completes at once (nothing is posted any more).
  void shutdown();

 private:
  struct Entry {
    PixelBufferTexture* texture;
    bool notifyPending = false;
  };
  struct Listener {
    int64_t textureId;
    std::function<void()> onChange;
  };
  void notify(int64_t id);

  MainThreadPoster poster_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex mutex_;
  std::map<int64_t, Entry> textures_;
  std::map<int, Listener> listeners_;
  int64_t nextId_ = 1;
  int nextListener_ = 1;
  bool closed_ = false;
};

}  // namespace qv::engine
