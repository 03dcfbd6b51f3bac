/*
 * Builds a private copy of the whole upload and installs it only when every sentence has passed
 * its checks. The renderer is touched by the last call alone, so an early return leaves its layout
 * and command queue as they were.
 */
#include "visualizer_plugin/renderer/text_upload.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "visualizer_plugin/renderer/renderer.h"

namespace qvv {

std::int32_t uploadText(Renderer& renderer, const qvv_text_upload_item* items,
                        std::uint32_t count) noexcept {
  if (count > kMaxUploadSentences || (count > 0 && !items)) return -1;
  try {
    auto layout = std::make_shared<TextLayout>();
    layout->sentences.resize(count);
    for (std::uint32_t n = 0; n < count; ++n) {
      qvv_text_upload_item item;
      // Each item is copied out before its fields are read, so the array needs no particular
      // alignment.
      std::memcpy(&item, reinterpret_cast<const std::uint8_t*>(items) + n * sizeof item,
                  sizeof item);
      if (item.point_count > kMaxUploadPoints || item.id_count > kMaxUploadChars) return -1;
      if ((item.point_count > 0 && !item.points) || (item.id_count > 0 && !item.char_word_ids)) {
        return -1;
      }
      TextLayoutSentence& sentence = layout->sentences[n];
      sentence.points.resize(item.point_count);
      if (item.point_count) {
        std::memcpy(sentence.points.data(), item.points, item.point_count * sizeof(qvv_text_point));
      }
      // The copies are checked, not the caller's array, so what was checked is what gets
      // installed. With id_count 3 the allowed indices are 0 to 2; with id_count 0 a single point
      // is enough to refuse the upload.
      for (const qvv_text_point& p : sentence.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.char_index < 0 ||
            static_cast<std::uint32_t>(p.char_index) >= item.id_count) {
          return -1;
        }
      }
      sentence.charWordIds.resize(item.id_count);
      if (item.id_count) {
        std::memcpy(sentence.charWordIds.data(), item.char_word_ids,
                    item.id_count * sizeof(std::int32_t));
      }
    }
    return renderer.installTextLayout(std::move(layout));
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace qvv
