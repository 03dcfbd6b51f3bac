// A background's own picture against Qt's drawing of it: the same pixels
// as its clock moves, a count that moves only with the picture, and none
// for another pixel ratio or while a child is shown over it.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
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

}  // namespace qv::stage::testing
