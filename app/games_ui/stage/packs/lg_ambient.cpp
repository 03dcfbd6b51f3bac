#include "games_ui/stage/packs/lg_ambient.h"

#include <QPainter>
#include <QResizeEvent>

#include "base/ui/span_canvas.h"

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/paint/radial_glow.h"
#include "games_ui/stage/style/background_picture.h"

namespace qv::stage {

namespace {

void makeBackground(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

const LgClock* paintClock(const StageBuildCtx& ctx) {
  return ctx.reducedMotion ? nullptr : ctx.clock;
}

// What Qt's drawing of `over` onto `into` gives (its source-over
// arithmetic), made a row at a time, the layer's empty groups of pixels
// passed over and nothing of it read outside `drawn` (its pixels elsewhere
// are clear). False for layers that do not match the picture pixel for
// pixel.
bool layOver(QImage& into, const QImage& over, const QRect& drawn) {
  if (over.size() != into.size() || over.format() != QImage::Format_ARGB32_Premultiplied ||
      into.format() != QImage::Format_ARGB32_Premultiplied) {
    return false;
  }
  const QRect laid = drawn & over.rect();
  for (int y = laid.top(); y <= laid.bottom(); ++y) {
    ui::pixel::layRow(reinterpret_cast<const quint32*>(over.constScanLine(y)) + laid.left(),
                      reinterpret_cast<quint32*>(into.scanLine(y)) + laid.left(), laid.width());
  }
  return true;
}

}  // namespace

// The painter's own layer: its picture is drawn again only for another
// clock value, size or painter.
class LgAmbient::Layer final : public QWidget {
 public:
  explicit Layer(LgAmbient& owner) : QWidget(&owner), owner_(owner) { makeBackground(*this); }

  void invalidate() {
    valid_ = false;
    update();
  }
  int renders() const noexcept { return renders_; }
  // The pixels of the kept picture that may not be clear.
  const QRect& drawn() const noexcept { return drawn_; }

  // The kept picture brought up to date; with `reads` (device pixels),
  // only there are its glows sure to be.
  const QImage& prepared(const QRect& reads = {}) {
    const LgAmbientPainter& painter = *owner_.painter_;
    const LgClock* clock = painter.clock();
    const std::optional<double> at =
        clock != nullptr ? std::optional<double>(clock->value()) : std::nullopt;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QRect whole(QPoint(0, 0), pixels);
    const QRect area = readArea(pixels, reads);
    if (!valid_ || image_.size() != pixels || image_.devicePixelRatio() != ratio || at_ != at ||
        !within_.contains(area)) {
      if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn_ = image_.rect();
      }
      image_.setDevicePixelRatio(ratio);
      // Only what the last picture drew needs clearing (through Qt's fill,
      // on the rows of the image itself).
      if (drawn_ == image_.rect()) {
        image_.fill(Qt::transparent);
      } else if (!drawn_.isEmpty()) {
        QImage(image_.scanLine(drawn_.top()) + 4 * drawn_.left(), drawn_.width(), drawn_.height(),
               image_.bytesPerLine(), QImage::Format_ARGB32_Premultiplied)
            .fill(0u);
      }
      QPainter p(&image_);
      p.setRenderHint(QPainter::Antialiasing);
      {
        const WalkOnlyWithin within(image_, area == whole ? QRect() : area);
        owner_.painter_->paint(p, QSizeF(size()));
      }
      p.end();
      within_ = area;
      // Anti-aliasing and rounding reach a pixel or so past a box.
      const QRectF reach = owner_.painter_->reach();
      drawn_ = reach.isEmpty() ? image_.rect()
                               : QRectF(reach.topLeft() * ratio, reach.size() * ratio)
                                         .toAlignedRect()
                                         .adjusted(-2, -2, 2, 2) &
                                     image_.rect();
      at_ = at;
      valid_ = true;
      ++renders_;
    }
    return image_;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() <= 0 || height() <= 0) return;
    QPainter(this).drawImage(QPointF(0, 0), prepared());
  }

 private:
  LgAmbient& owner_;
  QImage image_;
  std::optional<double> at_;
  QRect drawn_;
  QRect within_;  // where image_ is up to date
  bool valid_ = false;
  int renders_ = 0;
};

LgAmbient::LgAmbient(const StageBuildCtx& ctx, LiquidStyle style, LgAmbientMaker makePainter,
                     QWidget* parent)
    : QWidget(parent), ctx_(ctx), style_(style), make_(makePainter) {
  makeBackground(*this);
  if (ctx.ambient == nullptr) ownDrive_ = std::make_unique<AmbientDrive>();
  drive_ = ctx.ambient != nullptr ? ctx.ambient : ownDrive_.get();
  painter_ = make_(PackPalette::of(style_), paintClock(ctx_), ctx_.quality, *drive_);
  backdrop_ = new CalmBackdrop(ctx_, style_, this);
  layer_ = new Layer(*this);
  listen();
}

LgAmbient::~LgAmbient() = default;

int LgAmbient::renders() const noexcept {
  return layer_->renders();
}

QWidget* LgAmbient::layer() const noexcept {
  return layer_;
}

void LgAmbient::listen() {
  const LgClock* clock = painter_->clock();
  // At minimal quality the ambient time stands still: nothing to follow.
  if (clock == nullptr || painter_->minimal()) {
    clockSub_ = {};
    return;
  }
  // Listening does not change the clock.
  clockSub_ = const_cast<LgClock*>(clock)->listen([this] { layer_->update(); });
}

void LgAmbient::setContext(const StageBuildCtx& ctx) {
  ctx_ = ctx;
  if (ctx.ambient != nullptr) drive_ = ctx.ambient;
  backdrop_->setContext(ctx);
  auto next = make_(PackPalette::of(style_), paintClock(ctx_), ctx_.quality, *drive_);
  // A painter is never left on a drive it was not made with.
  if (!next->shouldRepaint(*painter_) && &painter_->drive() == drive_) return;
  painter_ = std::move(next);
  listen();
  layer_->invalidate();
}

const QImage* LgAmbient::currentPicture(double ratio, std::uint64_t& serial) {
  return currentPictureFor(ratio, serial, {});
}

const QImage* LgAmbient::currentPictureFor(double ratio, std::uint64_t& serial,
                                           const QRect& reads) {
  if (!paintsLayersAlone(*this, ratio, {backdrop_, layer_}) || !paintsAlone(*backdrop_, ratio)) {
    return nullptr;
  }
  // What Qt's drawing of the two makes over nothing: the backdrop's pixels
  // (laid over clear), drawn straight into this picture, the layer blended
  // over them. The backdrop draws first, as under Qt.
  const auto [at, generation] = backdrop_->pictureInputs();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // Only what the reader reads is drawn and laid.
  const QRect whole(QPoint(0, 0), pixels);
  const QRect area = readArea(pixels, reads);
  const bool moved = !pictureOf_ || std::get<0>(*pictureOf_) != at ||
                     std::get<1>(*pictureOf_) != generation || picture_.size() != pixels ||
                     picture_.devicePixelRatio() != ratio || !within_.contains(area);
  if (moved) backdrop_->drawPictureInto(picture_, area);
  const QImage& over = layer_->prepared(area);
  if (moved || std::get<2>(*pictureOf_) != layer_->renders()) {
    if (!moved) backdrop_->drawPictureInto(picture_, area);
    if (!layOver(picture_, over, layer_->drawn() & area)) {
      QPainter(&picture_).drawImage(QPointF(0, 0), over);
    }
    pictureOf_ = std::tuple{at, generation, layer_->renders()};
    within_ = area;
    ++pictures_;
  }
  serial = pictures_;
  return &picture_;
}

void LgAmbient::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  backdrop_->setGeometry(rect());
  layer_->setGeometry(rect());
}

}  // namespace qv::stage
