// The canvas boards on the software raster engine, one thread, timed as
// the process's CPU time.
// - BM_JigsawDragFrame: one frame of a drag on a 36-piece table: the move,
//   then the table drawn. Goal: ≤ 2 ms; piece_layers_per_frame counts the
//   piece layers painted again (goal: none, the dragged piece's cached
//   layer moves).
// - BM_SceneRecord: recording the landscape at 1000 × 1000 (once per seed
//   and palette).
// - BM_PiecePainter: one 80-pixel piece as the board paints it (shadow,
//   the scene in the clip, borders; goal ≤ 0.3 ms), painted again (its
//   base kept); BM_PiecePainterFirst: its first paint. BM_PieceScene: the
//   scene alone under the clip, /0 replaying the recorded picture, /1 from
//   the image at the cell size that the painter uses.
// - BM_PictionaryAtLimits: the pictionary painter with 60 strokes and
//   1,000 points on a 480-pixel canvas, all of it. Goal: ≤ 2 ms.
//   BM_PictionaryGroundNewBatch: the canvas's kept strokes brought up to
//   date after a view whose last stroke grew by a batch.
//   BM_PictionaryStrokeFrame: a frame while drawing on that canvas: the
//   host's strokes from their image, a 200-point stroke in progress over
//   them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_canvas/ui/jigsaw_art.h"
#include "games_engine_canvas/ui/jigsaw_view.h"
#include "games_engine_canvas/ui/pictionary_view.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace {

using namespace qv::games;
using namespace qv::games::canvas;

const bool kOneThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<GameDefinition> defs() {
  std::vector<GameDefinition> out;
  for (const GameDefinition* d : canvasDefinitions()) out.push_back(*d);
  return out;
}

struct Table {
  Table() : rig(defs()) {
    rig.a.host.setDevBuild(true);
    controller = std::make_unique<GamesController>(
        defs(), GamesController::Services{rig.a.host, rig.scheduler.clock(), rig.scheduler,
                                          rig.a.linkStats, rig.a.gate, rig.a.sounds, rig.a.style});
    controller->startSelfPlay("jigsaw", Json{{"size", 6}});
    view = std::make_unique<JigsawView>(GameViewContext(*controller, texts, {}), nullptr);
    view->resize(640, 720);
    view->show();
    QApplication::processEvents();
    image = QImage(view->table()->size(), QImage::Format_ARGB32_Premultiplied);
    const int p = view->stacking().back();
    at = view->piece(p)->centre();
    view->pointerDown(at);
    step(QPointF(12, 0));
    view->table()->render(&image);
  }
  ~Table() {
    view.reset();
    controller->endSelfPlay();
  }
  void step(QPointF by) {
    at += by;
    view->pointerMove(at);
  }
  int layers() const {
    int n = 0;
    for (int i = 0; i < 36; ++i) n += view->piece(i)->layerPaints();
    return n;
  }

  qv::games::testing::Rig rig;
  GamesUiLocalizationsEn texts;
  std::unique_ptr<GamesController> controller;
  std::unique_ptr<JigsawView> view;
  QImage image;
  QPointF at;
};

void BM_JigsawDragFrame(benchmark::State& state) {
  Table table;
  const int layers0 = table.layers();
  int frames = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    table.step(QPointF(frames % 2 == 0 ? 3 : -3, 1));
    table.view->table()->render(&table.image);
    state.SetIterationTime(cpuSeconds() - start);
    ++frames;
  }
  state.counters["piece_layers_per_frame"] = double(table.layers() - layers0) / std::max(1, frames);
}
BENCHMARK(BM_JigsawDragFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SceneRecord(benchmark::State& state) {
  std::uint32_t seed = 1;
  for (auto _ : state) {
    clearJigsawSceneCache();
    const double start = cpuSeconds();
    benchmark::DoNotOptimize(jigsawScenePicture(seed++, std::nullopt));
    state.SetIterationTime(cpuSeconds() - start);
  }
}
BENCHMARK(BM_SceneRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr double kPiece = 80;

// `first`: its shadow, picture and borders not kept yet (every piece of a
// new table, a piece as it locks); else painted again, as a highlight, a
// glow frame or a label does.
void paintPiece(benchmark::State& state, bool first) {
  QImage img(80, 80, QImage::Format_ARGB32_Premultiplied);
  const JigsawPiecePainter painter({.sceneSeed = 7, .size = 6, .row = 2, .col = 3});
  for (auto _ : state) {
    if (first) clearJigsawPieceBases();
    const double start = cpuSeconds();
    img.fill(Qt::transparent);
    QPainter p(&img);
    painter.paint(p, QSizeF(kPiece, kPiece));
    p.end();
    state.SetIterationTime(cpuSeconds() - start);
  }
}

void BM_PiecePainter(benchmark::State& state) {
  paintPiece(state, false);
}
BENCHMARK(BM_PiecePainter)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PiecePainterFirst(benchmark::State& state) {
  paintPiece(state, true);
}
BENCHMARK(BM_PiecePainterFirst)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The scene under one piece's clip: /0 replaying the recorded picture,
// /1 from the image at the cell size, as the painter draws it.
void BM_PieceScene(benchmark::State& state) {
  const double c = kPiece / 1.6;
  const auto picture = jigsawScenePicture(7, std::nullopt);
  const auto image = jigsawSceneImage(7, std::nullopt, static_cast<int>(std::ceil(c * 6)));
  const QPainterPath outline = jigsawPiecePath(7, 6, 2, 3, c);
  QImage img(80, 80, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const double start = cpuSeconds();
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(outline);
    p.translate(0.3 * c - 3 * c, 0.3 * c - 2 * c);
    if (state.range(0) == 0) {
      p.scale(c * 6 / 1000, c * 6 / 1000);
      p.drawPicture(0, 0, *picture);
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(0, 0, c * 6, c * 6), *image);
    }
    p.end();
    state.SetIterationTime(cpuSeconds() - start);
  }
}
BENCHMARK(BM_PieceScene)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<PictionaryPts> strokesAtLimits() {
  std::vector<PictionaryPts> strokes;
  for (int s = 0; s < 60; ++s) {
    // Hand-drawn lines: thinned steps of about 10 units that wander.
    PictionaryPts st{s % 6, s % 3, {}};
    const int n = s < 40 ? 17 : 16;  // 1,000 points in all
    double x = 80 + (s * 137) % 840, y = 80 + (s * 211) % 840, a = s;
    for (int i = 0; i < n; ++i) {
      st.p.push_back(static_cast<int>(x));
      st.p.push_back(static_cast<int>(y));
      a += 0.35;
      x = std::clamp(x + 10 * std::cos(a), 0.0, 1000.0);
      y = std::clamp(y + 10 * std::sin(a * 0.7), 0.0, 1000.0);
    }
    strokes.push_back(std::move(st));
  }
  return strokes;
}

void BM_PictionaryAtLimits(benchmark::State& state) {
  const std::vector<PictionaryPts> strokes = strokesAtLimits();
  int points = 0;
  for (const PictionaryPts& s : strokes) points += static_cast<int>(s.p.size() / 2);
  QImage img(480, 480, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const double start = cpuSeconds();
    QPainter p(&img);
    paintPictionaryBoard(p, 480, strokes, {}, Qt::gray);
    p.end();
    state.SetIterationTime(cpuSeconds() - start);
  }
  state.counters["points"] = points;
}
BENCHMARK(BM_PictionaryAtLimits)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The canvas's kept strokes after a view at the limits: the host's last
// stroke grew by a batch of 8 points (from nothing again once whole). The
// canvas brings its ground up to date as it paints.
void BM_PictionaryGroundNewBatch(benchmark::State& state) {
  const std::vector<PictionaryPts> all = strokesAtLimits();
  std::vector<PictionaryPts> shown = all;
  const std::vector<int> points = all.back().p;
  shown.back().p.clear();
  PictionaryGround ground;
  ground.sync(480, 1, shown);
  const int drawn = ground.strokesDrawn();
  for (auto _ : state) {
    std::vector<int>& last = shown.back().p;
    if (last.size() >= points.size()) last.clear();
    const std::size_t to = std::min(points.size(), last.size() + 16);
    last.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(to));
    const double start = cpuSeconds();
    benchmark::DoNotOptimize(ground.sync(480, 1, shown).constBits());
    state.SetIterationTime(cpuSeconds() - start);
  }
  state.counters["strokes_per_view"] = double(ground.strokesDrawn() - drawn) /
                                       std::max<benchmark::IterationCount>(1, state.iterations());
}
BENCHMARK(BM_PictionaryGroundNewBatch)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PictionaryStrokeFrame(benchmark::State& state) {
  QImage ground(480, 480, QImage::Format_ARGB32_Premultiplied);
  ground.fill(Qt::white);
  {
    std::vector<PictionaryPts> strokes(60, PictionaryPts{1, 2, {}});
    for (std::size_t s = 0; s < strokes.size(); ++s) {
      for (int i = 0; i < 16; ++i) {
        strokes[s].p.push_back(static_cast<int>(s * 16 + i * 4) % 1000);
        strokes[s].p.push_back(static_cast<int>(100 + s * 13 + i * 9) % 1000);
      }
    }
    QPainter g(&ground);
    paintPictionaryStrokes(g, 480, strokes);
  }
  PictionaryPts stroke{0, 1, {}};
  for (int i = 0; i < 200; ++i) {
    stroke.p.push_back(100 + static_cast<int>(300 * std::sin(i / 20.0)) + 300);
    stroke.p.push_back(100 + i * 4);
  }
  const std::vector<PictionaryPts> overlays{stroke};
  QImage img(480, 480, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const double start = cpuSeconds();
    QPainter p(&img);
    p.drawImage(QPointF(0, 0), ground);
    paintPictionaryStrokes(p, 480, overlays);
    paintPictionaryBorder(p, 480, Qt::gray);
    p.end();
    state.SetIterationTime(cpuSeconds() - start);
  }
}
BENCHMARK(BM_PictionaryStrokeFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
