// Sentence uploads as a caller may hand them: sentences of points and
// character word ids read from the input (counts, coordinates and indices
// as they come, non-finite values too), passed to
// qvv_renderer_recompute_coordinates; an accepted layout is then turned
// into the stage's sentence entries as command 13 would.
#include <cstdint>
#include <cstring>
#include <vector>

#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/text/text_slides.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  template <class T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size - at);
    std::memcpy(&value, data + at, n);
    at += n;
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const std::uint32_t count = in.take<std::uint8_t>() % 8;
  std::vector<std::vector<qvv_text_point>> points(count);
  std::vector<std::vector<std::int32_t>> ids(count);
  std::vector<qvv_text_upload_item> items(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t pointCount = in.take<std::uint16_t>() % 512;
    const std::uint16_t idCount = in.take<std::uint16_t>() % 64;
    for (std::uint16_t p = 0; p < pointCount; ++p) {
      points[i].push_back({in.take<float>(), in.take<float>(), in.take<std::int8_t>()});
    }
    for (std::uint16_t c = 0; c < idCount; ++c) ids[i].push_back(in.take<std::int8_t>());
    // Counts claimed may be larger than what is there only with null storage.
    items[i] = {points[i].empty() ? nullptr : points[i].data(), pointCount, 0,
                ids[i].empty() ? nullptr : ids[i].data(),       idCount,    0};
  }
  qvv_renderer* handle = qvv_renderer_create(0);
  const std::int32_t result =
      qvv_renderer_recompute_coordinates(handle, count ? items.data() : nullptr, count);
  if (result < -1 || result > 1) __builtin_trap();
  qvv::Renderer* renderer = qvv::Renderer::fromHandle(handle);
  if (result == 1) {
    const auto layout = renderer->textLayout();
    if (!layout || layout->sentences.size() != count) __builtin_trap();
    qvv::StageState state;
    state.random = {1, 0, 0};
    qvv::applyQualityDefaults(state, true);
    qvv::configureViewport(state, 640, 360, 1);
    qvv::installTextLayout(state, layout.get());
    for (const qvv::SentenceEntry& e : state.text.entries) {
      for (float index : e.charIndex) {
        if (index < 0 || index >= e.charCount) __builtin_trap();
      }
    }
  } else if (renderer->textLayout()) {
    __builtin_trap();  // a refused upload changes nothing
  }
  qvv_renderer_destroy(handle);
  return 0;
}
