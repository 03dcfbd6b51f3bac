/*
 * Checks that break chances fall only inside over-long stretches, and that a label given such text
 * can shrink and wrap while its accessible name stays unbroken.
 */
#include "base/ui/wrapping_text.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>

namespace qv::ui {
namespace {

TEST(WrappingText, BreakChancesGoInsideLongStretchesOnly) {
  const QString zw(QChar(0x200B));
  struct Case {
    QString in, out;
  };
  // With a run of 4, a break appears only once a fifth character follows: "abcd" gains none, and a
  // space restarts the count.
  const Case cases[] = {
      {"a few word stay", "a few word stay"},
      {"abcd", "abcd"},
      {"abcdefghij", "abcd" + zw + "efgh" + zw + "ij"},
      {"abcd efghij", "abcd efgh" + zw + "ij"},
      // A pair and a mark stay with the character they belong to.
      {QString::fromUtf8("abc\U0001F600\U0001F600"),
       QString::fromUtf8("abc\U0001F600") + zw + QString::fromUtf8("\U0001F600")},
      {QString::fromUtf8("abcde\u0301f"),
       QString::fromUtf8("abcd") + zw + QString::fromUtf8("e\u0301f")},
  };
  for (const Case& c : cases) EXPECT_EQ(withBreakChances(c.in, 4), c.out) << c.in.toStdString();
}

TEST(WrappingText, ALongNameWrapsInsideANarrowLabelAndReadsWhole) {
  const QString name = QString(120, QChar('w')) + QStringLiteral(" \u00b7 3:07:09 PM");
  QLabel label;
  setWrappingText(&label, name);
  // Without breaks the 120 letters would be one word and set the minimum width.
  EXPECT_LT(label.minimumSizeHint().width(), 200);
  EXPECT_GT(label.heightForWidth(200), 2 * label.fontMetrics().height());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Name), name);
}

}  // namespace
}  // namespace qv::ui
