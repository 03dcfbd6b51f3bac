#include "plugin/preview_texture.h"

namespace quorvanta_vision {

PreviewTexture::PreviewTexture(qv::engine::TextureRegistrar& registrar)
    : registrar_(registrar), texture_([this](size_t, size_t) { return copy(); }) {
  id_.store(registrar_.registerTexture(&texture_));
}

void PreviewTexture::onFrame(const uint8_t* bgra, int32_t width, int32_t height) {
  if (bgra == nullptr || width <= 0 || height <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  {
    std::lock_guard lock(mutex_);
    back_.resize(pixels * 4);  // keeps its capacity from frame to frame
    uint8_t* out = back_.data();
    for (size_t i = 0; i < pixels; ++i, bgra += 4, out += 4) {
      out[0] = bgra[2];
      out[1] = bgra[1];
      out[2] = bgra[0];
      out[3] = 255;
    }
    backWidth_ = static_cast<size_t>(width);
    backHeight_ = static_cast<size_t>(height);
    framePending_ = true;
  }
  const int64_t id = id_.load();
  if (id != -1) registrar_.markTextureFrameAvailable(id);
}

const qv::engine::PixelBuffer* PreviewTexture::copy() {
  std::lock_guard lock(mutex_);
  if (framePending_) {
    front_.swap(back_);
    std::swap(frontWidth_, backWidth_);
    std::swap(frontHeight_, backHeight_);
    framePending_ = false;
  }
  if (front_.empty()) return nullptr;
  descriptor_ = {front_.data(), frontWidth_, frontHeight_};
  return &descriptor_;
}

void PreviewTexture::release(std::shared_ptr<PreviewTexture> texture) {
  if (!texture) return;
  const int64_t id = texture->id_.exchange(-1);
  if (id == -1) return;
  qv::engine::TextureRegistrar& registrar = texture->registrar_;
  registrar.unregisterTexture(id, [keep = std::move(texture)] {});
}

}  // namespace quorvanta_vision
