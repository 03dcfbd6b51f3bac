// Layout decisions by width (logical pixels); "above" is strictly greater.
#pragma once

#include <algorithm>

namespace qv::web {

class WebBreakpoints {
 public:
  static constexpr WebBreakpoints of(double width) { return WebBreakpoints(width); }
  constexpr double width() const { return w_; }
  // Narrow windows get larger touch targets.
  constexpr double controlHeight() const { return w_ > 480 ? 42 : 52; }
  constexpr double glyphSize() const { return w_ > 480 ? 20 : 22; }
  constexpr double sectionPadding() const { return w_ > 600 ? 20 : 12; }
  // Between 950 and 1050 the chat lies over the stage.
  constexpr bool overlayChat() const { return w_ >= 950 && w_ < 1050; }
  constexpr double chatMaxWidth() const { return std::clamp(w_ - 480, 280.0, 720.0); }
  constexpr double clampChatWidth(double x) const {
    return std::clamp(x, 280.0, std::max(280.0, chatMaxWidth()));
  }
  static constexpr double kNarrowBelow = 950;
  static constexpr double kWideFrom = 1050;

 private:
  constexpr explicit WebBreakpoints(double width) : w_(width) {}
  double w_;
};

}  // namespace qv::web
