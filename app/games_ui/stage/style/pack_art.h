// The one way every stage painter reaches a pack's own art: a slot per art
// hook, found by the pack's liquid style. A style whose pack installed no
// art gets the default, which draws nothing and leaves poses untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "games_ui/stage/model/stage_enums.h"

class QPainter;
class QPainterPath;
class QPointF;
class QRectF;

namespace qv::stage {

using Argb = std::uint32_t;

struct LiquidLang;
struct LiquidLook;
struct PackPalette;
struct HeroPlate;

// The pose of a hero plate: scales and offsets.
struct LgPose {
  double sx = 1, sy = 1;
  double dx = 0, dy = 0;
  friend bool operator==(const LgPose&, const LgPose&) = default;
};
struct BlueprintPose {
  double scale = 1;
  double dx = 0;
  friend bool operator==(const BlueprintPose&, const BlueprintPose&) = default;
};
// One hero particle as the hero painter hands it to a pack.
struct HeroParticle {
  const QPointF* centre = nullptr;
  const Argb* colours = nullptr;  // four
  int index = 0;
  double direction = 0, fade = 0, plateSize = 0, speed = 0, age = 0;
  double life = 0;          // seconds
  double lifeFraction = 0;  // age / life
};
// A hero charge outline as the hero painter hands it to a pack.
struct HeroChargeArt {
  const QPointF* spot = nullptr;
  Argb colour = 0;
  double side = 0, progress = 0, opacity = 0, strokeWidth = 0;
  const QPainterPath* outline = nullptr;  // the hero painter's outline, where a pack needs it
};

// Offset, scales and a rotation about z that a piece is drawn with; a
// swing about the vertical axis is seen through `perspective` (the 4 × 4
// entry (3, 2)).
struct PiecePose {
  double dx = 0, dy = 0;
  double sx = 1, sy = 1;
  double rotation = 0;
  double rotY = 0;
  double perspective = 0;
  friend bool operator==(const PiecePose&, const PiecePose&) = default;
};

// A placement wave or burst as the painters hand it over.
struct ArtWave {
  double cx = 0, cy = 0;
  double size = 0;
  double ageSeconds = 0;
  double alphaScale = 1;
  double k = 1;
  bool lite = false;
  int seed = 0;
  std::uint32_t hash = 0;
  std::vector<Argb> palette;
  std::function<double(int)> random;  // n → 0..1
};

// One side of a memory card as the card painter hands it to a pack: the
// inner rectangle, its shorter side s and centre c, the face colours, the
// glyph square, and the painter's own glyph and stroke.
struct MemoryCardArt {
  QPainter* canvas = nullptr;
  const QRectF* rect = nullptr;
  const QPointF* centre = nullptr;
  const QRectF* iconRect = nullptr;
  double side = 0;
  double iconSide = 0;
  const PackPalette* palette = nullptr;
  Argb main = 0, second = 0;
  std::string_view face;
  // The face glyph in a square, colours c1 and c2, at an opacity.
  std::function<void(const QRectF&, Argb, Argb, double)> icon;
  // Sets the canvas pen to the painter's stroke (colour, width, opacity)
  // and clears its brush.
  std::function<void(Argb, double, double)> line;
};

// The colours of a memory card body; `top` none: the liquid default.
struct MemoryCardBody {
  Argb fill = 0;
  Argb rim = 0;
  std::optional<Argb> top;
};

class PackArt {
 public:
  virtual ~PackArt() = default;

  // Stroke width of a mark in a cell of this shortest side; 0: the
  // generic mark's.
  virtual double markWidth(double /*shortestSide*/) const { return 0; }
  // The pack's mark outline; false leaves `out` untouched (generic mark).
  virtual bool markPath(QPainterPath& /*out*/, char /*mark*/, const QPointF& /*centre*/,
                        double /*radius*/, double /*progress*/) const {
    return false;
  }
  // The whole mark animation of a cell; false: not drawn by the pack.
  virtual bool paintMark(QPainter& /*canvas*/, double /*side*/, Argb /*colour*/, char /*mark*/,
                         double /*settle*/, double /*fall*/, double /*k*/, double /*angle*/) const {
    return false;
  }
  // Horizontal scale of a falling mark; 1: unchanged.
  virtual double foldX(double /*fall*/, double /*settle*/) const { return 1; }
  virtual bool strike(QPainter& /*canvas*/, const QPointF& /*from*/, const QPointF& /*to*/,
                      Argb /*colour*/, double /*progress*/) const {
    return false;
  }
  virtual bool wave(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual bool impact(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual bool burst(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual PiecePose hurt(double /*tau*/, double /*k*/, double /*decay*/) const { return {}; }
  virtual double shake(double /*tau*/) const { return 0; }
  virtual PiecePose defeat(bool /*mine*/, double /*u*/) const { return {}; }
  // A reacting element's jolt at progress v with decay k and gain g; at rest
  // by default.
  virtual PiecePose jolt(double /*v*/, double /*k*/, double /*g*/) const { return {}; }
  virtual bool pieceShadow(QPainter& /*canvas*/, const QPainterPath& /*outline*/,
                           double /*lift*/) const {
    return false;
  }

  // Surface outlines and finishes of the liquid painters. A path hook
  // that returns false leaves `out` to the interim art (packs/hooks).
  virtual bool retroPath(QPainterPath& /*out*/, const QRectF& /*rect*/, double /*step*/) const {
    return false;
  }
  virtual bool origamiPath(QPainterPath& /*out*/, const QRectF& /*rect*/, double /*corner*/) const {
    return false;
  }
  virtual bool stainedLancetPath(QPainterPath& /*out*/, const QRectF& /*rect*/,
                                 double /*corner*/) const {
    return false;
  }
  virtual bool clayDashed(QPainterPath& /*out*/, const QPainterPath& /*outline*/, double /*dash*/,
                          double /*gap*/) const {
    return false;
  }
  virtual void paintRetro(QPainter& /*canvas*/, const QPainterPath& /*path*/,
                          const LiquidLang& /*lang*/, const LiquidLook& /*look*/,
                          bool /*fill*/) const {}
  // The segmented fill of a progress track (the step kind's bar).
  virtual void retroBar(QPainter& /*canvas*/, const QRectF& /*track*/, Argb /*colour*/,
                        double /*value*/) const {}
  virtual void paintStainedGlow(QPainter& /*canvas*/, const QPainterPath& /*outline*/,
                                const QRectF& /*rect*/, Argb /*colour*/, bool /*emphasised*/,
                                double /*dim*/) const {}
  virtual void paintOrigamiFacets(QPainter& /*canvas*/, const QPainterPath& /*path*/,
                                  const LiquidLook& /*look*/, double /*dim*/) const {}
  virtual void paintSunsetFinish(QPainter& /*canvas*/, const QPainterPath& /*path*/,
                                 const QRectF& /*rect*/, const LiquidLang& /*lang*/,
                                 const LiquidLook& /*look*/, bool /*fill*/, double /*dim*/) const {}
  virtual void paintClayFinish(QPainter& /*canvas*/, const QPainterPath& /*path*/,
                               const QRectF& /*rect*/, const LiquidLook& /*look*/,
                               bool /*fill*/) const {}
  virtual void paintBlueprintDetail(QPainter& /*canvas*/, const QPainterPath& /*path*/,
                                    const QRectF& /*rect*/, const LiquidLook& /*look*/,
                                    Argb /*rim*/, bool /*emphasised*/, double /*dim*/) const {}

  // Hero plate poses and bodies; at rest by default.
  virtual LgPose pose(bool /*good*/, double /*age*/) const { return {}; }
  virtual LgPose clayPlatePose(bool /*good*/, double /*age*/) const { return {}; }
  virtual BlueprintPose blueprintPose(bool /*good*/, double /*age*/) const { return {}; }
  virtual double origamiPlateOpen(double /*age*/) const { return 1; }
  virtual double retroShake(double /*age*/, double /*amplitude*/ = 4,
                            double /*lengthMs*/ = 270) const {
    return 0;
  }
  virtual void retroPlateBody(QPainter& /*canvas*/, const HeroPlate& /*plate*/,
                              const QPointF& /*centre*/, Argb /*colour*/, double /*size*/,
                              double /*sx*/, double /*sy*/, double /*opacity*/,
                              double /*glyphProgress*/, double /*flash*/) const {}
  virtual void paintSunsetPlateFinish(QPainter& /*canvas*/, const QPainterPath& /*outline*/,
                                      const QPointF& /*centre*/, Argb /*colour*/, double /*w*/,
                                      double /*h*/, double /*opacity*/) const {}
  virtual void origamiPlateFacets(QPainter& /*canvas*/, const QPainterPath& /*outline*/,
                                  Argb /*colour*/, double /*opacity*/) const {}
  virtual void clayPlateSeam(QPainter& /*canvas*/, const QPointF& /*centre*/, Argb /*colour*/,
                             const LiquidLang& /*lang*/, double /*w*/, double /*h*/,
                             double /*opacity*/) const {}
  virtual void paintBlueprintPlateDetail(QPainter& /*canvas*/, const QPointF& /*centre*/,
                                         Argb /*colour*/, double /*w*/, double /*h*/,
                                         double /*opacity*/, double /*progress*/) const {}
  // False: the hero painter's own glyph.
  virtual bool blueprintGlyphPath(QPainterPath& /*out*/, HeroGlyph /*glyph*/) const {
    return false;
  }

  // Rings, blooms, particles and charges of the hero painter.
  virtual void paintStainedBloom(QPainter& /*canvas*/, const QPointF& /*centre*/, Argb /*colour*/,
                                 bool /*calm*/, double /*plateSize*/, double /*age*/,
                                 double /*strength*/) const {}
  virtual void retroRings(QPainter& /*canvas*/, const QPointF& /*centre*/, int /*streak*/,
                          bool /*good*/, double /*flash*/, bool /*big*/, double /*plateSize*/,
                          double /*age*/, double /*strength*/, Argb /*colour*/) const {}
  virtual void particle(QPainter& /*canvas*/, const HeroParticle& /*particle*/) const {}
  virtual void paintStainedShard(QPainter& /*canvas*/, const HeroParticle& /*particle*/,
                                 Argb /*colour*/) const {}
  virtual void clayBit(QPainter& /*canvas*/, int /*index*/, const QPointF& /*position*/,
                       Argb /*colour*/, double /*opacity*/, double /*rotation*/) const {}
  virtual void paintBlueprintParticle(QPainter& /*canvas*/, const HeroParticle& /*particle*/,
                                      Argb /*colour*/) const {}
  virtual void paintSunsetSpark(QPainter& /*canvas*/, const HeroParticle& /*particle*/,
                                Argb /*colour*/) const {}
  virtual void origamiHeroShard(QPainter& /*canvas*/, const HeroParticle& /*particle*/,
                                Argb /*colour*/) const {}
  virtual void retroBit(QPainter& /*canvas*/, const QPointF& /*position*/, Argb /*colour*/,
                        double /*opacity*/, double /*size*/ = 4) const {}
  virtual void charge(QPainter& /*canvas*/, const HeroChargeArt& /*charge*/) const {}

  // Flight trails.
  virtual void trail(QPainter& /*canvas*/, const QPointF& /*previous*/, const QPointF& /*point*/,
                     int /*index*/, Argb /*roleColour*/, const PackPalette& /*palette*/,
                     double /*t*/, double /*pieceSize*/) const {}
  // Memory cards of the looks the card painter does not draw itself.
  // False leaves the colours to the painter's plain defaults.
  virtual bool cardPair(Argb& /*main*/, Argb& /*second*/, Argb /*a*/, Argb /*b*/) const {
    return false;
  }
  virtual bool cardBody(MemoryCardBody& /*out*/, const PackPalette& /*palette*/, bool /*front*/,
                        Argb /*main*/) const {
    return false;
  }
  // False: the pack drew nothing, and the painter keeps a plain glyph.
  virtual bool cardFace(const MemoryCardArt& /*card*/) const { return false; }
  virtual void cardBack(const MemoryCardArt& /*card*/) const {}
  // One particle of a matched card's pop at `at`; v the pop's progress.
  virtual void cardPopBit(const MemoryCardArt& /*card*/, const QPointF& /*at*/, Argb /*colour*/,
                          double /*alpha*/, double /*v*/, double /*angle*/, double /*eased*/,
                          int /*index*/) const {}

  // A diamond around `centre`; false leaves it to the interim art.
  virtual bool diamond(QPainterPath& /*out*/, const QPointF& /*centre*/, double /*radius*/) const {
    return false;
  }
};

// The art of a style (the default art when none was installed); null style
// (a pack without a liquid look) gets the default too.
const PackArt& packArtFor(const LiquidStyle* style);
const PackArt& packArtFor(LiquidStyle style);
// The art a pack installed for the style, or null.
const PackArt* installedArtFor(LiquidStyle style);

}  // namespace qv::stage
