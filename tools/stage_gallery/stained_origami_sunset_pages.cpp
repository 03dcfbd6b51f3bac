// The stained glass, origami and sunset synthwave packs drawn with their own
// art, one folder per pack under <dir>/packs/<id>/: the stage background at
// each quality and mood, surfaces in each state, hero moments at three ages
// with charges, placement waves, marks, banners and turn transitions. Not
// golden-checked: these are for looking at.
#include "stained_origami_sunset_pages.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/liquid_look.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"
#include "games_ui/stage/ui/text/stage_banner.h"
#include "games_ui/stage/ui/text/stage_type.h"

namespace {

using namespace qv::stage;

// Height of the title strip and width of the row label column. Sheet adds both to the image size
// and to every cell's origin, so drawing code can work from (0, 0).
constexpr int kHead = 22, kLabel = 96;

// The id finds the pack in StylePacks and names its output folder, while the style selects the
// palette, surface language and art. Both must mean the same pack, or a page would mix two looks.
struct PackOf {
  const char* id;
  LiquidStyle style;
};
constexpr PackOf kPacks[] = {{"stained_glass", LiquidStyle::stained},
                             {"origami", LiquidStyle::origami},
                             {"sunset_synthwave", LiquidStyle::sunset}};

QFont small(int px) {
  QFont f;
  f.setPixelSize(px);
  return f;
}

// A sheet of cells with column titles and row labels on the pack's colours.
class Sheet {
 public:
  // Draws the titles and labels once; the cells are filled later through cell(). Seven columns and
  // four rows of 180 × 110, as on the surfaces page, give an image of 96 + 1260 = 1356 by 22 + 440
  // = 462 pixels.
  Sheet(LiquidStyle style, std::vector<QString> columns, std::vector<QString> rows, QSize cell)
      : columns_(std::move(columns)), rows_(std::move(rows)), cell_(cell) {
    // Sized from the members, because the constructor's parameters have already been moved from at
    // this point.
    image_ =
        QImage(kLabel + int(columns_.size()) * cell_.width(),
               kHead + int(rows_.size()) * cell_.height(), QImage::Format_ARGB32_Premultiplied);
    const PackPalette& pal = PackPalette::of(style);
    // A new QImage starts with undefined pixels, so it is filled before anything is drawn. A cell
    // that is never drawn then shows the plain pack background.
    image_.fill(QColor::fromRgba(pal.background));
    QPainter p(&image_);
    p.fillRect(QRect(0, 0, image_.width(), kHead), QColor(0x20, 0x20, 0x24));
    p.setFont(small(10));
    p.setPen(Qt::white);
    for (std::size_t i = 0; i < columns_.size(); ++i)
      p.drawText(QRectF(kLabel + double(i) * cell_.width(), 0, cell_.width(), kHead),
                 Qt::AlignCenter, columns_[i]);
    p.setPen(QColor::fromRgba(pal.text));
    for (std::size_t j = 0; j < rows_.size(); ++j)
      p.drawText(QRectF(6, kHead + double(j) * cell_.height(), kLabel - 8, cell_.height()),
                 Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, rows_[j]);
  }

  // Draws one cell, clipped to it, with the origin at its top-left.
  void cell(int column, int row, const std::function<void(QPainter&, QSizeF)>& draw) {
    // Each call has its own painter, so a transform, pen or clip set by the callback ends with the
    // cell. An image takes one active painter at a time, so a callback must not call cell() on the
    // same sheet.
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Shifting before clipping lets the clip be given in cell coordinates. On the surfaces page,
    // column 2 of row 1 starts at x = 96 + 360 = 456 and y = 22 + 110 = 132.
    p.translate(kLabel + column * cell_.width(), kHead + row * cell_.height());
    p.setClipRect(QRect(QPoint(0, 0), cell_));
    draw(p, QSizeF(cell_));
  }
  // Refers to the sheet's own image. The page functions return it by value, and QImage shares its
  // pixel data by reference count, so the result outlives the local sheet.
  const QImage& image() const { return image_; }

 private:
  std::vector<QString> columns_, rows_;
  QSize cell_;
  QImage image_;
};

// A surface look of the pack in a state: 0 rest, 1 selected, 2 won, 3 lost,
// 4 disabled, 5 outline only (as rest), 6 pressed.
LiquidLook lookOf(const PackOf& pack, int state) {
  // States 0 and 5 set no flag and give the same look; the caller turns 5 into an outline by
  // switching the fill off.
  LiquidLookState s;
  s.selected = state == 1;
  s.win = state == 2;
  s.lose = state == 3;
  s.disabled = state == 4;
  s.press = state == 6 ? 1 : 0;
  // The pack's liquid is dereferenced directly, so a pack listed in kPacks has to provide one.
  return liquidLook(*StylePacks::resolve(pack.id).liquid(), std::nullopt, s);
}

// Builds the pack's real background widget at full size for each column, grabs it to an image and
// scales that into the cell. What is seen is the layout at 480 × 300 or 1280 × 720, not one made
// for the small cell.
QImage stagePage(const PackOf& pack) {
  const StylePack& stylePack = StylePacks::resolve(pack.id);
  struct Column {
    QString title;
    StageQuality quality;
    StageMood mood;
    bool reduced;
  };
  const std::vector<Column> columns = {
      {"full", StageQuality::full, StageMood::calm, false},
      {"lite", StageQuality::lite, StageMood::calm, false},
      {"minimal", StageQuality::minimal, StageMood::calm, false},
      {"reduced", StageQuality::full, StageMood::calm, true},
      {"tense 0.9", StageQuality::full, StageMood::tense, false},
      {"victory", StageQuality::full, StageMood::victory, false},
      {"defeat", StageQuality::full, StageMood::defeat, false},
  };
  std::vector<QString> titles;
  for (const Column& c : columns) titles.push_back(c.title);
  Sheet sheet(pack.style, titles, {"480 × 300", "1280 × 720\n(scaled)"}, QSize(320, 200));
  for (int row = 0; row < 2; ++row) {
    const QSize size = row == 0 ? QSize(480, 300) : QSize(1280, 720);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      // A clock held at one value freezes the background at the same moment in every column, so
      // differences come from quality, mood or reduced motion.
      qv::base::ValueNotifier<double> clock(12.5);
      // Only the large size is tilted, so parallax can be compared with the untilted row above.
      qv::base::ValueNotifier<Offset> tilt(row == 1 ? Offset{0.6, -0.3} : Offset{});
      AmbientDrive drive;
      StageBuildCtx ctx{.state = {.mood = c.mood, .progress = 0.9},
                        .styleSeed = 7,
                        .reducedMotion = c.reduced,
                        .quality = c.quality,
                        .clock = &clock,
                        .parallax = &tilt,
                        .ambient = &drive};
      // The context hands the widget raw pointers to the clock, tilt and drive. Declared after
      // them, the widget is destroyed before they are.
      std::unique_ptr<QWidget> view(stylePack.buildBackground(nullptr, ctx));
      view->resize(size);
      // grab() renders the widget without it being shown on screen.
      const QImage picture = view->grab().toImage();
      sheet.cell(int(i), row, [&](QPainter& p, QSizeF cell) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched to fill the cell: 480 × 300 shrinks by 2/3 both ways, but 1280 × 720 shrinks
        // to 0.25 in width and about 0.28 in height, so that row looks slightly taller than life.
        p.drawImage(QRectF(QPointF(0, 0), cell), picture);
        // Two surfaces over it, to see the board against the scene.
        const LiquidLang& lang = LiquidLang::of(pack.style);
        // Scale relative to a 320 wide cell, so it is 1 at the present size. The two surfaces then
        // span x = 40 to 140 and 170 to 270, the first at rest and the second selected.
        const double k = cell.width() / 320;
        for (int s = 0; s < 2; ++s) {
          const QRectF r(QPointF((40 + 130 * s) * k, 120 * k), QSizeF(100 * k, 50 * k));
          paintLiquid(p, liquidPath(r, lang), r, lang, lookOf(pack, s));
        }
      });
    }
  }
  return sheet.image();
}

QImage surfacesPage(const PackOf& pack) {
  // The position in this list is the state number passed to lookOf(), so the order must match its
  // numbering.
  const std::vector<QString> states = {"rest",     "selected",     "won",    "lost",
                                       "disabled", "outline only", "pressed"};
  // One size per row, in the same order as the row labels below.
  const QSizeF sizes[] = {{150, 70}, {80, 80}, {40, 40}, {30, 34}};
  Sheet sheet(pack.style, states, {"150 × 70", "80 × 80", "40 × 40", "30 × 34"}, QSize(180, 110));
  const LiquidLang& lang = LiquidLang::of(pack.style);
  for (int row = 0; row < 4; ++row) {
    for (int state = 0; state < int(states.size()); ++state) {
      sheet.cell(state, row, [&](QPainter& p, QSizeF cell) {
        const QSizeF s = sizes[row];
        // Centres the surface: 150 × 70 in a 180 × 110 cell leaves 15 pixels left and right and 20
        // above and below.
        const QRectF r(QPointF((cell.width() - s.width()) / 2, (cell.height() - s.height()) / 2),
                       s);
        // State 5 is drawn here with the fill off, which leaves the outline only.
        paintLiquid(p, liquidPath(r, lang), r, lang, lookOf(pack, state), state != 5);
      });
    }
  }
  return sheet.image();
}

// Kind is the row on the hero page: 0 is a good beat with a streak of 3, 1 a bad beat without the
// flash, 2 a big grand one. Kind 2 starts with the good intensity of 0.85 and then raises it to 1.
// The serial differs per kind (3, 4, 5).
HeroPlate plateOf(HeroGlyph glyph, bool good, QPointF at, int kind) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = good ? 0.85 : 0.6, .counted = true};
  p.at = at;
  p.size = 48;
  p.serial = 3 + kind;
  p.flash = kind != 1;
  if (kind == 0) p.streak = 3;
  if (kind == 2) {
    p.big = true;
    p.beat.grand = true;
    p.beat.intensity = 1;
  }
  return p;
}

QImage heroPage(const PackOf& pack) {
  const double ages[] = {0.1, 0.3, 0.8};
  std::vector<QString> columns;
  for (const double a : ages) columns.push_back(QStringLiteral("%1 s").arg(a));
  for (const double p : {0.25, 0.75}) columns.push_back(QStringLiteral("charge p %1").arg(p));
  Sheet sheet(pack.style, columns, {"good, streak 3", "bad", "big crown"}, QSize(200, 200));
  // Nothing advances this scheduler; the page sets the choreography's clock itself. The scheduler,
  // tickers and director are declared before the choreography that is built on them, so they also
  // outlive it.
  qv::base::VirtualScheduler scheduler;
  qv::stage::testing::ManualTickers tickers(scheduler);
  StyleDirector director("trivia", pack.id, 5, true);
  HeroChoreo choreo(director, {}, nullptr, tickers);
  const QPointF mid(100, 96);
  const HeroGlyph glyphs[] = {HeroGlyph::check, HeroGlyph::cross, HeroGlyph::crown};
  for (int kind = 0; kind < 3; ++kind) {
    for (int a = 0; a < 3; ++a) {
      // Plates are replaced and charges cleared, so the first three columns show a plate alone;
      // the loop below does the reverse for the charge columns.
      choreo.plates = {plateOf(glyphs[kind], kind != 1, mid, kind)};
      choreo.charges.clear();
      choreo.clock.set(ages[a]);
      // cell() runs the callback at once, so the painter sees the plates and clock set just above,
      // before the next pass changes them.
      sheet.cell(a, kind, [&](QPainter& p, QSizeF s) { HeroPainter(choreo).paint(p, s); });
    }
    for (int c = 0; c < 2; ++c) {
      choreo.plates.clear();
      choreo.charges = {{.at = mid, .start = 0, .duration = 0.4, .size = 48, .good = kind != 1}};
      // The charge starts at 0 and lasts 0.4 s, so clock values 0.1 and 0.3 give the 0.25 and 0.75
      // of the column titles. Changing the duration would make those titles wrong.
      choreo.clock.set(c == 0 ? 0.1 : 0.3);
      sheet.cell(3 + c, kind, [&](QPainter& p, QSizeF s) { HeroPainter(choreo).paint(p, s); });
    }
  }
  return sheet.image();
}

QImage wavesPage(const PackOf& pack) {
  const double ages[] = {0.05, 0.15, 0.3, 0.5, 0.8, 1.05, 1.4};
  std::vector<QString> columns;
  for (const double a : ages) columns.push_back(QStringLiteral("%1 s").arg(a));
  Sheet sheet(pack.style, columns, {"full effects", "lite"}, QSize(170, 170));
  const PackPalette& pal = PackPalette::of(pack.style);
  const PackArt& art = artFor(pack.style);
  for (int row = 0; row < 2; ++row) {
    for (std::size_t i = 0; i < std::size(ages); ++i) {
      sheet.cell(int(i), row, [&](QPainter& p, QSizeF s) {
        ArtWave w;
        w.cx = s.width() / 2;
        w.cy = s.height() / 2;
        w.size = 44;
        w.ageSeconds = ages[i];
        w.lite = row == 1;
        // The lite row lowers the strength to 0.65 as well as setting the lite flag, so the rows
        // differ in both.
        w.alphaScale = row == 1 ? 0.65 : 1;
        w.k = 1;
        w.seed = 2;
        // The stained pack shows its landing through the impact hook with three colours; the other
        // packs use the wave hook with the eleven colours below. Colours are passed by position,
        // so their order is part of the agreement with the art.
        if (pack.style == LiquidStyle::stained) {
          w.palette = {pal.primary, pal.secondary, pal.good};
          (void)art.impact(p, w);
        } else {
          w.palette = {pal.background, pal.background2, pal.surface,   pal.raised,
                       pal.primary,    pal.onPrimary,   pal.secondary, pal.onSecondary,
                       pal.good,       pal.bad,         pal.text};
          (void)art.wave(p, w);
        }
        // The cell the piece landed in.
        p.setPen(QPen(QColor::fromRgba(withAlpha(pal.text, 0.25)), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // Drawn after the effect so that it stays visible on top. It reaches 22 pixels from the
        // centre each way, matching the wave's size of 44.
        p.drawRect(QRectF(w.cx - 22, w.cy - 22, 44, 44));
      });
    }
  }
  return sheet.image();
}

QImage marksPage(const PackOf& pack) {
  const double us[] = {0.15, 0.3, 0.42, 0.46, 0.55, 0.7, 1.0};
  std::vector<QString> columns;
  for (const double u : us) columns.push_back(QStringLiteral("u %1").arg(u));
  Sheet sheet(pack.style, columns, {"X", "O", "O winning", "O reduced"}, QSize(120, 120));
  const PackPalette& pal = PackPalette::of(pack.style);
  // One mark per row. The three O rows differ only in the win and reduced flags, set from the row
  // number below.
  const char* marks[] = {"X", "O", "O", "O"};
  for (int row = 0; row < 4; ++row) {
    for (std::size_t i = 0; i < std::size(us); ++i) {
      sheet.cell(int(i), row, [&](QPainter& p, QSizeF s) {
        MarkInputs in;
        in.u = us[i];
        in.mark = std::string(marks[row]);
        in.palette = &pal;
        in.style = pack.style;
        in.angle = 0.8;
        in.win = row == 2;
        in.reduced = row == 3;
        // The same clock value in every cell leaves u as the only thing that changes along a row.
        in.clock = 3;
        MarkPainter(in).paint(p, s);
      });
    }
  }
  return sheet.image();
}

QImage bannersPage(const PackOf& pack) {
  const StylePack& stylePack = StylePacks::resolve(pack.id);
  // Used in every cell without a null test, so each pack in kPacks has to supply a banner style.
  const StageTextStyle* style = stylePack.bannerStyle();
  const double ts[] = {0.1, 0.25, 0.45, 0.7, 1.0};
  std::vector<QString> columns;
  for (const double t : ts) columns.push_back(QStringLiteral("t %1").arg(t));
  struct Row {
    QString label;
    StageBannerKind kind;
    std::string text;
    StageQuality quality;
    double size;
  };
  // The winning text follows the pack's win style, so the banner shows the wording that goes with
  // it.
  const std::string win = stylePack.winStyle() == StageWinStyle::victory ? "VICTORY" : "YOU WIN";
  // The last two rows repeat "READY?" at lower quality with the same text and size, to be compared
  // with the full row. Full effects stay on for them, so only the quality differs.
  const std::vector<Row> rows = {
      {"round", StageBannerKind::round, "ROUND 2", StageQuality::full, 52},
      {"ready", StageBannerKind::ready, "READY?", StageQuality::full, 52},
      {"go", StageBannerKind::go, "GO!", StageQuality::full, 52},
      {"win", StageBannerKind::win, win, StageQuality::full, 30},
      {"lose", StageBannerKind::lose, "GOOD GAME", StageQuality::full, 30},
      {"your turn", StageBannerKind::yourTurn, "YOUR TURN", StageQuality::full, 28},
      {"ready, lite", StageBannerKind::ready, "READY?", StageQuality::lite, 52},
      {"ready, minimal", StageBannerKind::ready, "READY?", StageQuality::minimal, 52},
  };
  std::vector<QString> labels;
  for (const Row& r : rows) labels.push_back(r.label);
  Sheet sheet(pack.style, columns, labels, QSize(260, 110));
  const PackPalette& pal = PackPalette::of(pack.style);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    for (std::size_t i = 0; i < std::size(ts); ++i) {
      sheet.cell(int(i), int(j), [&](QPainter& p, QSizeF s) {
        StageBannerSpec spec;
        spec.kind = rows[j].kind;
        spec.text = rows[j].text;
        spec.style = StageType::display(pack.style, pal.text, rows[j].size, true);
        spec.fullEffects = true;
        spec.quality = rows[j].quality;
        style->build(p, QRectF(QPointF(0, 0), s), spec, ts[i]);
      });
    }
  }
  return sheet.image();
}

// Each cell builds a new transition widget at a fixed t and grabs it, so nothing is animated. The
// caller first checks that the pack has a transition at all.
QImage transitionsPage(const PackOf& pack) {
  const StylePack& stylePack = StylePacks::resolve(pack.id);
  const double ts[] = {0.05, 0.15, 0.3, 0.5, 0.7, 0.85, 0.95};
  std::vector<QString> columns;
  for (const double t : ts) columns.push_back(QStringLiteral("t %1").arg(t));
  struct Row {
    QString label;
    bool mine;
    StageQuality quality;
    bool full;
  };
  // Full effects and quality are separate inputs: the first two rows have both at full, while the
  // lite and minimal rows also switch the effects off.
  const std::vector<Row> rows = {{"mine, full", true, StageQuality::full, true},
                                 {"theirs, full", false, StageQuality::full, true},
                                 {"mine, lite", true, StageQuality::lite, false},
                                 {"theirs, minimal", false, StageQuality::minimal, false}};
  std::vector<QString> labels;
  for (const Row& r : rows) labels.push_back(r.label);
  Sheet sheet(pack.style, columns, labels, QSize(260, 110));
  const PackPalette& pal = PackPalette::of(pack.style);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    for (std::size_t i = 0; i < std::size(ts); ++i) {
      StageTurnSpec spec;
      spec.myTurn = rows[j].mine;
      spec.text = rows[j].mine ? "YOUR TURN" : "ALEX'S TURN";
      spec.scheme = schemeOf(pal);
      spec.fullEffects = rows[j].full;
      spec.quality = rows[j].quality;
      QWidget host;
      host.resize(260, 96);
      // The band has both a parent and a unique_ptr. Declared after the host, it is deleted first
      // and takes itself off the host's child list, so the host does not delete it again.
      std::unique_ptr<QWidget> band(stylePack.turnTransition(&host, spec, ts[i]));
      // With no widget for this t, the cell keeps the sheet's background.
      if (!band) continue;
      band->setGeometry(0, 0, 260, 96);
      const QImage picture = band->grab().toImage();
      // Centres the 96 high band in the 110 high cell: (110 - 96) / 2 = 7.
      sheet.cell(int(i), int(j), [&](QPainter& p, QSizeF) { p.drawImage(QPointF(0, 7), picture); });
    }
  }
  return sheet.image();
}

// Returns 0 or 1 so that callers can add the results up as a failure count. An existing folder is
// fine, since mkpath() succeeds when the path is already there.
int save(const QImage& page, const QString& dir, const QString& name) {
  if (!QDir().mkpath(dir)) return 1;
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  if (!page.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}

}  // namespace

int runStainedOrigamiSunsetPages(const QString& out, const QString& check) {
  // A check run leaves before the packs are installed, so it neither touches the registry nor
  // draws anything.
  if (!check.isEmpty()) return 0;
  // Has to come before the page functions, which look packs up by id.
  installStylePacks();
  int failures = 0;
  for (const PackOf& pack : kPacks) {
    const QString dir = QDir(out).filePath(QStringLiteral("packs/") + QString::fromLatin1(pack.id));
    // A failed save only adds to the count, so the remaining pages and packs are still written.
    failures += save(stagePage(pack), dir, QStringLiteral("stage"));
    failures += save(surfacesPage(pack), dir, QStringLiteral("surfaces"));
    failures += save(heroPage(pack), dir, QStringLiteral("hero"));
    failures += save(wavesPage(pack), dir, QStringLiteral("waves"));
    failures += save(marksPage(pack), dir, QStringLiteral("marks"));
    failures += save(bannersPage(pack), dir, QStringLiteral("banners"));
    // Built once just to learn whether the pack has its own turn transition; if it gives null, the
    // page is left out and not counted as a failure. It has no parent, so the unique_ptr alone
    // deletes it.
    const std::unique_ptr<QWidget> probe(
        StylePacks::resolve(pack.id).turnTransition(nullptr, StageTurnSpec{}, 0.5));
    if (probe) {
      failures += save(transitionsPage(pack), dir, QStringLiteral("transitions"));
    }
  }
  // Done only after the last page, because every page function resolves its pack until then.
  StylePacks::resetForTest();
  return failures;
}
