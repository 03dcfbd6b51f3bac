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
    // Qt renders a widget's source afresh for every paint, and layers above
    // repaint through it many times a frame: the transformed and filtered
    // picture is made again only when the source differs from the last one.
    const QImage picture = source.toImage();
    if (!valid_ || picture != lastSource_) {
      lastSource_ = picture;
      QImage shown = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      if (owner_.filtered()) {
        VarietyBackdrop::applyHueMatrix(shown, v.hueMatrix());
        ++owner_.filterRuns_;
      }
      if (owner_.transformed()) {
        QImage turned(shown.size(), QImage::Format_ARGB32_Premultiplied);
        turned.setDevicePixelRatio(shown.devicePixelRatio());
        turned.fill(Qt::transparent);
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QPointF c = QRectF(QPointF(0, 0), QSizeF(shown.deviceIndependentSize())).center();
        p.translate(c);
        p.scale(v.mirror ? -v.scale : v.scale, v.scale);
        p.translate(-c);
        p.drawImage(QPointF(0, 0), shown);
        p.end();
        shown = std::move(turned);
      }
      composed_ = std::move(shown);
      valid_ = true;
    }
    painter->drawImage(offset, composed_);
  }

 private:
  VarietyBackdrop& owner_;
  QImage lastSource_;
  QImage composed_;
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
  // Fixed point: each term as a 16.16 product of a byte, with the rounding
  // half folded into the first term of each row.
  std::array<std::array<int, 256>, 9> lut{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const double k = m[static_cast<std::size_t>(row * 5 + col)];
      auto& table = lut[static_cast<std::size_t>(row * 3 + col)];
      for (int v = 0; v < 256; ++v) {
        table[static_cast<std::size_t>(v)] =
            static_cast<int>(std::lround(k * v * 65536.0)) + (col == 0 ? 32768 : 0);
      }
    }
  }
  const int* rr = lut[0].data();
  const int* rg = lut[1].data();
  const int* rb = lut[2].data();
  const int* gr = lut[3].data();
  const int* gg = lut[4].data();
  const int* gb = lut[5].data();
  const int* br = lut[6].data();
  const int* bg = lut[7].data();
  const int* bb = lut[8].data();
  const auto clampTo = [](int v, int a) { return v < 0 ? 0 : (v > a ? a : v); };
  const int width = image.width();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const QRgb p = line[x];
      const int a = static_cast<int>(p >> 24);
      if (a == 0) continue;
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      const int nr = clampTo((rr[r] + rg[g] + rb[b]) >> 16, a);
      const int ng = clampTo((gr[r] + gg[g] + gb[b]) >> 16, a);
      const int nb = clampTo((br[r] + bg[g] + bb[b]) >> 16, a);
      line[x] = (static_cast<QRgb>(a) << 24) | (static_cast<QRgb>(nr) << 16) |
                (static_cast<QRgb>(ng) << 8) | static_cast<QRgb>(nb);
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
