/*
 * Tests the art elements as live widgets: when they repaint, what name and proportions they
 * report, and how tiles and pads hold a child. The repaint test runs a table of cases through one
 * sequence, with an event filter counting paints between calls that flush pending events. Several
 * tests need a window that is really exposed, because a hidden widget gets no paint events or
 * final layout.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

#include "games_art/ui/art_elements.h"

namespace qv::games_art {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on to the widget, so it still paints normally.
    return false;
  }
};

// An update only posts a request, so both queues are emptied before a paint count means anything.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// One element with two setters to try: "same" must leave the picture as it is, and "changed" must
// alter it. The name labels the trace when a case fails.
struct RepaintCase {
  const char* what;
  std::function<ArtElement*()> make;
  std::function<void(ArtElement*)> same;
  std::function<void(ArtElement*)> changed;
};

// Guards both directions: a setter that repaints without need fails the first count, and one that
// forgets to repaint fails the second. Tiles appear twice because highlight and skin are separate
// setters.
TEST(ArtElements, RepaintOnlyWhenTheirPictureChanges) {
  const RepaintCase cases[] = {
      {"back", [] { return new ArtCardBack(1); },
       [](ArtElement* e) { static_cast<ArtCardBack*>(e)->setSkin(1); },
       [](ArtElement* e) { static_cast<ArtCardBack*>(e)->setSkin(2); }},
      {"face", [] { return new ArtCardFace("moon", 0); },
       [](ArtElement* e) { static_cast<ArtCardFace*>(e)->setIcon("moon"); },
       [](ArtElement* e) { static_cast<ArtCardFace*>(e)->setSkin(3); }},
      {"tile", [] { return new ArtTile(0); },
       [](ArtElement* e) { static_cast<ArtTile*>(e)->setHighlighted(false); },
       [](ArtElement* e) { static_cast<ArtTile*>(e)->setHighlighted(true); }},
      {"tile skin", [] { return new ArtTile(0); },
       [](ArtElement* e) { static_cast<ArtTile*>(e)->setSkin(0); },
       [](ArtElement* e) { static_cast<ArtTile*>(e)->setSkin(1); }},
      {"pad", [] { return new ArtPad(2, false); },
       [](ArtElement* e) { static_cast<ArtPad*>(e)->setLit(false); },
       [](ArtElement* e) { static_cast<ArtPad*>(e)->setLit(true); }},
      {"mark", [] { return new ArtMark(ArtMarkKind::x, 0); },
       [](ArtElement* e) { static_cast<ArtMark*>(e)->setKind(ArtMarkKind::x); },
       [](ArtElement* e) { static_cast<ArtMark*>(e)->setKind(ArtMarkKind::o); }},
      // 9 and 6 show the same die.
      {"die", [] { return new ArtDie(6, 0); },
       [](ArtElement* e) { static_cast<ArtDie*>(e)->setValue(9); },
       [](ArtElement* e) { static_cast<ArtDie*>(e)->setValue(5); }},
      {"placeholder", [] { return new ArtPlaceholder("x.y", 0); },
       [](ArtElement* e) { static_cast<ArtPlaceholder*>(e)->setSkin(0); },
       [](ArtElement* e) { static_cast<ArtPlaceholder*>(e)->setSkin(5); }},
  };
  for (const RepaintCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ArtElement> element(c.make());
    PaintCounter counter;
    element->installEventFilter(&counter);
    element->resize(80, 80);
    element->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(element.get()));
    settle();
    // Showing the window has already caused paints, so counting starts from zero here.
    counter.paints = 0;
    c.same(element.get());
    settle();
    EXPECT_EQ(counter.paints, 0);
    c.changed(element.get());
    settle();
    // Exactly one paint is expected, so a setter that forced an extra immediate repaint would fail
    // too.
    EXPECT_EQ(counter.paints, 1);
  }
}

// Die values outside 1 to 6 are pulled to the nearest end before they are named: 0 reads as "Die
// 1" and 9 as "Die 6". Elements without a spoken name must report an empty one.
TEST(ArtElements, LabelsAndProportions) {
  const struct {
    std::unique_ptr<ArtElement> element;
    const char* name;
    double aspect;
  } cases[] = {
      {std::make_unique<ArtCardBack>(0), "Card back", 0.72},
      {std::make_unique<ArtCardFace>("anchor", 0), "anchor", 0.72},
      {std::make_unique<ArtTile>(0), "", 1},
      {std::make_unique<ArtPad>(0), "", 1},
      {std::make_unique<ArtMark>(ArtMarkKind::x, 0), "X", 1},
      {std::make_unique<ArtMark>(ArtMarkKind::o, 0), "O", 1},
      {std::make_unique<ArtDie>(0, 0), "Die 1", 1},
      {std::make_unique<ArtDie>(9, 0), "Die 6", 1},
      {std::make_unique<ArtDie>(4, 0), "Die 4", 1},
      {std::make_unique<ArtPlaceholder>("key", 0), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.element->accessibleName(), QString::fromUtf8(c.name));
    EXPECT_TRUE(c.element->hasHeightForWidth());
    // Aspect is width over height, so a card 72 wide is 72 / 0.72 = 100 high, while a square
    // element stays at 72.
    EXPECT_EQ(c.element->heightForWidth(72), qRound(72 / c.aspect));
  }
}

TEST(ArtElements, TilesAndPadsCentreTheirChild) {
  auto* child = new QLabel("A");
  child->setFixedSize(20, 10);
  ArtTile tile(0, child, true);
  tile.resize(100, 100);
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  EXPECT_EQ(child->parentWidget(), &tile);
  // The child keeps its fixed size and is centred: (100 - 20) / 2 = 40 across and (100 - 10) / 2 =
  // 45 down.
  EXPECT_EQ(child->geometry(), QRect(40, 45, 20, 10));
  // A new child replaces the old one.
  auto* next = new QLabel("B");
  // The guarded pointer turns null when the label is destroyed, so the check below never touches
  // freed memory.
  QPointer<QLabel> old = child;
  ArtPad pad(0, true, next);
  pad.resize(60, 60);
  pad.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
  tile.setChild(new QLabel("C"));
  // Deferred deletions are not carried out by an ordinary flush outside an event loop, so they are
  // requested by type here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(next->parentWidget(), &pad);
}

}  // namespace
}  // namespace qv::games_art
