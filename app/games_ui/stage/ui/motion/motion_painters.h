// The motion field's two painters: under the board the breathing glow, the
// win rings and the style's drifting motes; over it the pointer glow, the
// ring of the last local hit, the turn bands along the edges and the
// outcome vignette. Each advances the field before it draws.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "games_ui/stage/fx/motion_field.h"

namespace qv::stage {

struct RasterTarget;

// What QPainterPathStroker(pen).createStroke(circle) gives for a circle
// QPainterPath::addEllipse made, element for element, built into `outline`
// (returned) without the stroker's own buffers.
const QPainterPath& moteRingOutline(const QPainterPath& circle, const QPen& pen,
                                    QPainterPath& outline);

// The stage's radial glow from a colour at `level` (the centre's alpha) to
// nothing at `radius`, as Qt's gradient fill draws it, within a level. It
// is symmetric about the stage's centre: one quadrant is kept and mirrored
// as it is laid, so a new level writes a quarter of the pixels and a lay
// reads a quarter of them.
class GlowPicture {
 public:
  void draw(QSize size, Argb colour, double radius, int level);
  // Lays the glow onto the target's pixels within its clip, as Qt's
  // drawImage of image() at its origin would.
  void lay(const RasterTarget& target) const;
  // The whole picture, for painters that are not a raster image; made on
  // the first ask after a draw.
  const QImage& image() const;
  QSize size() const noexcept { return size_; }

 private:
  QSize size_;
  int quarterWidth_ = 0;
  std::vector<quint32> quarter_;  // the top left quadrant's rows
  std::vector<quint32> scales_;   // and what each leaves beneath, as a multiplier
  std::vector<float> distance_;
  QSize distanceSize_;
  mutable QImage image_;
  mutable bool imageStale_ = true;
};

class MotionUnderPainter {
 public:
  static constexpr double kGlowStep = 6;  // pixels of radius
  explicit MotionUnderPainter(MotionField& field) : field_(field) {}
  void paint(QPainter& canvas, const QSizeF& size);
  // What the next paint changes on the stage since the last frame asked
  // for and the last one painted: the motes' old and new places when only
  // they moved (empty when nothing did), nothing (the whole stage) when
  // the glow's picture, the win rings or the layout moved. Advances the
  // field as a paint would.
  std::optional<QRegion> damage(const QSizeF& size);
  const std::vector<Mote>& layout() const noexcept { return motes_; }
  // The motes drawn by the last paint; the glow's colour and opacity.
  int motesDrawn() const noexcept { return drawn_; }
  Argb glowColour() const noexcept { return glowColour_; }
  double glowOpacity() const noexcept { return glowOpacity_; }

 private:
  struct MotePlace {
    QPointF at;
    double a = 0, angle = 0, opacity = 0;
    bool operator==(const MotePlace&) const = default;
  };
  // Everything one paint draws, worked out from the field.
  struct Frame {
    bool drawn = false;
    QSizeF size;
    Argb glow = 0;
    double radius = 0, opacity = 0;
    bool rings = false;
    MoteShape shape = MoteShape::spark;
    Argb colour = 0;
    std::vector<MotePlace> motes;
  };
  Frame frame(const QSizeF& size);
  static std::pair<int, int> glowKey(const Frame& f, double opacity);
  QRect reach(const Frame& f, const MotePlace& m) const;
  QRegion regionOf(const Frame& f) const;
  void paintMote(QPainter& canvas, MoteShape shape, QPointF at, double a, double angle,
                 double opacity, Argb colour);
  const QImage& sprite(MoteShape shape, Argb colour);
  void paintGlow(QPainter& canvas, QSize size, const Frame& f);

  MotionField& field_;
  std::optional<std::pair<LiquidStyle, std::int64_t>> layoutKey_;
  std::vector<Mote> motes_;
  int drawn_ = 0;
  // The blurred shapes, drawn once at their largest size and scaled down.
  QImage sprite_;
  std::optional<std::pair<MoteShape, Argb>> spriteKey_;
  double spriteSize_ = 0;
  QPen pen_;
  GlowPicture glow_;
  Argb glowColour_ = 0;
  double glowOpacity_ = 0;
  int glowStep_ = -1;
  int glowLevel_ = -1;
  std::optional<Frame> planned_, painted_;
  std::optional<QRegion> plannedReach_;  // the planned motes' region, once worked out
};

// The turn bands along the stage's four edges: a linear gradient from the
// band's colour at the edge to nothing at `depth`. On the raster engine
// each band is kept as a picture per colour (its alpha in whole levels)
// and laid down, the same pixels the gradient fill gives.
class EdgeBands {
 public:
  void paint(QPainter& canvas, const QSizeF& size, double depth, Argb colour, int level);
  int draws() const noexcept { return draws_; }
  // The pixels the four bands cover.
  static QRegion reach(const QSizeF& size, double depth);

 private:
  struct Band {
    QRectF rect;
    QPointF from, to;
  };
  static std::array<Band, 4> bandsOf(const QSizeF& size, double depth);

  // Lays band i straight into the painter's rows; false where it does not.
  bool layRows(QPainter& canvas, std::size_t i) const;

  std::array<QImage, 4> pictures_;
  std::array<QPoint, 4> places_{};
  // Per row of the top and bottom bands, its one colour, or empty when
  // some row holds more than one.
  std::array<std::vector<quint32>, 2> rowColours_;
  // Whether each band's rows are all the same.
  std::array<bool, 4> sameRows_{};
  QSizeF size_;
  double depth_ = -1;
  Argb colour_ = 0;
  int level_ = -1;
  int draws_ = 0;  // how often the pictures were drawn afresh
};

class MotionOverPainter {
 public:
  explicit MotionOverPainter(MotionField& field) : field_(field) {}
  void paint(QPainter& canvas, const QSizeF& size);
  const EdgeBands& bands() const noexcept { return bands_; }
  // What the next paint changes against the last one planned and the last
  // one painted; nullopt for the whole layer (an outcome's tint, a resize).
  std::optional<QRegion> damage(const QSizeF& size);

 private:
  struct Disc {
    QPointF at;
    double radius = 0;
    Argb colour = 0;
    double alpha = 0;
    double width = 0;  // the ring's pen
    bool operator==(const Disc&) const = default;
    QRect reach() const;
  };
  // One frame's inputs, worked out from the field.
  struct Look {
    QSizeF size;
    bool drawn = false;
    std::optional<Disc> hover, ring;
    int bandLevel = 0;
    double bandDepth = 0;
    Argb bandColour = 0;
    std::optional<StageOutcome> outcome;
    double outcomeLevel = 0, outcomeAt = 0;
  };
  Look look(const QSizeF& size);
  static QRegion reach(const Look& a, const Look& b);

  MotionField& field_;
  std::optional<Look> planned_, painted_;
  QPen pen_;
  EdgeBands bands_;
};

}  // namespace qv::stage
