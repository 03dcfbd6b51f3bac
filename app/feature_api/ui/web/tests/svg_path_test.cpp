/*
 * Checks the path parser by writing its elements out as short strings, the arcs by their end
 * points and bounds, and the cache by its parse counter. Two more tables pin the sizes
 * WebBreakpoints picks for a width and the line heights WebFonts gives for a font size.
 */
#include "feature_api/ui/web/svg_path.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>
#include <string>
#include <vector>

#include "feature_api/ui/web/web_breakpoints.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::web {
namespace {

// "M x,y", "L x,y", "C x,y x,y x,y" with one decimal.
std::vector<std::string> describe(const QPainterPath& path) {
  std::vector<std::string> out;
  auto pt = [](const QPainterPath::Element& e) {
    char buf[64];
    // Adding 0.0 turns a negative zero into a positive one, which would otherwise print as "-0.0".
    std::snprintf(buf, sizeof buf, "%.1f,%.1f", e.x + 0.0, e.y + 0.0);
    return std::string(buf);
  };
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto e = path.elementAt(i);
    if (e.isMoveTo()) {
      out.push_back("M " + pt(e));
    } else if (e.isLineTo()) {
      out.push_back("L " + pt(e));
    } else if (e.isCurveTo()) {
      out.push_back("C " + pt(e) + " " + pt(path.elementAt(i + 1)) + " " +
                    pt(path.elementAt(i + 2)));
      // QPainterPath stores a cubic as three elements, the last two being data points, so they are
      // skipped here.
      i += 2;
    }
  }
  return out;
}

TEST(SvgPath, ParsesCommandsRepeatsRelativeFormsAndReflections) {
  struct Case {
    const char* text;
    std::vector<std::string> elements;
  };
  // Closing adds a line back to the start, and the next segment opens a new subpath there, hence
  // the second "M 1.0,1.0". Quadratic curves are stored as cubics with controls two thirds of the
  // way to the original one: (5,5) gives (3.3,3.3) and (6.7,3.3). The following t mirrors it to
  // (15,-5), which gives the -3.3 values.
  const std::vector<Case> cases = {
      {"M10 20 30 40", {"M 10.0,20.0", "L 30.0,40.0"}},
      {"m1 1 l2 0 z l0 5", {"M 1.0,1.0", "L 3.0,1.0", "L 1.0,1.0", "M 1.0,1.0", "L 1.0,6.0"}},
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0",
       {"M 0.0,0.0", "C 0.0,10.0 10.0,10.0 10.0,0.0", "C 10.0,-10.0 20.0,-10.0 20.0,0.0"}},
      {"M0 0 L5 5 S10 10 15 5", {"M 0.0,0.0", "L 5.0,5.0", "C 5.0,5.0 10.0,10.0 15.0,5.0"}},
      {"M0,0L.5.5", {"M 0.0,0.0", "L 0.5,0.5"}},
      {"M1 1h4v3H0V0", {"M 1.0,1.0", "L 5.0,1.0", "L 5.0,4.0", "L 0.0,4.0", "L 0.0,0.0"}},
      {"M2 2 A0 5 0 0 1 8 8 a5 -0 0 0 1 1 1", {"M 2.0,2.0", "L 8.0,8.0", "L 9.0,9.0"}},
      {"M0 0q5 5 10 0t10 0",
       {"M 0.0,0.0", "C 3.3,3.3 6.7,3.3 10.0,0.0", "C 13.3,-3.3 16.7,-3.3 20.0,0.0"}},
      {"M0 0 1e1 2E-1", {"M 0.0,0.0", "L 10.0,0.2"}},
      // Malformed endings draw what they can and stop.
      {"5 5 M1 1 L2", {"M 1.0,1.0"}},
      {"M1 1 Z 3 4 L2 2", {"M 1.0,1.0", "L 2.0,2.0"}},
      {"M1 1 C1 2 L3 3", {"M 1.0,1.0", "L 3.0,3.0"}},
      {"M 1 1 # x", {"M 1.0,1.0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parseSvgPath(QString::fromUtf8(c.text))), c.elements) << c.text;
  }
  EXPECT_TRUE(parseSvgPath(u"").isEmpty());
  // Numbers without a command leave no elements, just like empty text.
  EXPECT_TRUE(parseSvgPath(u"1 2 3 , ,").isEmpty());
}

TEST(SvgPath, ArcsWithAbsoluteRadiiEndWhereTheySay) {
  // A half circle of radius 5 from (0,0) to (10,0), and the same with a
  // negative radius: both end at (10,0) and reach 5 away from the chord.
  for (const char* text : {"M0 0 A5 5 0 0 1 10 0", "M0 0 A-5 -5 0 0 1 10 0"}) {
    const QPainterPath path = parseSvgPath(QString::fromUtf8(text));
    EXPECT_NEAR(path.currentPosition().x(), 10, 1e-9) << text;
    EXPECT_NEAR(path.boundingRect().height(), 5, 0.05) << text;
  }
  // The chord of 10 is the full diameter, so both possible arcs are half circles. The large flag
  // changes nothing here, and the height is the chord's own length.
  const QPainterPath large = parseSvgPath(u"M0 0 A5 5 0 1 0 0 10");
  EXPECT_NEAR(large.currentPosition().y(), 10, 1e-9);
  EXPECT_NEAR(large.boundingRect().height(), 10, 0.05);
}

TEST(SvgPath, ArcsWhoseSquaresOverflowBecomeTheLineToTheirEnd) {
  struct Case {
    const char* text;
    double x, y;
  };
  // The square of 1e-200 is zero in a double, so the radius check divides by zero and no finite
  // centre comes out. In the second case one tiny radius is enough.
  const Case cases[] = {
      {"M0 0 A1e-200 1e-200 0 0 1 1e100 1e100", 1e100, 1e100},
      {"M0 0 A1e-200 1e200 30 1 0 1e50 -1e50", 1e50, -1e50},
  };
  for (const Case& c : cases) {
    const QPainterPath path = parseSvgPath(QString::fromUtf8(c.text));
    // The move and a single line; an arc drawn as curves would have more elements.
    ASSERT_EQ(path.elementCount(), 2) << c.text;
    EXPECT_TRUE(path.elementAt(1).isLineTo()) << c.text;
    EXPECT_EQ(path.currentPosition(), QPointF(c.x, c.y)) << c.text;
  }
}

TEST(SvgPath, TheCacheParsesEachTextOnce) {
  // The counter covers the whole process, so only its growth is compared. The text must not have
  // been cached earlier in the same run.
  const std::size_t before = svgPathParses();
  const QString text = QStringLiteral("M1 2 L3 4 Z");
  cachedSvgPath(text);
  cachedSvgPath(text);
  EXPECT_EQ(svgPathParses(), before + 1);
}

TEST(WebBreakpoints, DecideSizesAndTheChatLayoutByWidth) {
  struct Case {
    double width;
    double controlHeight, glyph, padding;
    bool overlayChat;
    double chatMax;
  };
  // The widths sit on both sides of each change: 480 to 481 for the control size, 600 to 601 for
  // the padding, 949 to 950 and 1049 to 1050 for the overlay. The expected chat maximum is the
  // width less 480, held between 280 and 720, so 949 gives 469 and 1300 gives 720.
  const std::vector<Case> cases = {
      {480, 52, 22, 12, false, 280},  {481, 42, 20, 12, false, 280},  {600, 42, 20, 12, false, 280},
      {601, 42, 20, 20, false, 280},  {700, 42, 20, 20, false, 280},  {949, 42, 20, 20, false, 469},
      {950, 42, 20, 20, true, 470},   {1000, 42, 20, 20, true, 520},  {1049, 42, 20, 20, true, 569},
      {1050, 42, 20, 20, false, 570}, {1300, 42, 20, 20, false, 720},
  };
  for (const auto& c : cases) {
    const auto b = WebBreakpoints::of(c.width);
    EXPECT_EQ(b.controlHeight(), c.controlHeight) << c.width;
    EXPECT_EQ(b.glyphSize(), c.glyph) << c.width;
    EXPECT_EQ(b.sectionPadding(), c.padding) << c.width;
    EXPECT_EQ(b.overlayChat(), c.overlayChat) << c.width;
    EXPECT_EQ(b.chatMaxWidth(), c.chatMax) << c.width;
  }
  // At width 1000 the maximum is 520, so 900 comes down to it, while 100 is raised to the minimum
  // of 280.
  EXPECT_EQ(WebBreakpoints::of(1000).clampChatWidth(900), 520);
  EXPECT_EQ(WebBreakpoints::of(1000).clampChatWidth(100), 280);
}

TEST(WebFonts, NormalLineHeightFollowsTheInterfaceFontsMetrics) {
  // Each factor is written as a line height in whole pixels over the font size, such as 20 pixels
  // for 14.4.
  const std::vector<std::pair<double, double>> cases = {
      {12, 16.0 / 12}, {14.4, 20 / 14.4}, {16, 21.0 / 16}};
  for (const auto& [size, factor] : cases) {
    EXPECT_DOUBLE_EQ(WebFonts::normalHeight(size), factor) << size;
  }
  // The height for this size must differ from the fixed lineHeight, so returning that constant
  // would fail.
  EXPECT_NE(WebFonts::normalHeight(14.4), WebFonts::lineHeight);
}

}  // namespace
}  // namespace qv::web
