// The quiet, endlessly moving scenes behind a styled board: the neon floor
// grid with rising sparks and a scan line, drifting glass orbs with waves
// and bubbles, floating candy gummies and sprinkles, and scrolling paper
// hills with dust. Each scene draws its numbers once from the stage's seeded
// generator and keeps its paints; painting allocates nothing.
#pragma once

#include <QPainterPath>
#include <QPen>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "games_ui/stage/ambient/ui/ambient_painters.h"

namespace qv::stage {

// `count` doubles in [0, 1) of 53 bits (a 26-bit draw × 2^27 plus a 27-bit
// draw) from the stage's generator seeded seed × 7919 + salt × 104729 + 17.
std::vector<double> ambientRand(std::int64_t seed, std::int64_t salt, int count);
// Smoothstep of x between a and b.
double ambientSmooth(double a, double b, double x) noexcept;
// 0.3 over the middle of a w × h stage where the board sits, 1 at the edges.
double centreWeight(double x, double y, double w, double h) noexcept;
// Fades a life phase f in [0, 1) in and out.
double lifeFade(double f) noexcept;

// What a scene drew in its last paint, by kind.
struct SceneCounts {
  int sparks = 0, bubbles = 0, gummies = 0, sprinkles = 0, motes = 0;
  friend bool operator==(const SceneCounts&, const SceneCounts&) = default;
};

class CountedScene : public AmbientScene {
 public:
  const SceneCounts& counts() const noexcept { return counts_; }

 protected:
  SceneCounts counts_;
};

class NeonScene final : public CountedScene {
 public:
  static constexpr int kSparks = 13;
  explicit NeonScene(std::int64_t seed);
  void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) override;

 private:
  std::vector<double> r_;
  QPen pen_;
};

class GlassScene final : public CountedScene {
 public:
  static constexpr int kBubbles = 23;
  explicit GlassScene(std::int64_t seed);
  void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) override;
  // The orbs.
  bool underlay(const QSizeF& size, const AmbientEnv& env, double t, SceneUnderlay& out) override;

 private:
  std::vector<double> r_;
  QPen pen_;
  std::array<QPointF, 29> wave_;
  QPainterPath bubble_;  // kept for its storage
};

class CandyScene final : public CountedScene {
 public:
  static constexpr int kGummies = 9;
  static constexpr int kSprinkles = 27;
  static constexpr int kPlacementTries = 40;
  explicit CandyScene(std::int64_t seed);
  void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) override;
  // A gummy's home as fractions of the stage.
  QPointF gummyHome(int k) const noexcept;

 private:
  std::vector<double> r_;  // 27 sprinkles × 6, then 9 gummies × 8
  QPen pen_;
};

class PaperScene final : public CountedScene {
 public:
  static constexpr int kMotes = 25;
  explicit PaperScene(std::int64_t seed);
  void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) override;

 private:
  std::vector<double> hills_;  // 3 layers × 5 heights
  std::vector<double> r_;      // 25 motes × 5
  QPainterPath path_;
};

// Every other style: nothing.
class NoScene final : public AmbientScene {
 public:
  void paint(QPainter&, const QSizeF&, const AmbientEnv&, double) override {}
};

// The scene of a style; NoScene for styles without one.
std::unique_ptr<AmbientScene> sceneFor(LiquidStyle style, std::int64_t seed);
bool hasScene(LiquidStyle style) noexcept;

}  // namespace qv::stage
