// A cook match between two games controllers in a friend call on virtual
// time, each with its co-op view: host and guest runners play real kitchens
// over the linked transport with its delays and losses, and the views are
// driven frame by frame.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/ui/hit_audit.h"
#include "games_art/cook/cook_art.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/controls/cook_controls.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/testing/cook_fixtures.h"
#include "games_engine_cook/ui/cook_coop_view.h"
#include "games_engine_cook/ui/cook_registration.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/shell/game_shell.h"
#include "games_ui/ui/shell/shell_parts.h"

namespace qv::games::cook {
namespace {

using games::testing::CountingSounds;
using testing::saveGrab;
using testing::sendKey;

constexpr int kFrameMs = 16;

struct CoopMatch : ::testing::Test {
  CoopMatch() : rig({cookDefinition()}, {.minDelayMs = 20, .maxDelayMs = 40}, 7) {
    GameBests::clear();
    GameBests::setMuted(false);
    games_art::CookArt::reduceMotion = true;
    hookCookDiag();  // the hello extras, as the product's catalogue registers them
    // The views' cook sounds go here, so the system sounds count clicks only.
    cookCueHook() = {
        this, [this](CookCue cue, const std::vector<std::uint8_t>&) { cues.push_back(cue); }};
  }
  ~CoopMatch() override {
    hostView.reset();
    guestView.reset();
    cookCueHook() = {};
    GameBests::clear();
  }
  GamesController& host() { return *rig.a.controller; }
  GamesController& guest() { return *rig.b.controller; }
  RealtimeSessionRunner& hostRunner() { return *host().realtimeRunner(); }
  RealtimeSessionRunner& guestRunner() { return *guest().realtimeRunner(); }
  CookSim& hostSim() { return *cookSimOf(host().realtimeRunner()); }
  CookSim& guestSim() { return *cookSimOf(guest().realtimeRunner()); }

  std::unique_ptr<CookCoopView> view(GamesController& controller, CountingSounds& sounds) {
    CookScreenEnv env;
    env.system = &sounds;
    env.manualFrames = true;
    auto v = std::make_unique<CookCoopView>(GameViewContext(controller, texts, {}), env);
    v->resize(900, 640);
    v->show();
    return v;
  }
  void openViews() {
    hostView = view(host(), hostClicks);
    guestView = view(guest(), guestClicks);
  }
  // Invites to the kitchen and plays until both runners have started.
  void start(Json setup = Json{{"level", "tutorial-01"}}, bool views = true) {
    rig.join();
    if (views) openViews();
    ASSERT_TRUE(host().invite("cook", false, setup));
    frames(200);
    guest().accept();
    for (int i = 0; i < 500 && !(host().realtimeRunner() && host().realtimeRunner()->started() &&
                                 guest().realtimeRunner() && guest().realtimeRunner()->started());
         ++i) {
      frames(kFrameMs);
    }
    ASSERT_TRUE(hostRunner().started());
    ASSERT_TRUE(guestRunner().started());
    if (views) readyBoth();
  }
  // Both players press "Ready" on their controls card; the kitchen runs.
  void readyBoth() {
    ASSERT_TRUE(
        until([&] { return hostView->awaitingReady() && guestView->awaitingReady(); }, 1000));
    hostView->ready();
    guestView->ready();
    ASSERT_TRUE(until(
        [&] {
          return !hostRunner().halted() && !guestRunner().halted() &&
                 hostView->status() == RealtimeStatus::running &&
                 guestView->status() == RealtimeStatus::running;
        },
        3000));
  }
  // Frames of 16 ms, both views drawn after each.
  void frames(int ms) {
    for (int t = 0; t < ms; t += kFrameMs) {
      rig.scheduler.advance(base::Millis(std::min(kFrameMs, ms - t)));
      tick();
    }
  }
  void tick() {
    const std::int64_t us = rig.clock.monotonicUs();
    if (hostView) hostView->onTicker(us);
    if (guestView) guestView->onTicker(us);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <class Done>
  bool until(Done done, int ms) {
    for (int t = 0; t < ms; t += kFrameMs) {
      if (done()) return true;
      frames(kFrameMs);
    }
    return done();
  }
  // The link of the call; freezing drops everything both ways.
  void setLink(feature::testing::LinkModel next) {
    link = next;
    rig.pair.setModel(link);
  }
  void freeze(bool on) {
    feature::testing::LinkModel model = link;
    if (on) model.drop = 1;
    rig.pair.setModel(model);
  }
  // Lays out what the frames built, then saves the picture.
  static void grab(QWidget& view, const char* name) {
    QApplication::processEvents();
    saveGrab(view, name);
  }
  static QString text(QWidget& root, const char* id) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(id));
    return label && label->isVisibleTo(&root) ? label->text() : QString();
  }
  static QAbstractButton* button(QWidget& root, const char* id) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root.findChild<QAbstractButton*>(QString::fromLatin1(id));
  }
  static QStringList chips(QWidget& root) {
    QStringList out;
    if (auto* box = root.findChild<QWidget*>("cook-link-chips")) {
      for (const QLabel* l : box->findChildren<QLabel*>()) out << l->text();
    }
    return out;
  }
  int cell(int col, int row) { return row * hostSim().level().width + col; }

  games::testing::Rig rig;
  feature::testing::LinkModel link{.minDelayMs = 20, .maxDelayMs = 40};
  GamesUiLocalizationsEn texts;
  CountingSounds hostClicks, guestClicks;
  std::vector<CookCue> cues;
  std::unique_ptr<CookCoopView> hostView, guestView;
};

TEST_F(CoopMatch, WaitsForTheKitchenThenIntroducesEachChefThenEscapePausesBothSides) {
  rig.join();
  openViews();
  EXPECT_EQ(text(*hostView, "cook-message"), "Getting the kitchen ready...");
  EXPECT_EQ(hostView->skinOf(0), 0);  // both in the first look: chef 2 is orange
  EXPECT_EQ(hostView->skinOf(1), 1);
  ASSERT_TRUE(host().invite("cook", false, Json{{"level", "tutorial-01"}, {"diff", "relaxed"}}));
  frames(200);
  guest().accept();
  ASSERT_TRUE(until([&] { return guest().realtimeRunner() != nullptr; }, 2000));
  EXPECT_EQ(text(*hostView, "cook-card-title"), "Pick it up");
  EXPECT_TRUE(text(*hostView, "cook-card-body")
                  .startsWith("Relaxed. You are Chef 1 (blue).\nChecking the connection to your "
                              "friend...\nWASD or arrows: move."));
  EXPECT_TRUE(text(*guestView, "cook-card-body").startsWith("Relaxed. You are Chef 2 (orange)."));
  grab(*guestView, "cook-coop-intro");
  // Escape before the start does nothing.
  sendKey(hostView.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  EXPECT_FALSE(hostRunner().paused());
  ASSERT_TRUE(until([&] { return hostRunner().started() && guestRunner().started(); }, 6000));
  // The kitchen holds at its start until both have read the controls.
  frames(100);
  for (CookCoopView* v : {hostView.get(), guestView.get()}) {
    EXPECT_TRUE(v->awaitingReady());
    EXPECT_EQ(text(*v, "cook-card-title"), "Pick it up");
    EXPECT_TRUE(text(*v, "cook-card-body").contains("WASD or arrows: move."));
    EXPECT_FALSE(text(*v, "cook-card-body").contains("Checking the connection"));
    ASSERT_NE(button(*v, "cook-ready"), nullptr);
  }
  const int held = hostSim().currentTick();
  const int clock = hostSim().timeLeft;
  frames(3000);
  EXPECT_EQ(hostSim().currentTick(), held) << "no clock runs while a player reads";
  EXPECT_EQ(hostSim().timeLeft, clock);
  button(*hostView, "cook-ready")->click();
  frames(300);
  EXPECT_FALSE(hostView->awaitingReady());
  EXPECT_EQ(text(*hostView, "cook-card-title"), "Waiting for your friend to get ready");
  EXPECT_EQ(hostSim().currentTick(), held);
  EXPECT_FALSE(hostView->offerCover()) << "a friend reading is not away";
  // Escape on the card is a "Ready" too.
  sendKey(guestView.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  ASSERT_TRUE(until(
      [&] {
        return hostView->status() == RealtimeStatus::running &&
               guestView->status() == RealtimeStatus::running;
      },
      3000));
  frames(500);
  EXPECT_GT(hostSim().currentTick(), held);
  EXPECT_EQ(text(*hostView, "cook-card-title"), "");
  EXPECT_NE(hostView->findChild<QWidget*>("cook-emotes"), nullptr);

  sendKey(hostView.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  ASSERT_TRUE(until([&] { return guestView->status() == RealtimeStatus::peerPaused; }, 1000));
  EXPECT_EQ(hostView->status(), RealtimeStatus::localPaused);
  EXPECT_EQ(text(*hostView, "cook-card-title"), "Paused");
  EXPECT_NE(button(*hostView, "cook-resume"), nullptr);
  EXPECT_NE(button(*hostView, "cook-open-settings"), nullptr);
  EXPECT_EQ(text(*guestView, "cook-card-title"), "Your friend paused");
  EXPECT_EQ(guestView->findChild<QWidget*>("cook-emotes"), nullptr);
  sendKey(hostView.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  ASSERT_TRUE(until([&] { return guestView->status() == RealtimeStatus::running; }, 1000));
  EXPECT_EQ(hostView->status(), RealtimeStatus::running);
  EXPECT_EQ(text(*guestView, "cook-card-title"), "");
}

TEST_F(CoopMatch, EachChefWearsItsPlayersLookAndTwoEqualLooksAreToldApart) {
  const auto& levels = CookContent::levels();
  for (int i = 0; i < 4; ++i) GameBests::record(cookBestKey(levels[i].id), 100000);
  ASSERT_GE(CookProgress::skinsOpen(), 3);
  // Both players of this process announce the look chosen when the hello
  // goes out.
  GameBests::set("cook:skin", 2);
  start();
  EXPECT_EQ(guest().peerExtras("cook"), (Json{{"skin", 2}}));
  for (CookCoopView* v : {hostView.get(), guestView.get()}) {
    EXPECT_EQ(v->skinOf(0), 2);
    EXPECT_EQ(v->skinOf(1), 1);  // the same look twice: chef 2 in orange
  }
  GameBests::set("cook:skin", 0);  // the own look now differs from the announced one
  for (CookCoopView* v : {hostView.get(), guestView.get()}) {
    EXPECT_EQ(v->skinOf(v->ownIndex()), 0);
    EXPECT_EQ(v->skinOf(1 - v->ownIndex()), 2);
  }
  GameBests::set("cook:skin", 0);
}

TEST_F(CoopMatch, TheGuestsGrabMarkShowsAtOnceAndGoesWithTheHostsEventOrAfter250Ms) {
  // A quick line, so the host's answer beats the mark's time.
  setLink({.minDelayMs = 2, .maxDelayMs = 6});
  start();
  const CookLevel& level = hostSim().level();
  const int counter = cell(7, 1);
  ASSERT_EQ(level.tiles[counter], kCounter);
  const int lettuce = level.crates[cell(1, 1)];
  // The guest's chef (chef 2) below the counter, facing it, with a lettuce.
  cook::testing::place(hostSim(), 1, 7, 2, 0, -1, lettuce);
  ASSERT_TRUE(until([&] { return guestSim().chefs[1].held == lettuce; }, 1000));
  frames(200);

  guestView->controls().setTouchA(true);
  const std::int64_t pressedAt = guestView->nowMs();
  ASSERT_TRUE(until([&] { return guestView->pending().has_value(); }, 100));
  EXPECT_LE(guestView->nowMs() - pressedAt, 2 * kFrameMs + 34);  // the next tick
  EXPECT_EQ(guestView->pending()->cell, counter);
  EXPECT_EQ(guestView->pending()->item, lettuce);
  EXPECT_EQ(guestClicks.clicks, 1);
  ASSERT_TRUE(until([&] { return guestSim().slotOf(counter, 0) == lettuce; }, 1000));
  frames(kFrameMs);
  // The host's put-down ended it, well before its time ran out.
  EXPECT_FALSE(guestView->pending().has_value());
  EXPECT_LT(guestView->nowMs() - pressedAt, CookCoopView::kPendingMs);
  frames(600);  // held down over many ticks: one mark, one click
  EXPECT_EQ(guestClicks.clicks, 1);
  guestView->controls().setTouchA(false);
  frames(200);

  // Picking it up again while the host hears nothing: the mark lasts 250 ms.
  freeze(true);
  guestView->controls().setTouchA(true);
  ASSERT_TRUE(until([&] { return guestView->pending().has_value(); }, 100));
  const std::int64_t markedAt = guestView->nowMs();
  EXPECT_EQ(guestView->pending()->item, lettuce);
  EXPECT_EQ(guestClicks.clicks, 2);
  frames(200);
  EXPECT_TRUE(guestView->pending().has_value());
  ASSERT_TRUE(until([&] { return !guestView->pending().has_value(); }, 200));
  // `markedAt` is the first frame that saw the mark, up to a frame after
  // the tick that made it.
  EXPECT_GE(guestView->nowMs() - markedAt, CookCoopView::kPendingMs - kFrameMs);
  guestView->controls().setTouchA(false);
  freeze(false);
  frames(1000);

  // Nothing in hand at an empty counter marks nothing; neither does the
  // host; a muted guest marks without a click.
  struct Case {
    const char* what;
    bool hostPresses;
    int held;
    bool muted;
    bool marks;
  } cases[] = {
      {"empty hand, empty counter", false, kNoItem, false, false},
      {"the host", true, lettuce, false, false},
      {"muted", false, lettuce, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int chef = c.hostPresses ? 0 : 1;
    CookCoopView& v = c.hostPresses ? *hostView : *guestView;
    CountingSounds& clicks = c.hostPresses ? hostClicks : guestClicks;
    guest().soundMuted = c.muted;
    if (hostSim().slotOf(counter, 0) != kNoItem) {
      cook::testing::place(hostSim(), 1, 7, 2, 0, -1, kNoItem);
      frames(300);
      guestView->controls().setTouchA(true);  // takes it off the counter
      frames(300);
      guestView->controls().setTouchA(false);
      frames(300);
    }
    ASSERT_EQ(hostSim().slotOf(counter, 0), kNoItem);
    cook::testing::place(hostSim(), 1 - chef, 4, 4, 0, 1, kNoItem);
    cook::testing::place(hostSim(), chef, 7, 2, 0, -1, c.held);
    frames(400);
    const int before = clicks.clicks;
    v.controls().setTouchA(true);
    bool marked = false;
    for (int i = 0; i < 8; ++i) {
      frames(kFrameMs);
      marked = marked || v.pending().has_value();
    }
    v.controls().setTouchA(false);
    frames(400);
    EXPECT_EQ(marked, c.marks);
    EXPECT_EQ(clicks.clicks, before);
  }
  guest().soundMuted = false;
}

TEST_F(CoopMatch, EventSequencesWrapFrom65535To0WithoutLoss) {
  start(Json{{"level", "tutorial-01"}}, false);
  // Just below the wrap, then the first order comes.
  hostSim().eventSeq = 65529;
  ASSERT_TRUE(until([&] { return guestSim().eventSeq == 65530; }, 8000));
  // Views shown in the middle of a match: what is there stays silent.
  openViews();
  frames(kFrameMs);
  EXPECT_EQ(hostView->lastEventSeq(), 65530);
  EXPECT_EQ(guestView->lastEventSeq(), 65530);
  EXPECT_TRUE(hostView->toast().isEmpty());
  // Emotes from both sides, a second apart, across the wrap.
  for (int i = 0; i < 8; ++i) {
    (i % 2 == 0 ? hostView : guestView)->controls().emote(1 + i % 3);
    frames(1200);
  }
  frames(500);
  const int made = hostSim().eventSeq - 65530;
  ASSERT_GE(made, 8);
  EXPECT_EQ(hostView->lastEventSeq(), hostSim().eventSeq & 0xFFFF);
  EXPECT_EQ(guestView->lastEventSeq(), hostSim().eventSeq & 0xFFFF);
  EXPECT_LT(hostView->lastEventSeq(), 100);
  // Each side took every new event once.
  EXPECT_EQ(hostView->eventsTaken(), made);
  EXPECT_EQ(guestView->eventsTaken(), made);
}

TEST_F(CoopMatch, AGuestCorrectionFadesAndTheFriendIsDrawnOneRenderDelayBehind) {
  start();
  // The guest's chef out of the host chef's way along its row.
  cook::testing::place(hostSim(), 1, 6, 5, 0, 1);
  frames(300);
  // 10 units at exactly 60 frames a second: still there after 16 frames,
  // exactly 0 after 17.
  CookSim& sim = guestSim();
  std::int64_t us = rig.clock.monotonicUs();
  const auto frameAt60 = [&] {
    us += 16'667;
    guestView->onTicker(us);
  };
  sim.corrX = 10;
  sim.corrY = 0;
  for (int i = 0; i < 16; ++i) frameAt60();
  EXPECT_GT(sim.corrX, 0.5);
  frameAt60();
  EXPECT_EQ(sim.corrX, 0.0);
  sim.corrX = 30;
  us += 100'000;  // a frame of 100 ms clears it at once
  guestView->onTicker(us);
  EXPECT_EQ(sim.corrX, 0.0);

  // The own chef moves on the next tick; the host's chef walks right.
  const double ownBefore = guestView->chefPosition(1)[0];
  sendKey(guestView.get(), QEvent::KeyPress, Qt::Key_A, 0x61, 38);
  frames(2 * kFrameMs + 34);
  EXPECT_LT(guestView->chefPosition(1)[0], ownBefore);
  sendKey(guestView.get(), QEvent::KeyRelease, Qt::Key_A, 0x61, 38);
  sendKey(hostView.get(), QEvent::KeyPress, Qt::Key_D, 0x64, 40);
  frames(400);
  struct Case {
    bool relayed;
    double delay;
  } cases[] = {{false, 100}, {true, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relayed);
    rig.b.linkStats.reportLink(c.relayed, 40);
    frames(100);
    EXPECT_EQ(guestRunner().relayed(), c.relayed);
    EXPECT_EQ(chips(*guestView).contains("Connection is relayed, the game may feel slower"),
              c.relayed);
    const auto expected =
        guestView->interpolator().at(static_cast<double>(guestView->nowMs()) - c.delay);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(guestView->chefPosition(0), *expected);
    EXPECT_LT(guestView->chefPosition(0)[0], hostSim().chefs[0].x);  // behind the host's chef
  }
  rig.b.linkStats.reportLink(false, 40);
  frames(100);
  // No more snapshots: the friend goes on along its last step for 100 ms,
  // then stands.
  freeze(true);
  frames(500);
  const auto stopped = guestView->chefPosition(0);
  EXPECT_GT(stopped[0], guestSim().chefs[0].x);
  frames(300);
  EXPECT_EQ(guestView->chefPosition(0), stopped);
  sendKey(hostView.get(), QEvent::KeyRelease, Qt::Key_D, 0x64, 40);
  freeze(false);
}

TEST_F(CoopMatch, PausesOfTheFriendAndOfTheLineShowTheirCards) {
  start();
  struct Case {
    const char* why;
    const char* title;
  } cases[] = {
      {"voice", "Paused so your friend's call audio stays clear"},
      {"slow", "Connection too slow, paused"},
      {"", "Your friend paused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    hostRunner().setPeerPaused(true, c.why);
    frames(kFrameMs);
    EXPECT_EQ(hostView->status(), RealtimeStatus::peerPaused);
    EXPECT_EQ(text(*hostView, "cook-card-title"), c.title);
    hostRunner().setPeerPaused(false);
    frames(kFrameMs);
    EXPECT_EQ(text(*hostView, "cook-card-title"), "");
  }
  // The guest's call audio in trouble: it lowers its share of the line,
  // then pauses both sides, and goes on when the call is calm again.
  ASSERT_TRUE(until(
      [&] {
        rig.b.linkStats.reportAudio(2);
        return guestView->status() == RealtimeStatus::autoPaused;
      },
      20000));
  EXPECT_TRUE(chips(*guestView).contains("Sharing the line with your call"));
  EXPECT_EQ(text(*guestView, "cook-card-title"), "Paused so the call audio stays clear");
  EXPECT_EQ(text(*guestView, "cook-card-body"), "It continues by itself when the line is better.");
  ASSERT_TRUE(until([&] { return hostView->status() == RealtimeStatus::peerPaused; }, 1000));
  EXPECT_EQ(text(*hostView, "cook-card-title"), "Paused so your friend's call audio stays clear");
  grab(*hostView, "cook-coop-friend-paused");
  ASSERT_TRUE(until(
      [&] {
        return guestView->status() == RealtimeStatus::running &&
               hostView->status() == RealtimeStatus::running;
      },
      30000));
}

TEST_F(CoopMatch, TheHostCoversAFrozenFriendAndBothSidesAgreeOnTheResult) {
  start();
  // The first order is in when the friend goes.
  ASSERT_TRUE(until([&] { return !hostSim().orders().empty(); }, 8000));
  freeze(true);
  ASSERT_TRUE(until([&] { return hostView->status() == RealtimeStatus::reconnecting; }, 5000));
  const std::int64_t awaySince = hostView->nowMs();
  EXPECT_EQ(text(*hostView, "cook-card-title"), "Reconnecting...");
  EXPECT_EQ(guestView->status(), RealtimeStatus::reconnecting);
  // Frames up to 7999 ms of absence, then one at 8000.
  while (hostView->nowMs() + kFrameMs < awaySince + 7999) frames(kFrameMs);
  rig.scheduler.advance(base::Millis(awaySince + 7999 - hostView->nowMs()));
  tick();
  EXPECT_FALSE(hostView->offerCover());
  EXPECT_EQ(button(*hostView, "cook-cover-start"), nullptr);
  rig.scheduler.advance(base::Millis(1));
  tick();
  EXPECT_TRUE(hostView->offerCover());
  QAbstractButton* cover = button(*hostView, "cook-cover-start");
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->text(), "Let a bot cook for them");
  EXPECT_EQ(guestView->offerCover(), false);  // only the host may cover
  cover->click();
  frames(kFrameMs);
  EXPECT_TRUE(hostView->covering());
  EXPECT_EQ(hostView->status(), RealtimeStatus::running);
  EXPECT_EQ(text(*hostView, "cook-card-title"), "");
  const auto coverChips = [&] {
    QStringList out;
    if (auto* bar = hostView->findChild<QWidget*>("cook-cover-bar")) {
      for (const QLabel* l : bar->findChildren<QLabel*>()) out << l->text();
    }
    return out;
  };
  EXPECT_EQ(coverChips(), QStringList{"A bot is cooking for your friend"});
  // The bot serves while the friend stays away (the friend's side gives up
  // after 20 s without frames).
  ASSERT_TRUE(until([&] { return hostSim().served > 0; }, 8000));
  grab(*hostView, "cook-coop-cover");
  freeze(false);
  ASSERT_TRUE(until([&] { return hostView->friendBack(); }, 3000));
  EXPECT_EQ(coverChips(), QStringList{"Your friend is back"});
  ASSERT_NE(button(*hostView, "cook-cover-stop"), nullptr);
  EXPECT_EQ(button(*hostView, "cook-cover-stop")->text(), "Give the chef back");
  frames(2000);
  EXPECT_TRUE(hostRunner().hasPeerCover());  // it keeps cooking until asked
  QAbstractButton* giveBack = button(*hostView, "cook-cover-stop");
  ASSERT_NE(giveBack, nullptr);
  giveBack->click();
  frames(kFrameMs);
  EXPECT_FALSE(hostView->covering());
  EXPECT_FALSE(hostRunner().hasPeerCover());
  EXPECT_EQ(hostView->findChild<QWidget*>("cook-cover-bar"), nullptr);

  ASSERT_TRUE(until([&] { return guest().finished() && host().finished(); }, 120000));
  frames(200);
  const std::string key = cookBestKey("tutorial-01");
  ASSERT_TRUE(host().realtimeResult().has_value());
  const std::int64_t score = (*host().realtimeResult())["score"].get<std::int64_t>();
  EXPECT_GT(score, 0);
  EXPECT_EQ(GameBests::of(key), score);
  const QString line = QStringLiteral("Score %1   Best %1").arg(score);
  for (CookCoopView* v : {hostView.get(), guestView.get()}) {
    EXPECT_EQ(text(*v, "cook-card-title"), "Service over");
    EXPECT_EQ(text(*v, "cook-result-score"), line);
    EXPECT_TRUE(v->resultRecorded());
  }
  grab(*guestView, "cook-coop-result");
  // Recorded once: the finished state lasts, the record does not repeat.
  GameBests::clear();
  frames(1000);
  EXPECT_EQ(GameBests::of(key), 0);
}

// In the games shell the result's actions sit under the co-op card, which
// keeps its stars and score in view: a veil and a card over the board hid
// them.
TEST_F(CoopMatch, InTheGamesShellTheResultCardKeepsItsStarsAndScoreInView) {
  start();
  frames(1500);
  hostSim().timeLeft = 2;
  ASSERT_TRUE(until([&] { return guest().finished() && host().finished(); }, 3000));
  CountingSounds sounds;
  CookCoopView* inShell = nullptr;
  GameViewBuilders table;
  table["cook"] = [&](QWidget* parent, const GameViewContext& context) -> QWidget* {
    CookScreenEnv env;
    env.system = &sounds;
    env.manualFrames = true;
    inShell = new CookCoopView(context, env, parent);
    return inShell;
  };
  QWidget root;
  provideGamesUiLocalizations(&root, &texts);
  root.resize(900, 720);
  auto* layout = new QVBoxLayout(&root);
  layout->addWidget(new GameShell(guest(), table, {}, &root));
  root.show();
  QApplication::processEvents();
  ASSERT_NE(inShell, nullptr);
  for (int i = 0; i < 10; ++i) {
    frames(kFrameMs);
    inShell->onTicker(rig.clock.monotonicUs());
  }
  QApplication::processEvents();
  ResultBar* bar = nullptr;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (auto* r = dynamic_cast<ResultBar*>(w)) bar = r;
  }
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->place(), ResultBar::Place::below);
  EXPECT_NE(bar->findChild<QWidget*>("result-rematch"), nullptr);
  for (const char* line : {"cook-result-stars", "cook-result-score", "cook-result-served"}) {
    auto* shown = inShell->findChild<QWidget*>(line);
    ASSERT_NE(shown, nullptr) << line;
    EXPECT_TRUE(shown->isVisible()) << line;
    QWidget* hit = root.childAt(shown->mapTo(&root, shown->rect().center()));
    EXPECT_TRUE(hit == shown || inShell->isAncestorOf(hit))
        << line << " is under " << ui::describeWidget(hit).toStdString();
  }
  saveGrab(root, "cook-coop-result-in-shell");
}

TEST_F(CoopMatch, ACompetitiveResultShowsTheTipJarsFromTheHostsMap) {
  start(Json{{"level", "tutorial-01"}, {"scoring", "competitive"}, {"swap", 1}});
  EXPECT_EQ(hostView->ownIndex(), 1);  // swapped: the inviter plays chef 2
  EXPECT_EQ(guestView->ownIndex(), 0);
  frames(1500);
  hostSim().tips = {7, 3};
  hostSim().timeLeft = 2;
  ASSERT_TRUE(until([&] { return guest().finished(); }, 3000));
  frames(200);
  const int target = hostSim().level().stars.back();
  EXPECT_EQ(text(*hostView, "cook-result-target"),
            QStringLiteral("Team target for 3 stars: %1").arg(target));
  EXPECT_EQ(text(*hostView, "cook-result-tips"), "Your tip jar 3   Your friend 7");
  EXPECT_EQ(text(*guestView, "cook-result-tips"), "Your tip jar 7   Your friend 3");
}

}  // namespace
}  // namespace qv::games::cook
