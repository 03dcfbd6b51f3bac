/*
 * Exercises a stack of page and dialog routes through what a user or caller would notice: which
 * views are visible, what the pusher is answered, what observers hear and where mouse presses
 * land. Small factories build labelled routes whose views are found again by object name, and a
 * recording observer turns the navigator's notifications into lines that are compared in order.
 * Later tests cover dialogs shown over a larger host window, the order of destruction, and the
 * lookup of values and frame sources through parent widgets.
 */
#include "base/ui/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "base/ui/accessibility.h"
#include "base/ui/frames.h"
#include "base/ui/overlay.h"
#include "base/ui/scope.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::ui {
namespace {

using v2::testing::capture;

// The builder captures the bare pointer, so the name must outlive the route; string literals do.
// The object name is what lets the tests find the view with findChild.
std::unique_ptr<Route> page(const char* name) {
  return std::make_unique<Route>(name, Route::Kind::page, [name](QWidget* parent) {
    auto* w = new QLabel(QString::fromUtf8(name), parent);
    w->setObjectName(QString::fromUtf8(name));
    return w;
  });
}

// The fixed size of 100 by 50 makes the centred position of a dialog computable in the tests.
std::unique_ptr<Route> dialog(const char* name, bool dismissible = true) {
  return std::make_unique<Route>(
      name, Route::Kind::dialog,
      [name](QWidget* parent) {
        auto* w = new QLabel(QString::fromUtf8(name), parent);
        w->setObjectName(QString::fromUtf8(name));
        w->setFixedSize(100, 50);
        return w;
      },
      dismissible);
}

// Several rounds, so that work queued by one round's handlers also gets its turn before the
// checks.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Writes one line per notification. A missing neighbour is written as "-", as for the first push,
// which has nothing below it.
struct Log : NavigatorObserver {
  std::vector<std::string> lines;
  static std::string n(const Route* r) { return r ? r->name().toStdString() : "-"; }
  void didPush(const Route& r, const Route* p) override {
    lines.push_back("push " + n(&r) + " over " + n(p));
  }
  void didPop(const Route& r, const Route* p) override {
    lines.push_back("pop " + n(&r) + " to " + n(p));
  }
  void didRemove(const Route& r, const Route*) override { lines.push_back("remove " + n(&r)); }
  void didReplace(const Route* next, const Route* old) override {
    lines.push_back("replace " + n(old) + " by " + n(next));
  }
};

TEST(Navigator, PushPopRemoveReplaceAndAnswerThePusher) {
  Navigator nav;
  nav.resize(400, 300);
  nav.show();
  Log log;
  nav.addObserver(&log);
  nav.push(page("main"));
  EXPECT_FALSE(nav.pop());  // the first route stays

  auto answer = capture(nav.pushAndWait(page("settings")));
  EXPECT_FALSE(nav.findChild<QWidget*>("main")->isVisible());
  nav.pop(QVariant(7));
  settle();
  // Two levels are checked: the outer one is filled once the awaited push has finished, the inner
  // one only if the route was popped with a value.
  ASSERT_TRUE(answer->value);
  EXPECT_EQ((*answer->value)->toInt(), 7);
  EXPECT_TRUE(nav.findChild<QWidget*>("main")->isVisible());

  // A dialog sits in the overlay over a page that stays visible.
  auto dismissed = capture(nav.pushAndWait(dialog("ask")));
  EXPECT_EQ(nav.overlay().entryCount(), 1);
  EXPECT_TRUE(nav.findChild<QWidget*>("main")->isVisible());
  QWidget* barrier = nav.overlay().findChild<QWidget*>("route-barrier");
  ASSERT_NE(barrier, nullptr);
  EXPECT_EQ(barrier->accessibleName(), "Close");
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
  settle();
  ASSERT_TRUE(dismissed->value);
  EXPECT_FALSE(*dismissed->value);  // dismissed: no value

  // This dialog is not dismissible, so the same click on the barrier must leave both routes, main
  // and must, on the stack.
  nav.push(dialog("must", false));
  QTest::mouseClick(nav.overlay().findChild<QWidget*>("route-barrier"), Qt::LeftButton, {},
                    QPoint(2, 2));
  EXPECT_EQ(nav.depth(), 2u);
  // A page pushed from elsewhere (the welcome page after a sign-out) leaves
  // the dialog above it.
  nav.push(page("a"));
  EXPECT_EQ(nav.overlay().entryCount(), 1);
  EXPECT_TRUE(nav.findChild<QWidget*>("must")->isVisible());
  nav.push(page("b"));
  // Pops b, a and must in turn, the dialog included, and stops at main without popping it.
  nav.popUntil([](const Route& r) { return r.name() == "main"; });
  EXPECT_EQ(nav.depth(), 1u);

  Route& x = nav.push(page("x"));
  nav.replace(x, page("y"));
  nav.remove(*nav.top());
  // The three routes taken off by popUntil are reported one by one, each with the route below it.
  // A replacement is a single line, not a pop and a push, and remove reports differently from pop
  // even for the top route.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "push main over -", "push settings over main", "pop settings to main",
                           "push ask over main", "pop ask to main", "push must over main",
                           "push a over must", "push b over a", "pop b to a", "pop a to must",
                           "pop must to main", "push x over main", "replace x by y", "remove y"}));
  EXPECT_EQ(Navigator::of(nav.findChild<QWidget*>("main")), &nav);
}

// A page opened from inside a dialog (a settings dialog's game) lies over it and
// takes the pointer; popping the page shows the dialog again.
TEST(Navigator, APagePushedOverADialogCoversItUntilItGoes) {
  Navigator nav;
  nav.resize(400, 300);
  nav.show();
  nav.push(page("main"));
  nav.push(dialog("settings"));
  settle();
  QWidget* settings = nav.top()->view();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  // The second argument, a widget inside the dialog, tells the navigator where the push comes
  // from. Without it the page would go beneath the dialog, as page a does in the test above.
  nav.push(page("game"), settings);
  settle();
  EXPECT_FALSE(settings->isVisible());
  EXPECT_EQ(nav.overlay().entryCount(), 0);
  // With its only dialog covered, the overlay must let the mouse through, or it would swallow
  // presses meant for the page.
  EXPECT_TRUE(nav.overlay().testAttribute(Qt::WA_TransparentForMouseEvents));
  QWidget* game = nav.findChild<QWidget*>("game");
  EXPECT_EQ(nav.childAt(QPoint(200, 150)), game) << "the page takes the pointer";
  nav.push(dialog("ask"));
  settle();
  EXPECT_TRUE(nav.top()->view()->isVisible()) << "a dialog over the page shows";
  EXPECT_FALSE(settings->isVisible());
  // The first pop takes the dialog over the game, the second the game itself, which uncovers the
  // settings.
  nav.pop();
  nav.pop();
  settle();
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(nav.top()->name(), "settings");
  EXPECT_FALSE(nav.overlay().testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A widget asks to close the route that holds it. The request is refused while another route is on
// top, so a late request can't pop somebody else's page, and it is refused for the first route as
// well.
TEST(Navigator, APageClosingItselfPopsOnlyItsOwnRoute) {
  Navigator nav;
  nav.resize(400, 300);
  nav.push(page("main"));
  nav.push(page("chat"));
  auto* inside = new QLabel(nav.findChild<QWidget*>("chat"));
  nav.push(page("over"));
  EXPECT_FALSE(nav.popIfTopHolds(inside)) << "another route is on top";
  EXPECT_EQ(nav.depth(), 3u);
  nav.pop();
  EXPECT_TRUE(nav.popIfTopHolds(inside));
  EXPECT_EQ(nav.top()->name(), "main");
  EXPECT_FALSE(nav.popIfTopHolds(nav.findChild<QWidget*>("main"))) << "the first route stays";
  EXPECT_EQ(nav.depth(), 1u);
}

// The home's navigator sits beside the rail; its modals cover the whole
// window, dim what is beside it too, and still find the navigator's scopes.
TEST(Navigator, DialogsCoverTheOverlayHostAndKeepTheirScopes) {
  QWidget window;
  window.resize(600, 400);
  auto* rail = new QWidget(&window);
  rail->setGeometry(0, 0, 100, 400);
  rail->setAutoFillBackground(true);
  QPalette railColours = rail->palette();
  railColours.setColor(QPalette::Window, QColor(0x20, 0x80, 0x40));
  rail->setPalette(railColours);
  auto* column = new QWidget(&window);
  column->setGeometry(100, 0, 500, 400);
  int marker = 7;
  // The scope is set on the column, which is not an ancestor of the overlay once that moves to the
  // window. Finding it from the modal shows that the lookup still passes through the navigator.
  setScope<int>(column, &marker);
  auto nav = std::make_unique<Navigator>(column);
  nav->setGeometry(column->rect());
  nav->push(page("main"));
  nav->setOverlayHost(&window);
  window.show();
  settle();

  nav->push(dialog("modal"));
  settle();
  QWidget* modal = nav->top()->view();
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(nav->overlay().parentWidget(), &window);
  EXPECT_EQ(nav->overlay().geometry(), window.rect());
  // (600 - 100) / 2 = 250 and (400 - 50) / 2 = 175. Centred in the column alone, x would be 100 +
  // (500 - 100) / 2 = 300.
  EXPECT_EQ(modal->mapTo(&window, QPoint(0, 0)), QPoint(250, 175)) << "centred in the window";
  EXPECT_EQ(Navigator::of(modal), nav.get());
  EXPECT_EQ(findScope<int>(modal), &marker);

  // What lies below includes the rail.
  QImage below(600, 400, QImage::Format_ARGB32_Premultiplied);
  below.fill(Qt::black);
  {
    QPainter painter(&below);
    // The rectangle is in the modal's coordinates: the window's origin maps to (-250, -175), so
    // the image covers the whole window and its pixel (50, 200) is the window's.
    nav->overlay().renderBelow(modal, painter,
                               QRect(modal->mapFrom(&window, QPoint(0, 0)), QSize(600, 400)));
  }
  EXPECT_EQ(below.pixelColor(50, 200), QColor(0x20, 0x80, 0x40));

  // A press beside the dialog, on the rail, dismisses it.
  QWidget* beside = window.childAt(50, 200);
  ASSERT_NE(beside, nullptr);
  EXPECT_NE(beside, rail);
  QTest::mouseClick(beside, Qt::LeftButton, {}, beside->mapFrom(&window, QPoint(50, 200)));
  EXPECT_EQ(nav->top()->name(), "main");

  // The overlay is a child of the window here, so deleting the navigator's own children would not
  // remove it.
  nav.reset();
  EXPECT_EQ(window.findChild<QWidget*>("overlay"), nullptr)
      << "the overlay goes with its navigator";
}

// A child that watches its navigator leaves it in its own destructor, so
// the navigator must still be whole when its children go: deleted by
// QWidget's destructor, they found its observer list already freed.
TEST(Navigator, ItsChildrenGoWhileItIsWhole) {
  struct Watcher : QWidget, NavigatorObserver {
    Watcher(Navigator* navigator, bool* whole) : QWidget(navigator), whole(whole) {
      navigator->addObserver(this);
    }
    ~Watcher() override {
      // The cast looks at what the parent is at this moment. Once only its QWidget part is left,
      // the result is null.
      auto* navigator = dynamic_cast<Navigator*>(parentWidget());
      *whole = navigator != nullptr;
      if (navigator != nullptr) navigator->removeObserver(this);
    }
    bool* whole;
  };
  // Starts false, so the test also fails if the watcher is never destroyed.
  bool whole = false;
  auto* navigator = new Navigator;
  new Watcher(navigator, &whole);
  delete navigator;
  EXPECT_TRUE(whole);
}

// Values set on a widget are found from its descendants, the nearest one first, and a widget
// outside the tree finds nothing. A callback given to the manual frame source waits until
// drawFrame is called.
TEST(UiScopes, FindTheNearestValueAndDrawFramesOnRequest) {
  QWidget root;
  auto* child = new QWidget(&root);
  ManualFrames frames;
  setFrameSource(&root, &frames);
  EXPECT_EQ(frameSourceOf(child), &frames);
  int runs = 0;
  frameSourceOf(child)->afterNextFrame([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  frames.drawFrame();
  EXPECT_EQ(runs, 1);
  QWidget alone;
  EXPECT_EQ(frameSourceOf(&alone), nullptr);

  // Each type finds its own nearest value past the other types' and the
  // widgets' other dynamic properties; a removed one is no longer there.
  auto* grandchild = new QWidget(child);
  int outer = 0, inner = 0;
  double other = 0;
  setScope<int>(&root, &outer);
  setScope<double>(child, &other);
  child->setProperty("note", 1);
  EXPECT_EQ(findScope<int>(grandchild), &outer);
  setScope<int>(child, &inner);
  EXPECT_EQ(findScope<int>(grandchild), &inner);
  EXPECT_EQ(findScope<double>(grandchild), &other);
  // Setting an invalid QVariant removes a dynamic property in Qt, so the search goes on past child
  // to the value on root.
  child->setProperty(scopeProperty<int>(), QVariant());
  EXPECT_EQ(findScope<int>(grandchild), &outer);

  OverlayLayer overlay(&root);
  overlay.showMessage("Saved");
  ASSERT_NE(overlay.message(), nullptr);
  EXPECT_EQ(overlay.message()->text(), "Saved");
  EXPECT_EQ(overlay.message()->accessibleName(), "Saved");
  // A message alone must not block the mouse for what lies under the overlay.
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace qv::ui
