/*
 * Checks how feature docks are laid over the call page and kept in step with it. Navigator events
 * reach a PageDepthObserver, which publishes page depth and popup count one turn later; the dock
 * layer turns these into dock visibility and the callPageOnTop flag. Process-wide inset values,
 * less the measured top of the dock area, become the insets in each dock's context. A dock
 * receives a new context by being built anew or, if it is a PlacedCallDock, through place(). Route
 * changes therefore need settle() before a check, and a moved area needs a drawn frame.
 */
#include "home/call_dock_layer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

#include "base/ui/frames.h"
#include "base/ui/hit_audit.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/testing/recording_module.h"
#include "home/call_insets.h"
#include "home/call_navigation.h"
#include "home/page_depth_observer.h"

namespace qv::home {
namespace {

using feature::CallPanelContext;
using feature::FeatureHostApi;

// Reads find nothing and writes are dropped, so no module state passes from one host to another.
class NoStore : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

std::unique_ptr<ui::Route> page(const QString& name) {
  return InstantPageRoute::create(name, [](QWidget* parent) { return new QLabel("page", parent); });
}

// The kind is a parameter because dialogs and bottom sheets must count alike as covering routes.
std::unique_ptr<ui::Route> popup(const QString& name, ui::Route::Kind kind) {
  return std::make_unique<ui::Route>(name, kind,
                                     [](QWidget* parent) { return new QLabel("pop", parent); });
}

// Several rounds, since an event handled in one round may post another. Objects given to
// deleteLater are not freed here, as no event loop is running.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// depth() follows the navigator at once, while pageDepth() lags by a turn: after two pushes they
// read 2 and 0, and both read 2 once settled. Code that listens to the published value is thus not
// called from inside a push.
TEST(PageDepthObserver, CountsPagesAndCoveringRoutesAndPublishesATurnLater) {
  ui::Navigator navigator;
  PageDepthObserver observer;
  navigator.addObserver(&observer);
  navigator.push(page("main"));
  navigator.push(page("chat:a"));
  EXPECT_EQ(observer.depth(), 2);
  EXPECT_EQ(observer.pageDepth().value(), 0) << "published after the push returned";
  settle();
  EXPECT_EQ(observer.pageDepth().value(), 2);

  // Two covering routes of different kinds add up to 2 in the popup count.
  navigator.push(popup("dialog", ui::Route::Kind::dialog));
  navigator.push(popup("sheet", ui::Route::Kind::bottomSheet));
  settle();
  EXPECT_EQ(observer.popupCount().value(), 2);
  navigator.pop();
  navigator.pop();
  settle();
  EXPECT_EQ(observer.popupCount().value(), 0);

  // Remove lowers the depth like a pop; replacing a page keeps it.
  navigator.replace(*navigator.top(), page("chat:b"));
  settle();
  EXPECT_EQ(observer.pageDepth().value(), 2);
  navigator.remove(*navigator.top());
  settle();
  EXPECT_EQ(observer.pageDepth().value(), 1);

  // Never below zero, whatever the events.
  const ui::Route stray("stray", ui::Route::Kind::page, nullptr);
  // These routes were never pushed. The depth is 1 at this point, so the first stray page pop
  // brings it to 0 and the second has to leave it there; the popup count is 0 already and must not
  // go to -1.
  const ui::Route strayDialog("d", ui::Route::Kind::dialog, nullptr);
  observer.didPop(stray, nullptr);
  observer.didPop(stray, nullptr);
  observer.didPop(strayDialog, nullptr);
  EXPECT_EQ(observer.depth(), 0);
  EXPECT_EQ(observer.popups(), 0);
  // The observer is declared after the navigator and so is destroyed first. It has to be taken off
  // before that, or the navigator would keep a dangling pointer.
  navigator.removeObserver(&observer);
}

TEST(CallNavigation, ShowCallScreenPopsToTheFirstRoute) {
  ui::Navigator navigator;
  navigator.push(page("main"));
  // Being on the first route already counts as success and pops nothing. The second call has two
  // pages to pop and ends on the same route.
  EXPECT_TRUE(CallNavigation::showCallScreen(navigator));
  EXPECT_EQ(navigator.depth(), 1u);
  navigator.push(page(CallNavigation::chatRouteName("g:1")));
  navigator.push(page("main:account"));
  EXPECT_TRUE(CallNavigation::showCallScreen(navigator));
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_EQ(navigator.top()->name(), "main");
  EXPECT_EQ(CallNavigation::chatRouteName("u1"), "chat:u1");
}

// A window with one recording dock over a real navigator. The window is declared after the host
// and the observer, so it and the layer inside it are destroyed before the things they use.
struct DockScene {
  base::VirtualScheduler scheduler;
  ui::ManualFrames frames;
  std::shared_ptr<feature::testing::HookLog> log = std::make_shared<feature::testing::HookLog>();
  std::shared_ptr<feature::testing::RecordingModule> toys =
      std::make_shared<feature::testing::RecordingModule>("toys", log);
  // One entry for each time the dock is built: the size counts the builds, and the last entry is
  // the context the current dock was built with.
  std::vector<CallPanelContext> seen;
  std::unique_ptr<feature::FeatureHost> host;
  PageDepthObserver observer;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  ui::Navigator* navigator = nullptr;
  CallDockLayer* layer = nullptr;

  explicit DockScene(bool withModules = true) {
    // These values are shared by the whole process, so what an earlier test left in them would
    // move the insets of this one.
    CallInsets::header().set(0);
    CallInsets::badges().set(0);
    feature::ui::CallDockInsets::hapticSwitchBottom().set(0);
    toys->docks = {{"dock", 0, [this](QWidget* parent, FeatureHostApi&, const CallPanelContext& c) {
                      seen.push_back(c);
                      return new QLabel("dock", parent);
                    }}};
    std::vector<feature::FeatureHost::ModulePtr> modules;
    if (withModules) modules.push_back(toys);
    host = std::make_unique<feature::FeatureHost>(modules, std::make_shared<NoStore>(),
                                                  scheduler.clock());
    // Frames are driven by hand and set on the window before the layer is made in it. A test calls
    // drawFrame() at the point where it wants positions measured.
    ui::setFrameSource(window.get(), &frames);
    ui::setDrawnFrames(window.get(), &frames);
    navigator = new ui::Navigator;
    // The observer is attached before the first push, so that \"main\" is counted and a depth of 1
    // means the call page is on top.
    navigator->addObserver(&observer);
    navigator->push(page("main"));
    layer = new CallDockLayer(host.get(), observer.pageDepth(), observer.popupCount(), navigator,
                              window.get());
    // The layer starts 40 below the window's top. The expected insets in these tests come from
    // this: a header ending at 100 leaves 60 inside the area.
    layer->setGeometry(0, 40, 400, 300);
    window->resize(400, 340);
    window->show();
    settle();
  }
  // Runs before the members are destroyed, while the navigator and the observer are both still
  // alive.
  ~DockScene() { navigator->removeObserver(&observer); }
  DockArea* area() const { return layer->dockArea(); }
};

// A dock that turns its chip into the full-screen game in place: what the
// area lets through follows, so the game is drawn and takes the pointer.
TEST(CallDockLayer, WhatADockShowsTakesThePointerWithoutARebuild) {
  DockScene scene;
  QWidget* dock = scene.area()->docks().front();
  auto* chip = new QLabel("chip", dock);
  // The chip spans 300 to 360 across and 220 to 260 down, so (320, 240) hits it and (100, 100)
  // misses it. On a miss the test asks only that the hit lies outside the dock area, not what lies
  // below.
  chip->setGeometry(300, 220, 60, 40);
  chip->show();
  settle();
  // Points of the layer; the area lies over the whole of it.
  auto at = [&](int x, int y) { return scene.layer->childAt(x, y); };
  EXPECT_EQ(at(320, 240), chip);
  EXPECT_FALSE(scene.area()->isAncestorOf(at(100, 100)));

  auto* game = new QWidget(dock);
  // From y 20 to 300 the game covers (100, 100). Moved to start at y 150 it no longer does but
  // still covers (100, 200), so the area has to follow moves as well as show and hide.
  game->setGeometry(0, 20, 400, 280);
  game->show();
  chip->hide();
  settle();
  EXPECT_EQ(at(100, 100), game);
  game->setGeometry(0, 150, 400, 150);
  settle();
  EXPECT_FALSE(scene.area()->isAncestorOf(at(100, 100)));
  EXPECT_EQ(at(100, 200), game);
  // Deleted while still visible: its place must be given up without a hide call beforehand.
  delete game;
  chip->show();
  settle();
  EXPECT_FALSE(scene.area()->isAncestorOf(at(100, 200)));
}

// With no module to offer a dock, no area is made at all, so dockArea() is null and callers have
// to allow for that.
TEST(CallDockLayer, WithoutModulesIsTheNavigatorAlone) {
  DockScene scene(false);
  EXPECT_EQ(scene.area(), nullptr);
  EXPECT_EQ(scene.layer->child(), scene.navigator);
  EXPECT_EQ(scene.layer->findChild<QWidget*>("call-dock-area"), nullptr);
}

// Covering routes hide the whole area. A page leaves the docks built and only clears their
// callPageOnTop flag, leaving each dock to decide what it still shows.
TEST(CallDockLayer, DialogsAndSheetsHideTheDocksPagesClearCallPageOnTop) {
  DockScene scene;
  ASSERT_NE(scene.area(), nullptr);
  ASSERT_FALSE(scene.seen.empty());
  EXPECT_TRUE(scene.seen.back().callPageOnTop);
  EXPECT_TRUE(scene.area()->isVisible());

  struct Case {
    const char* what;
    ui::Route::Kind kind;
  };
  for (const Case& c : {Case{"dialog", ui::Route::Kind::dialog},
                        Case{"bottom sheet", ui::Route::Kind::bottomSheet}}) {
    scene.navigator->push(popup(c.what, c.kind));
    settle();
    EXPECT_FALSE(scene.area()->isVisible()) << c.what;
    scene.navigator->pop();
    settle();
    EXPECT_TRUE(scene.area()->isVisible()) << c.what;
  }
  // An overlay entry such as a context menu is no route: the docks stay.
  auto* menu = new QLabel("menu");
  // The overlay entry does not pass through push, so the observer's popup count stays 0.
  scene.navigator->overlay().insert(menu);
  settle();
  EXPECT_TRUE(scene.area()->isVisible());
  scene.navigator->overlay().remove(menu);

  scene.navigator->push(page(CallNavigation::chatRouteName("u1")));
  settle();
  EXPECT_FALSE(scene.seen.back().callPageOnTop);
  EXPECT_FALSE(scene.area()->docks().empty());
  scene.navigator->pop();
  settle();
  EXPECT_TRUE(scene.seen.back().callPageOnTop);
}

// The top inset is the lower edge of header and badges less the area's top of 40, and not below 0.
// Header 20 with badges 90 gives 50, and header 10 with no badges gives 0 rather than -30. The
// haptic switch is treated the same way: 70 gives 30, and 30 gives 0.
TEST(CallDockLayer, InsetsAreMeasuredFromTheAreaTopNeverNegative) {
  DockScene scene;
  // The area learns its top of 40 in a drawn frame, and the sums below depend on it.
  scene.frames.drawFrame();
  EXPECT_EQ(scene.area()->measuredTop(), 40.0);

  struct Case {
    double header, badges, haptic;
    double top, hapticInset;
  };
  for (const Case& c : {Case{100, 60, 0, 60, 0}, Case{20, 90, 70, 50, 30}, Case{10, 0, 30, 0, 0}}) {
    // No settle() follows: a changed inset reaches the docks within set() itself.
    CallInsets::header().set(c.header);
    CallInsets::badges().set(c.badges);
    feature::ui::CallDockInsets::hapticSwitchBottom().set(c.haptic);
    ASSERT_FALSE(scene.seen.empty());
    EXPECT_EQ(scene.seen.back().topInset, c.top) << c.header << "/" << c.badges;
    EXPECT_EQ(scene.seen.back().hapticSwitchBottom, c.hapticInset) << c.haptic;
  }
}

// A dock that takes new insets in place is kept, and with it what a
// person had begun on it; a page over the call reaches it the same way.
TEST(CallDockLayer, APlacedDockTakesNewInsetsInPlace) {
  // Building is logged in `seen` and placing in `placed`, which lets the test tell the two ways
  // apart.
  struct Placed final : QLabel, feature::PlacedCallDock {
    explicit Placed(QWidget* parent) : QLabel("dock", parent) {}
    void place(const CallPanelContext& c) override { placed.push_back(c); }
    std::vector<CallPanelContext> placed;
  };
  DockScene scene;
  scene.frames.drawFrame();
  // The host already exists, so new slots alone change nothing on screen. The header change below
  // makes the layer build again and swap the plain label for a Placed.
  scene.toys->docks = {
      {"dock", 0, [&](QWidget* parent, FeatureHostApi&, const CallPanelContext& c) {
         scene.seen.push_back(c);
         return new Placed(parent);
       }}};
  CallInsets::header().set(70);
  settle();
  ASSERT_EQ(scene.area()->docks().size(), 1U);
  QPointer<QWidget> dock = scene.area()->docks().front();
  // Taken once the placed dock is up. Three changes follow, and the count must not grow through
  // them.
  const std::size_t builds = scene.seen.size();

  CallInsets::header().set(90);
  feature::ui::CallDockInsets::hapticSwitchBottom().set(60);
  scene.area()->setCallPageOnTop(false);
  settle();
  EXPECT_EQ(scene.seen.size(), builds);
  ASSERT_FALSE(dock.isNull());
  EXPECT_EQ(scene.area()->docks().front(), dock.data());
  const auto& placed = static_cast<Placed*>(dock.data())->placed;
  ASSERT_FALSE(placed.empty());
  // The header at 90 and the switch at 60, each less the area's top of 40.
  EXPECT_EQ(placed.back().topInset, 50.0);
  EXPECT_EQ(placed.back().hapticSwitchBottom, 20.0);
  EXPECT_FALSE(placed.back().callPageOnTop);
}

// Beside a dock that is built anew (the toys'), a placed dock (the game's)
// keeps what a person picked on it through new insets, a move of the area
// and the host asking for the slots again; its builder hands it back, and
// once it gives none the dock is released and goes.
TEST(CallDockLayer, APlacedDockBesideAPlainOneKeepsWhatWasPickedOnIt) {
  struct Placed final : QWidget, feature::PlacedCallDock {
    explicit Placed(QWidget* parent) : QWidget(parent), pick(new QPushButton("pick", this)) {
      pick->setCheckable(true);
      pick->setGeometry(0, 0, 100, 40);
    }
    void place(const CallPanelContext& c) override { placed.push_back(c); }
    QPushButton* pick;
    std::vector<CallPanelContext> placed;
  };
  DockScene scene;
  auto games = std::make_shared<feature::testing::RecordingModule>("games", scene.log);
  // Turns null by itself when the dock is deleted, so the builder can test it without being told.
  QPointer<Placed> kept;
  bool offered = true;
  games->docks = {{"dock", 0, [&](QWidget* parent, FeatureHostApi&, const CallPanelContext& c) {
                     // Both kinds of return are cast to QWidget*, since the lambda's return type
                     // is deduced and has to be the same in each.
                     if (!offered) return static_cast<QWidget*>(nullptr);
                     // The old dock is handed back only if it lives, has not been released and
                     // sits in the same parent. A released dock can still be alive while its
                     // deletion is pending, so checking the pointer alone would bring it back.
                     if (kept && !kept->released() && kept->parentWidget() == parent) {
                       kept->place(c);
                     } else {
                       kept = new Placed(parent);
                     }
                     return static_cast<QWidget*>(kept.data());
                   }}};
  // A second host over the scene's toys module and the games. The order given puts the toys' dock
  // first and the placed dock last, that is on top.
  feature::FeatureHost host({scene.toys, games}, std::make_shared<NoStore>(),
                            scene.scheduler.clock());
  QWidget window;
  ui::setFrameSource(&window, &scene.frames);
  ui::setDrawnFrames(&window, &scene.frames);
  // The layer has a parent but lives on the stack. Declared after the window, it is destroyed
  // first and leaves the parent's child list, so the window does not delete it a second time.
  CallDockLayer layer(&host, scene.observer.pageDepth(), scene.observer.popupCount(), nullptr,
                      &window);
  layer.setGeometry(0, 40, 400, 300);
  window.resize(400, 340);
  window.show();
  auto settleAll = [] {
    settle();
    // Deferred deletions have to be sent by hand outside an event loop; without this a replaced
    // dock would still seem alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  settleAll();
  scene.frames.drawFrame();
  ASSERT_EQ(layer.dockArea()->docks().size(), 2U);
  ASSERT_FALSE(kept.isNull());
  kept->pick->setChecked(true);
  // Stays on the first dock, while `kept` would move on if the builder made another. Comparing the
  // two shows whether the dock was really kept.
  const QPointer<Placed> picked = kept;

  struct Case {
    const char* what;
    std::function<void()> change;
    double topInset;
  };
  // The cases build on each other: the header at 90 less the top of 40 gives 50, the area moved
  // down to 60 leaves 30, and asking again changes neither number.
  for (const Case& c : {
           Case{"a taller header", [] { CallInsets::header().set(90); }, 50},
           Case{"the area moved down",
                [&] {
                  // The move shows in the inset only after a frame has measured the new top.
                  layer.setGeometry(0, 60, 400, 280);
                  settle();
                  scene.frames.drawFrame();
                },
                30},
           Case{"the host asked again", [&] { host.invalidateSlots(); }, 30},
       }) {
    // Points at the toys' dock of before the change, which must be gone afterwards: the same
    // change rebuilds one dock and spares the other.
    QPointer<QWidget> plain = layer.dockArea()->docks().front();
    c.change();
    settleAll();
    ASSERT_FALSE(picked.isNull()) << c.what;
    EXPECT_EQ(kept.data(), picked.data()) << c.what;
    EXPECT_TRUE(picked->pick->isChecked()) << c.what;
    EXPECT_TRUE(picked->isVisible()) << c.what;
    EXPECT_EQ(picked->objectName(), "dock-games-dock") << c.what;
    ASSERT_FALSE(picked->placed.empty()) << c.what;
    EXPECT_EQ(picked->placed.back().topInset, c.topInset) << c.what;
    EXPECT_TRUE(plain.isNull()) << c.what << ": the plain dock is built anew";
    const auto& docks = layer.dockArea()->docks();
    ASSERT_EQ(docks.size(), 2U) << c.what;
    EXPECT_EQ(docks.back(), picked.data()) << c.what;
    // Above the new plain dock, as the slots' order stacks them.
    EXPECT_EQ(window.childAt(picked->pick->mapTo(&window, QPoint(5, 5))), picked->pick) << c.what;
  }

  // Release takes two steps. invalidateSlots() marks the dock released and hides it at once, but
  // it is freed later, so it can still be asked here and is null only after settleAll().
  offered = false;
  host.invalidateSlots();
  ASSERT_FALSE(picked.isNull());
  EXPECT_TRUE(picked->released());
  EXPECT_FALSE(picked->isVisible());
  settleAll();
  EXPECT_TRUE(picked.isNull());
  ASSERT_EQ(layer.dockArea()->docks().size(), 1U);
  // Offered again: a new dock, not the released one.
  offered = true;
  host.invalidateSlots();
  ASSERT_EQ(layer.dockArea()->docks().size(), 2U);
  ASSERT_FALSE(kept.isNull());
  EXPECT_FALSE(kept->pick->isChecked());
}

// A measured value is compared with the last one published, not the last one measured. From 100, a
// move to 100.4 is dropped; 100.6 is then 0.6 away from 100 and goes through, though it is only
// 0.2 from the reading before.
TEST(CallDockLayer, HeaderJitterBelowHalfAPixelLeavesTheInsetAlone) {
  DockScene scene;
  scene.frames.drawFrame();
  auto* header = new InsetReporter(CallInsets::header(), new QLabel("header"), scene.window.get());
  double bottom = 100.0;
  header->setMeasure([&](const QWidget&) { return bottom; });
  scene.frames.drawFrame();
  const std::size_t builds = scene.seen.size();
  EXPECT_EQ(scene.seen.back().topInset, 60.0);
  bottom = 100.4;
  scene.frames.drawFrame();
  EXPECT_EQ(scene.seen.size(), builds);
  bottom = 100.6;
  scene.frames.drawFrame();
  // 100.6 less 40 is not exact in binary, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(scene.seen.back().topInset, 60.6);

  // A header that goes away must not leave its inset behind, or the docks would keep clear of
  // nothing.
  delete header;
  scene.frames.drawFrame();
  EXPECT_EQ(CallInsets::header().value(), 0.0);
  EXPECT_EQ(scene.seen.back().topInset, 0.0);
}

TEST(CallDockLayer, EachDockTakesThePointerOnlyWhereItPlacesSomething) {
  // Two modules' docks lie on each other, each covering the whole area: the
  // toy switch at the top left, the game chip at the bottom right, the
  // page's own button between them.
  base::VirtualScheduler scheduler;
  auto log = std::make_shared<feature::testing::HookLog>();
  auto toys = std::make_shared<feature::testing::RecordingModule>("toys", log);
  auto games = std::make_shared<feature::testing::RecordingModule>("games", log);
  QPushButton* chip = nullptr;
  // Makes a builder that puts one button at the given place in a bare widget. If asked, it stores
  // the button through `made`, which points at a local of this test and is filled once the layer
  // builds its docks.
  auto dock = [](QRect place, QPushButton** made) {
    return [place, made](QWidget* parent, FeatureHostApi&, const CallPanelContext&) {
      auto* d = new QWidget(parent);
      auto* b = new QPushButton(QStringLiteral("control"), d);
      b->setGeometry(place);
      if (made != nullptr) *made = b;
      return d;
    };
  };
  toys->docks = {{"dock", 0, dock(QRect(12, 12, 200, 40), nullptr)}};
  games->docks = {{"dock", 0, dock(QRect(300, 250, 90, 40), &chip)}};
  // A dock that shows nothing now (a game's while a page lies above).
  auto idle = std::make_shared<feature::testing::RecordingModule>("idle", log);
  idle->docks = {{"dock", 0, [](QWidget* parent, FeatureHostApi&, const CallPanelContext&) {
                    return new QWidget(parent);
                  }}};
  feature::FeatureHost host({toys, games, idle}, std::make_shared<NoStore>(), scheduler.clock());
  PageDepthObserver observer;
  QWidget window;
  auto* page = new QWidget;
  auto* pageButton = new QPushButton(QStringLiteral("End Call"), page);
  pageButton->setGeometry(150, 120, 100, 40);
  CallDockLayer layer(&host, observer.pageDepth(), observer.popupCount(), page, &window);
  layer.setGeometry(0, 0, 400, 300);
  window.resize(400, 300);
  window.show();
  settle();
  ASSERT_NE(chip, nullptr);
  auto* toySwitch = layer.dockArea()->docks()[0]->findChild<QPushButton*>();
  // (40, 30) lies in the toys' button, (200, 140) in the page's and (340, 270) in the chip. All
  // three must be reached though the three docks lie over the page.
  EXPECT_EQ(window.childAt(40, 30), toySwitch);
  EXPECT_EQ(window.childAt(200, 140), pageButton);
  EXPECT_EQ(window.childAt(340, 270), chip);
  EXPECT_TRUE(ui::coveredControls(&window).empty());
  // The chip opening into the full game covers the page, as it is seen to.
  chip->setGeometry(0, 0, 400, 300);
  // There is no settle() between the new geometry and the hit test, so the area must follow at
  // once, both when the chip grows and when it shrinks back.
  EXPECT_EQ(window.childAt(200, 140), chip);
  chip->setGeometry(300, 250, 90, 40);
  EXPECT_EQ(window.childAt(200, 140), pageButton);
}

}  // namespace
}  // namespace qv::home
