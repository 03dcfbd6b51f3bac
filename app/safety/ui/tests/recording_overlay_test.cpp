/*
 * Drives the recording overlay through a real notice service in a window and checks what the user
 * sees: the badges, the consent prompt and the inset kept free for the badges. OverlayRig owns the
 * service, a virtual scheduler and the window, and its actions count their calls or throw. The
 * tests report recording states to the service, let the event loop settle, then look widgets up by
 * their ids. Time in the service moves only when a test advances the scheduler.
 */
#include "safety/ui/recording_overlay.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/recording_notice_service.h"
#include "safety/ui/call_insets.h"
#include "safety/ui/reduced_motion.h"
#include "safety/ui/testing/screen_rig.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::safety_ui {
namespace {

using safety::RecordingKind;
using safety::RecordingState;
using testing::byId;
using testing::settle;

// Accepts each start and stop at once, so how an own recording goes on depends on the states the
// test reports itself.
class EchoingSender final : public safety::RecordingSender {
 public:
  QCoro::Task<bool> start(RecordingKind) override { co_return true; }
  QCoro::Task<bool> stop(std::optional<RecordingKind>) override { co_return true; }
};

// A running recording as another client would report it. An empty name is allowed and stands for a
// client whose name is not known.
RecordingState active(std::string by, std::string kind, std::string name) {
  return RecordingState{std::move(by), std::move(kind), true, std::move(name), 1};
}

// The overlay around a plain label, in a shown window. The callbacks given to the overlay capture
// the rig, so it has to stay where it was built.
struct OverlayRig {
  OverlayRig() {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(720, 520);
    child = new QLabel("The call");
    child->setObjectName("call");
    RecordingActions actions;
    actions.muteMicrophone = [this]() -> QCoro::Task<> {
      // The answer is in before the action runs.
      answeredBeforeAction =
          notices.needsConsent().empty() || notices.needsConsent().front().key() != asked;
      ++mutes;
      // The co_return after it is not reached, but it makes the lambda a coroutine: the exception
      // is kept in the task and comes out when that is awaited.
      throw std::runtime_error("no microphone");
      co_return;
    };
    actions.turnCameraOff = [this]() -> QCoro::Task<> {
      ++cameraOffs;
      co_return;
    };
    // Not a coroutine, as it has no co_return: the exception leaves the call itself, before there
    // is a task. Together with the microphone action this covers both ways an action can fail.
    actions.leave = [this]() -> QCoro::Task<> {
      ++leaves;
      throw std::runtime_error("thrown at once");
    };
    actions.cameraActive = [this] { return cameraOn; };
    overlay = new RecordingOverlay(notices, child, actions, motion, insets, &window);
    overlay->resize(window.size());
    window.show();
    settle();
  }
  // Brings an own audio recording to the running state. The start is announced first and is done
  // once the state for "client-1", the id the service was given as its own, has come back and the
  // scheduler has run what is due.
  void ownAudio() {
    v2::testing::capture(notices.bind(&session, std::make_shared<EchoingSender>()));
    auto start = v2::testing::capture(notices.announceStart(RecordingKind::audio));
    notices.onRecordingState(RecordingState{"client-1", "audio", true, {}, {}});
    scheduler.advance(base::Millis(0));
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(start->done && !start->error);
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return byId<T>(&window, QString::fromUtf8(id));
  }
  // The ids of the visible badges from top to bottom. Children come in the order of the widget
  // tree, which need not be the order on screen, so they are sorted by their y position. Without a
  // column the list is empty.
  std::vector<std::string> badgeIds() {
    std::vector<std::string> ids;
    QWidget* column = find("recording-badges");
    if (!column) return ids;
    std::vector<QWidget*> badges;
    for (QWidget* w : column->findChildren<QWidget*>()) {
      if (dynamic_cast<FlashingRecordingBadge*>(w)) badges.push_back(w);
    }
    std::sort(badges.begin(), badges.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    for (auto* b : badges) {
      if (b->isVisibleTo(&window)) ids.push_back(b->objectName().toStdString());
    }
    return ids;
  }
  QString promptTitle() {
    auto* title = find<QLabel>("recording-consent-title");
    return title ? title->text() : QString();
  }

  // Comes before the service, which is handed a reference to it.
  base::VirtualScheduler scheduler;
  safety::RecordingNoticeService notices{[] {}, [] { return std::string("client-1"); }, scheduler};
  FixedMotionPreference motion;
  InsetValue insets;
  int session = 0;
  int mutes = 0;
  int cameraOffs = 0;
  int leaves = 0;
  bool cameraOn = false;
  bool answeredBeforeAction = false;
  std::string asked;
  // Declared after the service, the motion setting and the inset, and so destroyed before them:
  // the overlay goes with the window and was given all three.
  QWidget window;
  QLabel* child = nullptr;
  RecordingOverlay* overlay = nullptr;
};

TEST(RecordingOverlay, WithoutRecordingsItAddsNothingAndTakesNoInput) {
  OverlayRig rig;
  EXPECT_EQ(rig.find("recording-badges"), nullptr);
  EXPECT_EQ(rig.find("recording-consent"), nullptr);
  // The window is 720 by 520, so this point is at the top centre, and the next one is the exact
  // middle. Both must reach the call itself.
  EXPECT_EQ(rig.overlay->childAt(360, 20), rig.child);
  EXPECT_EQ(rig.overlay->childAt(360, 260), rig.child);
  EXPECT_EQ(rig.insets.value(), 0);
}

TEST(RecordingOverlay, BadgesInOrderAndOnePromptAtATime) {
  OverlayRig rig;
  rig.ownAudio();
  settle();
  EXPECT_EQ(rig.badgeIds(), std::vector<std::string>{"recording-own-audio"});
  EXPECT_EQ(rig.find("recording-consent"), nullptr);  // own recordings never ask

  // Two recordings that both need an answer, one of them without a name, reported before the
  // overlay gets a turn.
  rig.notices.onRecordingState(active("p7", "screen", "Mia"));
  rig.notices.onRecordingState(active("p8", "video", ""));
  settle();
  EXPECT_EQ(rig.badgeIds(),
            (std::vector<std::string>{"recording-own-audio", "recording-remote-p7|screen",
                                      "recording-remote-p8|video"}));
  auto* own = rig.find<FlashingRecordingBadge>("recording-own-audio");
  EXPECT_EQ(own->text(), "You are recording audio");
  EXPECT_EQ(own->accessibleName(), "You are recording audio");
  EXPECT_EQ(rig.find<FlashingRecordingBadge>("recording-remote-p7|screen")->text(),
            "Mia is recording the screen");
  QWidget* column = rig.find("recording-badges");
  // The inset is the lower edge of the badge column in window coordinates, so content that starts
  // there clears the badges.
  EXPECT_NEAR(rig.insets.value(), column->mapTo(&rig.window, QPoint(0, column->height())).y(), 0.5);
  EXPECT_EQ(rig.promptTitle(), "Mia is recording the screen");
  // The prompt covers the window and takes its input.
  EXPECT_NE(rig.overlay->childAt(30, 500), rig.child);
  testing::saveGrab(rig.window, "recording_consent");

  // Camera off although it is off already: still pressable, still answers.
  auto* cameraOff = rig.find<QPushButton>("recording-camera-off");
  ASSERT_NE(cameraOff, nullptr);
  EXPECT_EQ(cameraOff->text(), "Turn camera off (already off)");
  EXPECT_TRUE(cameraOff->isEnabled());
  cameraOff->click();
  settle();
  EXPECT_EQ(rig.cameraOffs, 1);
  // The click answered the prompt for p7, so the one for p8 follows. Its empty name reads as
  // "Someone".
  EXPECT_EQ(rig.promptTitle(), "Someone is recording video");

  // With the camera on, and an action that fails later: the answer stands.
  rig.cameraOn = true;
  // Arrives while the prompt for p8 is still open and has to wait until "stay" has answered that
  // one.
  rig.notices.onRecordingState(active("p9", "audio", "Ola"));
  rig.find<QPushButton>("recording-stay")->click();
  settle();
  EXPECT_EQ(rig.promptTitle(), "Ola is recording audio");
  EXPECT_EQ(rig.find<QPushButton>("recording-camera-off")->text(), "Turn camera off");
  // The key is the client id and the kind joined by '|'. The microphone action compares it with
  // the front of the waiting list to see whether the answer was already recorded.
  rig.asked = "p9|audio";
  rig.find<QPushButton>("recording-mute")->click();
  settle();
  EXPECT_EQ(rig.mutes, 1);
  EXPECT_TRUE(rig.answeredBeforeAction);
  EXPECT_EQ(rig.find("recording-consent"), nullptr);
  testing::saveGrab(rig.window, "recording_badges");

  // Stopped and started again: asked again; an action failing at once too.
  rig.notices.onRecordingState(RecordingState{"p9", "audio", false, {}, {}});
  // The key is the one answered above. The stop in between ended that answer, so the prompt has to
  // come back.
  rig.notices.onRecordingState(active("p9", "audio", "Ola"));
  settle();
  EXPECT_EQ(rig.promptTitle(), "Ola is recording audio");
  rig.find<QPushButton>("recording-leave")->click();
  settle();
  EXPECT_EQ(rig.leaves, 1);
  EXPECT_EQ(rig.find("recording-consent"), nullptr);

  // Everything gone: no badges, the inset back to 0.
  rig.notices.onJoined({});
  // Own recordings have a badge too, so they are stopped as well before the column is expected to
  // go.
  v2::testing::capture(rig.notices.announceStopAll());
  settle();
  EXPECT_EQ(rig.find("recording-badges"), nullptr);
  EXPECT_EQ(rig.insets.value(), 0);
}

TEST(RecordingOverlay, BadgesPulseUnlessTheDesktopAsksForReducedMotion) {
  OverlayRig rig;
  rig.motion.setReduced(true);
  rig.notices.onRecordingState(active("p7", "audio", "Mia"));
  // Answered through the service, so the badge is tested without a prompt over it.
  rig.notices.acknowledge("p7|audio");
  settle();
  auto* badge = rig.find<FlashingRecordingBadge>("recording-remote-p7|audio");
  ASSERT_NE(badge, nullptr);
  EXPECT_FALSE(badge->pulsing());
  EXPECT_EQ(badge->background(), FlashingRecordingBadge::kRed);
  rig.motion.setReduced(false);
  // No settle() in between: the badge has to follow the setting within the same call.
  EXPECT_TRUE(badge->pulsing());
  rig.motion.setReduced(true);
  EXPECT_FALSE(badge->pulsing());
  // A pulse stopped halfway must not leave an in-between colour behind.
  EXPECT_EQ(badge->background(), FlashingRecordingBadge::kRed);
}

}  // namespace
}  // namespace qv::safety_ui
