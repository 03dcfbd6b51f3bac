/*
 * Places an icon, a face and a die on a bare widget or on a test stage and checks which look they
 * take. Painters and fallbacks tell the two looks apart, and the restyle counters show whether a
 * change led to a repaint. Pack switches go through the rig's director, followed by a rebuild of
 * its view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <filesystem>

#include "games_art/ui/art_elements.h"
#include "games_ui/stage/cards_art/ui/pack_views.h"
#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using testing::StageRig;

QIcon redIcon() {
  QPixmap p(16, 16);
  p.fill(Qt::red);
  return QIcon(p);
}

// The widgets belong to the parent passed in, and this struct just points at them, so the parent
// must outlive its use. The die starts at 7, outside the range, so that the tests cover clamping
// as well.
struct Views {
  explicit Views(QWidget* parent)
      : icon(new PackIcon("heart", PackCue::good, 32, redIcon(), parent)),
        face(new PackFaceArt("star", PackCue::mine, parent)),
        die(new PackDie(7, PackCue::opp, true, parent)) {
    face->resize(60, 84);
    die->resize(40, 40);
  }
  PackIcon* icon;
  PackFaceArt* face;
  PackDie* die;
};

TEST(PackViews, OffStageAndUnderFlatTheyShowThePlainLook) {
  QWidget offStage;
  Views off(&offStage);
  StageRig rig("flat");
  Views flat(rig.board->cell);
  // Having no stage and having a flat pack must look the same from outside, so both sets go
  // through the same checks.
  for (const Views* v : {&off, &flat}) {
    EXPECT_FALSE(v->icon->painter());
    EXPECT_FALSE(v->face->painter());
    EXPECT_FALSE(v->die->painter());
    ASSERT_NE(v->face->fallback(), nullptr);
    EXPECT_EQ(v->face->fallback()->icon(), "star");
    EXPECT_EQ(v->face->fallback()->skin(), 0);
    ASSERT_NE(v->die->fallback(), nullptr);
    EXPECT_EQ(v->die->fallback()->skin(), 0);
    EXPECT_EQ(v->die->fallback()->accessibleName(), "Die 6");
    EXPECT_EQ(v->die->accessibleName(), "Die 6");
    EXPECT_EQ(v->face->accessibleName(), "star");
  }
  // The toolkit icon fills the box.
  QImage shot(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it first means the red at the centre must come
  // from the icon.
  shot.fill(Qt::transparent);
  off.icon->render(&shot);
  EXPECT_EQ(shot.pixelColor(16, 16), QColor(Qt::red));
}

TEST(PackViews, OnALiquidStageThePackPaintersDrawAndFollowAPackSwitch) {
  StageRig rig("neon");
  Views v(rig.board->cell);
  ASSERT_TRUE(v.icon->painter());
  EXPECT_EQ(v.icon->painter()->pack.style, LiquidStyle::neon);
  EXPECT_EQ(v.icon->painter()->name, "heart");
  EXPECT_EQ(v.icon->painter()->cue, PackCue::good);
  ASSERT_TRUE(v.face->painter());
  EXPECT_EQ(v.face->fallback(), nullptr);
  ASSERT_TRUE(v.die->painter());
  EXPECT_EQ(v.die->painter()->face, 6);  // clamped
  EXPECT_TRUE(v.die->painter()->marked);
  EXPECT_EQ(v.die->accessibleName(), "Die 6");
  EXPECT_EQ(v.die->fallback(), nullptr);

  // Counts are taken as a baseline because building the views on a liquid stage has already raised
  // them.
  const int icon = v.icon->restyles(), face = v.face->restyles(), die = v.die->restyles();
  rig.view->rebuild();  // nothing moved: no repaint
  EXPECT_EQ(v.icon->restyles(), icon);

  // A switch raises each count by exactly one: once a refresh has stored the glass painter, a
  // further one finds it equal and stops.
  rig.director.update(false, "glass", false, 5);
  rig.view->rebuild();
  EXPECT_EQ(v.icon->restyles(), icon + 1);
  EXPECT_EQ(v.face->restyles(), face + 1);
  EXPECT_EQ(v.die->restyles(), die + 1);
  EXPECT_EQ(v.icon->painter()->pack.style, LiquidStyle::glass);
  EXPECT_EQ(v.face->painter()->pack.style, LiquidStyle::glass);
  EXPECT_EQ(v.die->painter()->pack.style, LiquidStyle::glass);

  // Back to flat: the plain look returns.
  rig.director.update(false, "flat", false, 5);
  rig.view->rebuild();
  EXPECT_FALSE(v.die->painter());
  ASSERT_NE(v.die->fallback(), nullptr);
  // The fallback die is created anew here and receives the raw 7, although the pack painter held
  // 6.
  EXPECT_EQ(v.die->fallback()->value(), 7);
}

TEST(PackViews, RepaintOnlyWhenWhatTheyDrawDiffers) {
  StageRig rig("candy");
  Views v(rig.board->cell);
  const int icon = v.icon->restyles(), die = v.die->restyles();
  v.icon->set("heart", PackCue::good);
  v.die->set(9, PackCue::opp, true);  // still six pips
  EXPECT_EQ(v.icon->restyles(), icon);
  EXPECT_EQ(v.die->restyles(), die);
  v.icon->set("bolt", PackCue::good);
  // The face still clamps to 6, so the mark alone makes this painter differ.
  v.die->set(9, PackCue::opp, false);
  EXPECT_EQ(v.icon->restyles(), icon + 1);
  EXPECT_EQ(v.die->restyles(), die + 1);
  v.face->set("moon", PackCue::mine);
  EXPECT_EQ(v.face->accessibleName(), "moon");
  EXPECT_EQ(v.face->painter()->name, "moon");
}

}  // namespace
}  // namespace qv::stage
