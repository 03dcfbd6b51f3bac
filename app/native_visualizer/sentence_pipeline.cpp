/*
 * Supplies the small shared pieces around a sentence layout: word numbers, text style, preferred
 * size and opacity slots.
 */
#include "native_visualizer/sentence_pipeline.h"

#include <algorithm>

namespace qv::visualizer {

std::vector<int> SentenceLayout::charWordIds() const {
  std::vector<int> ids;
  ids.reserve(chars.size());
  for (const LaidOutChar& c : chars) ids.push_back(c.wordIndex);
  return ids;
}

SentenceTextStyle sentenceTextStyle(double fontSize, std::uint32_t argb) {
  SentenceTextStyle style;
  style.fontSize = fontSize;
  style.argb = argb;
  return style;
}

// A width of 1000 gives 42, while 600 gives 25.2 and is raised to 28.
double preferredSentenceFontSize(double width) {
  return static_cast<float>(std::clamp(0.042 * width, 28.0, 54.0));
}

base::ValueNotifier<VisualizerController::Opacities>& UnavailableVisualizerController::opacity(
    std::size_t slot) {
  // Notifiers are held by pointer, so references returned earlier survive the vector's growth.
  while (opacities_.size() <= slot) {
    opacities_.push_back(std::make_unique<base::ValueNotifier<Opacities>>());
  }
  return *opacities_[slot];
}

}  // namespace qv::visualizer
