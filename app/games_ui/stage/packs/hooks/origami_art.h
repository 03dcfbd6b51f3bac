// The origami look's own drawing: the chamfered outline, the folded-paper
// finish of a surface, paper shards, the crane, and the background's faceted
// paper with the mesh it keeps between frames.
#pragma once

#include <QBrush>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

class AmbientDrive;
struct LiquidLook;

inline constexpr Argb kOrigamiPaper = 0xFFFAF5EA;
inline constexpr Argb kOrigamiPaperShaded = 0xFFEEE5D3;
inline constexpr Argb kOrigamiInk = 0xFF2B2430;
inline constexpr Argb kOrigamiVermilion = 0xFFC23B16;
inline constexpr Argb kOrigamiIndigo = 0xFF3B3F9E;
inline constexpr Argb kOrigamiTeal = 0xFF0E7490;
inline constexpr Argb kOrigamiRed = 0xFFB3261E;
inline constexpr Argb kOrigamiAmber = 0xFFE9A83C;
inline constexpr Argb kOrigamiVignette = 0x187A5A2A;
// The crane's and the placement shards' colours, indexed modulo 4.
inline constexpr std::array<Argb, 4> kOrigamiPaperSet = {kOrigamiVermilion, kOrigamiIndigo,
                                                         kOrigamiTeal, 0xFFB7791F};

// The rectangle with its top-left and bottom-right corners cut by c.
QPainterPath origamiPath(const QRectF& rect, double c);
// Sheen, fold and crease inside the path; nothing under 12 px either way.
void paintOrigamiFacets(QPainter& canvas, const QPainterPath& path, const LiquidLook& look,
                        double k);
// A paper triangle of half-size r that turns over with `flip`, never
// narrower than 12 %; nothing at alpha ≤ 0.
void paintOrigamiShard(QPainter& canvas, const QPointF& centre, Argb colour, double r, double angle,
                       double flip, double alpha);
void paintOrigamiCrane(QPainter& canvas, const QRectF& rect, Argb colour, double alpha);

// The crane's colour for a style seed: |seed| mod 4 of the paper set, for
// every 64-bit seed.
Argb origamiCraneColour(std::int64_t seed) noexcept;
// (7k + 13j + seed) mod 5, non-negative, for every 64-bit seed.
int origamiPhaseStep(int k, int j, std::int64_t seed) noexcept;

// The background's faceted paper: positions, phases, weights and creases
// made once per size (and cell size and seed); each frame only rewrites
// the facets' colours into the kept list and draws them.
class OrigamiMesh {
 public:
  static double cellOf(StageQuality quality) noexcept;

  // True when it had to build.
  bool ensure(const QSizeF& size, StageQuality quality, std::int64_t seed);
  // Rewrites the colours for ambient time T and gain g and draws the facets
  // (plain fills of one brush per alpha, without anti-aliasing) and the
  // creases.
  void paint(QPainter& canvas, double time, double gain);
  // What drawUnder(), then paint(), draws. `underKey` changes whenever
  // drawUnder's opaque pixels would. On an image the facets' runs are
  // blended on, the paper, facets and creases are kept as one picture;
  // a frame rewrites only the pixels of facets whose colour changed (most
  // keep theirs for dozens of frames) and lays the picture.
  template <class DrawUnder>
  void paintOver(QPainter& canvas, double time, double gain, std::uint64_t underKey,
                 const DrawUnder& drawUnder) {
    paintOverWith(canvas, time, gain, underKey, &callUnder<DrawUnder>, &drawUnder);
  }
  // Pictures made afresh by paintOver (tests).
  int keptBuilds() const noexcept { return keptBuilds_; }

  int facets() const noexcept { return static_cast<int>(phases_.size()); }
  int builds() const noexcept { return builds_; }
  QSizeF builtFor() const noexcept { return builtFor_; }
  const std::vector<float>& positions() const noexcept { return positions_; }
  const std::vector<std::uint32_t>& colors() const noexcept { return colors_; }
  const std::vector<float>& phases() const noexcept { return phases_; }
  const std::vector<float>& weights() const noexcept { return weights_; }
  // Every cell's top edge, left edge and diagonal, the edges joined into
  // whole lines.
  const std::vector<QLineF>& creases() const noexcept { return creases_; }

 private:
  void build(const QSizeF& size, double cell, std::int64_t seed);
  // On a premultiplied image with nothing clipped: which facet the raster
  // engine fills at each device pixel, and how often its crease lines go
  // over each, as runs along the rows, taken from Qt's own drawing of
  // them, so each frame blends the colours along them itself.
  bool fillsByRuns(QPainter& canvas);
  void blendRuns(QImage& image) const;
  void setColours(double time, double gain);
  void drawFacets(QPainter& canvas);
  template <class DrawUnder>
  static void callUnder(const void* draw) {
    (*static_cast<const DrawUnder*>(draw))();
  }
  void paintOverWith(QPainter& canvas, double time, double gain, std::uint64_t underKey,
                     void (*drawUnder)(const void*), const void* with);
  // The pixels of row y from x, n long, made again from the kept paper.
  void remakeSpan(int y, int x, int n);

  struct Run {
    std::uint16_t x, length;
    std::uint32_t facet;  // or, for creases, how many lines cross it
  };
  std::vector<std::uint32_t> rowStarts_, creaseStarts_;  // rows + 1 offsets
  std::vector<Run> runs_, creaseRuns_;
  mutable std::vector<std::uint32_t> rowInk_;  // one row's ink, scratch
  QSize runsDevice_;
  QTransform runsMap_;
  bool runsValid_ = false;
  int runsBuilds_ = 0;
  // paintOver's paper and its picture, the runs and colours they were made
  // with.
  QImage under_, kept_;
  std::vector<std::uint8_t> keptAlphas_;
  std::uint64_t underKey_ = 0;
  int keptRuns_ = -1;
  int keptBuilds_ = 0;

  QSizeF builtFor_;
  double cell_ = 0;
  std::int64_t seed_ = 0;
  std::vector<float> positions_;
  std::vector<std::uint32_t> colors_;
  std::vector<float> phases_;
  std::vector<float> weights_;
  std::vector<std::uint8_t> alphas_;
  std::vector<QLineF> creases_;
  int cols_ = 0, rows_ = 0;
  // A brush per alpha byte, made when first used.
  std::array<QBrush, 256> brushes_;
  QPen creasePen_;
  int builds_ = 0;
};

// The origami stage background: paper under the mood's tint, the breathing
// facets, creases, the bobbing crane and a vignette.
class OrigamiBackdropPainter {
 public:
  OrigamiBackdropPainter(StageMood mood, std::optional<double> clock, StageQuality quality,
                         std::int64_t seed, AmbientDrive& drive)
      : mood_(mood), clock_(clock), quality_(quality), seed_(seed), drive_(&drive) {}

  void setInputs(StageMood mood, std::optional<double> clock, StageQuality quality,
                 std::int64_t seed, AmbientDrive& drive) noexcept;
  void paint(QPainter& canvas, const QSizeF& size);
  bool shouldRepaint(StageMood mood, StageQuality quality, std::int64_t seed) const noexcept {
    return mood != mood_ || quality != quality_ || seed != seed_;
  }
  const OrigamiMesh& mesh() const noexcept { return mesh_; }
  // The paper's two ends under a mood.
  static std::pair<Argb, Argb> paperOf(StageMood mood) noexcept;

 private:
  StageMood mood_;
  std::optional<double> clock_;
  StageQuality quality_;
  std::int64_t seed_;
  AmbientDrive* drive_;
  OrigamiMesh mesh_;
};

}  // namespace qv::stage
