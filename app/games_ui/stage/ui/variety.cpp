#include "games_ui/stage/ui/variety.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>
#include <QTransform>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/ui/frame_ticker.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/style/style_pack.h"
#include "games_ui/stage/ui/kept_source.h"
#include "games_ui/stage/ui/motion/row_slabs.h"

namespace qv::stage {

namespace {

// Whether every pixel of a 32-bit image is opaque.
bool everyPixelOpaque(const QImage& image) {
  const int w = image.width();
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    int x = 0;
    __m128i all = _mm_set1_epi32(-1);
    for (; x + 4 <= w; x += 4) {
      all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)));
    }
    std::uint32_t rest = 0xFF000000u;
    for (; x < w; ++x) rest &= line[x];
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xFFFF ||
        (rest & 0xFF000000u) != 0xFF000000u) {
      return false;
    }
  }
  return true;
}

}  // namespace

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
    QWidget* background = owner_.background();
    // A background that keeps a picture of its own hands it over as it
    // stands: through Qt it would be drawn into a new picture of the same
    // pixels (cleared, then blended) every frame first.
    std::uint64_t serial = 0;
    if (const QImage* own = ownPicture(background, *painter, serial)) {
      offset_ = QPoint(0, 0);  // where Qt puts a widget's own picture
      source_ = QPixmap();
      lastSource_ = QImage();  // a copy would be detached by its next drawing
      if (!valid_ || ownSerial_ != serial) {
        ownSerial_ = serial;
        if (turnOntoStage(*own, *painter)) return;
        make(*own);
      } else if (stale_) {
        make(*own);  // laid again within the same picture: kept this time
      }
      layKept(*painter);
      return;
    }
    ownSerial_.reset();
    if (stale_) valid_ = false;
    // Qt renders a widget's source afresh for every paint, and layers above
    // repaint through it many times a frame. While nothing in the
    // background asked for a repaint its last picture stands; otherwise the
    // transformed and filtered picture is made again only when the source
    // differs from the last one.
    if (valid_ && background != nullptr && sourceStillCurrent(source_, *background, *painter)) {
      layKept(*painter);
      return;
    }
    source_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::NoPad);
    if (source_.isNull()) return;
    makeRoomForKeptPicture(static_cast<qint64>(source_.width()) * source_.height() * 4);
    const QImage picture = source_.toImage();
    if (!valid_ || picture != lastSource_) {
      lastSource_ = picture;
      make(picture);
    }
    lay(*painter, opaque_.value_or(false));
  }

 private:
  // The turned and filtered picture of `picture`; whether it is opaque
  // where the hue pass saw every pixel it read.
  void make(const QImage& picture) {
    const StyleVariant& v = owner_.variant_;
    const QImage input = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool filtered = owner_.filtered();
    const bool transformed = owner_.transformed();
    if (valid_ && keptCurrent_ && remake(input, filtered, transformed)) return;
    opaque_.reset();
    bool opaque = false;
    if (transformed && v.scale >= 1) {
      // Filtered, turned and scaled in one pass over the rows it reaches.
      const auto m = v.hueMatrix();
      VarietyBackdrop::turnPicture(input, composed_, v.mirror, v.scale, filtered ? &m : nullptr,
                                   &opaque);
      if (filtered) {
        ++owner_.filterRuns_;
        opaque_ = opaque;
      }
    } else {
      if (filtered) {
        // Into a kept buffer: no picture-sized allocation per change.
        VarietyBackdrop::applyHueMatrix(input, transformed ? filtered_ : composed_, v.hueMatrix(),
                                        &opaque);
        ++owner_.filterRuns_;
        if (!transformed) opaque_ = opaque;
      }
      if (transformed) {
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
    }
    valid_ = true;
    stale_ = false;
    // What the next picture is compared with, where the turn can be
    // brought up to date in part: while most of the picture changes from
    // one frame to the next, only every so often, to look again.
    keptCurrent_ = false;
    if (wholeTurns_ > 0) --wholeTurns_;
    if ((transformed ? v.scale >= 1 : filtered) && wholeTurns_ == 0) {
      keptCurrent_ = true;
      QImage& keptSource = kept_.source;
      if (keptSource.size() != input.size() || keptSource.format() != input.format()) {
        keptSource = input.copy();
      } else {
        for (int y = 0; y < input.height(); ++y) {
          std::memcpy(keptSource.scanLine(y), input.constScanLine(y),
                      std::size_t(input.width()) * 4);
        }
      }
    } else if (!(transformed ? v.scale >= 1 : filtered)) {
      kept_ = {};
    }
    kept_.turnedStale = true;
  }

  // The turned picture brought up to date from the last one where only
  // what changed is turned again; false where it must be made whole.
  bool remake(const QImage& input, bool filtered, bool transformed) {
    const StyleVariant& v = owner_.variant_;
    const auto m = v.hueMatrix();
    bool opaque = false;
    // Past a share of changed groups, comparing and turning in part costs
    // more time than a whole turn: the comparison reads two pictures, as
    // much memory as the whole turn reads and writes, and each changed
    // group is mixed into four or so of the turned picture.
    const double most = 1.0 / 32;
    if (!VarietyBackdrop::turnChanged(input, kept_, composed_, transformed && v.mirror,
                                      transformed ? v.scale : 1, filtered ? &m : nullptr, &opaque,
                                      most)) {
      // Most of it changes from frame to frame: turned whole for a while
      // before it is compared again.
      if (kept_.share > most) wholeTurns_ = kWholeTurns;
      return false;
    }
    if (filtered) ++owner_.filterRuns_;
    // Opaque still where it was and every pixel made again is; otherwise
    // looked at again when it is laid.
    if (opaque_ != true || !opaque) opaque_.reset();
    return true;
  }

  static constexpr int kWholeTurns = 48;

  // While the next pictures are turned whole anyway, a new picture is
  // turned straight onto the stage where it covers its place there: its
  // rows are written once, where through the kept picture they were
  // written there and then read and written again to be laid. The kept
  // picture is made only if a later paint lays the same picture again.
  bool turnOntoStage(const QImage& picture, QPainter& painter) {
    const StyleVariant& v = owner_.variant_;
    if (!valid_ || keptCurrent_ || wholeTurns_ < 2 || !owner_.transformed() || v.scale < 1 ||
        picture.devicePixelRatio() != 1)
      return false;
    const std::optional<RasterTarget> target = rasterTarget(painter, offset_, picture.size());
    const QRect place(target ? target->origin : QPoint(), picture.size());
    if (!target || target->clip.rectCount() != 1 || target->clip.boundingRect() != place) {
      return false;
    }
    const bool filtered = owner_.filtered();
    const auto m = v.hueMatrix();
    if (!VarietyBackdrop::turnOnto(picture, *target->image, target->origin, v.mirror, v.scale,
                                   filtered ? &m : nullptr))
      return false;
    if (filtered) ++owner_.filterRuns_;
    ++owner_.turnsOntoStage_;
    --wholeTurns_;
    opaque_.reset();
    stale_ = true;
    kept_.turnedStale = true;
    return true;
  }

  // The standing picture, looked at once for whether it is opaque: behind
  // a background that animates it never stands, and the look would be
  // wasted.
  void layKept(QPainter& painter) {
    if (!opaque_) opaque_ = everyPixelOpaque(composed_);
    lay(painter, *opaque_);
  }

  // The background's own picture for this painter's device, where it
  // keeps one: up to date where the turn reads it (an enlarged picture
  // shows only its middle), wholly where it is laid as it stands.
  const QImage* ownPicture(QWidget* background, const QPainter& painter,
                           std::uint64_t& serial) const {
    auto* pictured = dynamic_cast<PictureBackground*>(background);
    if (pictured == nullptr || painter.device() == nullptr) return nullptr;
    const double ratio = painter.device()->devicePixelRatio();
    const StyleVariant& v = owner_.variant_;
    if (!owner_.transformed() || v.scale < 1) return pictured->currentPicture(ratio, serial);
    const QSize pixels = (QSizeF(background->size()) * ratio).toSize();
    const QImage* own = pictured->currentPictureFor(
        ratio, serial, VarietyBackdrop::turnReads(pixels, v.mirror, v.scale));
    // Of another size, the rectangle asked for was not its own.
    if (own != nullptr && own->size() != pixels) own = pictured->currentPicture(ratio, serial);
    return own;
  }

  // An opaque picture laid plainly over the stage is its pixels whatever
  // was under it: seen as one without alpha, the raster engine copies its
  // rows instead of blending every pixel.
  void lay(QPainter& painter, bool opaque) const {
    if (opaque && painter.opacity() == 1 &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
        composed_.format() == QImage::Format_ARGB32_Premultiplied) {
      QImage rows(composed_.constBits(), composed_.width(), composed_.height(),
                  composed_.bytesPerLine(), QImage::Format_RGB32);
      rows.setDevicePixelRatio(composed_.devicePixelRatio());
      drawImageInSlabs(painter, offset_, rows);
      return;
    }
    drawImageInSlabs(painter, offset_, composed_);
  }

  VarietyBackdrop& owner_;
  QPixmap source_;  // the background's last picture, as Qt handed it
  QPoint offset_;
  QImage lastSource_;
  QImage filtered_;
  QImage composed_;
  VarietyBackdrop::TurnKept kept_;  // what composed_ was turned from
  bool keptCurrent_ = false;        // kept_ is composed_'s
  int wholeTurns_ = 0;              // pictures to turn whole before comparing again
  bool valid_ = false;
  bool stale_ = false;                      // the last picture went onto the stage, not composed_
  std::optional<bool> opaque_;              // whether composed_ is, once known
  std::optional<std::uint64_t> ownSerial_;  // the background's picture it was made from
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

int VarietyBackdrop::turnsOntoStage() const noexcept {
  return turnsOntoStage_;
}

void VarietyBackdrop::setBackground(QWidget* background) {
  if (background_ == background) return;
  if (background_) delete background_.data();
  background_ = background;
  effect_.retarget(background);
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
    effect_.clear();
    return;
  }
  if (VarietyEffect* effect = effect_.get()) {
    effect->invalidateFilter();
  } else {
    effect_.ensure([this] { return new VarietyEffect(*this); });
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

// Without AVX2 (see turnRowAvx2): the eight lanes in two SSE2 halves.
// `alphas` gathers every source pixel (ANDed): opaque while its top byte
// stays 0xFF.
void turnRow(const std::uint32_t* in, std::uint32_t* out, int n, const HueRows& m,
             std::uint32_t& alphas) {
  // No helpers taking or returning the lanes: they would pass 32-byte
  // vectors without AVX, which Clang refuses.
  const Lanes k0 = Lanes{} + m.k[0], k1 = Lanes{} + m.k[1], k2 = Lanes{} + m.k[2];
  const Lanes k3 = Lanes{} + m.k[3], k4 = Lanes{} + m.k[4], k5 = Lanes{} + m.k[5];
  const Lanes k6 = Lanes{} + m.k[6], k7 = Lanes{} + m.k[7], k8 = Lanes{} + m.k[8];
  const Lanes half = Lanes{} + 32768, byte = Lanes{} + 0xFF;
  ULanes every = ULanes{} + alphas;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    ULanes p;
    std::memcpy(&p, in + x, sizeof p);
    every &= p;
    const Lanes a = reinterpret_cast<Lanes>(p >> 24);
    const Lanes r = reinterpret_cast<Lanes>(p >> 16) & byte;
    const Lanes g = reinterpret_cast<Lanes>(p >> 8) & byte;
    const Lanes b = reinterpret_cast<Lanes>(p) & byte;
    Lanes nr = (k0 * r + k1 * g + k2 * b + half) >> 16;
    Lanes ng = (k3 * r + k4 * g + k5 * b + half) >> 16;
    Lanes nb = (k6 * r + k7 * g + k8 * b + half) >> 16;
    // Clamped to 0..alpha (a maximum and a minimum per lane).
    nr = nr < 0 ? Lanes{} : nr;
    ng = ng < 0 ? Lanes{} : ng;
    nb = nb < 0 ? Lanes{} : nb;
    nr = nr > a ? a : nr;
    ng = ng > a ? a : ng;
    nb = nb > a ? a : nb;
    const Lanes clear = a == 0;
    const Lanes turned = (a << 24) | (nr << 16) | (ng << 8) | nb;
    const Lanes kept = (reinterpret_cast<Lanes>(p) & clear) | (turned & ~clear);
    std::memcpy(out + x, &kept, sizeof kept);
  }
  for (int i = 0; i < 8; ++i) alphas &= every[i];
  for (; x < n; ++x) {
    alphas &= in[x];
    out[x] = turnOne(in[x], m);
  }
}

// Row i of the hue matrix over eight pixels' channels, as turnOne sums it.
[[gnu::target("avx2")]] inline __m256i hueSum(const __m256i* k, int i, __m256i r, __m256i g,
                                              __m256i b, __m256i half) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(k[i], r), _mm256_mullo_epi32(k[i + 1], g)),
          _mm256_add_epi32(_mm256_mullo_epi32(k[i + 2], b), half)),
      16);
}

// The group of eight from `g` on whose bit is set, `count` when none.
inline int nextGroup(const std::uint64_t* bits, int g, int count) {
  while (g < count) {
    const std::uint64_t word = bits[g / 64] >> (g % 64);
    if (word != 0) return std::min(count, g + __builtin_ctzll(word));
    g = (g / 64 + 1) * 64;
  }
  return count;
}

// Calls `run(k0, k1)` for each run of set bits [k0, k1) among `count`.
template <class Run>
void forEachRun(const std::uint64_t* bits, int count, Run&& run) {
  int k = 0;
  while (k < count) {
    const std::uint64_t word = bits[k / 64] >> (k % 64);
    if (word == 0) {
      k = (k / 64 + 1) * 64;
      continue;
    }
    k += __builtin_ctzll(word);
    if (k >= count) return;
    int end = k + 1;
    while (end < count && ((bits[end / 64] >> (end % 64)) & 1) != 0) ++end;
    run(k, end);
    k = end;
  }
}

// The same with AVX2 intrinsics, where eight opaque pixels (the most of
// a backdrop) take a shorter way: their channels clamped to 0..255 and
// laid out by saturating packs, the same bytes as the clamps to alpha.
// `kSome`: only the groups of eight (the last one short) whose bit is set
// in `groups`.
template <bool kSome>
[[gnu::target("avx2")]] void turnRowAvx2(const std::uint32_t* in, std::uint32_t* out, int n,
                                         const HueRows& m, std::uint32_t& alphas,
                                         const std::uint64_t* groups) {
  __m256i k[9];
  for (int i = 0; i < 9; ++i) k[i] = _mm256_set1_epi32(m.k[i]);
  const __m256i half = _mm256_set1_epi32(32768);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // Opaque to the compiler: beside the nine weights there is no register
  // to hold them, and as constants they were made again every group; this
  // way they are read back where they are used.
  __m256i full = _mm256_set1_epi32(255), seventh = _mm256_set1_epi32(7);
  asm("" : "+x"(full), "+x"(seventh));
  const __m256i zero = _mm256_setzero_si256();
  // Each pixel's blue, green and red byte into the low byte of its lane.
  const __m256i toB = _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1,
                                       0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
  const __m256i toG = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,
                                       1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  const __m256i toR =
      _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1,
                       6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  // The packs' four blues, greens, reds and alphas back into four pixels.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4,
                                         8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256i every = _mm256_set1_epi32(static_cast<int>(alphas));
  // The last pixel turned, in every lane: a backdrop's rows are mostly runs
  // of one colour (the wash's rings), and a group of eight that repeats it
  // is that pixel's turn eight times. It starts as a clear pixel, which
  // the turn keeps as it is.
  __m256i lastIn = _mm256_set1_epi32(0x00FFFFFF), lastOut = lastIn;
  const int whole = n / 8;
  for (int at = kSome ? nextGroup(groups, 0, whole) : 0; at < whole;
       at = kSome ? nextGroup(groups, at + 1, whole) : at + 1) {
    const int x = 8 * at;
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    every = _mm256_and_si256(every, p);
    if (!kSome && _mm256_movemask_epi8(_mm256_cmpeq_epi32(p, lastIn)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), lastOut);
      continue;
    }
    const __m256i r = _mm256_shuffle_epi8(p, toR), g = _mm256_shuffle_epi8(p, toG),
                  b = _mm256_shuffle_epi8(p, toB);
    __m256i nr = hueSum(k, 0, r, g, b, half), ng = hueSum(k, 3, r, g, b, half),
            nb = hueSum(k, 6, r, g, b, half);
    __m256i turned;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, alpha), alpha)) == -1) {
      const __m256i packed =
          _mm256_packus_epi16(_mm256_packs_epi32(nb, ng), _mm256_packs_epi32(nr, full));
      turned = _mm256_shuffle_epi8(packed, order);
    } else {
      const __m256i a = _mm256_srli_epi32(p, 24);
      nr = _mm256_min_epi32(_mm256_max_epi32(nr, zero), a);
      ng = _mm256_min_epi32(_mm256_max_epi32(ng, zero), a);
      nb = _mm256_min_epi32(_mm256_max_epi32(nb, zero), a);
      turned = _mm256_blendv_epi8(
          _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(nr, 16)),
                          _mm256_or_si256(_mm256_slli_epi32(ng, 8), nb)),
          p, _mm256_cmpeq_epi32(a, zero));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), turned);
    if (!kSome) {
      lastIn = _mm256_permutevar8x32_epi32(p, seventh);
      lastOut = _mm256_permutevar8x32_epi32(turned, seventh);
    }
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), every);
  for (const std::uint32_t lane : lanes) alphas &= lane;
  // The short group's bit is there only where there is one.
  if (8 * whole == n || (kSome && ((groups[whole / 64] >> (whole % 64)) & 1) == 0)) return;
  for (int x = 8 * whole; x < n; ++x) {
    alphas &= in[x];
    out[x] = turnOne(in[x], m);
  }
}

// One row turned, eight pixels at a time where the processor allows.
void turnLine(const std::uint32_t* in, std::uint32_t* out, int n, const HueRows& m,
              std::uint32_t& alphas) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    turnRowAvx2<false>(in, out, n, m, alphas, nullptr);
  } else {
    turnRow(in, out, n, m, alphas);
  }
}

// The groups of eight of a row (the last one short) whose bit is set in
// `groups`, turned.
void turnGroups(const std::uint32_t* in, std::uint32_t* out, int n, const HueRows& m,
                const std::uint64_t* groups, std::uint32_t& alphas) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    turnRowAvx2<true>(in, out, n, m, alphas, groups);
    return;
  }
  forEachRun(groups, (n + 7) / 8, [&](int g, int end) {
    turnRow(in + 8 * g, out + 8 * g, std::min(8 * end, n) - 8 * g, m, alphas);
  });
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
  std::uint32_t alphas = ~0u;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    turnLine(line, line, image.width(), rows, alphas);
  }
}

void VarietyBackdrop::applyHueMatrix(const QImage& source, QImage& target,
                                     const std::array<double, 20>& m, bool* opaque) {
  const QImage in = source.format() == QImage::Format_ARGB32_Premultiplied
                        ? source
                        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The target's buffer is reused from picture to picture.
  if (target.size() != in.size() || target.format() != QImage::Format_ARGB32_Premultiplied) {
    target = QImage(in.size(), QImage::Format_ARGB32_Premultiplied);
  }
  target.setDevicePixelRatio(in.devicePixelRatio());
  const HueRows rows = rowsOf(m);
  std::uint32_t alphas = ~0u;
  for (int y = 0; y < in.height(); ++y) {
    turnLine(reinterpret_cast<const std::uint32_t*>(in.constScanLine(y)),
             reinterpret_cast<std::uint32_t*>(target.scanLine(y)), in.width(), rows, alphas);
  }
  if (opaque != nullptr) *opaque = alphas >= 0xFF000000u;
}

namespace {

// a + (b − a) × w / 256 on each channel of premultiplied pixels, truncated
// as the raster engine's smooth filter truncates.
inline std::uint32_t mixPixels(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t keep = 256 - w;
  const std::uint32_t rb = ((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * w) >> 8;
  const std::uint32_t ag = ((a >> 8) & 0xFF00FFu) * keep + ((b >> 8) & 0xFF00FFu) * w;
  return (ag & 0xFF00FF00u) | (rb & 0xFF00FFu);
}

// The same for rows, eight pixels at a time in 16-bit lanes (each product
// stays under 2^16), without AVX2.
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));

void mixRowsSse2(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, int n,
                 std::uint32_t w) {
  const Lanes16 keep = Lanes16{} + static_cast<std::uint16_t>(256 - w);
  const Lanes16 weight = Lanes16{} + static_cast<std::uint16_t>(w);
  const Lanes16 low = Lanes16{} + 0x00FF;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    Lanes16 p, q;
    std::memcpy(&p, a + x, sizeof p);
    std::memcpy(&q, b + x, sizeof q);
    const Lanes16 rb = ((p & low) * keep + (q & low) * weight) >> 8;
    const Lanes16 ag = ((p >> 8) * keep + (q >> 8) * weight) & ~low;
    const Lanes16 mixed = ag | rb;
    std::memcpy(out + x, &mixed, sizeof mixed);
  }
  for (; x < n; ++x) out[x] = mixPixels(a[x], b[x], w);
}

// The same with AVX2 intrinsics, where eight pixels alike in both rows (the
// most of a backdrop: its rings cross a row and the next one at nearly the
// same places) are their own mix.
[[gnu::target("avx2")]] void mixRowsAvx2(const std::uint32_t* a, const std::uint32_t* b,
                                         std::uint32_t* out, int n, std::uint32_t w) {
  const __m256i keep = _mm256_set1_epi16(static_cast<short>(256 - w));
  const __m256i weight = _mm256_set1_epi16(static_cast<short>(w));
  const __m256i low = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(p, q)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), p);
      continue;
    }
    const __m256i rb =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(p, low), keep),
                                           _mm256_mullo_epi16(_mm256_and_si256(q, low), weight)),
                          8);
    const __m256i ag = _mm256_andnot_si256(
        low, _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(p, 8), keep),
                              _mm256_mullo_epi16(_mm256_srli_epi16(q, 8), weight)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(ag, rb));
  }
  for (; x < n; ++x) out[x] = mixPixels(a[x], b[x], w);
}

void mixRows(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, int n,
             std::uint32_t w) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    mixRowsAvx2(a, b, out, n, w);
  } else {
    mixRowsSse2(a, b, out, n, w);
  }
}

// The columns of a turned row: eight pixels whose left sources lie within
// eight of each other are one load of the nine sources and a permutation.
struct ColumnGroups {
  std::vector<int> base;                // the first source of each group, or −1
  std::vector<std::int32_t> lane;       // each pixel's source − base
  std::vector<std::uint32_t> weight16;  // each pixel's weight in both halves
};

// Output groups [k0, k1) of a turned row (group k the pixels from 8k, the
// last one short where the width is not a multiple of eight).
[[gnu::target("avx2")]] void mixColumnsAvx2(const std::uint32_t* line, std::uint32_t* out, int w,
                                            const ColumnGroups& g, const int* left,
                                            const int* right, const std::uint32_t* weight, int k0,
                                            int k1) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i full = _mm256_set1_epi16(256);
  const int groups = w / 8;
  // Held apart from `g`: the stores below could alias its vectors' heads.
  const int* const bases = g.base.data();
  const std::int32_t* const lanes = g.lane.data();
  const std::uint32_t* const weights = g.weight16.data();
  for (int k = k0; k < std::min(k1, groups); ++k) {
    const int base = bases[k];
    if (base < 0) {
      for (int x = 8 * k; x < 8 * k + 8; ++x)
        out[x] = mixPixels(line[left[x]], line[right[x]], weight[x]);
      continue;
    }
    // Every group is mixed, even where its nine sources are one colour
    // (the mix is that colour): a test for it mispredicted on most
    // backdrops and cost more than the mixes it saved.
    const __m256i sources = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base + 1));
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8 * k));
    const __m256i l = _mm256_permutevar8x32_epi32(sources, at);
    const __m256i r = _mm256_permutevar8x32_epi32(next, at);
    const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * k));
    const __m256i keep = _mm256_sub_epi16(full, wv);
    const __m256i rb =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(l, low), keep),
                                           _mm256_mullo_epi16(_mm256_and_si256(r, low), wv)),
                          8);
    const __m256i ag =
        _mm256_andnot_si256(low, _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(l, 8), keep),
                                                  _mm256_mullo_epi16(_mm256_srli_epi16(r, 8), wv)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), _mm256_or_si256(ag, rb));
  }
  if (k1 > groups) {
    for (int x = 8 * groups; x < w; ++x)
      out[x] = mixPixels(line[left[x]], line[right[x]], weight[x]);
  }
}

// 16.16 fixed point of a position, truncated.
inline std::int64_t fixed(double v) {
  return static_cast<std::int64_t>(v * 65536);
}

// Where each pixel of a turned picture reads the picture: each device
// pixel's centre taken back through the turn, half a pixel off, in 16.16
// fixed point; the filter mixes the two rows about it, then the two
// columns, with 8-bit weights. That is the smooth filter's sampling.
struct TurnMap {
  int w = 0, h = 0;
  bool mirror = false;
  double scale = 0;
  std::vector<int> left, right;  // each column's two sources
  std::vector<std::uint32_t> weight;
  int lo = 0, hi = 0;             // the source columns read
  std::vector<int> top, bottom;   // each row's two sources
  std::vector<std::uint32_t> wy;  // 0: the top one alone
  ColumnGroups groups;            // with AVX2
  // Per source group of eight columns, the output groups that read it
  // (first, last; first > last for none); and per output group the source
  // columns it reads (first, last).
  std::vector<std::pair<int, int>> readBy, reads;

  int outputGroups() const { return (w + 7) / 8; }
};

// Output groups [k0, k1) of row `out` mixed from `line` across the
// columns, eight pixels at a time where the processor allows.
void mixColumns(const std::uint32_t* line, std::uint32_t* out, const TurnMap& map, int k0, int k1) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    mixColumnsAvx2(line, out, map.w, map.groups, map.left.data(), map.right.data(),
                   map.weight.data(), k0, k1);
    return;
  }
  for (int x = 8 * k0; x < std::min(8 * k1, map.w); ++x) {
    const auto c = static_cast<std::size_t>(x);
    out[x] = mixPixels(line[map.left[c]], line[map.right[c]], map.weight[c]);
  }
}

const TurnMap& turnMapOf(int w, int h, bool mirror, double scale) {
  thread_local TurnMap map;
  if (map.w == w && map.h == h && map.mirror == mirror && map.scale == scale) return map;
  map.w = w;
  map.h = h;
  map.mirror = mirror;
  map.scale = scale;
  QTransform turn;
  turn.translate(w / 2.0, h / 2.0);
  turn.scale(mirror ? -scale : scale, scale);
  turn.translate(-w / 2.0, -h / 2.0);
  const QTransform back = turn.inverted();
  auto& left = map.left;
  auto& right = map.right;
  auto& weight = map.weight;
  left.resize(static_cast<std::size_t>(w));
  right.resize(static_cast<std::size_t>(w));
  weight.resize(static_cast<std::size_t>(w));
  const std::int64_t step = fixed(back.m11());
  std::int64_t fx = fixed(back.map(QPointF(0.5, 0.5)).x()) - 32768;
  int lo = w - 1, hi = 0;
  for (int x = 0; x < w; ++x, fx += step) {
    const auto i = static_cast<std::size_t>(x);
    const int a = static_cast<int>(fx >> 16);
    left[i] = std::clamp(a, 0, w - 1);
    right[i] = std::clamp(a + 1, 0, w - 1);
    weight[i] = static_cast<std::uint32_t>((fx & 0xFFFF) >> 8);
    lo = std::min({lo, left[i], right[i]});
    hi = std::max({hi, left[i], right[i]});
  }
  map.lo = lo;
  map.hi = hi;
  map.top.resize(static_cast<std::size_t>(h));
  map.bottom.resize(static_cast<std::size_t>(h));
  map.wy.resize(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto i = static_cast<std::size_t>(y);
    const std::int64_t fy = fixed(back.map(QPointF(0.5, y + 0.5)).y()) - 32768;
    const int y0 = static_cast<int>(fy >> 16);
    map.top[i] = std::clamp(y0, 0, h - 1);
    map.bottom[i] = std::clamp(y0 + 1, 0, h - 1);
    map.wy[i] = static_cast<std::uint32_t>((fy & 0xFFFF) >> 8);
  }
  auto& groups = map.groups;
  const int count = w / 8;
  groups.base.assign(static_cast<std::size_t>(count), -1);
  groups.lane.resize(static_cast<std::size_t>(count) * 8);
  groups.weight16.resize(static_cast<std::size_t>(count) * 8);
  for (int k = 0; k < count; ++k) {
    const auto first = static_cast<std::size_t>(8 * k);
    const int base = *std::min_element(left.begin() + 8 * k, left.begin() + 8 * k + 8);
    bool fits = base + 8 < w;
    for (std::size_t i = first; i < first + 8; ++i) {
      fits = fits && left[i] - base < 8 && right[i] == left[i] + 1;
      groups.lane[i] = left[i] - base;
      groups.weight16[i] = weight[i] | (weight[i] << 16);
    }
    if (fits) groups.base[static_cast<std::size_t>(k)] = base;
  }
  const int outputs = map.outputGroups();
  map.reads.assign(static_cast<std::size_t>(outputs), {w, -1});
  map.readBy.assign(static_cast<std::size_t>((w + 7) / 8), {outputs, -1});
  for (int x = 0; x < w; ++x) {
    auto& [first, last] = map.reads[static_cast<std::size_t>(x / 8)];
    const auto i = static_cast<std::size_t>(x);
    first = std::min({first, left[i], right[i]});
    last = std::max({last, left[i], right[i]});
  }
  for (int k = 0; k < outputs; ++k) {
    const auto [first, last] = map.reads[static_cast<std::size_t>(k)];
    for (int g = first / 8; g <= last / 8; ++g) {
      auto& [from, to] = map.readBy[static_cast<std::size_t>(g)];
      from = std::min(from, k);
      to = std::max(to, k);
    }
  }
  return map;
}

// Each group of eight pixels of a row (the last one short) that differs
// between `source` and `kept`: copied into `kept` and its bit set in
// `bits` (which come cleared). Whether any did.
// `every` gathers the groups that changed (ANDed): opaque while its top
// byte stays 0xFF.
[[gnu::target("avx2")]] bool diffRowAvx2(const std::uint32_t* source, std::uint32_t* kept, int w,
                                         std::uint64_t* bits, std::uint32_t& every) {
  bool any = false;
  __m256i all = _mm256_set1_epi32(-1);
  int k = 0;
  for (; 8 * k + 8 <= w; ++k) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 8 * k));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + 8 * k));
    const __m256i d = _mm256_xor_si256(p, q);
    if (_mm256_testz_si256(d, d)) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + 8 * k), p);
    all = _mm256_and_si256(all, p);
    bits[k / 64] |= std::uint64_t(1) << (k % 64);
    any = true;
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  for (const std::uint32_t lane : lanes) every &= lane;
  const int rest = w - 8 * k;
  if (rest > 0 && std::memcmp(source + 8 * k, kept + 8 * k, std::size_t(rest) * 4) != 0) {
    std::memcpy(kept + 8 * k, source + 8 * k, std::size_t(rest) * 4);
    for (int x = 8 * k; x < w; ++x) every &= source[x];
    bits[k / 64] |= std::uint64_t(1) << (k % 64);
    any = true;
  }
  return any;
}

bool diffRow(const std::uint32_t* source, std::uint32_t* kept, int w, std::uint64_t* bits,
             std::uint32_t& every) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return diffRowAvx2(source, kept, w, bits, every);
  bool any = false;
  for (int k = 0; 8 * k < w; ++k) {
    const int n = std::min(8, w - 8 * k);
    if (std::memcmp(source + 8 * k, kept + 8 * k, std::size_t(n) * 4) == 0) continue;
    std::memcpy(kept + 8 * k, source + 8 * k, std::size_t(n) * 4);
    for (int x = 8 * k; x < 8 * k + n; ++x) every &= source[x];
    bits[k / 64] |= std::uint64_t(1) << (k % 64);
    any = true;
  }
  return any;
}

// Bits [from, to] set.
void setBits(std::uint64_t* bits, int from, int to) {
  for (int k = from; k <= to; ++k) bits[k / 64] |= std::uint64_t(1) << (k % 64);
}

}  // namespace

namespace {

// Whether every pixel of [0, n) is opaque.
bool opaqueRow(const std::uint32_t* line, int n) {
  std::uint32_t every = ~0u;
  int x = 0;
  __m128i all = _mm_set1_epi32(-1);
  for (; x + 4 <= n; x += 4)
    all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)));
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
  for (const std::uint32_t lane : lanes) every &= lane;
  for (; x < n; ++x) every &= line[x];
  return every >= 0xFF000000u;
}

// The rows of a turn of `in`: for each turned row y, `lay(y, line,
// opaque)` gets the row its columns are mixed from (the source rows
// through the hue matrix where given, mixed across the two rows), and
// with `rowsOpaque` whether every source pixel it mixed is. `alphas`
// gathers every pixel the hue matrix turned (ANDed).
template <class Lay>
void turnRows(const QImage& in, const TurnMap& map, const HueRows* hue, bool rowsOpaque,
              std::uint32_t& alphas, Lay&& lay) {
  const int w = in.width(), h = in.height();
  const int lo = map.lo, span = map.hi - map.lo + 1;
  // The source rows the filter reads, turned once each while two are kept.
  thread_local std::vector<std::uint32_t> kept[2], mixed;
  thread_local std::vector<signed char> opaque;  // per source row: −1 not looked at yet
  int keptRow[2] = {-1, -1};
  bool keptOpaque[2] = {false, false};
  for (auto& k : kept) k.resize(static_cast<std::size_t>(w));
  mixed.resize(static_cast<std::size_t>(w));
  if (rowsOpaque && hue == nullptr) opaque.assign(static_cast<std::size_t>(h), -1);
  int next = 0;
  bool rowOpaque = true;
  const auto rowOf = [&](int y, int other) -> const std::uint32_t* {
    const auto* line = reinterpret_cast<const std::uint32_t*>(in.constScanLine(y));
    if (hue == nullptr) {
      if (rowsOpaque) {
        signed char& known = opaque[static_cast<std::size_t>(y)];
        if (known < 0) known = opaqueRow(line + lo, span) ? 1 : 0;
        rowOpaque = rowOpaque && known == 1;
      }
      return line;
    }
    for (int k = 0; k < 2; ++k) {
      if (keptRow[k] == y) {
        rowOpaque = rowOpaque && keptOpaque[k];
        return kept[k].data();
      }
    }
    const int k = keptRow[next] == other ? 1 - next : next;
    next = 1 - k;
    keptRow[k] = y;
    std::uint32_t read = ~0u;
    turnLine(line + lo, kept[k].data() + lo, span, *hue, read);
    alphas &= read;
    keptOpaque[k] = read >= 0xFF000000u;
    rowOpaque = rowOpaque && keptOpaque[k];
    return kept[k].data();
  };
  for (int y = 0; y < h; ++y) {
    const auto i = static_cast<std::size_t>(y);
    const int top = map.top[i], bottom = map.bottom[i];
    const std::uint32_t wy = map.wy[i];
    rowOpaque = true;
    const std::uint32_t* upper = rowOf(top, bottom);
    const std::uint32_t* line = upper;
    if (wy != 0) {
      mixRows(upper + lo, rowOf(bottom, top) + lo, mixed.data() + lo, span, wy);
      line = mixed.data();
    }
    lay(y, line, rowOpaque);
  }
}

}  // namespace

void VarietyBackdrop::turnPicture(const QImage& source, QImage& target, bool mirror, double scale,
                                  const std::array<double, 20>* hue, bool* opaque) {
  const QImage in = source.format() == QImage::Format_ARGB32_Premultiplied
                        ? source
                        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = in.width(), h = in.height();
  if (target.size() != in.size() || target.format() != QImage::Format_ARGB32_Premultiplied) {
    target = QImage(in.size(), QImage::Format_ARGB32_Premultiplied);
  }
  target.setDevicePixelRatio(in.devicePixelRatio());
  if (opaque != nullptr) *opaque = false;
  if (w == 0 || h == 0) return;
  // The picture is the one QPainter draws, within 2 levels.
  const TurnMap& map = turnMapOf(w, h, mirror, scale);
  const std::optional<HueRows> rows = hue ? std::optional<HueRows>(rowsOf(*hue)) : std::nullopt;
  std::uint32_t alphas = ~0u;
  turnRows(in, map, rows ? &*rows : nullptr, false, alphas,
           [&](int y, const std::uint32_t* line, bool) {
             mixColumns(line, reinterpret_cast<std::uint32_t*>(target.scanLine(y)), map, 0,
                        map.outputGroups());
           });
  if (opaque != nullptr && rows) *opaque = alphas >= 0xFF000000u;
}

bool VarietyBackdrop::turnOnto(const QImage& source, QImage& onto, QPoint at, bool mirror,
                               double scale, const std::array<double, 20>* hue, bool* opaque) {
  if (opaque != nullptr) *opaque = false;
  if (source.format() != QImage::Format_ARGB32_Premultiplied || scale < 1 ||
      (onto.format() != QImage::Format_ARGB32_Premultiplied &&
       onto.format() != QImage::Format_RGB32) ||
      !onto.rect().contains(QRect(at, source.size()))) {
    return false;
  }
  const int w = source.width(), h = source.height();
  if (w == 0 || h == 0) return true;
  const TurnMap& map = turnMapOf(w, h, mirror, scale);
  const std::optional<HueRows> rows = hue ? std::optional<HueRows>(rowsOf(*hue)) : std::nullopt;
  std::uint32_t alphas = ~0u;
  bool every = true;
  thread_local std::vector<std::uint32_t> turned;
  turned.resize(static_cast<std::size_t>(w));
  // The raster engine lays each pixel by its bytes: no pass beside the
  // turn's own is needed, and the stage's rows are written once.
  auto* bits = const_cast<uchar*>(std::as_const(onto).constBits());
  const qsizetype stride = onto.bytesPerLine();
  turnRows(source, map, rows ? &*rows : nullptr, true, alphas,
           [&](int y, const std::uint32_t* line, bool rowOpaque) {
             auto* out = reinterpret_cast<std::uint32_t*>(bits + stride * (at.y() + y)) + at.x();
             if (rowOpaque) {
               // An opaque pixel laid source-over is itself.
               mixColumns(line, out, map, 0, map.outputGroups());
               return;
             }
             every = false;
             mixColumns(line, turned.data(), map, 0, map.outputGroups());
             ui::pixel::layRow(turned.data(), out, w);
           });
  if (opaque != nullptr) *opaque = every;
  return true;
}

QRect VarietyBackdrop::turnReads(QSize size, bool mirror, double scale) {
  const int w = size.width(), h = size.height();
  if (w <= 0 || h <= 0 || scale < 1) return QRect(QPoint(0, 0), size);
  const TurnMap& map = turnMapOf(w, h, mirror, scale);
  int top = h - 1, bottom = 0;
  for (int y = 0; y < h; ++y) {
    const auto i = static_cast<std::size_t>(y);
    // The lower row is read only where it weighs anything.
    const int last = map.wy[i] != 0 ? map.bottom[i] : map.top[i];
    top = std::min(top, map.top[i]);
    bottom = std::max(bottom, last);
  }
  return QRect(QPoint(map.lo, top), QPoint(map.hi, bottom));
}

bool VarietyBackdrop::turnChanged(const QImage& source, TurnKept& keptTurn, QImage& target,
                                  bool mirror, double scale, const std::array<double, 20>* hue,
                                  bool* opaque, double most) {
  const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
  QImage& kept = keptTurn.source;
  if (source.format() != premultiplied || kept.format() != premultiplied ||
      target.format() != premultiplied || kept.size() != source.size() ||
      target.size() != source.size() || scale < 1 || (hue == nullptr && !mirror && scale == 1)) {
    return false;
  }
  const int w = source.width(), h = source.height();
  target.setDevicePixelRatio(source.devicePixelRatio());
  if (opaque != nullptr) *opaque = true;
  if (w == 0 || h == 0) return true;
  // Which groups of eight source pixels changed, row by row.
  const int sourceGroups = (w + 7) / 8;
  const int words = (sourceGroups + 63) / 64;
  thread_local std::vector<std::uint64_t> changed;
  thread_local std::vector<char> rowChanged;
  changed.assign(std::size_t(words) * h, 0);
  rowChanged.assign(std::size_t(h), 0);
  bool any = false;
  // A pixel made again mixes pixels that are opaque where they did not
  // change (they were read before into an opaque one) and where they did.
  std::uint32_t every = ~0u;
  for (int y = 0; y < h; ++y) {
    const bool row = diffRow(reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)),
                             reinterpret_cast<std::uint32_t*>(kept.scanLine(y)), w,
                             changed.data() + std::size_t(words) * y, every);
    rowChanged[std::size_t(y)] = row;
    any = any || row;
  }
  if (opaque != nullptr) *opaque = every >= 0xFF000000u;
  std::int64_t count = 0;
  for (const std::uint64_t word : changed) count += __builtin_popcountll(word);
  keptTurn.share = double(count) / (double(sourceGroups) * h);
  if (keptTurn.share > most) {
    keptTurn.turnedStale = true;
    return false;
  }
  if (!any) return true;
  const std::optional<HueRows> rows = hue ? std::optional<HueRows>(rowsOf(*hue)) : std::nullopt;
  if (!mirror && scale == 1) {
    // The hue alone: each pixel from the one beneath it.
    for (int y = 0; y < h; ++y) {
      if (!rowChanged[std::size_t(y)]) continue;
      turnGroups(reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)),
                 reinterpret_cast<std::uint32_t*>(target.scanLine(y)), w, *rows,
                 changed.data() + std::size_t(words) * y, every);
    }
    return true;
  }
  // The source through the hue matrix, kept: turned again only where it
  // changed, each group once however many pixels read it.
  const QImage* from = &source;
  if (rows) {
    QImage& turned = keptTurn.turned;
    if (turned.size() != source.size() || turned.format() != premultiplied ||
        keptTurn.turnedStale) {
      if (turned.size() != source.size() || turned.format() != premultiplied)
        turned = QImage(source.size(), premultiplied);
      keptTurn.turnedStale = false;
      std::uint32_t ignored = ~0u;
      for (int y = 0; y < h; ++y) {
        turnLine(reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)),
                 reinterpret_cast<std::uint32_t*>(turned.scanLine(y)), w, *rows, ignored);
      }
    } else {
      for (int y = 0; y < h; ++y) {
        if (!rowChanged[std::size_t(y)]) continue;
        std::uint32_t ignored = ~0u;
        turnGroups(reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)),
                   reinterpret_cast<std::uint32_t*>(turned.scanLine(y)), w, *rows,
                   changed.data() + std::size_t(words) * y, ignored);
      }
    }
    from = &turned;
  }
  const TurnMap& map = turnMapOf(w, h, mirror, scale);
  const int outputs = map.outputGroups();
  const int outWords = (outputs + 63) / 64;
  thread_local std::vector<std::uint64_t> remake;
  thread_local std::vector<std::uint32_t> mixed;
  mixed.resize(std::size_t(w));
  for (int y = 0; y < h; ++y) {
    const auto i = static_cast<std::size_t>(y);
    const int top = map.top[i], bottom = map.bottom[i];
    const std::uint32_t wy = map.wy[i];
    const bool lower = wy != 0 && rowChanged[std::size_t(bottom)];
    if (!rowChanged[std::size_t(top)] && !lower) continue;
    // The output groups that read a changed group of either row.
    remake.assign(std::size_t(outWords), 0);
    const auto mark = [&](int sourceRow) {
      // The groups that read a run of source groups run from those that
      // read its first to those that read its last (or the other way
      // about, mirrored), of the groups read at all.
      forEachRun(changed.data() + std::size_t(words) * sourceRow, sourceGroups,
                 [&](int g0, int g1) {
                   g0 = std::max(g0, map.lo / 8);
                   g1 = std::min(g1, map.hi / 8 + 1);
                   if (g0 >= g1) return;
                   const auto [a0, b0] = map.readBy[std::size_t(g0)];
                   const auto [a1, b1] = map.readBy[std::size_t(g1 - 1)];
                   const int first = std::min(a0, a1), last = std::max(b0, b1);
                   if (first <= last) setBits(remake.data(), first, last);
                 });
    };
    if (rowChanged[std::size_t(top)]) mark(top);
    if (lower) mark(bottom);
    const auto* upper = reinterpret_cast<const std::uint32_t*>(from->constScanLine(top));
    const auto* lowerLine = reinterpret_cast<const std::uint32_t*>(from->constScanLine(bottom));
    auto* out = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
    int marked = 0;
    for (int k = 0; k < outWords; ++k) marked += __builtin_popcountll(remake[std::size_t(k)]);
    if (2 * marked >= outputs) {
      // Most of the row: made whole, without a run's overhead.
      std::fill(remake.begin(), remake.end(), ~std::uint64_t(0));
    }
    forEachRun(remake.data(), outputs, [&](int k0, int k1) {
      // The groups read their sources in order (mirrored, in reverse).
      const auto [f0, l0] = map.reads[std::size_t(k0)];
      const auto [f1, l1] = map.reads[std::size_t(k1 - 1)];
      int s0 = std::min(f0, f1), s1 = std::max(l0, l1);
      const std::uint32_t* line = upper;
      if (wy != 0) {
        // Whole groups of eight mixed: the mix's tail is pixel by pixel.
        s0 &= ~7;
        s1 = std::min(s1 | 7, w - 1);
        mixRows(upper + s0, lowerLine + s0, mixed.data() + s0, s1 - s0 + 1, wy);
        line = mixed.data();
      }
      mixColumns(line, out, map, k0, k1);
    });
  }
  return true;
}

VarietyBody::VarietyBody(QWidget* board, const StyleVariant& variant, bool reduced,
                         base::Scheduler& scheduler, const base::Clock& clock, QWidget* parent)
    : QWidget(parent), board_(board), variant_(variant), reduced_(reduced), fade_(board) {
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
  if (board_) fade_.ensure([this] { return new QGraphicsOpacityEffect(board_); });
  step(0);
  ticker_->start();
}

void VarietyBody::step(double ms) {
  opacity_ = opacityAt(ms, durationMs_, reduced_);
  if (opacity_ >= 1) {
    ticker_->stop();
    // Fully shown: the board paints straight to the stage again.
    fade_.clear();
    return;
  }
  if (QGraphicsOpacityEffect* fade = fade_.get()) fade->setOpacity(opacity_);
}

void VarietyBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (board_) board_->setGeometry(rect());
}

}  // namespace qv::stage
