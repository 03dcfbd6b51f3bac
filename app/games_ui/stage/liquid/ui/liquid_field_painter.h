// Paints the stage's liquid field: nothing at rest; the fragment program
// with the controller's state packed as its inputs; without a program
// (minimal quality, not loaded yet, failed) the impulses as circles.
#pragma once

#include <QPainter>
#include <QSizeF>

#include "games_ui/stage/liquid/liquid_inputs.h"

namespace qv::stage {

// A loaded liquid program, filling a rect from the packed inputs.
class LiquidProgram {
 public:
  virtual ~LiquidProgram() = default;
  virtual void fill(QPainter& canvas, const QRectF& rect, const LiquidInputs& inputs) = 0;
};

class LiquidFieldPainter {
 public:
  LiquidFieldPainter(const LiquidController& controller, LiquidSpec spec, LiquidProgram* program,
                     double intensity)
      : controller_(controller), spec_(std::move(spec)), program_(program), intensity_(intensity) {}

  void paint(QPainter& canvas, const QSizeF& size);
  // The fallback alone.
  void paintFallback(QPainter& canvas, const QSizeF& size) const;
  const LiquidInputs& inputs() const noexcept { return inputs_; }

 private:
  const LiquidController& controller_;
  LiquidSpec spec_;
  LiquidProgram* program_;
  double intensity_;
  LiquidInputs inputs_{};  // refilled in place every paint
};

}  // namespace qv::stage
