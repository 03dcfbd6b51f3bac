/*
 * Checks the announcer words, the plain banner style's timing and poses, the banner view's
 * entrances, the turn label, and the glyph and time helpers. Many expected values sit in tables of
 * cases run through one loop. The view is driven by a virtual scheduler whose clock it shares, so
 * the test moves time by hand and reads progress at exact moments, then renders the widget into an
 * image.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/ui/text/stage_banner.h"
#include "games_ui/stage/ui/text/stage_glyphs.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/texts/games_ui_localizations.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

TEST(StageText, AnnouncerWordsAndLabels) {
  // StageText keeps a reference to this object, so it must be declared first and outlive it.
  const games::GamesUiLocalizationsEn en;
  const StageText text(en);
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {text.theirTurn(""), "THEIR TURN"},
      {text.theirTurn("Ada"), "ADA'S TURN"},
      {text.theirTurn("élodie"), "ÉLODIE'S TURN"},
      {text.round(3), "ROUND 3"},
      {StageText::yourTurn(), "YOUR TURN"},
      {StageText::ready(), "READY?"},
      {StageText::go(), "GO!"},
      {StageText::draw(), "DRAW"},
      {StageText::goodGame(), "GOOD GAME"},
      {StageText::win(StageWinStyle::youWin), "YOU WIN"},
      {StageText::win(StageWinStyle::ko), "K.O."},
      {StageText::win(StageWinStyle::victory), "VICTORY"},
      {StageText::variant(TurnVariant::classic), "Classic"},
      {StageText::variant(TurnVariant::banner), "A Banner"},
      {StageText::variant(TurnVariant::panels), "B Panels"},
      {StageText::variant(TurnVariant::bars), "C Bars"},
      {StageText::variant(TurnVariant::ring), "D Ring"},
      {StageText::variant(TurnVariant::duel), "Liquid duel"},
      {std::string(labelOf(TurnExtra::intro)), "E Ready-Go"},
      {std::string(labelOf(TurnExtra::pulse)), "F Last-3 pulse"},
      {std::string(labelOf(TurnExtra::finisher)), "G Finisher"},
      {textOf(TurnVariant::ring), "TurnVariant.ring"},
      {textOf(TurnExtra::intro), "TurnExtra.intro"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A banner in the neon lettering at 40 px. The scheme, effects and quality stay at their defaults,
// so tests differ only in kind, words and motion.
StageBannerSpec bannerOf(StageBannerKind kind, std::string text = "GO!", bool reduced = false) {
  StageBannerSpec spec;
  spec.kind = kind;
  spec.text = std::move(text);
  spec.reduced = reduced;
  spec.style = StageType::display(LiquidStyle::neon, 0xFFFFFFFF, 40);
  return spec;
}

// Three lengths by kind: 500 ms for a finish, 600 ms for a turn, 350 ms for the intro steps.
// Reduced motion overrides the kind: a win that would take 500 ms takes 150.
TEST(StageTextStyle, EntryLengthsAndPosesOfThePlainStyle) {
  using K = StageBannerKind;
  const StageTextStyle& plain = StageTextStyle::plain();
  struct Case {
    K kind;
    bool reduced;
    int ms;
  };
  for (const Case c :
       {Case{K::win, false, 500}, Case{K::lose, false, 500}, Case{K::draw, false, 500},
        Case{K::yourTurn, false, 600}, Case{K::theirTurn, false, 600}, Case{K::round, false, 350},
        Case{K::ready, false, 350}, Case{K::count, false, 350}, Case{K::go, false, 350},
        Case{K::win, true, 150}}) {
    EXPECT_EQ(plain.entry(bannerOf(c.kind, "x", c.reduced)).count(), c.ms);
  }
  // Reduced: a fade, no scaling.
  for (const double t : {0.0, 0.4, 1.0}) {
    const BannerPose p = StageTextStyle::pose(bannerOf(K::win, "x", true), t);
    EXPECT_EQ(p.scale, 1);
    EXPECT_DOUBLE_EQ(p.opacity, t);
  }
  // A finish shrinks from one and a half times its size.
  EXPECT_DOUBLE_EQ(StageTextStyle::pose(bannerOf(K::win), 0).scale, 1.5);
  EXPECT_DOUBLE_EQ(StageTextStyle::pose(bannerOf(K::win), 0).opacity, 0);
  EXPECT_DOUBLE_EQ(StageTextStyle::pose(bannerOf(K::win), 1).scale, 1);
  // An intro step overshoots its size once and settles.
  double peak = 0;
  double last = 0;
  // Samples the pose at 101 points; i = 100 gives t = 1 exactly, so `last` is the resting scale
  // and `peak` shows whether it went above 1 on the way.
  for (int i = 0; i <= 100; ++i) {
    const double s = StageTextStyle::pose(bannerOf(K::count), i / 100.0).scale;
    peak = std::max(peak, s);
    last = s;
  }
  EXPECT_GT(peak, 1.0);
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_DOUBLE_EQ(StageTextStyle::pose(bannerOf(K::count), 0).scale, 0.6);
  // A turn banner stands still: its motion is its shower's.
  EXPECT_EQ(StageTextStyle::pose(bannerOf(K::yourTurn), 0.1).scale, 1);
  EXPECT_EQ(StageTextStyle::pose(bannerOf(K::yourTurn), 0.1).opacity, 1);
}

// A pack's style that would do more: the banner ignores it when reduced.
class LoudStyle final : public StageTextStyle {
 public:
  // Only the length differs from the plain style, and 2000 ms is none of the plain lengths, so
  // progress tells which style is in force.
  base::Millis entry(const StageBannerSpec&) const override { return base::Millis(2000); }
};

TEST(StageBannerText, RunsOncePerNewBannerAndThePlainStyleWhenReduced) {
  base::VirtualScheduler scheduler;
  const LoudStyle loud;
  StageBannerText banner(bannerOf(StageBannerKind::go), &loud, scheduler, scheduler.clock());
  banner.resize(300, 80);
  banner.show();
  // 992 ms is 62 steps of 16 ms, and 0.496 of the 2000 ms the loud style asks for; the plain
  // style's entrance would be long over.
  scheduler.advance(992ms);
  EXPECT_NEAR(banner.progress(), 992.0 / 2000, 1e-9);
  banner.setBanner(bannerOf(StageBannerKind::go), &loud);  // the same: runs on
  EXPECT_EQ(banner.entrances(), 1);
  banner.setBanner(bannerOf(StageBannerKind::go, "GO GO"), &loud);  // new words
  EXPECT_EQ(banner.entrances(), 2);
  EXPECT_EQ(banner.progress(), 0);
  banner.setBanner(bannerOf(StageBannerKind::ready, "GO GO"), &loud);  // new kind
  EXPECT_EQ(banner.entrances(), 3);

  // The style pointer is the same, but the spec is reduced: style() must answer with the plain
  // one, whose 150 ms now sets the pace.
  banner.setBanner(bannerOf(StageBannerKind::win, "YOU WIN", true), &loud);
  EXPECT_EQ(&banner.style(), &StageTextStyle::plain());
  // 144 ms is 0.96 of the 150 ms fade; 16 ms more passes the end, where progress is held at 1 and
  // the ticker stops.
  scheduler.advance(144ms);
  EXPECT_LT(banner.progress(), 1);
  scheduler.advance(16ms);
  EXPECT_EQ(banner.progress(), 1);
  EXPECT_FALSE(banner.ticker().running());
  // The ended banner still has to draw its words. Counting pixels with some alpha, over 100 of the
  // 24000, keeps the test free of exact glyph shapes.
  QImage image(banner.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  banner.render(&image);
  int lit = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) lit += qAlpha(image.pixel(x, y)) > 0;
  EXPECT_GT(lit, 100);
}

TEST(StageTurnSpec, TheLabelIsAHeavyTurnBannerInTheSchemesText) {
  StageTurnSpec turn{
      .myTurn = false, .text = "ADA'S TURN", .fullEffects = true, .quality = StageQuality::lite};
  turn.scheme.onSurface = 0xFF223344;
  const StageBannerSpec spec = turn.labelSpec();
  EXPECT_EQ(spec.kind, StageBannerKind::theirTurn);
  EXPECT_EQ(spec.text, "ADA'S TURN");
  EXPECT_EQ(spec.style.weight, 900);
  EXPECT_EQ(spec.style.size, 28);
  EXPECT_EQ(spec.style.colour, 0xFF223344u);
  EXPECT_FALSE(spec.reduced);
  EXPECT_TRUE(spec.fullEffects);
  EXPECT_EQ(spec.quality, StageQuality::lite);
  turn.myTurn = true;
  EXPECT_EQ(turn.labelSpec(0xFFFF0000).kind, StageBannerKind::yourTurn);
  EXPECT_EQ(turn.labelSpec(0xFFFF0000).style.colour, 0xFFFF0000u);
}

TEST(StageGlyphs, RowsOfCharactersWithGapsThatOnlyShrink) {
  int count = -1;
  auto box = [&](int, int n, const QString&) {
    count = n;
    return Glyph{QSizeF(20, 30), [](QPainter& p) { p.fillRect(QRectF(0, 0, 20, 30), Qt::white); }};
  };
  // Four glyphs of 20 and a gap of 0.3 × 40 = 12 make a natural width of 92. The builder isn't
  // called for the gap but is told 5, as the count includes it.
  std::unique_ptr<QWidget> row(StageGlyphs::row(QStringLiteral("ab cd"), box, 40));
  auto* glyphs = static_cast<GlyphRow*>(row.get());
  ASSERT_EQ(glyphs->pieces().size(), 5u);
  EXPECT_TRUE(glyphs->pieces()[2].gap);
  EXPECT_DOUBLE_EQ(glyphs->pieces()[2].width, 12);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(glyphs->natural(), QSizeF(92, 30));
  // 46 of 92 px allows half size; at 400 by 100 there is room for more, yet the scale stays at 1.
  glyphs->resize(46, 30);
  EXPECT_DOUBLE_EQ(glyphs->scale(), 0.5);
  glyphs->resize(400, 100);
  EXPECT_DOUBLE_EQ(glyphs->scale(), 1.0);

  // A thumb with a skin tone is one character, counted once.
  const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");
  EXPECT_EQ(StageGlyphs::characters(thumbs).size(), 2u);
  std::unique_ptr<QWidget> emoji(StageGlyphs::row(thumbs, box, 40));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(StageGlyphs::characters(QString()).empty());
}

// Cases sit at the starts, ends and middles of the windows. With spread 0.4 the last of five
// starts at 0.4 and has the remaining 0.6 to run; envelope past 1 must give 0, and span outside
// its window 0 or 1.
TEST(StageGlyphs, StaggerEnvelopeAndSpan) {
  struct Case {
    double got, want;
  };
  const Case cases[] = {
      {StageGlyphs::stagger(0, 1, 0.5, 0.4), 0.5 / 0.6},
      {StageGlyphs::stagger(0, 5, 0.0, 0.4), 0},
      {StageGlyphs::stagger(4, 5, 0.4, 0.4), 0},  // the last starts at spread
      {StageGlyphs::stagger(4, 5, 1.0, 0.4), 1},
      {StageGlyphs::stagger(2, 5, 0.5, 0.4), (0.5 - 0.2) / 0.6},
      {StageGlyphs::envelope(0.1), 0.5},
      {StageGlyphs::envelope(0.5), 1},
      {StageGlyphs::envelope(0.9), 0.4},
      {StageGlyphs::envelope(1.2), 0},
      {StageGlyphs::span(0.05, 0.1, 0.6), 0},
      {StageGlyphs::span(0.35, 0.1, 0.6), 0.5},
      {StageGlyphs::span(0.8, 0.1, 0.6), 1},
      {StageGlyphs::span(0.35, 0.1, 0.6, EaseCurve::named(Easing::easeOutCubic)),
       ease(Easing::easeOutCubic, 0.5)},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-9);
}

}  // namespace
}  // namespace qv::stage
