#include "games_ui/stage/ui/variety.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/ui/kept_source.h"
#include "games_ui/stage/ui/motion/row_slabs.h"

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
    // Qt renders a widget's source afresh for every paint, and layers above
    // repaint through it many times a frame. While nothing in the
    // background asked for a repaint its last picture stands; otherwise the
    // transformed and filtered picture is made again only when the source
    // differs from the last one.
    const QWidget* background = owner_.background();
    if (valid_ && background != nullptr && sourceStillCurrent(source_, *background, *painter)) {
      drawImageInSlabs(*painter, offset_, composed_);
      return;
    }
    source_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::NoPad);
    if (source_.isNull()) return;
    makeRoomForKeptPicture(static_cast<qint64>(source_.width()) * source_.height() * 4);
    const StyleVariant& v = owner_.variant_;
    const QImage picture = source_.toImage();
    if (!valid_ || picture != lastSource_) {
      lastSource_ = picture;
      const QImage input = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const bool filtered = owner_.filtered();
      if (filtered) {
        // Into a kept buffer: no picture-sized allocation per change.
        VarietyBackdrop::applyHueMatrix(input, owner_.transformed() ? filtered_ : composed_,
                                        v.hueMatrix());
        ++owner_.filterRuns_;
      }
      if (owner_.transformed()) {
        const QImage& shown = filtered ? filtered_ : input;
        if (composed_.size() != shown.size() ||
            composed_.format() != QImage::Format_ARGB32_Premultiplied) {
          composed_ = QImage(shown.size(), QImage::Format_ARGB32_Premultiplied);
        }
        composed_.setDevicePixelRatio(shown.devicePixelRatio());
        composed_.fill(Qt::transparent);
        QPainter p(&composed_);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QPointF c = QRectF(QPointF(0, 0), QSizeF(shown.deviceIndependentSize())).center();
        p.translate(c);
        p.scale(v.mirror ? -v.scale : v.scale, v.scale);
        p.translate(-c);
        p.drawImage(QPointF(0, 0), shown);
      } else if (!filtered) {
        composed_ = input;
      }
      valid_ = true;
    }
    drawImageInSlabs(*painter, offset_, composed_);
  }

 private:
  VarietyBackdrop& owner_;
  QPixmap source_;  // the background's last picture, as Qt handed it
  QPoint offset_;
  QImage lastSource_;
  QImage filtered_;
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

namespace {

// Eight pixels at a time as 32-bit lanes (GCC and Clang vector extensions):
// the same integer operations per lane as the scalar tail, so every pixel
// gets the same bytes whichever path drew it.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using ULanes = std::uint32_t __attribute__((vector_size(32)));

// Row r of the colour part in 16.16 fixed point, with the rounding half.
struct HueRows {
  std::int32_t k[9];
};

inline std::uint32_t turnOne(std::uint32_t p, const HueRows& m) {
  const int a = static_cast<int>(p >> 24);
  if (a == 0) return p;
  const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
            b = static_cast<int>(p & 0xFF);
  const auto clampTo = [a](int v) { return v < 0 ? 0 : (v > a ? a : v); };
  const int nr = clampTo((m.k[0] * r + m.k[1] * g + m.k[2] * b + 32768) >> 16);
  const int ng = clampTo((m.k[3] * r + m.k[4] * g + m.k[5] * b + 32768) >> 16);
  const int nb = clampTo((m.k[6] * r + m.k[7] * g + m.k[8] * b + 32768) >> 16);
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(nr) << 16) |
         (static_cast<std::uint32_t>(ng) << 8) | static_cast<std::uint32_t>(nb);
}

// The AVX2 clone does the eight lanes at once; the default one in two
// SSE2 halves.
[[gnu::target_clones("avx2", "default")]] void turnRow(const std::uint32_t* in, std::uint32_t* out,
                                                       int n, const HueRows& m) {
  // No helpers taking or returning the lanes: outside this clone they
  // would pass 32-byte vectors without AVX, which Clang refuses.
  const Lanes k0 = Lanes{} + m.k[0], k1 = Lanes{} + m.k[1], k2 = Lanes{} + m.k[2];
  const Lanes k3 = Lanes{} + m.k[3], k4 = Lanes{} + m.k[4], k5 = Lanes{} + m.k[5];
  const Lanes k6 = Lanes{} + m.k[6], k7 = Lanes{} + m.k[7], k8 = Lanes{} + m.k[8];
  const Lanes half = Lanes{} + 32768, byte = Lanes{} + 0xFF;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    ULanes p;
    std::memcpy(&p, in + x, sizeof p);
    const Lanes a = reinterpret_cast<Lanes>(p >> 24);
    const Lanes r = reinterpret_cast<Lanes>(p >> 16) & byte;
    const Lanes g = reinterpret_cast<Lanes>(p >> 8) & byte;
    const Lanes b = reinterpret_cast<Lanes>(p) & byte;
    Lanes nr = (k0 * r + k1 * g + k2 * b + half) >> 16;
    Lanes ng = (k3 * r + k4 * g + k5 * b + half) >> 16;
    Lanes nb = (k6 * r + k7 * g + k8 * b + half) >> 16;
    // Clamped to 0..alpha: a comparison gives all ones where it holds.
    nr &= ~(nr < 0);
    ng &= ~(ng < 0);
    nb &= ~(nb < 0);
    const Lanes overR = nr > a, overG = ng > a, overB = nb > a;
    nr = (nr & ~overR) | (a & overR);
    ng = (ng & ~overG) | (a & overG);
    nb = (nb & ~overB) | (a & overB);
    const Lanes clear = a == 0;
    const Lanes turned = (a << 24) | (nr << 16) | (ng << 8) | nb;
    const Lanes kept = (reinterpret_cast<Lanes>(p) & clear) | (turned & ~clear);
    std::memcpy(out + x, &kept, sizeof kept);
  }
  for (; x < n; ++x) out[x] = turnOne(in[x], m);
}

HueRows rowsOf(const std::array<double, 20>& m) {
  HueRows rows{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      rows.k[row * 3 + col] = static_cast<std::int32_t>(
          std::lround(m[static_cast<std::size_t>(row * 5 + col)] * 65536.0));
    }
  }
  return rows;
}

}  // namespace

void VarietyBackdrop::applyHueMatrix(QImage& image, const std::array<double, 20>& m) {
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const HueRows rows = rowsOf(m);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    turnRow(line, line, image.width(), rows);
  }
}

void VarietyBackdrop::applyHueMatrix(const QImage& source, QImage& target,
                                     const std::array<double, 20>& m) {
  const QImage in = source.format() == QImage::Format_ARGB32_Premultiplied
                        ? source
                        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The target's buffer is reused from picture to picture.
  if (target.size() != in.size() || target.format() != QImage::Format_ARGB32_Premultiplied) {
    target = QImage(in.size(), QImage::Format_ARGB32_Premultiplied);
  }
  target.setDevicePixelRatio(in.devicePixelRatio());
  const HueRows rows = rowsOf(m);
  for (int y = 0; y < in.height(); ++y) {
    turnRow(reinterpret_cast<const std::uint32_t*>(in.constScanLine(y)),
            reinterpret_cast<std::uint32_t*>(target.scanLine(y)), in.width(), rows);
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
