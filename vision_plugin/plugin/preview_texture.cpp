/*
 * Carries preview frames from the capture thread to the engine through two buffers under one
 * mutex. onFrame converts a frame into the back buffer and then announces it; copy swaps the
 * buffers if a frame is pending and hands out a pointer into the front one, which onFrame never
 * writes. A frame not fetched in time is overwritten by the next.
 */
#include "plugin/preview_texture.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvanta_vision {

namespace {

// Whole pixels as little-endian words: blue and red swap, green stays,
// alpha becomes opaque. Four at a time where SSE2 is there (x86-64).
void bgraToRgba(const uint8_t* in, uint8_t* out, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= pixels; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
    const __m128i rb = _mm_and_si128(p, redBlue);
    // The two shifts exchange the 16-bit halves: 0x00110022 becomes 0x00220000 | 0x00000011, which
    // is 0x00220011.
    const __m128i swapped =
        _mm_and_si128(_mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)), redBlue);
    const __m128i q = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), swapped), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), q);
  }
#endif
  for (; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, in + i * 4, 4);
    p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
    std::memcpy(out + i * 4, &p, 4);
  }
}

}  // namespace

PreviewTexture::PreviewTexture(qv::engine::TextureRegistrar& registrar)
    : registrar_(registrar), texture_([this](size_t, size_t) { return copy(); }) {
  id_.store(registrar_.registerTexture(&texture_));
}

void PreviewTexture::onFrame(const uint8_t* bgra, int32_t width, int32_t height) {
  if (bgra == nullptr || width <= 0 || height <= 0) return;
  // Rows must be packed without gaps, as there is no stride.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  {
    std::lock_guard lock(mutex_);
    back_.resize(pixels * 4);  // keeps its capacity from frame to frame
    bgraToRgba(bgra, back_.data(), pixels);
    backWidth_ = static_cast<size_t>(width);
    backHeight_ = static_cast<size_t>(height);
    framePending_ = true;
  }
  const int64_t id = id_.load();
  // Called after the lock is released, so a registrar that calls copy at once does not block on
  // mutex_.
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
  // Empty only until the first frame; later calls without a new one show the front buffer again.
  if (front_.empty()) return nullptr;
  descriptor_ = {front_.data(), frontWidth_, frontHeight_};
  return &descriptor_;
}

void PreviewTexture::release(std::shared_ptr<PreviewTexture> texture) {
  if (!texture) return;
  // The exchange lets a single caller unregister, and frames that still arrive see -1 and are not
  // announced.
  const int64_t id = texture->id_.exchange(-1);
  if (id == -1) return;
  qv::engine::TextureRegistrar& registrar = texture->registrar_;
  registrar.unregisterTexture(id, [keep = std::move(texture)] {});
}

}  // namespace quorvanta_vision
