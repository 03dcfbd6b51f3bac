// Pack art that records every hero and trail hook it is asked for, with
// its arguments, and installs itself for one liquid style while it lives.
// Its poses are recognisable (not at rest), so tests see them applied.
#pragma once

#include <QPainterPath>
#include <QPointF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"

namespace qv::stage::testing {

// One recorded hook call. Numbers, flags and enums go into `args` as doubles, in the order that
// each hook below gives them.
struct ArtCall {
  std::string hook;
  std::vector<double> args;
  QPointF at;  // the centre, spot or point handed over
  // Stays 0 for hooks that are handed no colour.
  Argb colour = 0;
  // A copy, so it can be checked after the hook returns. Only retroPlateBody fills it.
  std::optional<HeroPlate> plate;
  bool hasOutline = false;
};

// Appends to a list owned by someone else, which must outlive this object. The painting hooks
// ignore their QPainter, so nothing is drawn. A hook not overridden here keeps the InterimArt
// behaviour and is not recorded.
class RecordingArt final : public InterimArt {
 public:
  explicit RecordingArt(std::vector<ArtCall>& calls) : calls_(calls) {}

  // Fixed results, whatever the outcome or age, so a test can tell that the caller used the pose
  // it was given.
  static constexpr LgPose kPose{0.5, 2, 3, 4};
  static constexpr BlueprintPose kBlueprintPose{0.75, 6};

  LgPose pose(bool good, double age) const override {
    add("pose", {double(good), age});
    return kPose;
  }
  LgPose clayPlatePose(bool good, double age) const override {
    add("clayPlatePose", {double(good), age});
    return kPose;
  }
  BlueprintPose blueprintPose(bool good, double age) const override {
    add("blueprintPose", {double(good), age});
    return kBlueprintPose;
  }
  // Half open at every age, neither end of the range from 0 to 1.
  double origamiPlateOpen(double age) const override {
    add("origamiPlateOpen", {age});
    return 0.5;
  }
  double retroShake(double age, double amplitude, double lengthMs) const override {
    add("retroShake", {age, amplitude, lengthMs});
    return 7;
  }
  // Keeps the whole plate besides the numbers, so tests can check its beat, streak and serial as
  // well.
  void retroPlateBody(QPainter&, const HeroPlate& plate, const QPointF& centre, Argb colour,
                      double size, double sx, double sy, double opacity, double progress,
                      double flash) const override {
    // The reference is used at once, because the next recorded call may move the list's storage.
    ArtCall& c = add("retroPlateBody", {size, sx, sy, opacity, progress, flash}, centre, colour);
    c.plate = plate;
  }
  // The rectangle is split up: its size goes into `args` and its centre into `at`. The path is not
  // recorded.
  void paintStainedGlow(QPainter&, const QPainterPath&, const QRectF& rect, Argb colour,
                        bool emphasised, double dim) const override {
    add("paintStainedGlow", {rect.width(), rect.height(), double(emphasised), dim}, rect.center(),
        colour);
  }
  void paintSunsetPlateFinish(QPainter&, const QPainterPath&, const QPointF& centre, Argb colour,
                              double w, double h, double opacity) const override {
    add("paintSunsetPlateFinish", {w, h, opacity}, centre, colour);
  }
  // This hook gets no centre, so the middle of the outline's bounding box stands for it.
  void origamiPlateFacets(QPainter&, const QPainterPath& outline, Argb colour,
                          double opacity) const override {
    add("origamiPlateFacets", {opacity}, outline.boundingRect().center(), colour);
  }
  void clayPlateSeam(QPainter&, const QPointF& centre, Argb colour, const LiquidLang&, double w,
                     double h, double opacity) const override {
    add("clayPlateSeam", {w, h, opacity}, centre, colour);
  }
  void paintBlueprintPlateDetail(QPainter&, const QPointF& centre, Argb colour, double w, double h,
                                 double opacity, double progress) const override {
    add("paintBlueprintPlateDetail", {w, h, opacity, progress}, centre, colour);
  }
  // Adds the same flat line, one unit long and centred on the origin, for every glyph. Returning
  // true with a path that is not empty gives the caller something to draw.
  bool blueprintGlyphPath(QPainterPath& out, HeroGlyph glyph) const override {
    add("blueprintGlyphPath", {double(glyph)});
    out.moveTo(-0.5, 0);
    out.lineTo(0.5, 0);
    return true;
  }
  void paintStainedBloom(QPainter&, const QPointF& centre, Argb colour, bool calm, double plateSize,
                         double age, double strength) const override {
    add("paintStainedBloom", {double(calm), plateSize, age, strength}, centre, colour);
  }
  // Flags are recorded as 0 or 1 in between the numbers, so `big` is at index 3 and plateSize at
  // index 4.
  void retroRings(QPainter&, const QPointF& centre, int streak, bool good, double flash, bool big,
                  double plateSize, double age, double strength, Argb colour) const override {
    add("retroRings", {double(streak), double(good), flash, double(big), plateSize, age, strength},
        centre, colour);
  }
  // The plain particle hook has no colour argument, so 0 is recorded.
  void particle(QPainter&, const HeroParticle& p) const override { addParticle("particle", p, 0); }
  void paintStainedShard(QPainter&, const HeroParticle& p, Argb colour) const override {
    addParticle("paintStainedShard", p, colour);
  }
  void clayBit(QPainter&, int index, const QPointF& position, Argb colour, double opacity,
               double rotation) const override {
    add("clayBit", {double(index), opacity, rotation}, position, colour);
  }
  void paintBlueprintParticle(QPainter&, const HeroParticle& p, Argb colour) const override {
    addParticle("paintBlueprintParticle", p, colour);
  }
  void paintSunsetSpark(QPainter&, const HeroParticle& p, Argb colour) const override {
    addParticle("paintSunsetSpark", p, colour);
  }
  void origamiHeroShard(QPainter&, const HeroParticle& p, Argb colour) const override {
    addParticle("origamiHeroShard", p, colour);
  }
  void retroBit(QPainter&, const QPointF& position, Argb colour, double opacity,
                double size) const override {
    add("retroBit", {opacity, size}, position, colour);
  }
  // The spot is read through a pointer and must not be null. The outline may be null, and just its
  // presence is noted.
  void charge(QPainter&, const HeroChargeArt& c) const override {
    ArtCall& call =
        add("charge", {c.side, c.progress, c.opacity, c.strokeWidth}, *c.spot, c.colour);
    call.hasOutline = c.outline != nullptr;
  }
  // `at` is the current point. The previous one comes last in `args`, x at index 3 and y at index
  // 4, although the hook takes it first.
  void trail(QPainter&, const QPointF& previous, const QPointF& point, int index, Argb roleColour,
             const PackPalette&, double t, double pieceSize) const override {
    add("trail", {double(index), t, pieceSize, previous.x(), previous.y()}, point, roleColour);
  }

 private:
  // Can append from const hooks because calls_ is a reference, and constness does not reach
  // through it. The returned reference is good until the next call is added.
  ArtCall& add(std::string hook, std::vector<double> args, QPointF at = {}, Argb colour = 0) const {
    calls_.push_back(ArtCall{std::move(hook), std::move(args), at, colour});
    return calls_.back();
  }
  // Shared by the particle hooks, so their `args` all have one layout, from the index at 0 to
  // lifeFraction at 7. The centre pointer must not be null.
  void addParticle(std::string hook, const HeroParticle& p, Argb colour) const {
    add(std::move(hook),
        {double(p.index), p.direction, p.fade, p.plateSize, p.speed, p.age, p.life, p.lifeFraction},
        *p.centre, colour);
  }
  std::vector<ArtCall>& calls_;
};

// Installs a recording art for `style`'s test pack while it lives (the
// other liquid ids stay test packs without art).
struct RecordedStyle {
  // Installs one pack with recording art for each test id that maps to `style`; with no such id
  // nothing is installed. The art refers to this object's own `calls`, so the object must stay in
  // place while the art is in use: a copy would not receive the calls.
  explicit RecordedStyle(LiquidStyle style) {
    for (const auto& [id, s] : kTestPackStyles) {
      if (s == style) {
        StylePacks::install(std::make_unique<TestLiquidPack>(id, s),
                            std::make_unique<RecordingArt>(calls));
      }
    }
  }
  // Keeps the order of the calls. The pointers lead into `calls`, so fetch them again after more
  // painting, which may move the elements.
  std::vector<const ArtCall*> named(const std::string& hook) const {
    std::vector<const ArtCall*> out;
    for (const ArtCall& c : calls) {
      if (c.hook == hook) out.push_back(&c);
    }
    return out;
  }
  std::vector<ArtCall> calls;
};

}  // namespace qv::stage::testing
