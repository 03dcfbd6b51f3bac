// Sentence layout and sampling in the sentence face (whatever family the
// machine substitutes for it).
#include <gtest/gtest.h>

#include <cmath>

#include <set>

#include "engine/tests/test_support.h"
#include "native_visualizer/qt_sentence_pipeline.h"
#include "native_visualizer/tests/test_font.h"

namespace qv::visualizer {
namespace {

// The metrics ignore the callback's argument, so the box keeps its size at any font size. The
// result takes height, margin, width, while the parameters come as width, margin, height.
SentenceInlineBox box(int index, double width = 30, double margin = 2, double height = 10) {
  return {index, [=](double) { return InlineBoxMetrics{height, margin, width}; }};
}

// The result goes through a plain pointer, so the target must live until the awaited task has
// finished.
QCoro::Task<> into(QCoro::Task<TextSamples> task, TextSamples* out) {
  *out = co_await std::move(task);
}
TextSamples sample(QtSentencePipeline& pipeline, SentenceLayoutPtr layout, bool mobile = false,
                   double ratio = 1) {
  TextSamples out;
  // A QCoro task starts running when it is created, so without a suspension out is filled before
  // into returns. A sentence long enough for the worker would write to out after this function had
  // ended; keep to 160 characters or fewer here.
  into(pipeline.sampleSentence(std::move(layout), mobile, ratio), &out);  // never suspends
  return out;
}

TEST(SentenceLayout, WordIdsBoxesAndLines) {
  QtSentencePipeline pipeline;
  struct Case {
    std::string text;
    std::vector<int> ids;
  };
  // A space takes the id of the word after it: in "a b " the ids are a 0, space 1, b 1, and the
  // last space opens 2. A leading space stays at 0, and punctuation belongs to its word. The last
  // case has three ids because e and its combining accent count as one character.
  for (const Case& c : {Case{"a b ", {0, 1, 1, 2}}, Case{" ab", {0, 0, 0}},
                        Case{"Hello, world!", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
                        Case{"e\u0301 x", {0, 1, 1}}}) {
    const SentenceLayoutPtr l = pipeline.layoutSentence(c.text, {}, 600, 1000);
    EXPECT_EQ(l->charWordIds(), c.ids) << c.text;
  }

  const SentenceLayoutPtr empty = pipeline.layoutSentence("", {box(0), box(1)}, 600, 1000);
  EXPECT_TRUE(empty->chars.empty());
  EXPECT_EQ(empty->boxRects.size(), 1u);
  // Empty text still has the height of one line, 1.38 times the font size, cut down to a 64th of a
  // pixel. At size 33 that is 45.54, times 64 is 2914.56, floored to 2914, giving 45.53125.
  EXPECT_NEAR(empty->contentHeight, std::floor(64 * 1.38 * empty->fontSize) / 64, 1e-9);

  // Two boxes at one anchor sit side by side; one inside a word is dropped.
  const SentenceLayoutPtr boxed =
      pipeline.layoutSentence("ab cd", {box(3), box(3, 20), box(1)}, 600, 1000);
  ASSERT_EQ(boxed->boxRects.size(), 2u);
  // The second box starts after the first one's width of 30, its right margin of 2 and its own
  // left margin of 2, so 34 further on.
  EXPECT_NEAR(boxed->boxRects[1].x, boxed->boxRects[0].x + 30 + 2 * 2, 1e-9);
  EXPECT_GT(boxed->chars[3].x, boxed->boxRects[1].x + 20);

  // A leading space adds an empty word (two gaps before the space): the
  // centred line holds it.
  const SentenceLayoutPtr plain = pipeline.layoutSentence("ab", {}, 600, 1000);
  const SentenceLayoutPtr lead = pipeline.layoutSentence(" ab", {}, 600, 1000);
  // The gap beside a word is 0.18 of the font size, floored to a 64th: at size 32, 5.76 becomes
  // 368 / 64 = 5.75. The float casts matter, since a product in double could floor to the
  // neighbouring 64th.
  const double g =
      std::floor(static_cast<float>(64 * static_cast<float>(0.18 * plain->fontSize))) / 64;
  // Midpoint of the line from the gap before its first character to the gap after its last one. It
  // should be 500, half of the width of 1000.
  const auto centre = [](const SentenceLayout& l, double before, double after) {
    return (l.chars.front().x - before + l.chars.back().x + l.chars.back().width + after) / 2;
  };
  EXPECT_NEAR(centre(*plain, g, g), 500, 1.0 / 64);
  EXPECT_NEAR(centre(*lead, 2 * g, g), 500, 1.0 / 64);
}

// The third argument of layoutSentence bounds the height and the fourth the width. The preferred
// size depends on the width alone and is the upper limit, and a smaller size is chosen when the
// text would not fit.
TEST(SentenceLayout, FontSizeIsTheLargestThatFits) {
  QtSentencePipeline pipeline;
  const SentenceLayoutPtr short1 = pipeline.layoutSentence("Hello", {}, 600, 1000);
  EXPECT_EQ(short1->fontSize, preferredSentenceFontSize(1000));
  const SentenceLayoutPtr tiny = pipeline.layoutSentence("Hello world again", {}, 40, 1000);
  EXPECT_EQ(tiny->fontSize, preferredSentenceFontSize(1000));  // no fitting at 40 px
  const std::string wide(400, 'W');
  // 400 letters without a break cannot fit a width of 45 at any usable size, which is reported as
  // font size 0 and not as an error.
  EXPECT_EQ(pipeline.layoutSentence(wide, {}, 600, 45)->fontSize, 0);
  const std::string many = "one two three four five six seven eight nine ten eleven twelve";
  const SentenceLayoutPtr squeezed = pipeline.layoutSentence(many, {}, 140, 400);
  EXPECT_LT(squeezed->fontSize, preferredSentenceFontSize(400));
  // The text is held to 100 of the 140 in height, and below to a right edge of 380 out of 400.
  EXPECT_LE(squeezed->contentHeight, 100);
  for (const LaidOutChar& c : squeezed->chars) EXPECT_LE(c.x + c.width, 380 + 1e-6);
}

TEST(SentenceSampling, PointsComeFromDrawnCharactersAndAreCached) {
  QtSentencePipeline pipeline;
  const SentenceLayoutPtr spaces = pipeline.layoutSentence("   ", {}, 600, 1000);
  const TextSamples none = sample(pipeline, spaces);
  EXPECT_TRUE(none.points.empty());
  // Characters that draw nothing give no points but keep their word ids, so the ids still match
  // the sentence's characters one to one.
  EXPECT_EQ(none.charWordIds.size(), 3u);

  const SentenceLayoutPtr hi = pipeline.layoutSentence("H i", {}, 600, 1000);
  const TextSamples s = sample(pipeline, hi);
  ASSERT_FALSE(s.points.empty());
  EXPECT_TRUE(isValid(s));
  for (const TextSamplePoint& p : s.points) {
    EXPECT_NE(p.charIndex, 1);  // the space
    // Within the character's padded box, origin at the layout's centre.
    const LaidOutChar& c = hi->chars[static_cast<std::size_t>(p.charIndex)];
    // Layout x runs from 0 to 1000 and point x from the centre, hence the 500; one font size of
    // padding is allowed on each side. A character at 480, 24 wide, at size 40 may have points
    // from -60 to 44.
    EXPECT_GE(p.x, c.x - hi->fontSize - 500);
    EXPECT_LE(p.x, c.x + c.width + hi->fontSize - 500);
  }
  // Points of a character come together, in character order.
  EXPECT_TRUE(std::is_sorted(s.points.begin(), s.points.end(),
                             [](auto& a, auto& b) { return a.charIndex < b.charIndex; }));
  // The counter rises when a sentence is really sampled, so an unchanged count shows that the
  // answer came from the cache.
  const int before = pipeline.samplings();
  EXPECT_EQ(sample(pipeline, hi), s);
  EXPECT_EQ(pipeline.samplings(), before);
  // Desktop density caps at 2: ratio 3 and 2 share an entry; mobile does not.
  sample(pipeline, hi, false, 3);
  sample(pipeline, hi, false, 2);
  // The entry made at ratio 1 does not serve here: ratio 3 costs one sampling, and ratio 2 then
  // finds its result.
  EXPECT_EQ(pipeline.samplings(), before + 1);
  const TextSamples mobile = sample(pipeline, hi, true, 3);
  EXPECT_LT(mobile.points.size(), s.points.size());  // density 1, stride 3
}

// The cache holds eight sentences. Sampling w0 to w7 fills it with w0 the oldest; asking for w0
// again leaves w1 the oldest, so w8 pushes out w1. Then w0 costs no sampling and w1 costs one.
TEST(SentenceSampling, TheNinthSentenceEvictsTheLeastRecentlyUsed) {
  QtSentencePipeline pipeline;
  std::vector<SentenceLayoutPtr> layouts;
  for (int i = 0; i < 9; ++i) {
    layouts.push_back(pipeline.layoutSentence("w" + std::to_string(i), {}, 600, 1000));
  }
  for (int i = 0; i < 8; ++i) sample(pipeline, layouts[static_cast<std::size_t>(i)]);
  sample(pipeline, layouts[0]);  // now the most recent
  sample(pipeline, layouts[8]);  // evicts w1
  EXPECT_EQ(pipeline.cached(), 8u);
  const int before = pipeline.samplings();
  sample(pipeline, layouts[0]);
  EXPECT_EQ(pipeline.samplings(), before);
  sample(pipeline, layouts[1]);
  EXPECT_EQ(pipeline.samplings(), before + 1);
}

}  // namespace
}  // namespace qv::visualizer

namespace qv::visualizer {
namespace {

QByteArray squareFont() {
  const testing::Bytes bytes = testing::buildFont(testing::standardFont());
  // This constructor copies the bytes, so the array may outlive the local vector.
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

TEST(SentenceSampling, GlyphsComeFromTheFontAndLongSentencesFromAWorker) {
  QtSentencePipeline pipeline(squareFont());
  // The font's advance (600 of 1,000) sets the width of "A".
  const SentenceLayoutPtr one = pipeline.layoutSentence("A", {}, 600, 1000);
  const double f = one->fontSize;
  // The width is the advance of 0.6 em plus 0.015 em of spacing, rounded up to a 64th. At size 30
  // that is 18.45, times 64 is 1180.8, raised to 1181, giving 18.453125.
  EXPECT_NEAR(one->chars[0].width, std::ceil(64 * (0.6 * f + 0.015 * f)) / 64, 1.0 / 64);

  // The two lengths stand on either side of the limit: 160 characters add no worker job, 161 add
  // one.
  for (const std::size_t n : {std::size_t{160}, std::size_t{161}}) {
    const int jobsBefore = pipeline.workerJobs();
    const SentenceLayoutPtr layout = pipeline.layoutSentence(std::string(n, 'A'), {}, 1000, 1000);
    bool done = false;
    TextSamples out;
    // The lambda captures nothing and takes pointers as parameters, because parameters are copied
    // into the coroutine frame while captures would stay in the lambda object. out and done must
    // outlive the coroutine.
    auto run = [](QtSentencePipeline* p, SentenceLayoutPtr l, TextSamples* o,
                  bool* d) -> QCoro::Task<> {
      *o = co_await p->sampleSentence(std::move(l), false, 1);
      *d = true;
    };
    run(&pipeline, layout, &out, &done);
    // With 161 characters the result arrives after run has returned, so out may be read only once
    // done is set.
    ASSERT_TRUE(engine::testing::spinUntil([&] { return done; })) << n;
    EXPECT_EQ(pipeline.workerJobs() - jobsBefore, n > 160 ? 1 : 0) << n;
    EXPECT_TRUE(isValid(out));
    // Every character has points of its own square.
    std::set<int> seen;
    for (const TextSamplePoint& p : out.points) seen.insert(p.charIndex);
    // The set removes repeated indexes, so its size equals n only if no character was left without
    // points.
    EXPECT_EQ(seen.size(), n);
  }
  pipeline.warmUp().waitForFinished();
}

}  // namespace
}  // namespace qv::visualizer
