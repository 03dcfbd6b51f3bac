#include "games_ui/stage/liquid/ui/liquid_field.h"

#include <QPainter>
#include <QPointer>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/ui/frame_ticker.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/ui/liquid_field_painter.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"

namespace qv::stage {

namespace {

// The result is taken only while the field is there.
QCoro::Task<> awaitProgram(QPointer<LiquidField> field, LiquidShader::Load load) {
  LiquidProgramRef program = co_await load;
  if (field && program) field->setProgram(std::move(program));
}

}  // namespace

LiquidField::LiquidField(LiquidController& controller, LiquidSpec spec, double intensity,
                         base::Scheduler& scheduler, const base::Clock& clock, LiquidShader* shader,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      clock_(clock),
      spec_(std::move(spec)),
      intensity_(intensity),
      originUs_(clock.monotonicUs()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  ticker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double) { frame(); });
  // A field without impulses draws nothing: repaint only while there is
  // something to draw, and once more to clear the last of it.
  sub_ = controller_.listen([this] {
    const bool draws = controller_.hasImpulses();
    if (draws || drew_) update();
    drew_ = draws;
    syncTicker();
  });
  syncTicker();
  LiquidShader& programs = shader != nullptr ? *shader : LiquidShader::shared();
  if (programs.program()) {
    program_ = programs.program();
  } else {
    base::runDetached(awaitProgram(this, programs.load()), "liquid field program");
  }
}

LiquidField::~LiquidField() {
  sub_ = {};
  ticker_->stop();
}

void LiquidField::setInputs(LiquidSpec spec, double intensity) {
  spec_ = std::move(spec);
  intensity_ = intensity;
  syncTicker();
  update();
}

void LiquidField::setProgram(std::shared_ptr<LiquidProgram> program) {
  program_ = std::move(program);
  update();
}

void LiquidField::syncTicker() {
  if (controller_.reduced) {
    if (ticker_->running()) ticker_->stop();
    if (controller_.time != 0 || controller_.hasImpulses()) controller_.still();
    return;
  }
  // Nothing is drawn without impulses: no frames until the next one, which
  // resumes on the time since the field was made, as a ticker that never
  // stopped would give it.
  const bool moves = controller_.hasImpulses() || !controller_.kicks.empty();
  if (moves && !ticker_->running()) {
    controller_.resumeAt(now());
    ticker_->start();
  } else if (!moves && ticker_->running()) {
    ticker_->stop();
  }
}

double LiquidField::now() const {
  return static_cast<double>(clock_.monotonicUs() - originUs_) / 1e6;
}

void LiquidField::frame() {
  const int before = frames_++;
  if (controller_.quality == StageQuality::lite && before % 2 == 0) return;
  controller_.step(now());
}

void LiquidField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  LiquidProgram* program = controller_.quality == StageQuality::minimal ? nullptr : program_.get();
  LiquidFieldPainter(controller_, spec_, program, intensity_).paint(p, QSizeF(size()));
}

}  // namespace qv::stage
