#include "games_ui/stage/ui/variety.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/easing.h"

namespace qv::stage {

// Draws the background's picture turned and hue-shifted; the filtered
// picture is kept until the background draws something else or the variant
// changes.
class VarietyEffect final : public QGraphicsEffect {
 public:
  explicit VarietyEffect(VarietyBackdrop& owner) : owner_(owner) {}
  void invalidateFilter() {
    valid_ = false;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;
    const StyleVariant& v = owner_.variant_;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (owner_.transformed()) {
      const QPointF c = QRectF(offset, QSizeF(source.deviceIndependentSize())).center();
      painter->translate(c);
      painter->scale(v.mirror ? -v.scale : v.scale, v.scale);
      painter->translate(-c);
    }
    if (owner_.filtered()) {
      // Qt renders a widget's source afresh for every paint; the matrix
      // runs only when the picture differs from the last one.
      const QImage picture = source.toImage();
      if (!valid_ || picture != lastSource_) {
        lastSource_ = picture;
        filtered_ = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        VarietyBackdrop::applyHueMatrix(filtered_, v.hueMatrix());
        valid_ = true;
        ++owner_.filterRuns_;
      }
      painter->drawImage(offset, filtered_);
    } else {
      painter->drawPixmap(offset, source);
    }
    painter->restore();
  }

 private:
  VarietyBackdrop& owner_;
  QImage lastSource_;
  QImage filtered_;
  bool valid_ = false;
};

VarietyBackdrop::VarietyBackdrop(const StyleVariant& variant, StageQuality quality, QWidget* parent)
    : QWidget(parent), variant_(variant), quality_(quality) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

VarietyBackdrop::~VarietyBackdrop() = default;

bool VarietyBackdrop::transformed() const noexcept {
  return variant_.mirror || variant_.scale != 1.0;
}

bool VarietyBackdrop::filtered() const noexcept {
  return std::abs(variant_.hue) > 1.0 && quality_ != StageQuality::minimal;
}

int VarietyBackdrop::filterRuns() const noexcept {
  return filterRuns_;
}

void VarietyBackdrop::setBackground(QWidget* background) {
  if (background_ == background) return;
  if (background_) {
    effect_ = nullptr;
    delete background_.data();
  }
  background_ = background;
  if (background_) {
    background_->setParent(this);
    background_->setAttribute(Qt::WA_TransparentForMouseEvents);
    background_->setGeometry(rect());
    background_->show();
  }
  apply();
}

void VarietyBackdrop::setVariant(const StyleVariant& variant, StageQuality quality) {
  const bool changed = !(variant == variant_) || variant.hue != variant_.hue || quality != quality_;
  variant_ = variant;
  quality_ = quality;
  if (changed) apply();
}

void VarietyBackdrop::apply() {
  if (!background_) return;
  if (!transformed() && !filtered()) {
    if (effect_ != nullptr) {
      background_->setGraphicsEffect(nullptr);  // deletes it
      effect_ = nullptr;
    }
    return;
  }
  if (effect_ == nullptr) {
    effect_ = new VarietyEffect(*this);
    background_->setGraphicsEffect(effect_);
  } else {
    effect_->invalidateFilter();
  }
}

void VarietyBackdrop::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (background_) background_->setGeometry(rect());
}

void VarietyBackdrop::applyHueMatrix(QImage& image, const std::array<double, 20>& m) {
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Fixed point: each term as a 16.16 product of a byte.
  std::array<std::array<int, 256>, 9> lut{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const double k = m[static_cast<std::size_t>(row * 5 + col)];
      for (int v = 0; v < 256; ++v) {
        lut[static_cast<std::size_t>(row * 3 + col)][static_cast<std::size_t>(v)] =
            static_cast<int>(std::lround(k * v * 65536.0));
      }
    }
  }
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      const int a = qAlpha(p);
      if (a == 0) continue;
      const auto r = static_cast<std::size_t>(qRed(p)), g = static_cast<std::size_t>(qGreen(p)),
                 b = static_cast<std::size_t>(qBlue(p));
      int out[3];
      for (std::size_t row = 0; row < 3; ++row) {
        const int v = (lut[row * 3][r] + lut[row * 3 + 1][g] + lut[row * 3 + 2][b] + 32768) >> 16;
        out[row] = std::clamp(v, 0, a);
      }
      line[x] = qRgba(out[0], out[1], out[2], a);
    }
  }
}

VarietyBody::VarietyBody(QWidget* board, const StyleVariant& variant, bool reduced,
                         base::Scheduler& scheduler, const base::Clock& clock, QWidget* parent)
    : QWidget(parent), board_(board), variant_(variant), reduced_(reduced) {
  ticker_ =
      std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) { step(ms); });
  if (board_) {
    board_->setParent(this);
    board_->setGeometry(rect());
    board_->show();
  }
  start();
}

VarietyBody::~VarietyBody() {
  ticker_->stop();
}

double VarietyBody::opacityAt(double ms, int durationMs, bool reduced) {
  const double v = durationMs > 0 ? std::clamp(ms / durationMs, 0.0, 1.0) : 1.0;
  if (reduced) return v;
  return ease(Easing::easeOut, std::clamp(v / 0.7, 0.0, 1.0));
}

bool VarietyBody::entering() const {
  return ticker_->running();
}

void VarietyBody::setVariant(const StyleVariant& variant, bool reduced) {
  const bool replay = variant.angle != variant_.angle;
  variant_ = variant;
  reduced_ = reduced;
  if (replay) start();
}

void VarietyBody::start() {
  durationMs_ = reduced_ ? 220 : variant_.entranceMs;
  ticker_->stop();
  if (board_ && fade_ == nullptr) {
    fade_ = new QGraphicsOpacityEffect(board_);
    board_->setGraphicsEffect(fade_);
  }
  step(0);
  ticker_->start();
}

void VarietyBody::step(double ms) {
  opacity_ = opacityAt(ms, durationMs_, reduced_);
  if (opacity_ >= 1) {
    ticker_->stop();
    // Fully shown: the board paints straight to the stage again.
    if (board_ && fade_ != nullptr) board_->setGraphicsEffect(nullptr);
    fade_ = nullptr;
    return;
  }
  if (fade_ != nullptr) fade_->setOpacity(opacity_);
}

void VarietyBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (board_) board_->setGeometry(rect());
}

}  // namespace qv::stage
