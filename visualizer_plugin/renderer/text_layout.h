// The renderer's copy of one sentence upload: every sentence's point
// records and character word ids, in upload order.
#pragma once

#include <cstdint>
#include <vector>

#include "visualizer_plugin/renderer/qvv_renderer.h"

namespace qvv {

struct TextLayoutSentence {
  std::vector<qvv_text_point> points;
  std::vector<std::int32_t> charWordIds;
};

struct TextLayout {
  std::uint64_t id = 0;
  std::vector<TextLayoutSentence> sentences;
};

}  // namespace qvv
