// Sentences for the visualizer's text effects: laid out for the stage with
// inline boxes (every character with its box, baseline and word), and
// sampled into point clouds for an upload. Features see this interface;
// the visualizer bridge implements it over its own glyph outlines.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native_visualizer/visualizer_controller.h"

namespace qv::visualizer {

struct InlineBoxMetrics {
  double height = 0;
  double margin = 0;
  double width = 0;
};

// A box placed before the character (grapheme cluster) at `index`; the
// layout asks its size for the font size it settles on.
struct SentenceInlineBox {
  int index = 0;
  std::function<InlineBoxMetrics(double fontSize)> measure;
};

struct LaidOutChar {
  std::string text;   // one grapheme cluster, UTF-8
  int wordIndex = 0;  // the non-blank runs of the text, in order
  double x = 0;
  double y = 0;  // the top of its line
  double width = 0;
  double height = 0;
  double baseline = 0;
  bool blank = false;  // whitespace: not drawn
};

struct LayoutRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LayoutRect&) const = default;
};

struct SentenceLayout {
  double fontSize = 0;
  double width = 0;
  double height = 0;
  double contentHeight = 0;
  std::vector<LaidOutChar> chars;
  std::vector<LayoutRect> boxRects;  // of the boxes placed, in box order

  std::vector<int> charWordIds() const;
};

// A layout is shared and never changes: whoever caches by layout compares
// the pointer.
using SentenceLayoutPtr = std::shared_ptr<const SentenceLayout>;

class SentencePipeline {
 public:
  virtual ~SentencePipeline() = default;
  virtual SentenceLayoutPtr layoutSentence(const std::string& text,
                                           const std::vector<SentenceInlineBox>& boxes,
                                           double height, double width) = 0;
  virtual QCoro::Task<TextSamples> sampleSentence(SentenceLayoutPtr layout, bool isMobile,
                                                  double devicePixelRatio) = 0;
};

// The visualizer's sentence face, for crisp copies of the particle text.
struct SentenceTextStyle {
  std::string family = "Cormorant Garamond";
  int weight = 500;
  double fontSize = 0;
  std::uint32_t argb = 0xFFFFFFFF;
};
SentenceTextStyle sentenceTextStyle(double fontSize, std::uint32_t argb = 0xFFFFFFFF);

// 0.042 × the stage width within 28..54, as a 32-bit float.
double preferredSentenceFontSize(double width);

}  // namespace qv::visualizer
