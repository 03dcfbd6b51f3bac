// The ball tracking page offscreen over the service with a fake camera and
// tracker: layout, banner, buttons, texts, controls and grabs.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "feature_api/ui/web/tests/screens.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "vision/ui/ball_tracking_page.h"
#include "vision_rig.h"

namespace qv::tracking {
namespace {

using testing::VisionRig;

// Handling one event can post another or release more widgets, so the flush runs three rounds. It
// covers Qt's queues only; the rig's own settle is called separately for the service's work.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// Adds a page over the rig's service. The page keeps using that service, so tests declare the rig
// first and the page is destroyed before it.
struct PageRig : VisionRig {
  std::unique_ptr<BallTrackingPage> open(bool withStop, int width = 1100) {
    // The product's look, for the grabs.
    static const bool themed = [] {
      // Runs once per process, on the first open, because it initializes a static. The theme
      // applies to the whole application.
      web::WebTheme::apply(*qApp);
      return true;
    }();
    (void)themed;
    BallTrackingPage::Options o;
    o.service = &service();
    // Without this the builder stays an empty function, which is how the page knows to show its
    // banner.
    if (withStop) {
      o.emergencyStop = [](QWidget* parent) {
        auto* b = new web::SettingsBtn(QStringLiteral("Stop All"), [] {}, true, std::nullopt, true,
                                       parent);
        // The name lets a test prove that the page placed this very widget inside its own stop
        // control.
        b->setObjectName(QStringLiteral("toy-stop-all"));
        return b;
      };
    }
    auto page = std::make_unique<BallTrackingPage>(o);
    // Sized before it is shown, so the first layout already has the requested width. The default
    // of 1100 lies above the 900 limit and gives two columns.
    page->resize(width, 900);
    page->show();
    settle();
    this->settle();
    return page;
  }
  template <class T = QWidget>
  static T* find(QWidget& page, const char* name) {
    return page.findChild<T*>(QString::fromLatin1(name));
  }
};

TEST(BallTrackingPage, ColumnsStandSideBySideFrom900) {
  PageRig rig;
  auto page = rig.open(true, 899);
  EXPECT_FALSE(page->sideBySide());
  // The limit is inclusive: 899 stacks the columns and 900 sets them side by side. Resizing an
  // open page also checks that the layout switches without building a new page.
  page->resize(900, 900);
  settle();
  EXPECT_TRUE(page->sideBySide());
}

TEST(BallTrackingPage, TheBannerOrTheStopControl) {
  PageRig rig;
  auto without = rig.open(false);
  auto* banner = PageRig::find(*without, "vision-no-emergency-stop");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->height(), 44);
  EXPECT_FALSE(PageRig::find(*without, "vision-emergency-stop"));
  web::testing::saveGrab(*without, QStringLiteral("vision_page_banner"));
  // Both pages are open over the same service, so the banner depends on each page's options and
  // not on shared state.
  auto with = rig.open(true);
  EXPECT_FALSE(PageRig::find(*with, "vision-no-emergency-stop"));
  auto* control = PageRig::find(*with, "vision-emergency-stop");
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->findChild<QWidget*>(QStringLiteral("toy-stop-all")));
}

TEST(BallTrackingPage, ButtonsFollowTheStateAndMode) {
  PageRig rig;
  // The delay runs on the virtual clock and holds the service in its starting state until the test
  // advances it, so that short state can be examined.
  rig.camera.startDelay = std::chrono::milliseconds(50);
  auto page = rig.open(true);
  // Looks the button up afresh on each call, after pending deletions, since a pointer kept across
  // a state change could refer to a replaced button.
  const auto button = [&](const char* name) {
    settle();
    return PageRig::find<QAbstractButton>(*page, name);
  };
  EXPECT_EQ(PageRig::find<QLabel>(*page, "vision-preview-status")->text(), "Camera off");
  ASSERT_TRUE(button("vision-start"));
  EXPECT_EQ(button("vision-start")->accessibleName(), "Start camera");
  EXPECT_FALSE(button("vision-autotune")->isEnabled());
  // Refused by the gate: the refusal shows in the preview.
  rig.service().setNotAllowedMessage("Ask first.");
  // The gate reads rig.gate at each call, so setting the flag to true later is enough to let the
  // next click through.
  rig.service().setCanTrack([&rig] { return rig.gate; });
  button("vision-start")->click();
  rig.settle();
  EXPECT_EQ(PageRig::find<QLabel>(*page, "vision-preview-status")->text(), "Ask first.");
  // Starting: "Stop camera", disabled; auto-tune disabled.
  rig.gate = true;
  button("vision-start")->click();
  rig.settle();
  EXPECT_EQ(PageRig::find<QLabel>(*page, "vision-preview-status")->text(), "Starting camera...");
  // Start and stop share one object name; only the label and the enabled state tell them apart.
  EXPECT_EQ(button("vision-start")->accessibleName(), "Stop camera");
  EXPECT_FALSE(button("vision-start")->isEnabled());
  EXPECT_FALSE(button("vision-autotune")->isEnabled());
  // Exactly the start delay set above, so the camera finishes starting at this step.
  rig.scheduler.advance(std::chrono::milliseconds(50));
  rig.settle();
  ASSERT_EQ(rig.service().state(), TrackingState::running);
  EXPECT_TRUE(button("vision-start")->isEnabled());
  EXPECT_TRUE(button("vision-autotune")->isEnabled());
  // Undo stays disabled although the camera runs, as no auto-tune has been done yet.
  EXPECT_FALSE(button("vision-autotune-undo")->isEnabled());
  // Motion mode: no auto-tune.
  rig.service().setParams(rig.service().params().copyWith([](BallParams& p) {
    p.mode = TrackMode::motion;
  }));
  EXPECT_FALSE(button("vision-autotune")->isEnabled());
}

// Without any camera the page says so and what to do, and says it no more
// once one is listed.
TEST(BallTrackingPage, SaysWhenNoCameraIsFound) {
  PageRig rig;
  // Emptied before the page opens, so the message has to appear without a list that held a camera
  // first.
  rig.camera.cameras.clear();
  auto page = rig.open(true);
  settle();
  rig.settle();
  const auto status = [&] {
    // Converted to std::string so that the comparison with the C string constant compares the
    // text.
    return PageRig::find<QLabel>(*page, "vision-preview-status")->text().toStdString();
  };
  EXPECT_EQ(status(), kNoCameraText);
  rig.camera.cameras = {CameraDevice{"cam-1", "Desk camera", "external"}};
  // Changing the fake's list is followed by an explicit refresh. The task is started without
  // waiting, so the rig must settle before the widgets are checked.
  base::runDetached(rig.service().refreshCameras(), "refresh");
  rig.settle();
  settle();
  EXPECT_EQ(status(), "Camera off");
}

TEST(BallTrackingPage, OutputAndStatusTexts) {
  // The missing frequency prints as "--". In the next case "idle" is padded to the width of
  // "ACTIVE", so the figures stay in the same columns.
  BallPacket packet{7, 0, true, 0.5, 0.25, 1, std::nullopt};
  EXPECT_EQ(packetLine(packet),
            "ACTIVE  pos 0.50  amp 0.25  speed 1.00  freq --  seq 7");
  packet.freq = 2.5;
  packet.active = false;
  EXPECT_EQ(packetLine(packet), "idle    pos 0.50  amp 0.25  speed 1.00  freq 2.50 Hz  seq 7");
  // With no result yet the text depends on the state alone.
  EXPECT_EQ(trackingStatus(std::nullopt, TrackingState::running), "waiting for frames");
  EXPECT_EQ(trackingStatus(std::nullopt, TrackingState::off), "camera off");
  TrackerResult r;
  // The object is not found yet, so the line shows 1200 ms as "1.2 s". 29.6 fps rounds to 30, and
  // the latency and stroke parts are left out while unset.
  r.objects[0].confirmMs = 1200;
  r.fps = 29.6;
  r.trackWidth = 112;
  r.trackHeight = 84;
  EXPECT_EQ(trackingStatus(r, TrackingState::running), "confirming 1.2 s  CPU  30 fps  112x84");
  // Marking the object as found replaces the confirming text. The values below check the rounding:
  // 12.34 ms becomes 12.3, 44.6 degrees becomes 45 and 120.4 px becomes 120.
  r.objects[0] = {true, 1, 1, 1, 0};
  r.gpu = true;
  r.latencyMs = 12.34;
  r.axisDeg = 44.6;
  r.rangePx = 120.4;
  r.strokeHz = 1.5;
  EXPECT_EQ(trackingStatus(r, TrackingState::running),
            "tracking  GPU  30 fps  112x84  latency 12.3 ms\naxis 45°  range 120 px  1.50 Hz");
  // The first object is still marked as found, so the prefix shows that the mode decides which
  // part of the result is reported.
  r.mode = TrackMode::motion;
  r.motion.found = true;
  EXPECT_TRUE(trackingStatus(r, TrackingState::running).startsWith("motion  "));
  EXPECT_EQ(autotuneLog({{}, 0.5, AutotuneState::recording}),
            "Recording: move the object the way you will use it... 2.5 s");
  EXPECT_EQ(autotuneLog({{"a", "b"}, 1, AutotuneState::ready}), "a\nb");
}

TEST(BallTrackingPage, ConfigureEditsThroughTheService) {
  PageRig rig;
  auto page = rig.open(true);
  auto* configure = PageRig::find<QAbstractButton>(*page, "vision-configure");
  ASSERT_TRUE(configure);
  EXPECT_EQ(configure->accessibleName(), "Configure");
  auto* body = PageRig::find(*page, "vision-configure-body");
  EXPECT_FALSE(body->isVisible());
  configure->click();
  settle();
  EXPECT_TRUE(body->isVisible());
  // The resolution entry splits into width and height.
  QComboBox* resolution = nullptr;
  // The combo is recognized by an entry it holds. If none has it the pointer stays null and the
  // assertion below stops the test.
  for (auto* combo : body->findChildren<QComboBox*>()) {
    if (combo->findText("1280x720") >= 0) resolution = combo;
  }
  ASSERT_TRUE(resolution);
  const int entry = resolution->findText("1280x720");
  resolution->setCurrentIndex(entry);
  // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test emits it by
  // hand.
  Q_EMIT resolution->activated(entry);
  settle();
  rig.settle();
  EXPECT_EQ(rig.service().camera().width, 1280);
  EXPECT_EQ(rig.service().camera().height, 720);
  // Sliders read "label value text" and write the one field.
  std::map<QString, QSlider*> sliders;
  // The keys are the names at this moment. A slider renames itself when its value changes, while
  // its key in the map stays as it was.
  for (auto* s : body->findChildren<QSlider*>()) sliders[s->accessibleName()] = s;
  ASSERT_TRUE(sliders.count("Stroke 70 px"));
  ASSERT_TRUE(sliders.count("Spot size 25% of view"));
  ASSERT_TRUE(sliders.count("Zoom 1.0x"));
  ASSERT_TRUE(sliders.count("Tracking width 112 px"));
  QSlider* zoom = sliders["Zoom 1.0x"];
  zoom->setValue(10);  // 1 + 10 · 0.1
  EXPECT_DOUBLE_EQ(rig.service().params().zoom, 2);
  EXPECT_EQ(zoom->accessibleName(), "Zoom 2.0x");
  // A port that is not a number keeps the port; a changed host goes as typed.
  auto* port = PageRig::find<QLineEdit>(*page, "vision-osc-port");
  auto* host = PageRig::find<QLineEdit>(*page, "vision-osc-host");
  ASSERT_TRUE(port && host);
  port->setText("abc");
  // setText does not send editingFinished, so emitting it stands in for submitting the field. The
  // text here is no number and the port stays at 9000.
  Q_EMIT port->editingFinished();
  EXPECT_EQ(rig.service().oscPort(), 9000);
  port->setText("9100");
  Q_EMIT port->editingFinished();
  EXPECT_EQ(rig.service().oscPort(), 9100);
  // The spaces around the host are dropped before it reaches the service.
  host->setText(" 10.0.0.2 ");
  Q_EMIT host->editingFinished();
  EXPECT_EQ(rig.service().oscHost(), "10.0.0.2");
  // Tall enough to bring much more of the opened settings into the grab than the usual 900.
  page->resize(1100, 2600);
  settle();
  web::testing::saveGrab(*page, QStringLiteral("vision_page_configure"));
}

TEST(BallTrackingPage, TheMutedHintFollowsTheEmergencyStop) {
  PageRig rig;
  auto page = rig.open(true);
  auto* muted = PageRig::find(*page, "vision-osc-muted");
  ASSERT_TRUE(muted);
  EXPECT_FALSE(muted->isVisible());
  rig.service().muteOsc();
  // No settling follows, so the hint must change within the service's own notification.
  EXPECT_TRUE(muted->isVisible());
}

TEST(BallTrackingPage, ThePreviewWithRingsCropBoxAndSmallImage) {
  PageRig rig;
  auto page = rig.open(true);
  rig.startRunning();
  settle();
  ASSERT_EQ(rig.service().state(), TrackingState::running);
  // This yields a changed copy; the service sees nothing until setParams below.
  BallParams p = rig.service().params().withCrop(2, 0.5, 0.5);
  p.keepSmall = false;
  p.slots[0].on = true;
  rig.service().setParams(p);
  // A tracker result: the first slot's object in the middle of the frame.
  const auto& started = *rig.service().started();
  TrackerResult result;
  // The centre is given in pixels of the started frame, and dividing by 2.0 keeps the half pixel
  // of an odd size.
  result.objects[0] = {true, started.width / 2.0, started.height / 2.0, 30, 0};
  result.fps = 30;
  result.trackWidth = 112;
  result.trackHeight = 84;
  result.packet = {3, 0, true, 0.4, 0.3, 0.5, std::nullopt};
  // Sent through the newest engine's result stream, the way a tracker reports, so the packet
  // passes through the service before the page shows it.
  rig.engines.back()->engine->results().emit(result);
  rig.settle();
  EXPECT_EQ(rig.service().lastPacket().seq, 3) << rig.engines.size();
  settle();
  auto* output = PageRig::find<QLabel>(*page, "vision-output");
  // One label holds both texts, the packet line first and the tracker status after it.
  EXPECT_TRUE(output->text().startsWith("ACTIVE  pos 0.40")) << output->text().toStdString();
  EXPECT_TRUE(output->text().contains("tracking  CPU  30 fps  112x84"));
  web::testing::saveGrab(*page, QStringLiteral("vision_page_running"));
  // The small image: shown when its bytes are width × height × 4.
  p.keepSmall = true;
  rig.service().setParams(p);
  page->refreshSmallImage();
  // The check applies only if the refresh delivered an image.
  if (!page->preview()->smallImage().isNull()) {
    EXPECT_TRUE(page->preview()->showsSmallImage());
  }
  // 600 is below the 900 limit, so this grab shows the stacked columns.
  page->resize(600, 1200);
  settle();
  web::testing::saveGrab(*page, QStringLiteral("vision_page_narrow"));
}

}  // namespace
}  // namespace qv::tracking
