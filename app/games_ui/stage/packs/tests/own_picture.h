// A background's own picture against Qt's drawing of it: the same pixels
// as its clock moves, a count that moves only with the picture, and none
// for another pixel ratio or while a child is shown over it; and a picture
// drawn for a reader of a part of it against the whole one.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <utility>

#include "base/value_notifier.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage::testing {

template <class View>
void expectOwnPictureIsWhatItDraws(View& view, base::ValueNotifier<double>& clock) {
  view.resize(160, 90);
  std::uint64_t last = 0;
  for (const auto& [t, moves] :
       {std::pair{0.0, true}, std::pair{0.5, true}, std::pair{0.5, false}, std::pair{1.25, true}}) {
    SCOPED_TRACE(t);
    clock.set(t);
    QImage drawn(view.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    view.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    std::uint64_t serial = 0;
    const QImage* own = view.currentPicture(1.0, serial);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own, drawn);
    EXPECT_EQ(serial != last, moves);
    last = serial;
  }
  std::uint64_t serial = 0;
  EXPECT_EQ(view.currentPicture(2.0, serial), nullptr);
  auto* over = new QWidget(&view);
  over->setGeometry(5, 5, 20, 20);
  EXPECT_EQ(view.currentPicture(1.0, serial), nullptr);
  over->hide();
  EXPECT_NE(view.currentPicture(1.0, serial), nullptr);
}

// A picture drawn for a reader of a part of it (`part`) is the whole
// picture (`whole`, the same background on a clock of its own) there,
// frame after frame while the part moves, grows, shrinks and reaches past
// the picture, and its count moves whenever a pixel there may have: a
// part drawn before is never taken for one it does not hold. Qt's drawing
// of it afterwards is whole.
template <class View>
void expectPartsAreTheWholePicture(View& part, base::ValueNotifier<double>& partClock, View& whole,
                                   base::ValueNotifier<double>& wholeClock) {
  part.resize(203, 117);
  whole.resize(part.size());
  struct Step {
    double t;
    QRect reads;  // empty: all
    bool moves;
  };
  const Step steps[] = {
      {0.0, QRect(20, 10, 160, 90), true},  {0.0, QRect(12, 10, 160, 90), true},   // moved left
      {0.0, QRect(14, 12, 100, 60), false},                                        // within
      {0.5, QRect(14, 12, 100, 60), true},  {0.5, QRect(), true},                  // all of it
      {0.5, QRect(30, 20, 50, 50), false},  {1.25, QRect(150, 80, 53, 37), true},  // a corner
      {1.25, QRect(150, 0, 53, 117), true},                                        // grown up
      {1.25, QRect(0, 100, 203, 17), true}, {2.0, QRect(-20, -20, 400, 300), true}};
  const auto drawnByQt = [](View& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  // Drawn by Qt first, at another time: an unshown widget lays its
  // children out then.
  partClock.set(3.0);
  wholeClock.set(3.0);
  (void)drawnByQt(part);
  (void)drawnByQt(whole);
  std::uint64_t last = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.t << " " << step.reads.x() << "," << step.reads.y()
                                      << " " << step.reads.width() << "x" << step.reads.height());
    partClock.set(step.t);
    wholeClock.set(step.t);
    std::uint64_t serial = 0, ignored = 0;
    const QImage* drawn = part.currentPictureFor(1.0, serial, step.reads);
    const QImage* all = whole.currentPicture(1.0, ignored);
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(all, nullptr);
    const QRect area = step.reads.isEmpty() ? all->rect() : step.reads & all->rect();
    EXPECT_EQ(drawn->copy(area), all->copy(area));
    EXPECT_EQ(serial != last, step.moves);
    last = serial;
  }
  partClock.set(2.5);
  wholeClock.set(2.5);
  part.currentPictureFor(1.0, last, QRect(60, 30, 40, 20));
  EXPECT_EQ(drawnByQt(part), drawnByQt(whole));
}

}  // namespace qv::stage::testing
