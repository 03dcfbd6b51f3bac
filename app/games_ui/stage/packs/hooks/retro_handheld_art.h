// The retro handheld look's pixel language: hard fills without
// anti-aliasing on a 2 px grid, notched rectangles, checkerboard dither,
// pixel blocks and stepped shakes; the shape and bar renderers the liquid
// painters hand their step-kind shapes to, and the dithered backdrop's
// painter with its two kept pictures.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <vector>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

class AmbientDrive;
struct AmbientFrame;

// The pack's ink: every shadow, outline and banner text.
inline constexpr Argb kRetroInk = 0xFF22301F;
inline constexpr Argb kRetroAmber = 0xFFE8B23A;
inline constexpr Argb kRetroField = 0xFFD9E9B0;
inline constexpr Argb kRetroGround = 0xFFBFD68E;
inline constexpr Argb kRetroCream = 0xFFFFF8E1;
inline constexpr Argb kRetroPlum = 0xFF9E2B57;
inline constexpr Argb kRetroBlue = 0xFF1F5FA8;
inline constexpr Argb kRetroGreen = 0xFF0B6B4A;
inline constexpr Argb kRetroRed = 0xFFB8330A;

// 2 × round(x / 2): the nearest even number, halves away from zero.
double snap2(double x) noexcept;
// round(x), halves away from zero.
double retroRound(double x) noexcept;
// p in n steps: floor(p × n + 0.000001) / n.
double retroSteps(double p, int n) noexcept;

// Paints hard (anti-aliasing off, miter joins, butt caps) and puts the
// painter's pen, brush and hint back when it goes. Its pen and brush are
// kept per thread and recoloured in place. On the raster engine polygons
// are filled from point lists and the strokes of straight-edged outlines
// and lines are filled as the bands they cover, so a frame of pixel art
// allocates nothing; other engines (print, the test recorder) get the
// paths and pens themselves.
class HardPaint {
 public:
  explicit HardPaint(QPainter& canvas);
  ~HardPaint();
  HardPaint(const HardPaint&) = delete;
  HardPaint& operator=(const HardPaint&) = delete;

  // The colour with its alpha replaced by `alpha` (clamped to 0..1).
  void fill(const QPainterPath& path, Argb colour, double alpha = 1);
  void fill(const std::vector<QRectF>& rects, Argb colour, double alpha = 1);
  void fill(const QRectF& rect, Argb colour, double alpha = 1);
  void stroke(const QPainterPath& path, Argb colour, double alpha, double width);
  void line(const QPointF& from, const QPointF& to, Argb colour, double alpha, double width);
  QPainter& canvas() noexcept { return canvas_; }

 private:
  void useBrush(Argb colour, double alpha);
  void usePen(Argb colour, double alpha, double width);
  void fillPolygon(const std::vector<QPointF>& points, Argb colour, double alpha);

  QPainter& canvas_;
  QPen pen_;
  QBrush brush_;
  bool antialiased_;
  bool raster_;
};

// The region a miter-joined stroke of `width` covers along one closed
// polygon whose edges all run straight across or down, as one polygon to
// fill: the outline pushed out by half the width, a seam, and the outline
// pulled in walked the other way. False (and `out` undefined) for any other path.
bool retroStrokeBand(const QPainterPath& path, double width, std::vector<QPointF>& out);

// A scratch path or rectangle list of this thread, emptied and handed out
// again: painters call hooks every frame, and reusing keeps the storage.
QPainterPath& retroScratchPath(int slot = 0);
std::vector<QRectF>& retroScratchRects(int slot = 0);

// The rectangle with one square notch cut at each corner: 12 points, the
// edges rounded to whole pixels, at least 2 × 2, notches of
// max(floor(min(step, shorter side / 4)), 1).
QPainterPath retroPath(const QRectF& rect, double step);
void retroPath(QPainterPath& out, const QRectF& rect, double step);
// The squares of a checkerboard of `cell` squares over the rectangle
// (edges rounded), their parity taken from the absolute position so that
// neighbouring checkers line up; appended to `out`.
void retroCheckerRects(const QRectF& rect, double cell, std::vector<QRectF>& out);
QPainterPath retroChecker(const QRectF& rect, double cell = 2);
// The block `retroBit` fills: `size` square, its corner on the 2 px grid.
QRectF retroBitRect(const QPointF& centre, double size = 4) noexcept;
// One square pixel block; nothing at alpha ≤ 0.
void retroBit(QPainter& canvas, const QPointF& centre, Argb colour, double alpha, double size = 4);
// Horizontal offset t seconds into a shake: ±amp at 15 steps a second,
// falling linearly to 0 at `ms`.
double retroShake(double t, double amp = 4, double ms = 270) noexcept;

// A liquid shape in pixels: dithered drop shadow, fill, highlight bar and
// dithered shade, rim (doubled when emphasised) and the inner rim of large
// emphasised shapes. Nothing under 6 px either way.
void paintRetro(QPainter& canvas, const QPainterPath& path, const LiquidLang& lang,
                const LiquidLook& look, bool fill = true);
// Lit 4 px segments every 6 px inside the track deflated by 3:
// ceil(clamp(v) × max(n, 1)) of n = floor(width / 6).
void paintRetroBar(QPainter& canvas, const QRectF& rect, Argb colour, double v);
int retroBarLit(const QRectF& rect, double v) noexcept;

// The backdrop painter: the field, ground and dithered horizon (with the
// pixel grid at full quality and the mood's tint) recorded once per size,
// and the ordered-dither waves toward the edges recorded again only when
// their half-second step, the density or the size moves. Both pictures are
// kept as images in device pixels, so a frame is two blits.
class RetroBackdropPainter {
 public:
  using Clock = base::ValueNotifier<double>;
  static constexpr int kMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

  // `clock` null under reduced motion.
  RetroBackdropPainter(AmbientDrive& drive, Argb tint, const Clock* clock, StageQuality quality,
                       int seed)
      : drive_(&drive), tint_(tint), clock_(clock), quality_(quality), seed_(seed) {}

  void paint(QPainter& canvas, const QSizeF& size);
  // New inputs; a picture they change is dropped and recorded again at the
  // next paint. True when the painter now draws another picture.
  bool configure(Argb tint, const Clock* clock, StageQuality quality, int seed) noexcept;

  Argb tint() const noexcept { return tint_; }
  const Clock* clock() const noexcept { return clock_; }
  StageQuality quality() const noexcept { return quality_; }
  int baseRecords() const noexcept { return baseRecords_; }
  int ambientRecords() const noexcept { return ambientRecords_; }
  int ambientStep() const noexcept { return ambientStep_; }

  // The two layers, drawn directly (what the pictures hold).
  static void paintBase(QPainter& canvas, const QSizeF& size, StageQuality quality, Argb tint);
  static void paintAmbient(QPainter& canvas, const QSizeF& size, int step,
                           const AmbientFrame& frame, StageQuality quality, int seed);
  // The lit cells of the dither as one pixel each, row by row.
  static QImage ditherCells(const QSizeF& size, int step, const AmbientFrame& frame,
                            StageQuality quality, int seed);
  // The dither step of an ambient time: floor(2 × time) mod 80.
  static int stepOf(double time) noexcept;

 private:
  AmbientDrive* drive_;
  Argb tint_;
  const Clock* clock_;
  StageQuality quality_;
  int seed_;
  std::optional<QImage> base_;
  QSizeF baseSize_;
  std::optional<QImage> ambientPicture_;
  int ambientStep_ = -1;
  int densityKey_ = -1;
  QSizeF ambientSize_;
  int baseRecords_ = 0;
  int ambientRecords_ = 0;
};

// The mood's target tint: none when calm, amber at 0.2 when tense, the
// good green or bad red at 0.16 on a finish.
Argb retroMoodTint(StageMood mood) noexcept;

}  // namespace qv::stage
