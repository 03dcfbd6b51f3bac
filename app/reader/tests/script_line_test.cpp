/*
 * Checks the parsing of script lines and cue tokens on small strings, and the layout of a badge
 * through a pipeline with fixed metrics. The parsing tests call the static functions directly and
 * share no state; the layout test makes a scheduler only because the pipeline takes one.
 */
#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "native_visualizer/testing/visualizer_stand_in.h"
#include "reader/script_line.h"

namespace qv::reader {
namespace {

QString u(const char* utf8) {
  return QString::fromUtf8(utf8);
}

TEST(ScriptLineTest, TagsAndEntities) {
  const ScriptLine line = ScriptLine::parse(u("Hello <b>world</b> &amp; you"));
  EXPECT_EQ(line.text, u("Hello world & you"));
  EXPECT_EQ(line.words, (QStringList{u("Hello"), u("world"), u("&"), u("you")}));
  // The "&" is word 2 but has no letter or digit, so the ids jump from 1 to 3.
  EXPECT_EQ(line.readableWordIds(), (std::vector<int>{0, 1, 3}));
  // "&amp;lt;" is decoded one step only, and the two spaces are the written one and the one from
  // "&nbsp;".
  EXPECT_EQ(ScriptLine::parse(u("a&amp;lt;b &nbsp;&quot;c&#39; &gt;")).text, u("a&lt;b  \"c' >"));
}

TEST(ScriptLineTest, CueTokensBecomeBadgesAtTheirPlaces) {
  const ScriptLine line = ScriptLine::parse(u("Take a breath [inhale] now"));
  // Both spaces around the cue stay. "Take a breath " is 4 + 1 + 1 + 1 + 6 + 1 = 14 clusters, the
  // badge's offset.
  EXPECT_EQ(line.text, u("Take a breath  now"));
  ASSERT_EQ(line.badges.size(), 1u);
  EXPECT_EQ(line.badges[0].type, CueType::breath);
  EXPECT_EQ(line.badgeOffsets, std::vector<int>{14});
  EXPECT_EQ(line.accessibleText, u("Take a breath \U0001F4A8 inhale now"));

  // A family emoji of several code points counts once.
  const ScriptLine emoji =
      ScriptLine::parse(u("\U0001F468\u200D\U0001F469\u200D\U0001F467 [beat]"));
  EXPECT_EQ(emoji.badgeOffsets, std::vector<int>{2});

  const ScriptLine cues = ScriptLine::parse(u("[pause] [3s]"));
  // Only the space between the cues is left as text, and blank text counts as having no
  // characters.
  EXPECT_FALSE(cues.hasChars());
  EXPECT_EQ(cues.badges.size(), 2u);
  EXPECT_EQ(cues.text, u(" "));
}

TEST(ScriptLineTest, CueRules) {
  struct Case {
    const char* token;
    CueType type;
    const char* label;
  };
  // Matching ignores case but the label keeps it. "[]" has an empty label that fits no rule and so
  // falls to mood.
  const Case cases[] = {
      {"[WaitForReply]", CueType::dialogue, "WaitForReply"},
      {"[partner]", CueType::dialogue, "partner"},
      {"[pause]", CueType::pause, "pause"},
      {"[Beat]", CueType::pause, "Beat"},
      {"[3.5sec]", CueType::pause, "3.5sec"},
      {"[gasp]", CueType::breath, "gasp"},
      {"[smile]", CueType::mood, "smile"},
      {"[]", CueType::mood, ""},
  };
  for (const Case& c : cases) {
    const CueBadge badge = CueBadge::parse(u(c.token));
    EXPECT_EQ(badge.type, c.type) << c.token;
    EXPECT_EQ(badge.label, u(c.label)) << c.token;
  }
  EXPECT_EQ(CueBadge::parse(u("[WaitForReply]")).text(), u("\u23F3 WaitForReply"));
  EXPECT_EQ(CueBadge::parse(u("[pause]")).icon, u("\u23F1\uFE0F"));
  EXPECT_EQ(CueBadge::parse(u("[x]")).icon, u("\U0001F3AD"));

  // Whitespace splits a bracketed phrase into ordinary words.
  const ScriptLine spaced = ScriptLine::parse(u("[3.5 sec]"));
  EXPECT_TRUE(spaced.badges.empty());
  EXPECT_EQ(spaced.words, (QStringList{u("[3.5"), u("sec]")}));
  const ScriptLine phrase = ScriptLine::parse(u("[wait for response]"));
  EXPECT_TRUE(phrase.badges.empty());
  EXPECT_EQ(phrase.words.size(), 3);
}

TEST(ScriptLineTest, BadgesAreInlineBoxesOfTheLayout) {
  base::VirtualScheduler scheduler;
  visualizer::testing::FixedMetricsSentencePipeline pipeline(scheduler);
  std::vector<double> askedAt;
  const CueBadgeMeasure measure = [&](const CueBadge&, double s) {
    askedAt.push_back(s);
    return BadgeSize{2 * s, s};
  };
  const ScriptLine line = ScriptLine::parse(u("Hold [pause] on"));
  const ReaderLineLayout laid = layoutReaderLine(line, 600, 1000, pipeline, measure);
  ASSERT_TRUE(laid.layout);
  ASSERT_EQ(laid.badgeRects.size(), 1u);
  const double f = laid.layout->fontSize;
  EXPECT_DOUBLE_EQ(laid.badgeRects[0].width, 2 * f);
  EXPECT_DOUBLE_EQ(laid.badgeRects[0].height, f);
  ASSERT_FALSE(askedAt.empty());
  // The recorded size shows that the badge was measured at the same font size the finished layout
  // reports.
  EXPECT_DOUBLE_EQ(askedAt[0], f);
  // The box sits after "Hold " with its margin of 0.165 × the font size.
  EXPECT_NEAR(laid.badgeRects[0].x - laid.layout->chars[4].x - laid.layout->chars[4].width,
              0.165 * f, 1e-9);
}

}  // namespace
}  // namespace qv::reader
