/*
 * Tests HomeLayout in a real window: how the width picks the mode and divides the room, how late
 * changes to the controls are measured, and how the drawer and the server menu behave. values()
 * builds a full set of inputs, with callbacks that record selections and removals, and show() puts
 * a layout into the window and brings it to rest. Frames come from a hand-driven source, so work
 * that waits for a frame stays undone until drawFrame is called. The drawer's slide runs in real
 * time, so its tests wait with eventually.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include "base/detached_task.h"
#include "base/testing/eventually.h"
#include "base/ui/frames.h"
#include "fixtures.h"
#include "sidebar/ui/home_layout.h"

namespace qv::sidebar {
namespace {

using namespace testing;
using base::testing::eventually;

struct LayoutTest : ::testing::Test {
  QWidget window;
  ui::ManualFrames frames;
  QWidget* body = new QLabel("Pages");
  QWidget* controls = nullptr;
  std::vector<std::string> selected, removed;
  int adds = 0, friends = 0;
  UnreadCount unread{7};
  HomeLayout* layout = nullptr;

  LayoutTest() { ui::setFrameSource(&window, &frames); }

  HomeLayoutValues values(bool canSwitch = true, bool collapsed = false) {
    HomeLayoutValues v;
    v.servers = {server("quorvanta", "Quorvanta", true), server("cove-1", "Cove Club"),
                 server("den-2", "the den")};
    v.selectedId = "cove-1";
    v.canSwitch = canSwitch;
    v.onSelect = [this](const RailServer& s) { selected.push_back(s.id); };
    v.onAddServer = [this] { ++adds; };
    v.onFriends = [this] { ++friends; };
    v.onAccount = [] {};
    v.accountLabel = "Ada";
    v.onRemove = [this](const RailServer& s) { removed.push_back(s.id); };
    v.controls = [this](QWidget* parent, Qt::Orientation) {
      controls = new QWidget(parent);
      controls->setObjectName("audio-controls");
      controls->setFixedSize(120, 40);
      return controls;
    };
    v.body = body;
    v.collapseButton = new HomeRailCollapseButton(
        "Collapse sidebar", [] {}, false);
    // The collapsed rail is what asks for collapsed mode; without it the width alone decides.
    if (collapsed) v.collapsedRail = new CollapsedHomeRail(&unread, {});
    return v;
  }
  void show(QSize size, HomeLayoutValues v) {
    window.resize(size);
    layout = new HomeLayout(std::move(v), &window);
    layout->resize(size);
    layout->show();
    window.show();
    settle();
    // The first settle delivers the show and layout events, the frame runs what was put off until
    // then, and the second settle lets its effects reach the geometry.
    frames.drawFrame();
    settle();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return window.findChild<T*>(QString::fromUtf8(id));
  }
};

TEST_F(LayoutTest, ModeAndRoomFollowTheWindowWidth) {
  struct Case {
    int width;
    bool collapsed;
    HomeMode mode;
    int rail;
    const char* start;
  };
  // The pairs 599/600 and 719/720 sit on both sides of the limits: no side rail below 600, 72 px
  // up to 719, 232 px from 720. A collapsed rail takes 48 px at 800 but gives way to compact mode
  // at 599.
  const Case cases[] = {
      {599, false, HomeMode::compact, 0, "home-rail"},
      {599, true, HomeMode::compact, 0, "home-rail"},
      {600, false, HomeMode::rail, 72, "home-rail"},
      {719, false, HomeMode::rail, 72, "home-rail"},
      {720, false, HomeMode::rail, 232, "home-rail"},
      {800, true, HomeMode::collapsed, 48, "home-rail-collapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The layout is deleted at the end of each pass and takes its body along, so the next pass
    // needs a new one.
    body = new QLabel("Pages");
    show({c.width, 500}, values(true, c.collapsed));
    EXPECT_EQ(layout->mode(), c.mode);
    auto* start = find(c.start);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isVisible());
    if (c.mode == HomeMode::compact) {
      // In compact mode the rail is a strip of 64 px across the top, so the content keeps the full
      // width and 436 of the 500 px in height.
      EXPECT_EQ(layout->contentSize(), QSize(c.width, 500 - 64));
      EXPECT_EQ(layout->content()->y(), 64);
      EXPECT_FALSE(find("home-rail-toggle-slot")->isVisible());
      EXPECT_EQ(find("home-rail-collapsed") != nullptr && find("home-rail-collapsed")->isVisible(),
                false);
    } else {
      EXPECT_EQ(start->width(), c.rail);
      EXPECT_EQ(layout->contentSize(), QSize(c.width - c.rail, 500));
      auto* slot = find("home-rail-toggle-slot");
      EXPECT_TRUE(slot->isVisible());
      // The 32 px slot straddles the rail's right edge: at 232 it spans 216 to 248, half over the
      // rail and half over the content.
      EXPECT_EQ(slot->geometry(), QRect(c.rail - 16, 24, 32, 32));
      EXPECT_NE(slot->findChild<QWidget*>("rail-collapse"), nullptr);
    }
    // What the content lays out for is its own room.
    EXPECT_EQ(viewWindowSize(body), layout->contentSize());
    if (c.width == 720) saveGrab(window, "home_layout_wide");
    if (c.width == 599 && !c.collapsed) saveGrab(window, "home_layout_compact");
    if (c.collapsed && c.width == 800) saveGrab(window, "home_layout_collapsed");
    // Without this, find could still return the old layout's widgets, which carry the same names
    // in the same window.
    delete layout;
    layout = nullptr;
  }
}

// The audio controls fill in after the rail is built (they rebuild on the
// first audio state): the rail still shows every button whole, from a short
// window to a tall one.
TEST_F(LayoutTest, EveryButtonFitsWholeInsideTheRailAtEverySize) {
  const QSize sizes[] = {{800, 560}, {1280, 720}, {1380, 860}, {640, 480}, {720, 360}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    body = new QLabel("Pages");
    HomeLayoutValues v = values();
    QWidget* toolbar = nullptr;
    // The factory returns an empty toolbar; the settings button is added after show(), so the rail
    // has to notice that its controls grew.
    v.controls = [&toolbar](QWidget* parent, Qt::Orientation) {
      toolbar = new QWidget(parent);
      auto* row = new QHBoxLayout(toolbar);
      row->setContentsMargins(0, 0, 0, 0);
      return toolbar;
    };
    show(size, std::move(v));
    ASSERT_NE(toolbar, nullptr);
    // A full-width row on the wide rail, a gear on the narrow one.
    const bool wide = size.width() >= 720;
    auto* settings = new QPushButton("Settings", toolbar);
    if (wide) {
      settings->setFixedHeight(48);
      settings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
      settings->setFixedSize(40, 40);
    }
    toolbar->layout()->addWidget(settings);
    settle();
    // Another frame, because the one in show() came while the toolbar was still empty.
    frames.drawFrame();
    settle();

    QWidget* rail = find("home-rail");
    ASSERT_NE(rail, nullptr);
    QWidget* servers = find("rail-servers-scroll");
    ASSERT_NE(servers, nullptr);
    const auto buttons = rail->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_TRUE(buttons.contains(settings));
    for (QAbstractButton* b : buttons) {
      if (!b->isVisibleTo(rail)) continue;
      SCOPED_TRACE(b->objectName().isEmpty() ? b->text().toStdString()
                                             : b->objectName().toStdString());
      const QRect inRail(b->mapTo(rail, QPoint(0, 0)), b->size());
      // The width is checked for the scrolled servers too, as the list may run on downwards but
      // not sideways. QRect's right() is the last pixel inside, hence width - 1: 231 on the 232 px
      // rail.
      EXPECT_GE(inRail.left(), 0);
      EXPECT_LE(inRail.right(), rail->width() - 1);
      // The server list scrolls by design; everything else shows whole.
      if (servers->isAncestorOf(b)) continue;
      EXPECT_TRUE(rail->rect().contains(inRail))
          << inRail.x() << "," << inRail.y() << " " << inRail.width() << "x" << inRail.height();
      // The rectangle test above sees positions only; this one also catches a button clipped by a
      // parent lying between it and the rail.
      EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect());
    }
    // The row takes the rail's width beside its one-pixel line.
    if (wide) {
      EXPECT_EQ(settings->width(), rail->width() - 1);
    }
    if (size == QSize(800, 560)) saveGrab(window, "home_layout_800x560");
    delete layout;
    layout = nullptr;
  }
}

TEST_F(LayoutTest, RebuildingKeepsTheBodyAndResizingSwitchesModes) {
  show({800, 500}, values());
  // A second set of values with the same body pointer: the body must live through the rebuild and
  // end up in the content again.
  layout->setValues(values());
  settle();
  EXPECT_EQ(body->parentWidget(), layout->content());
  EXPECT_EQ(find<QLabel>("")->text(), "Pages");
  layout->resize(560, 500);
  settle();
  EXPECT_EQ(layout->mode(), HomeMode::compact);
  EXPECT_NE(find("rail-menu"), nullptr);
  EXPECT_EQ(find("server-cove-1"), nullptr);
  layout->resize(720, 500);
  settle();
  EXPECT_EQ(find("home-rail")->width(), 232);
}

TEST_F(LayoutTest, ATallerStripShrinksTheContentAfterTheFrame) {
  show({500, 500}, values());
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(layout->stripHeight(), 64);
  // Grown from 40 to 100 px, the controls no longer fit the 64 px strip.
  controls->setFixedSize(120, 100);
  settle();
  EXPECT_EQ(layout->content()->y(), 64) << "not before the frame";
  frames.drawFrame();
  settle();
  EXPECT_EQ(layout->stripHeight(), find("home-rail")->height());
  EXPECT_GT(layout->stripHeight(), 100);
  EXPECT_EQ(layout->contentSize().height(), 500 - layout->stripHeight());
}

TEST_F(LayoutTest, SelectingInTheDrawerActsAtOnceWhileItSlidesOut) {
  show({500, 500}, values());
  QTest::mouseClick(find("rail-menu"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(layout->menuOpen());
  ASSERT_TRUE(eventually([&] { return layout->slide() >= 1.0; }));
  auto* panel = find("menu-drawer");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 320, 500));
  EXPECT_NE(find("server-overflow"), nullptr);
  EXPECT_NE(find("menu-add-server"), nullptr);
  saveGrab(window, "home_drawer_open");

  // The options button opens the server menu over the open drawer.
  auto* more = find("menu-server-den-2")->findChild<QAbstractButton*>("server-overflow");
  ASSERT_NE(more, nullptr);
  more->click();
  settle();
  ASSERT_TRUE(layout->menuServer());
  EXPECT_EQ(layout->menuServer()->id, "den-2");
  EXPECT_TRUE(layout->menuOpen());
  auto* card = find("server-menu");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  layout->dismissMenu();
  settle();

  QTest::mouseClick(find("menu-server-name-den-2"), Qt::LeftButton);
  // Read without waiting: the choice is reported by the click itself, before the drawer has gone.
  EXPECT_EQ(selected, std::vector<std::string>{"den-2"});
  EXPECT_TRUE(layout->menuOpen()) << "still sliding out";
  ASSERT_TRUE(eventually([&] { return !layout->menuOpen(); }));
  EXPECT_EQ(layout->slide(), 0.0);
  settle();
  EXPECT_EQ(find("menu-drawer"), nullptr);

  // Opening again while it slides out keeps it open.
  QTest::mouseClick(find("rail-menu"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return layout->slide() >= 1.0; }));
  // closeMenu returns a task; it runs detached so that the test can go on and reopen the drawer in
  // the middle of the slide.
  base::runDetached(layout->closeMenu(), "test close");
  // The slide is held 40 ms in, so a loaded machine cannot run it to its end first.
  auto* slide = layout->findChild<QVariantAnimation*>("drawer-slide");
  ASSERT_NE(slide, nullptr);
  slide->pause();
  // 40 of 220 ms is less than a fifth of the way, so the drawer must still be more than half open.
  slide->setCurrentTime(40);
  EXPECT_GT(layout->slide(), 0.5) << "a 220 ms slide";
  EXPECT_LT(layout->slide(), 1.0);
  layout->openMenu();
  ASSERT_TRUE(eventually([&] { return slide->state() == QAbstractAnimation::Stopped; }));
  settle();
  EXPECT_TRUE(layout->menuOpen());
  EXPECT_EQ(layout->slide(), 1.0);
  base::runDetached(layout->closeMenu(), "test close");
  ASSERT_TRUE(eventually([&] { return !layout->menuOpen(); }));

  // The scrim closes it too.
  QTest::mouseClick(find("rail-menu"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return layout->slide() >= 1.0; }));
  // x 480 is clear of the 320 px panel, so the click lands on the scrim.
  QTest::mouseClick(find("menu-scrim"), Qt::LeftButton, {}, QPoint(480, 250));
  ASSERT_TRUE(eventually([&] { return !layout->menuOpen(); }));
  EXPECT_EQ(selected.size(), 1u);
}

TEST_F(LayoutTest, LockedSwitchingDrawerShowsOnlyTheSelectedServer) {
  // With canSwitch false the drawer drops what would change the servers: the other servers, the
  // add button and the options button. Friends stays.
  show({500, 500}, values(false));
  layout->openMenu();
  settle();
  EXPECT_NE(find("menu-server-cove-1"), nullptr);
  EXPECT_EQ(find("menu-server-quorvanta"), nullptr);
  EXPECT_EQ(find("menu-add-server"), nullptr);
  EXPECT_EQ(find("server-overflow"), nullptr);
  EXPECT_NE(find("menu-friends"), nullptr);
}

TEST_F(LayoutTest, ContextMenuShowsOverEverythingAndRemoves) {
  show({800, 600}, values());
  auto* cove = find("server-cove-1");
  // The point is given in the tile's coordinates but lies far outside it, near the window's lower
  // right corner; sendEvent delivers the event to the tile all the same.
  const QPoint at = cove->mapFrom(&window, QPoint(790, 580));
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, cove->mapToGlobal(at));
  QApplication::sendEvent(cove, &event);
  settle();
  auto* card = find("server-menu");
  ASSERT_NE(card, nullptr);
  // Opened at x 790, a card of 200 px would end at 990. It is moved left to 592, which leaves 8 px
  // to the window's edge at 800.
  EXPECT_EQ(card->mapTo(&window, QPoint(0, 0)), QPoint(592, 580 - 28 - 48));
  EXPECT_EQ(card->width(), 200);
  saveGrab(window, "home_server_menu");

  // A click beside it dismisses; the built-in server never gets one.
  QTest::mouseClick(find("server-menu-scrim"), Qt::LeftButton, {}, QPoint(400, 100));
  settle();
  EXPECT_EQ(find("server-menu"), nullptr);
  EXPECT_FALSE(layout->menuServer());
  auto* builtIn = find("server-quorvanta");
  QContextMenuEvent onBuiltIn(QContextMenuEvent::Mouse, QPoint(10, 10),
                              builtIn->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(builtIn, &onBuiltIn);
  settle();
  EXPECT_EQ(find("server-menu"), nullptr);

  QApplication::sendEvent(find("server-cove-1"), &event);
  settle();
  QTest::mouseClick(find("server-menu-remove"), Qt::LeftButton);
  settle();
  EXPECT_EQ(removed, std::vector<std::string>{"cove-1"});
  EXPECT_EQ(find("server-menu"), nullptr);
}

}  // namespace
}  // namespace qv::sidebar
