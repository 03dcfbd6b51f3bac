#include "base/ui/effect_slot.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

namespace qv::ui {
namespace {

// Two owners drive one widget's effect: the one that comes second may not
// free the first one's, and neither may act on an effect that is gone.
TEST(EffectSlot, OwnersOfOneWidgetNeverFreeOrTouchEachOthersEffect) {
  QWidget widget;
  EffectSlot<QGraphicsOpacityEffect> mine(&widget), theirs(&widget);
  QGraphicsOpacityEffect* made = mine.ensure([&] { return new QGraphicsOpacityEffect(&widget); });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(widget.graphicsEffect(), made);
  // The widget is taken: the second owner installs nothing, and clearing
  // leaves the first one's effect where it is.
  EXPECT_EQ(theirs.ensure([&] { return new QGraphicsOpacityEffect(&widget); }), nullptr);
  theirs.clear();
  EXPECT_EQ(widget.graphicsEffect(), made);
  EXPECT_EQ(mine.get(), made);
  mine.clear();
  EXPECT_EQ(widget.graphicsEffect(), nullptr);
  EXPECT_EQ(mine.get(), nullptr);

  // Code that knows no slot replaces the effect: Qt deletes it, and the slot
  // sees that instead of keeping a freed pointer.
  mine.ensure([&] { return new QGraphicsOpacityEffect(&widget); });
  auto* foreign = new QGraphicsOpacityEffect(&widget);
  widget.setGraphicsEffect(foreign);
  EXPECT_EQ(mine.get(), nullptr);
  mine.clear();
  EXPECT_EQ(widget.graphicsEffect(), foreign);
  widget.setGraphicsEffect(nullptr);
  EXPECT_NE(mine.ensure([&] { return new QGraphicsOpacityEffect(&widget); }), nullptr);
}

TEST(EffectSlot, ATargetThatIsGoneTakesNothing) {
  auto* widget = new QWidget;
  EffectSlot<QGraphicsOpacityEffect> slot(widget);
  slot.ensure([&] { return new QGraphicsOpacityEffect(widget); });
  delete widget;
  EXPECT_EQ(slot.get(), nullptr);
  bool made = false;
  EXPECT_EQ(slot.ensure([&] {
    made = true;
    return new QGraphicsOpacityEffect;
  }),
            nullptr);
  EXPECT_FALSE(made);
  slot.clear();
}

}  // namespace
}  // namespace qv::ui
