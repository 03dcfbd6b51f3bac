// The liquid pages of the stage gallery: surfaces of every style in every
// state, the liquid field's frames on the CPU (and through the liquid
// shader when a GL device is there), and the ambient scenes over their calm
// backdrops at each quality and under reduced motion.
#include "liquid_pages.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/qt_asset_bundle.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_gpu.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/liquid/liquid_look.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_field_painter.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/surface_painter.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/testing/golden.h"

namespace {

using namespace qv::stage;

// Indexed by int(LiquidStyle), so the order must follow the enumerators. surfaceStates reads an
// entry for every index below kLiquidStyleCount; a style added there needs its name here, or the
// read runs past the end.
constexpr const char* kStyleNames[] = {"neon",      "glass",  "paper",  "ink",     "candy",
                                       "cosmic",    "holo",   "retro",  "stained", "clay",
                                       "blueprint", "sunset", "origami"};

LiquidSpec specOf(LiquidStyle style) {
  const PackPalette& p = PackPalette::of(style);
  LiquidSpec spec;
  spec.style = style;
  spec.a = p.primary;
  spec.b = p.secondary;
  spec.c = p.good;
  return spec;
}

// Column i starts at label + gap + i * (cell + gap), the x at which the pages place their cells;
// with 90, 12 and 120 the second column starts at 234. The strip's height of 24 is also where the
// pages begin their first row, so the two must change together.
void header(QPainter& p, int width, int label, int cell, int gap,
            const std::vector<const char*>& names) {
  p.fillRect(QRect(0, 0, width, 24), QColor(0x20, 0x20, 0x24));
  p.setPen(Qt::white);
  for (std::size_t i = 0; i < names.size(); ++i) {
    p.drawText(QRectF(label + gap + double(i) * (cell + gap), 0, cell, 24), Qt::AlignCenter,
               QString::fromLatin1(names[i]));
  }
}

// Every style's tile at rest, pressed (squashed and scaled as the surface
// draws it), selected, winning, losing and disabled, with a label.
QImage surfaceStates() {
  constexpr int kW = 120, kH = 64, kGap = 12, kLabel = 90, kHead = 24;
  const std::vector<const char*> states = {"rest", "pressed", "selected",
                                           "win",  "lose",    "disabled"};
  const int width = kLabel + int(states.size()) * (kW + kGap) + kGap;
  const int height = kHead + kLiquidStyleCount * (kH + kGap);
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, kLabel, kW, kGap, states);
    for (int i = 0; i < kLiquidStyleCount; ++i) {
      const auto style = LiquidStyle(i);
      const PackPalette& pal = PackPalette::of(style);
      const MotionSpec& motion = MotionSpec::of(style);
      const double top = kHead + i * (kH + kGap);
      p.fillRect(QRectF(0, top, width, kH + kGap), QColor::fromRgba(pal.background));
      p.setPen(QColor::fromRgba(pal.text));
      p.drawText(QRectF(8, top, kLabel, kH + kGap), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromLatin1(kStyleNames[i]));
      for (std::size_t s = 0; s < states.size(); ++s) {
        // The flags go by the column's place in `states`, so both must keep the same order. Column
        // 0 sets none, and column 1 differs through the press amount instead.
        LiquidLookState state;
        state.selected = s == 2;
        state.win = s == 3;
        state.lose = s == 4;
        state.disabled = s == 5;
        const double press = s == 1 ? 1.0 : 0.0;
        LiquidSurfacePainter painter;
        // The look is computed from the press amount the painter hands in. The callback sets it on
        // a copy of `state`, because what a non-mutable lambda captures by value is const. The
        // integer depends on the column alone: 230 for the first, 1207 for the second, the same in
        // every row.
        painter.setInputs(
            LiquidLang::of(style),
            [style, state](double pr) {
              LiquidLookState at = state;
              at.press = pr;
              return liquidLook(specOf(style), std::nullopt, at);
            },
            7 * 31 + int(s) * 977 + 13, true, motion.breathe);
        p.save();
        p.translate(kLabel + kGap + double(s) * (kW + kGap), top + kGap / 2.0);
        if (press != 0) {
          // Scales about the tile's centre by moving the origin there and back. A motion.press of
          // 0.05 would make the tile 1.04 times as wide and 0.94 times as high. The label is drawn
          // before the restore, so it is squashed too.
          const double d = motion.press;
          p.translate(kW / 2.0, kH / 2.0);
          p.scale(1 + 0.8 * d * press, 1 - 1.2 * d * press);
          p.translate(-kW / 2.0, -kH / 2.0);
        }
        painter.paint(p, QSizeF(kW, kH), press, std::nullopt);
        p.setPen(QColor::fromRgba(state.disabled ? withAlpha(pal.text, 0.45) : pal.text));
        p.drawText(QRectF(0, 0, kW, kH), Qt::AlignCenter, QStringLiteral("Tile"));
        p.restore();
      }
    }
  });
}

// One ring, a drag of trails and a bump, seen at five ages.
void scripted(LiquidController& c, LiquidStyle style, double age) {
  const PackPalette& pal = PackPalette::of(style);
  c.fullEffects = true;
  c.configure(6, 7, 0.16, 1.0);
  // Each impulse follows a step to its own moment: the ring at 0, the trails from 0 to 0.2 in
  // steps of 0.05, the bump at 0.25.
  c.step(0.0);
  c.addImpulse({0.25, 0.45}, pal.primary, 0.9);
  for (int i = 0; i < 5; ++i) {
    c.step(0.05 * i);
    c.addImpulse({0.42 + 0.05 * i, 0.55}, pal.secondary, 0.6, ImpulseKind::trail);
  }
  c.step(0.25);
  c.addImpulse({0.78, 0.5}, pal.good, 0.6, ImpulseKind::bump);
  // Stepped in frames, so the springs move as the field's ticker moves them.
  for (double t = 0.25; t < 0.25 + age; t += 1.0 / 60) c.step(t);
  // The ages in kAges are whole numbers of sixtieths, so rounding decides whether the loop stops
  // just short of the end. This step lands on it exactly.
  c.step(0.25 + age);
}

// Counted from the bump at 0.25 s, so in the first column the ring is already 0.35 s old.
// fieldFrames spells out the titles and the count of five by hand; change them along with this
// list.
constexpr double kAges[] = {0.1, 0.4, 0.8, 1.2, 1.7};
constexpr LiquidStyle kFieldStyles[] = {LiquidStyle::neon, LiquidStyle::paper, LiquidStyle::candy,
                                        LiquidStyle::retro};

// Draws both the golden page and the shader page, so that the two differ in the program alone and
// can be compared cell by cell.
QImage fieldFrames(LiquidProgram* program) {
  constexpr int kW = 256, kH = 144, kGap = 8, kLabel = 70;
  const int width = kLabel + 5 * (kW + kGap) + kGap;
  const int height = 24 + 4 * (kH + kGap);
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, kLabel, kW, kGap, {"0.1 s", "0.4 s", "0.8 s", "1.2 s", "1.7 s"});
    for (int row = 0; row < 4; ++row) {
      const LiquidStyle style = kFieldStyles[row];
      const PackPalette& pal = PackPalette::of(style);
      const double top = 24 + row * (kH + kGap);
      p.fillRect(QRectF(0, top, width, kH + kGap), QColor(0x20, 0x20, 0x24));
      p.setPen(Qt::white);
      p.drawText(QRectF(8, top, kLabel, kH), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromLatin1(kStyleNames[int(style)]));
      for (int col = 0; col < 5; ++col) {
        // A fresh controller replays the script from zero for each cell, so no frame depends on
        // the column before it.
        LiquidController c;
        scripted(c, style, kAges[col]);
        p.save();
        p.translate(kLabel + kGap + col * (kW + kGap), top + kGap / 2.0);
        p.setClipRect(QRectF(0, 0, kW, kH));
        p.fillRect(QRectF(0, 0, kW, kH), QColor::fromRgba(pal.background));
        LiquidFieldPainter(c, specOf(style), program, 1.0).paint(p, QSizeF(kW, kH));
        p.restore();
      }
    }
  });
}

QImage cpuFieldFrames() {
  return fieldFrames(nullptr);
}

// Steps a drive on a stage clock in frames until its ambient time reaches
// `time`.
void driveTo(AmbientDrive& drive, qv::base::ValueNotifier<double>& clock, double time) {
  // The test reads the drive's own time, not the clock, as the two need not run alike; the drive
  // stops at or just past `time`. The loop ends only if stepping moves frame.time forward.
  while (drive.frame.time < time) {
    clock.set(clock.value() + 0.1);
    drive.step(clock.value(), StageQuality::full);
  }
}

QImage ambientScenes() {
  constexpr int kW = 256, kH = 144, kGap = 8, kLabel = 70;
  const std::vector<const char*> columns = {"full", "lite", "minimal", "reduced"};
  constexpr LiquidStyle kRows[] = {LiquidStyle::neon, LiquidStyle::glass, LiquidStyle::candy,
                                   LiquidStyle::paper, LiquidStyle::holo};
  const int width = kLabel + 4 * (kW + kGap) + kGap;
  const int height = 24 + 5 * (kH + kGap);
  PlacementTune::level().set(PlacementIntensity::hero);
  return testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, kLabel, kW, kGap, columns);
    for (int row = 0; row < 5; ++row) {
      const LiquidStyle style = kRows[row];
      const double top = 24 + row * (kH + kGap);
      p.fillRect(QRectF(0, top, width, kH + kGap), QColor(0x20, 0x20, 0x24));
      p.setPen(Qt::white);
      p.drawText(QRectF(8, top, kLabel, kH), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromLatin1(kStyleNames[int(style)]));
      for (int col = 0; col < 4; ++col) {
        qv::fx::FlashGovernor flashes;
        AmbientDrive drive(&flashes);
        qv::base::ValueNotifier<double> clock(0);
        drive.step(clock.value(), StageQuality::full);
        // Every cell reaches this ambient time at full quality, whatever its column. The column's
        // quality goes to the painters alone, so differences along a row come from painting and
        // not from the drive's history.
        driveTo(drive, clock, 21.4);
        const StageQuality quality = col == 1   ? StageQuality::lite
                                     : col == 2 ? StageQuality::minimal
                                                : StageQuality::full;
        // The reduced column is marked by a null clock, not by a quality: it keeps full, so it
        // differs from the first column in the clock alone.
        const qv::base::ValueNotifier<double>* paintClock = col == 3 ? nullptr : &clock;
        auto scene = sceneFor(style, 7);
        const PackPalette& palette = PackPalette::of(style);
        p.save();
        p.translate(kLabel + kGap + col * (kW + kGap), top + kGap / 2.0);
        p.setClipRect(QRectF(0, 0, kW, kH));
        BackdropPainter(palette, style, StageMood::calm, paintClock, quality, drive)
            .paint(p, QSizeF(kW, kH));
        AmbientPainter(*scene, drive, palette, paintClock, quality).paint(p, QSizeF(kW, kH));
        p.restore();
      }
    }
  });
}

int runPages(const std::vector<std::pair<QString, std::function<QImage()>>>& pages,
             const QString& out, const QString& check) {
  const QString sub = QStringLiteral("liquid");
  const QString dir = QDir(check.isEmpty() ? out : check).filePath(sub);
  // If the folder can't be made, no page is drawn and all of them count as failed. A check never
  // creates a folder.
  if (check.isEmpty() && !QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
    return int(pages.size());
  }
  int failures = 0;
  for (const auto& [name, draw] : pages) {
    const QImage page = draw();
    if (!check.isEmpty()) {
      const auto r = testing::compareGolden(page, dir, name);
      if (!r.ok) {
        std::fprintf(stderr, "%s/%s: %s\n", qPrintable(sub), qPrintable(name), r.message.c_str());
        // Goes on after a mismatch, so one run names every page that differs.
        ++failures;
      }
      continue;
    }
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!page.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  return failures;
}

}  // namespace

// The three golden pages run first in both modes; a check ends there, before the shader is built.
// When writing, a failed shader page joins the same count.
int runLiquidPages(const QString& out, const QString& check) {
  int failures = runPages({{QStringLiteral("surface_states"), surfaceStates},
                           {QStringLiteral("field_frames"), cpuFieldFrames},
                           {QStringLiteral("ambient_scenes"), ambientScenes}},
                          out, check);
  if (!check.isEmpty()) return failures;
  // The shader's frames are for looking at only: another driver may round
  // differently.
  qv::base::VirtualScheduler scheduler;
  LiquidShader shader(
      scheduler, [] { return std::make_shared<qv::base::QtResourceAssetBundle>(); },
      &qv::fx::fxMainDevice,
      [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
  (void)shader.load();
  // Zero-length advances give work queued on the scheduler its turns without moving virtual time;
  // there are several because one piece of work may queue the next.
  for (int i = 0; i < 4; ++i) scheduler.advance(std::chrono::milliseconds(0));
  // Without a program the page is skipped, which does not count as a failure.
  if (shader.program()) {
    // A plain pointer is enough for the closure, since runPages returns before `shader` goes out
    // of scope.
    LiquidProgram* program = shader.program().get();
    failures +=
        runPages({{QStringLiteral("shader_frames"), [program] { return fieldFrames(program); }}},
                 out, check);
  }
  return failures;
}
