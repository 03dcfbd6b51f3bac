/*
 * Maps ids to textures and tells listeners when a frame changes. A mark posts a notification to
 * the main thread; listeners run there and may lead to copyFrame, which asks the texture for its
 * current pixels. The mutex guards the texture map but is released before callbacks run, since it
 * is not recursive and they may call back into the registrar. Listeners are kept without it and so
 * must stay on the main thread.
 */
#include "engine/texture_registrar_impl.h"

#include <limits>
#include <vector>

namespace qv::engine {

// Defaults for a registrar that serves no views: no frame is handed out, and listener id 0 means
// there is nothing to remove.
bool TextureRegistrar::copyFrame(int64_t, size_t, size_t,
                                 const std::function<void(const PixelBuffer&)>&) {
  return false;
}
int TextureRegistrar::addFrameListener(int64_t, std::function<void()>) {
  return 0;
}
void TextureRegistrar::removeFrameListener(int) {}

TextureRegistrarImpl::TextureRegistrarImpl(MainThreadPoster poster) : poster_(std::move(poster)) {}

TextureRegistrarImpl::~TextureRegistrarImpl() {
  shutdown();
}

int64_t TextureRegistrarImpl::registerTexture(PixelBufferTexture* texture) {
  std::lock_guard lock(mutex_);
  if (!texture || closed_) return -1;
  const int64_t id = nextId_++;
  textures_.emplace(id, Entry{texture});
  return id;
}

bool TextureRegistrarImpl::markTextureFrameAvailable(int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = textures_.find(id);
  if (it == textures_.end()) return false;
  if (!it->second.notifyPending) {
    it->second.notifyPending = true;
    // The posted call may outlive this object, so it checks a weak reference before it touches
    // members; shutdown drops the strong one.
    std::weak_ptr<bool> alive = alive_;
    poster_.post([this, alive, id] {
      if (alive.expired()) return;
      {
        std::lock_guard lock(mutex_);
        auto it = textures_.find(id);
        if (it == textures_.end()) return;
        it->second.notifyPending = false;
      }
      notify(id);
    });
  }
  return true;
}

void TextureRegistrarImpl::unregisterTexture(int64_t id, std::function<void()> done) {
  bool closed;
  {
    std::lock_guard lock(mutex_);
    textures_.erase(id);
    closed = closed_;
  }
  // The entry is already erased, so a listener that repaints now gets false from copyFrame.
  notify(id);
  if (!done) return;
  // After shutdown nothing paints any more, so the caller may go at once.
  if (closed || !poster_.post(done)) done();
}

bool TextureRegistrarImpl::copyFrame(int64_t id, size_t width, size_t height,
                                     const std::function<void(const PixelBuffer&)>& use) {
  PixelBufferTexture* texture = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = textures_.find(id);
    if (it == textures_.end()) return false;
    texture = it->second.texture;
  }
  // Unlocked: the texture may mark a new frame from inside its callback.
  // Registration changes only on this thread, so the pointer stays valid.
  const PixelBuffer* frame = texture->copyPixelBuffer(width, height);
  if (!frame || !frame->buffer || frame->width == 0 || frame->height == 0) return false;
  // Keeps the byte counts of a row and of the frame within int. A width of 1000 gives rows of 4000
  // bytes, so up to 536870 rows pass. The width is tested first so that width * 4 cannot wrap
  // before it is used as a divisor.
  if (frame->width > std::numeric_limits<int>::max() / 4 ||
      frame->height > std::numeric_limits<int>::max() / (frame->width * 4))
    return false;
  use(*frame);
  return true;
}

int TextureRegistrarImpl::addFrameListener(int64_t id, std::function<void()> onChange) {
  if (!onChange || closed_) return 0;
  const int listenerId = nextListener_++;
  listeners_.emplace(listenerId, Listener{id, std::move(onChange)});
  return listenerId;
}

void TextureRegistrarImpl::removeFrameListener(int listenerId) {
  listeners_.erase(listenerId);
}

void TextureRegistrarImpl::notify(int64_t id) {
  std::vector<int> ids;
  for (const auto& [lid, l] : listeners_)
    if (l.textureId == id) ids.push_back(lid);
  for (int lid : ids) {
    // A listener may remove itself or others while we go.
    auto it = listeners_.find(lid);
    if (it == listeners_.end()) continue;
    // Copied, because a listener that removes itself would otherwise destroy the function while it
    // runs.
    auto fn = it->second.onChange;
    fn();
  }
}

void TextureRegistrarImpl::shutdown() {
  std::map<int, Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    textures_.clear();
  }
  listeners.swap(listeners_);
  alive_.reset();
}

}  // namespace qv::engine
