// The jigsaw's picture and piece outlines, both computed from the game's
// 32-bit scene seed so that no image crosses the wire: the interlocking
// outline of a piece, the landscape, a small cache of recorded landscapes,
// and the painters of a piece, the guide picture and a piece's touch area.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPicture>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace qv::games::canvas {

// Three colours of the current style pack (p0, p1, p2), or none.
using ScenePalette = std::optional<std::array<QRgb, 3>>;

// One cubic segment of an edge in edge coordinates (u along, v across, in
// cell sizes).
struct EdgeSegment {
  QPointF c1, c2, end;
};

// The shape of one inner edge, from the seed and the edge key (kind 1: the
// edge under row a in column b; kind 2: the edge right of column b in row a).
struct JigsawEdge {
  double sign = 1;   // the side the tab bulges to
  double neck = 0;   // tab centre along the edge
  double depth = 0;  // of the cell size
  double wob = 0;    // waviness of the straight parts
  static JigsawEdge of(std::uint32_t seed, int kind, int a, int b) noexcept;
  std::array<EdgeSegment, 5> segs() const noexcept;
};

// The outline of the piece at (row, col) of a size × size grid on its
// 1.6 c canvas: its cell square inset by 0.3 c, neighbours sharing curves.
QPainterPath jigsawPiecePath(std::uint32_t seed, int size, int row, int col, double c);

// The landscape filling (0, 0)..size; every length scales with it.
void paintJigsawScene(QPainter& canvas, QSizeF size, std::uint32_t seed,
                      const ScenePalette& palette);

// "seed|argb,argb,argb" or "seed|null".
std::string jigsawSceneKey(std::uint32_t seed, const ScenePalette& palette);
// The landscape recorded at 1000 × 1000, from a cache of the three most
// recently used.
std::shared_ptr<const QPicture> jigsawScenePicture(std::uint32_t seed, const ScenePalette& palette);
// The recorded landscape drawn once at `side` device pixels: pieces draw
// from it (replaying the picture for every piece measured several times
// slower). A cache of three as well, by picture key and side.
std::shared_ptr<const QImage> jigsawSceneImage(std::uint32_t seed, const ScenePalette& palette,
                                               int side);
// The cached picture keys, least recently used first.
std::vector<std::string> jigsawSceneCacheKeys();
// Drops the recorded pictures, their images and the kept piece bases.
void clearJigsawSceneCache();
// Drops the kept piece bases alone (each piece's shadow, picture and
// borders at its size, of the twelve most recently painted).
void clearJigsawPieceBases();

// The faint guide picture at its own size.
class JigsawScenePainter {
 public:
  JigsawScenePainter(std::uint32_t sceneSeed, ScenePalette palette)
      : seed_(sceneSeed), palette_(palette) {}
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const JigsawScenePainter& old) const {
    return old.seed_ != seed_ || old.palette_ != palette_;
  }

 private:
  std::uint32_t seed_;
  ScenePalette palette_;
};

// One piece on a square canvas of side S = 1.6 cells.
class JigsawPiecePainter {
 public:
  static constexpr QRgb kAmber = 0xFFFFC107;
  struct Inputs {
    ScenePalette palette;
    std::uint32_t sceneSeed = 0;
    int size = 4;
    int row = 0;
    int col = 0;
    bool locked = false;
    QString label;
    bool highlight = false;
    std::optional<QColor> glow;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  explicit JigsawPiecePainter(Inputs inputs) : in_(std::move(inputs)) {}
  static QPainterPath outline(std::uint32_t seed, int size, int row, int col, QSizeF canvas);
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const JigsawPiecePainter& old) const { return !(old.in_ == in_); }
  const Inputs& inputs() const noexcept { return in_; }

 private:
  Inputs in_;
};

// A piece's touch area: its outline for the clipped size, computed again
// only when seed, size, row or column change (or the area's size).
class JigsawPieceClipper {
 public:
  JigsawPieceClipper(std::uint32_t sceneSeed, int size, int row, int col)
      : seed_(sceneSeed), size_(size), row_(row), col_(col) {}
  const QPainterPath& clip(QSizeF area) const;
  bool shouldReclip(const JigsawPieceClipper& old) const {
    return old.seed_ != seed_ || old.size_ != size_ || old.row_ != row_ || old.col_ != col_;
  }

 private:
  std::uint32_t seed_;
  int size_, row_, col_;
  mutable QSizeF area_;
  mutable QPainterPath path_;
};

}  // namespace qv::games::canvas
