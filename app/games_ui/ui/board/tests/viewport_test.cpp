#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

#include "base/ui/accessibility.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/ui/board/content_transform.h"
#include "games_ui/ui/board/fit_game_view.h"
#include "games_ui/ui/board/game_viewport.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games {
namespace {

using testing::Pointer;

// A 300-high board that logs the mouse events it gets and has a button.
class LogBoard final : public QWidget {
 public:
  LogBoard() {
    setObjectName("log-board");
    button = new QPushButton("cell", this);
    button->setObjectName("cell");
    button->setGeometry(200, 200, 60, 60);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return 300; }
  QSize sizeHint() const override { return {300, 300}; }
  std::vector<QEvent::Type> events;
  QPushButton* button;
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override { log(e); }
  void mouseMoveEvent(QMouseEvent* e) override { log(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { log(e); }

 private:
  void log(QMouseEvent* e) {
    events.push_back(e->type());
    e->accept();
  }
};

struct GameViewportTest : ::testing::Test {
  GameViewportTest() {
    window.resize(300, 300);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    board = new LogBoard;
    viewport = new GameViewport(board, 160);
    layout->addWidget(viewport);
    window.show();
    QApplication::processEvents();
  }
  QWidget window;
  LogBoard* board;
  GameViewport* viewport;
  Pointer pointer{&window};
};

TEST_F(GameViewportTest, ZoomKeepsTheFocalPointAndStopsAtItsLimits) {
  ASSERT_EQ(viewport->size(), QSize(300, 300));
  viewport->zoomAbout({100, 100}, 2);
  EXPECT_DOUBLE_EQ(viewport->scale(), 2);
  // The focal point is drawn where it was: offset + 2 × 100 = 100.
  EXPECT_EQ(viewport->offset(), QPointF(-100, -100));
  viewport->zoomAbout({0, 0}, 10);
  EXPECT_DOUBLE_EQ(viewport->scale(), 4);
  viewport->zoomAbout({0, 0}, 0.01);
  EXPECT_DOUBLE_EQ(viewport->scale(), 0.5);
}

TEST_F(GameViewportTest, OffsetsAreClampedPerAxisSoNoGapShowsOrTheBoardStaysInside) {
  struct Case {
    double scale;
    QPointF wanted;
    QPointF clamped;
  };
  const std::vector<Case> cases = {
      {4, {50, -2000}, {0, -900}},  // zoomed in: within [300 × (1 − 4), 0]
      {4, {-500, 10}, {-500, 0}},   //
      {0.5, {-10, 400}, {0, 150}},  // shrunk: within [0, 300 × 0.5]
      {0.5, {75, 75}, {75, 75}},    //
      {1, {30, -30}, {0, 0}},       // at scale 1 nothing moves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewport->clampOffset(c.wanted, c.scale), c.clamped) << c.scale;
  }
}

TEST_F(GameViewportTest, ResetZoomShowsOnlyOffFitAndResets) {
  EXPECT_TRUE(viewport->atFit());
  EXPECT_FALSE(viewport->resetButton()->isVisible());
  viewport->zoomAbout({150, 150}, 1.5);
  EXPECT_TRUE(viewport->resetButton()->isVisible());
  EXPECT_EQ(viewport->resetButton()->accessibleName(), "Reset zoom");
  EXPECT_EQ(viewport->resetButton()->geometry(), QRect(256, 4, 40, 40));
  // Off fit the content is drawn through the transform, which the stage
  // reads to place effects on the zoomed board.
  EXPECT_EQ(viewport->property(stage::kStageContentTransform).value<QTransform>(),
            QTransform(1.5, 0, 0, 1.5, -75, -75));
  viewport->resetButton()->click();
  EXPECT_TRUE(viewport->atFit());
  EXPECT_FALSE(viewport->resetButton()->isVisible());
  EXPECT_FALSE(viewport->property(stage::kStageContentTransform).isValid());
}

TEST_F(GameViewportTest, ThePageScrollsUnderTheWheelAndCtrlOrAPageThatFitsZooms) {
  struct Case {
    const char* name;
    int below;  // of page under the board: 600 makes the page scroll
    Qt::KeyboardModifiers modifiers;
    bool zooms;
  };
  const std::vector<Case> cases = {
      {"page scrolls", 600, Qt::NoModifier, false},
      {"page scrolls, Ctrl", 600, Qt::ControlModifier, true},
      {"page fits", 0, Qt::NoModifier, true},
  };
  for (const auto& c : cases) {
    QScrollArea area;
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 0, 0, 0);
    auto* vp = new GameViewport(new LogBoard, 160);
    col->addWidget(vp);
    col->addSpacing(c.below);
    area.setWidget(inner);
    area.setWidgetResizable(true);
    area.resize(300, 320);
    area.show();
    QApplication::processEvents();
    QScrollBar* bar = area.verticalScrollBar();
    const QPointF at = vp->mapTo(&area, QPointF(50, 50));
    testing::wheel(&area, at, -120, c.modifiers);
    if (c.zooms) {
      EXPECT_NEAR(vp->scale(), std::exp(-100.0 / 300), 1e-9) << c.name;
      EXPECT_EQ(bar->value(), 0) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(vp->scale(), 1) << c.name;
      EXPECT_GT(bar->value(), 0) << c.name;
    }
  }
}

TEST_F(GameViewportTest, ABoardThatComesUnderThePointerAsThePageScrollsIsNotZoomed) {
  QScrollArea area;
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->addSpacing(200);
  auto* vp = new GameViewport(new LogBoard, 160);
  col->addWidget(vp);
  col->addSpacing(600);
  area.setWidget(inner);
  area.setWidgetResizable(true);
  area.resize(300, 300);
  area.show();
  QApplication::processEvents();
  // The pointer rests above the board; turn after turn the board rises
  // under it and the page goes on scrolling.
  const QPointF at(150, 100);
  ASSERT_FALSE(vp->isAncestorOf(area.childAt(at.toPoint())));
  auto over = [&] { return vp->isAncestorOf(area.childAt(at.toPoint())); };
  for (int i = 0; i < 20 && !over(); ++i) testing::wheel(&area, at, -120);
  ASSERT_TRUE(over());
  const int reached = area.verticalScrollBar()->value();
  testing::wheel(&area, at, -120);
  EXPECT_GT(area.verticalScrollBar()->value(), reached);
  EXPECT_TRUE(vp->atFit());
}

TEST_F(GameViewportTest, AControlsScreenRectangleIsWhereTheZoomedBoardDrawsIt) {
  // A plain widget, as a board's canvas is.
  auto* canvas = new QWidget(board);
  canvas->setGeometry(200, 200, 60, 60);
  canvas->show();
  QApplication::processEvents();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(canvas);
  ASSERT_NE(a, nullptr);
  const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
  struct Case {
    const char* name;
    QPointF focal;
    double factor;
    QRect drawn;  // in the viewport
  };
  const std::vector<Case> cases = {
      {"at fit", {0, 0}, 1, {200, 200, 60, 60}},
      {"zoomed in about the far corner", {300, 300}, 2, {100, 100, 120, 120}},
      {"zoomed out", {0, 0}, 0.5, {100, 100, 30, 30}},
      {"zoomed in past it, clipped", {0, 0}, 2, {}},
  };
  for (const auto& c : cases) {
    viewport->reset();
    viewport->zoomAbout(c.focal, c.factor);
    EXPECT_EQ(a->rect(), c.drawn.isNull() ? QRect() : c.drawn.translated(origin)) << c.name;
  }
}

TEST_F(GameViewportTest, AModalVeilKeepsItsModalInterfaceBesideTheDrawnOnes) {
  // Plain widgets marked as a modal veil, one with a role of the games'
  // own: the factories of drawn rectangles and of roles leave them to the
  // modal one, which is asked later or sooner as they were installed.
  auto* veil = new QWidget(board);
  veil->setGeometry(0, 0, 100, 100);
  ::qv::ui::markModal(veil);
  auto* dialog = new QWidget(board);
  setAccessibleRole(dialog, QAccessible::Dialog);
  ::qv::ui::markModal(dialog, true);
  QApplication::processEvents();
  for (QWidget* w : {veil, dialog}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().modal);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->role(), QAccessible::Dialog);
}

TEST(DrawnRoles, AWidgetGivenARoleKeepsItWhicheverFactoryCameFirst) {
  // Qt asks the factory installed last first: the drawn-rectangle one,
  // installed after the roles' one, answered for plain widgets with a role
  // and read them as panes (a board's score strip lost its group).
  QWidget root;
  auto* early = new QWidget(&root);
  setAccessibleRole(early, QAccessible::Heading);
  auto* content = new QWidget(&root);
  ContentTransform transform(&root, content);
  auto* late = new QWidget(&root);
  setAccessibleRole(late, QAccessible::Grouping);
  for (auto [w, role] :
       {std::pair{early, QAccessible::Heading}, std::pair{late, QAccessible::Grouping}}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), role);
  }
}

TEST_F(GameViewportTest, DoubleTapResetsOnlyWithinTimeAndDistance) {
  struct Case {
    const char* name;
    std::uint64_t gap;   // from the first release to the second release
    double apart;        // between the two taps
    std::uint64_t held;  // of each press
    bool resets;
  };
  const std::vector<Case> cases = {
      {"close and quick", 300, 30, 50, true},
      {"350 ms apart", 350, 30, 50, false},
      {"40 apart", 300, 40, 50, false},
      {"held 351 ms", 300, 10, 351, false},
  };
  std::uint64_t t = 1000;
  for (const auto& c : cases) {
    viewport->zoomAbout({150, 150}, 2);
    ASSERT_FALSE(viewport->atFit());
    const QPointF first(40, 40);
    const QPointF second = first + QPointF(c.apart, 0);
    pointer.press(first, t);
    pointer.release(first, t + c.held);
    const std::uint64_t up = t + c.held;
    pointer.press(second, up + c.gap - c.held);
    pointer.release(second, up + c.gap);
    EXPECT_EQ(viewport->atFit(), c.resets) << c.name;
    viewport->reset();
    t += 10000;
  }
}

TEST_F(GameViewportTest, ADragAtFitBelongsToTheBoardAndPansOnceZoomedIn) {
  pointer.press({40, 40}, 10);
  pointer.move({40, 120}, 20);
  pointer.release({40, 120}, 30);
  EXPECT_EQ(board->events, (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseMove,
                                                      QEvent::MouseButtonRelease}));
  EXPECT_TRUE(viewport->atFit());

  viewport->zoomAbout({0, 0}, 1.2);
  board->events.clear();
  pointer.press({100, 100}, 1000);
  pointer.move({100, 110}, 1010);  // 10: still the board's
  EXPECT_EQ(viewport->offset(), QPointF(0, 0));
  pointer.move({70, 80}, 1020);  // past 18: the viewport takes it
  pointer.move({60, 70}, 1030);
  pointer.release({60, 70}, 1040);
  EXPECT_EQ(viewport->offset(), QPointF(-10, -10));
  // The board saw its press, the first move and then a release far outside
  // (its cancel); the taken moves and the real release never reached it.
  ASSERT_EQ(board->events.size(), 3u);
  EXPECT_EQ(board->events[2], QEvent::MouseButtonRelease);
}

TEST_F(GameViewportTest, InputGoesToWhatIsDrawnAndAPanIsNoClick) {
  // About the cell's centre (230, 230): the 60-wide cell at 200 is drawn
  // 75 wide from 192.5, so (264, 264) is on it as drawn but not as laid out.
  viewport->zoomAbout({230, 230}, 1.25);
  pointer.click({264, 264}, 50);
  EXPECT_EQ(board->clicks, 1);
  pointer.press({230, 230}, 1000);
  pointer.move({200, 230}, 1010);  // past 18: taken
  pointer.move({170, 230}, 1020);  // pans, up to the right edge's limit
  pointer.release({170, 230}, 1030);
  EXPECT_EQ(board->clicks, 1) << "a pan is no click";
  EXPECT_EQ(viewport->offset(), QPointF(-75, -57.5));
}

TEST_F(GameViewportTest, TwoFingersPinchAndTheTrackpadZoomsAndPans) {
  std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
  const QPoint a = viewport->mapTo(&window, QPoint(100, 150));
  const QPoint b = viewport->mapTo(&window, QPoint(200, 150));
  QTest::touchEvent(&window, screen.get()).press(0, a, &window).press(1, b, &window);
  EXPECT_TRUE(viewport->recognizer().claimed());
  QTest::touchEvent(&window, screen.get())
      .move(0, a - QPoint(50, 0), &window)
      .move(1, b + QPoint(50, 0), &window);
  // The spread went from 100 to 200, one pointer after the other, about a
  // centre that stayed on the same line.
  EXPECT_NEAR(viewport->scale(), 2, 1e-9);
  EXPECT_NEAR(viewport->offset().y(), -150, 1e-9);
  QTest::touchEvent(&window, screen.get())
      .release(0, a - QPoint(50, 0), &window)
      .release(1, b + QPoint(50, 0), &window);
  EXPECT_FALSE(viewport->recognizer().claimed());
  viewport->reset();

  auto gesture = [&](Qt::NativeGestureType type, double value, QPointF delta) {
    const QPointF local(60, 60);
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, local,
                          viewport->mapTo(&window, local), viewport->mapToGlobal(local), value,
                          delta);
    QApplication::sendEvent(board, &e);
  };
  gesture(Qt::BeginNativeGesture, 0, {});
  gesture(Qt::ZoomNativeGesture, 0.5, {});  // the pinch's scale 1 → 1.5
  gesture(Qt::ZoomNativeGesture, 0.5, {});  // 1.5 → 2: a ratio of 4/3
  EXPECT_NEAR(viewport->scale(), 2, 1e-9);
  const QPointF before = viewport->offset();
  gesture(Qt::PanNativeGesture, 0, {-7, -3});
  EXPECT_EQ(viewport->offset(), before + QPointF(-7, -3));
  gesture(Qt::EndNativeGesture, 0, {});
}

TEST_F(GameViewportTest, ANewWidthReturnsToFit) {
  viewport->zoomAbout({10, 10}, 3);
  window.resize(320, 300);
  QApplication::processEvents();
  EXPECT_TRUE(viewport->atFit());
}

TEST(FitGameView, NarrowSpacesScaleTheBoardDown) {
  struct Case {
    int width;
    double scale;
    int height;
  };
  for (const Case c : {Case{280, 280.0 / 300, 280}, Case{300, 1, 300}, Case{400, 1, 300}}) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* board = new LogBoard;
    auto* fit = new FitGameView(board);
    layout->addWidget(fit);
    layout->addStretch(1);
    host.resize(c.width, 500);
    host.show();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(fit->scale(), c.scale) << c.width;
    EXPECT_EQ(fit->height(), c.height) << c.width;
    EXPECT_EQ(board->width(), std::max(300, c.width)) << c.width;
  }
}

}  // namespace
}  // namespace qv::games
