#include "games_ui/stage/liquid/ui/liquid_shader.h"

#include <QDebug>
#include <QPainter>
#include <QRect>
#include <QTransform>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "game_fx/programs/fx_gpu.h"
#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"

namespace qv::stage {

namespace {

// The program runs only over the runs of tiles that some impulse can
// reach: everywhere else it would write the cleared transparent pixels the
// pass starts from, and llvmpipe runs every line of the program for every
// pixel it covers. Each run is a pixel rect (x0, y0, x1, y1 from the top
// left of the target), drawn as the few squares that cover it exactly,
// each one point of that size (x, y of its top left, side): llvmpipe sets
// up and bins one point for less than the two triangles of a rect. A draw
// takes up to kMaxRuns squares.
constexpr int kMaxRuns = 256;
// Tiles are tall and narrow: llvmpipe pays for every square, so fewer,
// taller rows save more than the pixels they add, and narrow columns leave
// less of a row's ends unreached. No square is taller than a tile, far
// below any driver's largest point.
constexpr int kTileW = 8;
constexpr int kTileH = 32;
// The vertex stage also hands the fragment program, as flat inputs, the
// block values it reads per pixel (see liquid.frag); it is built with the
// same IMPULSES as the fragment program it goes with.
constexpr const char* kRunsTarget = R"(
layout(std140) uniform LiquidBlock { vec4 u[30]; };
layout(std140) uniform LiquidTarget { vec4 target; };
layout(std140) uniform LiquidReach { vec4 reach[8]; vec4 shape[8]; vec4 paint[8]; };
layout(std140) uniform LiquidRuns { vec4 runs[256]; vec4 picks[256]; };
flat out vec4 frameIn;
flat out vec4 targetIn;
flat out vec4 blobIn[8];
flat out vec4 tintIn[3];
#if IMPULSES <= 3
flat out vec4 reachIn[IMPULSES];
flat out vec4 shapeIn[IMPULSES];
flat out vec4 paintIn[IMPULSES];
#endif
void main() {
  vec4 r = runs[gl_VertexID];
  vec2 c = r.xy + 0.5 * r.z;
  gl_PointSize = r.z;
  gl_Position = vec4(c.x / target.x * 2.0 - 1.0, c.y / target.y * 2.0 - 1.0, 0.0, 1.0);
  frameIn = u[0];
  targetIn = target;
  for (int i = 0; i < 8; ++i) blobIn[i] = vec4(u[6 + i].xy, u[6 + i].z * u[6 + i].z, 0.0);
  for (int i = 0; i < 3; ++i) tintIn[i] = u[3 + i];
#if IMPULSES <= 3
  vec4 pick = picks[gl_VertexID];
  for (int i = 0; i < IMPULSES; ++i) {
    int at = int(pick[i]);
    reachIn[i] = reach[at];
    shapeIn[i] = shape[at];
    paintIn[i] = paint[at];
  }
#endif
})";

// Builds of the program by how many impulses each lays over a pixel: a
// tile reached by one to three impulses takes the build for that many,
// with just those impulses in order; more take the build for all eight.
// Nearly every tile is reached by one impulse, and each impulse is most of
// a pixel's work.
// Each comes twice: for the handheld's style, whose liquid moves in whole
// 4-pixel blocks, and for every other, which skips that snapping (llvmpipe
// would work it out for every pixel and throw it away).
constexpr int kBuilds[] = {1, 2, 3, 8};
constexpr int kBuildCount = 4;
constexpr int kAll = 255;  // the key of the tiles drawn with every impulse

// What each impulse can reach, worked out once a frame so that a pixel far
// from every ring costs the program a distance test per impulse: centre in
// logical px, the squared band (lo², hi²) it may colour, then radius, the
// inverse of the ring width (of 0.55 radii for a trail), strength and kind.
// Spent impulses get an empty band.
struct LiquidReach {
  float reach[8][4];
  float shape[8][4];
  float paint[8][4];
};

void workOutReach(const LiquidInputs& in, LiquidReach& out) {
  const float w = in[0], h = in[1], intensity = in[5];
  const int style = static_cast<int>(in[3] + 0.5f);
  const bool wash = style == static_cast<int>(LiquidStyle::paper) ||
                    style == static_cast<int>(LiquidStyle::ink) ||
                    style == static_cast<int>(LiquidStyle::origami);
  const float soft = wash ? 1.5f : 1.0f;
  for (int i = 0; i < 8; ++i) {
    const float* im = &in[56 + 4 * i];
    const int kind = static_cast<int>(in[88 + 4 * i + 3] + 0.5f);
    const float age = im[2], strength = im[3];
    const float d = std::exp(-2.2f * age) * strength * intensity;
    float* reach = out.reach[i];
    float* shape = out.shape[i];
    reach[0] = im[0] * w;
    reach[1] = im[1] * h;
    std::copy_n(&in[88 + 4 * i], 4, out.paint[i]);
    if (strength <= 0 || d < 0.02f) {
      // Harmless numbers: the program works them out all the same.
      reach[2] = reach[3] = -1;
      shape[0] = shape[1] = 1;
      shape[2] = shape[3] = 0;
      continue;
    }
    if (kind == static_cast<int>(ImpulseKind::trail)) {
      const float r = 10 + 8 * age;
      reach[2] = -1;
      reach[3] = r * r;
      shape[0] = r;
      shape[1] = 1 / (0.55f * r);
    } else {
      const float r = (0.012f + 0.55f * age) * h;
      const float width = (2 + 5 * age) * soft * (kind == 2 ? 1.5f : 1.0f);
      // Three widths from the ring (a bump's inner ring at 0.72 of it):
      // the program's bell ends there.
      const float lo = std::max((kind == 2 ? 0.72f * r : r) - 3 * width, 0.0f);
      const float hi = r + 3 * width;
      reach[2] = lo > 0 ? lo * lo : -1;
      reach[3] = hi * hi;
      shape[0] = r;
      shape[1] = 1 / width;
    }
    shape[2] = d;
    shape[3] = static_cast<float>(kind);
  }
}

// The runs of tiles each set of impulses reaches, by key (the impulses' bit
// mask, or kAll), each run a pixel rect of the target; `keys` in the order
// they were first met.
struct ReachedRuns {
  std::array<std::vector<std::array<float, 4>>, 256> byKey;
  std::vector<int> keys;

  void clear() {
    for (const int key : keys) byKey[static_cast<std::size_t>(key)].clear();
    keys.clear();
  }
};

// The build of the program drawing the tiles of a key.
int buildOf(int key) {
  return key == kAll ? kBuildCount - 1 : std::popcount(static_cast<unsigned>(key)) - 1;
}

// Rows of kTileH, cut into runs of tiles reached by the same impulses, each
// band with a margin for the anti-aliased edge and the handheld's 4-pixel
// blocks. None: nothing to draw.
void reachedRuns(const LiquidInputs& in, const LiquidReach& reach, int w, int h, ReachedRuns& out) {
  out.clear();
  struct Band {
    float x, y, lo, hi;
    int bit;
  };
  std::array<Band, 8> bands{};
  int live = 0;
  const float sx = in[0] / static_cast<float>(w), sy = in[1] / static_cast<float>(h);
  const int style = static_cast<int>(in[3] + 0.5f);
  const float margin = style == static_cast<int>(LiquidStyle::retro) ? 5.0f : 1.0f;
  for (int i = 0; i < 8; ++i) {
    const float* r = reach.reach[i];
    if (r[3] < 0) continue;
    bands[static_cast<std::size_t>(live++)] = {
        r[0], r[1], r[2] > 0 ? std::sqrt(r[2]) - margin : -1.0f, std::sqrt(r[3]) + margin, 1 << i};
  }
  if (live == 0) return;
  const int cols = (w + kTileW - 1) / kTileW, rows = (h + kTileH - 1) / kTileH;
  const float tileW = static_cast<float>(kTileW) * sx;
  // Per band in a row, the columns its outer circle can reach and, inside
  // them, those wholly in its hole (each a column wider): only the tiles
  // between are tested.
  struct Span {
    int from, to, holeFrom, holeTo;
  };
  std::array<Span, 8> spans{};
  for (int row = 0; row < rows; ++row) {
    // Tile rects in the logical pixels the bands are given in.
    const float y0 = static_cast<float>(row * kTileH) * sy;
    const float y1 = static_cast<float>(std::min(h, (row + 1) * kTileH)) * sy;
    for (int b = 0; b < live; ++b) {
      const Band& band = bands[static_cast<std::size_t>(b)];
      Span& span = spans[static_cast<std::size_t>(b)];
      span = {1, 0, 1, 0};
      const float ny = std::clamp(band.y, y0, y1) - band.y;
      if (ny * ny > band.hi * band.hi) continue;
      const float reach = std::sqrt(band.hi * band.hi - ny * ny);
      span.from = static_cast<int>(std::floor((band.x - reach) / tileW)) - 1;
      span.to = static_cast<int>(std::floor((band.x + reach) / tileW)) + 1;
      const float fy = std::max(std::abs(y0 - band.y), std::abs(y1 - band.y));
      if (band.lo > 0 && fy < band.lo) {
        const float hole = std::sqrt(band.lo * band.lo - fy * fy);
        span.holeFrom = static_cast<int>(std::ceil((band.x - hole) / tileW)) + 1;
        span.holeTo = static_cast<int>(std::floor((band.x + hole) / tileW)) - 2;
      }
    }
    int start = 0, runKey = 0;
    for (int col = 0; col <= cols; ++col) {
      int mask = 0;
      if (col < cols) {
        const float x0 = static_cast<float>(col * kTileW) * sx;
        const float x1 = static_cast<float>(std::min(w, (col + 1) * kTileW)) * sx;
        for (int b = 0; b < live; ++b) {
          const Span& span = spans[static_cast<std::size_t>(b)];
          if (col < span.from || col > span.to || (col >= span.holeFrom && col <= span.holeTo)) {
            continue;
          }
          const Band& band = bands[static_cast<std::size_t>(b)];
          const float nx = std::clamp(band.x, x0, x1) - band.x;
          const float ny = std::clamp(band.y, y0, y1) - band.y;
          const float fx = std::max(std::abs(x0 - band.x), std::abs(x1 - band.x));
          const float fy = std::max(std::abs(y0 - band.y), std::abs(y1 - band.y));
          if (nx * nx + ny * ny <= band.hi * band.hi &&
              (band.lo <= 0 || fx * fx + fy * fy >= band.lo * band.lo)) {
            mask |= band.bit;
          }
        }
      }
      const int key = mask != 0 && std::popcount(static_cast<unsigned>(mask)) > 3 ? kAll : mask;
      if (key == runKey) continue;
      if (runKey != 0) {
        auto& runs = out.byKey[static_cast<std::size_t>(runKey)];
        if (runs.empty()) out.keys.push_back(runKey);
        runs.push_back({static_cast<float>(start * kTileW), static_cast<float>(row * kTileH),
                        static_cast<float>(std::min(w, col * kTileW)),
                        static_cast<float>(std::min(h, (row + 1) * kTileH))});
      }
      start = col;
      runKey = key;
    }
  }
}

// Squares covering a run's rect exactly: as many of its height as fit
// across, then the same for what is left over, so a run of a tall row is
// mostly squares of the row's height.
template <typename Emit>
void squaresOf(const std::array<float, 4>& run, Emit&& emit) {
  int x = static_cast<int>(run[0]), y = static_cast<int>(run[1]);
  int w = static_cast<int>(run[2]) - x, h = static_cast<int>(run[3]) - y;
  while (w > 0 && h > 0) {
    if (w >= h) {
      for (; w >= h; w -= h, x += h) emit(x, y, h);
    } else {
      for (; h >= w; h -= w, y += w) emit(x, y, w);
    }
  }
}

// Whether the picture, drawn at `rect` of `canvas`, lands pixel for pixel
// on whole device pixels under source-over: there a transparent pixel
// leaves the canvas as it was, so drawing only the rows' reached spans
// gives the same canvas as the whole picture.
bool spansSuffice(const QPainter& canvas, const QRectF& rect, double ratio) {
  if (ratio != 1.0 || canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return false;
  }
  const QTransform toDevice =
      QTransform::fromTranslate(rect.x(), rect.y()) * canvas.deviceTransform();
  return toDevice.type() <= QTransform::TxTranslate && toDevice.dx() == std::round(toDevice.dx()) &&
         toDevice.dy() == std::round(toDevice.dy());
}

// The program over the main-thread device: one target image of the last
// size drawn and the picture it is read into, both reused.
class GlLiquidProgram final : public LiquidProgram {
 public:
  struct Build {
    gfx::Program program;
    gfx::Pipeline pipeline;
  };

  // The builds in kBuilds' order, then the same for the handheld's style.
  using Builds = std::array<Build, 2 * kBuildCount>;

  GlLiquidProgram(gfx::Device& device, Builds builds)
      : device_(device), builds_(std::move(builds)) {}

  void fill(QPainter& canvas, const QRectF& rect, const LiquidInputs& inputs) override {
    const double ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
    const int w = static_cast<int>(std::ceil(rect.width() * ratio));
    const int h = static_cast<int>(std::ceil(rect.height() * ratio));
    if (w <= 0 || h <= 0) return;
    const bool spansOnly = spansSuffice(canvas, rect, ratio);
    if (!render(inputs, w, h, spansOnly)) return;
    picture_.setDevicePixelRatio(ratio);
    if (!spansOnly) {
      canvas.drawImage(rect.topLeft(), picture_);
      return;
    }
    for (const QRect& span : spans_) {
      canvas.drawImage(QRectF(rect.topLeft() + QPointF(span.topLeft()), QSizeF(span.size())),
                       picture_, QRectF(span));
    }
  }

  // Draws the field into the target and reads it into the picture: all of
  // it, or with `spansOnly` just `spans_`, the rest of the picture left as
  // it was (nothing at all when no impulse reaches the field).
  bool render(const LiquidInputs& inputs, int w, int h, bool spansOnly) {
    workOutReach(inputs, reach_);
    reachedRuns(inputs, reach_, w, h, runs_);
    if (spansOnly) {
      rowSpans(w, h);
      if (spans_.empty()) return true;
    }
    if (!device_.current() && !device_.makeCurrent()) return false;
    if (!target_ || target_->width() != w || target_->height() != h) {
      target_.reset();
      auto image = std::make_unique<gfx::Image>(device_, gfx::ImageDesc{
                                                             .width = w,
                                                             .height = h,
                                                             .format = gfx::PixelFormat::rgba8,
                                                             .renderTarget = true,
                                                             .label = "liquid-field",
                                                         });
      if (!image->valid()) return false;
      target_ = std::move(image);
    }
    device_.beginPass(*target_, {gfx::LoadAction::clear});
    const bool retro = static_cast<int>(inputs[3] + 0.5f) == static_cast<int>(LiquidStyle::retro);
    for (int build = 0; build < kBuildCount; ++build) drawBuild(build, retro, inputs, w, h);
    device_.endPass();
    // The rows were drawn upside down for GL, so its bottom-first rows
    // are the picture's, top first, in the raster engine's byte order.
    if (picture_.width() != w || picture_.height() != h) {
      picture_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    }
    if (!spansOnly) return gfx::readPixelsBottomFirst(*target_, picture_.bits());
    uchar* const bits = picture_.bits();
    for (const QRect& span : spans_) {
      uchar* at = bits + span.y() * picture_.bytesPerLine() + span.x() * 4;
      if (!gfx::readRegionBottomFirst(*target_, span.x(), span.y(), span.width(), span.height(), at,
                                      w)) {
        return false;
      }
    }
    return true;
  }

  const QImage& picture() const noexcept { return picture_; }

 private:
  // Each row of tiles from its first reached pixel to its last; rows with
  // the same columns one after another are one span. Everything outside
  // them is transparent.
  void rowSpans(int w, int h) {
    const int rows = (h + kTileH - 1) / kTileH;
    rowFrom_.assign(static_cast<std::size_t>(rows), w);
    rowTo_.assign(static_cast<std::size_t>(rows), 0);
    for (const int key : runs_.keys) {
      for (const auto& run : runs_.byKey[static_cast<std::size_t>(key)]) {
        const auto row = static_cast<std::size_t>(run[1]) / kTileH;
        rowFrom_[row] = std::min(rowFrom_[row], static_cast<int>(run[0]));
        rowTo_[row] = std::max(rowTo_[row], static_cast<int>(run[2]));
      }
    }
    spans_.clear();
    for (int row = 0; row < rows; ++row) {
      const int from = rowFrom_[static_cast<std::size_t>(row)];
      const int to = rowTo_[static_cast<std::size_t>(row)];
      if (from >= to) continue;
      const int top = row * kTileH, bottom = std::min(h, top + kTileH);
      if (!spans_.empty() && spans_.back().left() == from && spans_.back().right() + 1 == to &&
          spans_.back().bottom() + 1 == top) {
        spans_.back().setBottom(bottom - 1);
      } else {
        spans_.emplace_back(QPoint(from, top), QPoint(to - 1, bottom - 1));
      }
    }
  }

  // Every key's runs that `build` draws, each with its impulses: a build
  // for one to three takes all of its keys in the same draws, each run
  // naming its impulses, since a draw costs llvmpipe far more than a run.
  void drawBuild(int build, bool retro, const LiquidInputs& inputs, int w, int h) {
    std::size_t n = 0;
    bool applied = false;
    const auto flush = [&] {
      if (n == 0) return;
      device_.applyUniforms(3, block_.data(), sizeof(float) * block_.size());
      device_.draw(0, static_cast<int>(n));
      n = 0;
    };
    for (const int key : runs_.keys) {
      if (buildOf(key) != build) continue;
      if (!applied) {
        const float size[4] = {float(w), float(h), 0, 0};
        device_.applyPipeline(
            builds_[static_cast<std::size_t>(build + (retro ? kBuildCount : 0))].pipeline);
        device_.applyBindings(gfx::Bindings{});
        device_.applyUniforms(0, inputs.data(), sizeof(float) * inputs.size());
        device_.applyUniforms(1, size, sizeof size);
        device_.applyUniforms(2, &reach_, sizeof reach_);
        applied = true;
      }
      // The key's impulses in the order they are laid down.
      std::array<float, 4> picks{};
      for (int i = 0, k = 0; i < 8 && key != kAll; ++i) {
        if ((key & (1 << i)) != 0) picks[static_cast<std::size_t>(k++)] = static_cast<float>(i);
      }
      for (const auto& run : runs_.byKey[static_cast<std::size_t>(key)]) {
        squaresOf(run, [&](int x, int y, int side) {
          const float square[4] = {float(x), float(y), float(side), 0};
          std::copy_n(square, 4, &block_[4 * n]);
          std::copy_n(picks.data(), 4, &block_[4 * (kMaxRuns + n)]);
          if (++n == kMaxRuns) flush();
        });
      }
    }
    flush();
  }

  gfx::Device& device_;
  Builds builds_;
  std::unique_ptr<gfx::Image> target_;
  QImage picture_;
  LiquidReach reach_{};
  ReachedRuns runs_;
  std::vector<int> rowFrom_, rowTo_;
  std::vector<QRect> spans_;
  // The squares of a draw, then the impulses each names.
  std::array<float, 8 * kMaxRuns> block_{};
};

}  // namespace

LiquidShader& LiquidShader::shared() {
  // Never destroyed: the program's GL objects live for the process, and
  // nothing may run on the loop after the application has gone.
  static auto* scheduler = new base::QtScheduler;
  static auto* shader = new LiquidShader(
      *scheduler, [] { return base::rootAssetBundle(); }, &fx::fxMainDevice,
      [](std::string_view line) {
        qDebug().noquote() << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
      });
  return *shader;
}

LiquidShader::LiquidShader(base::Scheduler& scheduler, BundleSource bundle, DeviceSource device,
                           LogSink log)
    : scheduler_(&scheduler),
      bundle_(std::move(bundle)),
      device_(std::move(device)),
      log_(std::move(log)) {}

LiquidShader::~LiquidShader() {
  *alive_ = false;
}

LiquidShader::Load LiquidShader::load() {
  if (load_) return *load_;
  load_.emplace(*scheduler_);
  Load result = *load_;
  start_ = scheduler_->after(
      base::Millis(0), [this, result] { base::runDetached(run(result), "liquid shader load"); });
  return result;
}

QCoro::Task<> LiquidShader::run(Load result) {
  std::string error;
  LiquidProgramRef program;
  gfx::Device* device = device_ ? device_() : nullptr;
  if (device == nullptr) {
    error = "no GL device";
  } else {
    const std::shared_ptr<base::AssetBundle> bundle = bundle_ ? bundle_() : nullptr;
    const std::optional<std::string> source =
        bundle ? bundle->loadString(kAsset) : std::optional<std::string>();
    if (!source) {
      error = "asset missing: " + std::string(kAsset);
    } else {
      program = compile(*device, *source, error);
    }
  }
  if (!program && log_) log_(std::string(kUnavailable) + error);
  program_ = program;
  result.complete(std::move(program));
  co_return;
}

LiquidProgramRef LiquidShader::compile(gfx::Device& device, std::string_view source,
                                       std::string& error) {
  std::string messages;
  gfx::LogCallback previous =
      device.setLog([&messages](gfx::LogLevel level, std::string_view text) {
        if (level != gfx::LogLevel::error) return;
        if (!messages.empty()) messages += "; ";
        messages += text;
      });
  // The same source for every build, the impulse count and whether the
  // style is the handheld's defined after its version line.
  const std::size_t version =
      source.rfind("#version", 0) == 0 ? std::min(source.find('\n'), source.size() - 1) + 1 : 0;
  GlLiquidProgram::Builds builds;
  bool built = true;
  for (int i = 0; i < 2 * kBuildCount && built; ++i) {
    const std::string count = "#define IMPULSES " + std::to_string(kBuilds[i % kBuildCount]) +
                              "\n#define RETRO " + (i < kBuildCount ? "0" : "1") + "\n";
    const std::string text =
        std::string(source.substr(0, version)) + count + std::string(source.substr(version));
    const std::string runs = "#version 330 core\n" + count + kRunsTarget;
    GlLiquidProgram::Build& build = builds[static_cast<std::size_t>(i)];
    build.program = gfx::Program(
        device, {runs,
                 text,
                 "liquid-field",
                 {{"LiquidBlock", 0}, {"LiquidTarget", 1}, {"LiquidReach", 2}, {"LiquidRuns", 3}},
                 {}});
    if (build.program.valid()) {
      build.pipeline = gfx::Pipeline(device, {.program = &build.program,
                                              .primitive = gfx::Primitive::points,
                                              .colorFormat = gfx::PixelFormat::rgba8,
                                              .label = "liquid-field"});
    }
    built = build.program.valid() && build.pipeline.valid();
  }
  device.setLog(std::move(previous));
  if (!built) {
    for (char& c : messages) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    error = messages.empty() ? "the program did not build" : messages;
    return nullptr;
  }
  return std::make_shared<GlLiquidProgram>(device, std::move(builds));
}

}  // namespace qv::stage
