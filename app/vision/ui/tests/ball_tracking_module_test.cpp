// The vision module on virtual time: storage, background and detach stops,
// the emergency stop's wiring, the host's camera calls and the settings
// section.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "feature_api/ui/web/tests/screens.h"
#include "vision_rig.h"

namespace qv::tracking {
namespace {

using feature::AppLifecycleState;
using testing::VisionRig;

// The hooks tied to calls come back empty, so the one settings section is the part the module does
// offer here. The size is asserted before index 0 is read, because a failed ASSERT leaves the
// test.
TEST(BallTrackingModule, AnswersTheHooksAsAModuleWithoutCallParts) {
  VisionRig rig;
  EXPECT_EQ(rig.module->id(), "vision");
  EXPECT_TRUE(rig.module->signalingKinds().empty());
  EXPECT_TRUE(rig.module->callDocks().empty());
  EXPECT_TRUE(rig.module->participantBadges().empty());
  EXPECT_TRUE(rig.module->callToolbarSlots().empty());
  const auto sections = rig.module->settingsSections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].id, "vision.settings");
  EXPECT_EQ(sections[0].title, "Ball tracking");
  EXPECT_EQ(sections[0].order, 40);
}

TEST(BallTrackingModule, KeepsItsSettingsInTheModuleSlot) {
  VisionRig rig;
  // The stored text has to be in place before attach, since the port is read right after it with
  // no other load step.
  rig.persistence->values["module.vision.state.v1"] = R"({"osc": {"on": true, "port": 9100}})";
  rig.attach();
  EXPECT_EQ(rig.service().oscPort(), 9100);
  rig.service().setOsc(std::nullopt, std::nullopt, 9200);
  // This moves the virtual clock, so no real time passes. The changed port is looked for in the
  // slot only after this step.
  rig.scheduler.advance(std::chrono::milliseconds(400));
  rig.settle();
  EXPECT_NE(rig.persistence->values["module.vision.state.v1"].find("9200"), std::string::npos);
}

TEST(BallTrackingModule, TheBackgroundStopsUnlessAllowedAndDetachAlwaysStops) {
  struct Case {
    const char* name;
    // An empty optional leads to setCanTrack(nullptr), which is a different case from a gate that
    // answers false. Both must stop the camera.
    std::optional<bool> gate;  // none: no gate set
    AppLifecycleState state;
    bool stillRunning;
  } cases[] = {
      {"gate false", false, AppLifecycleState::paused, false},
      {"no gate", std::nullopt, AppLifecycleState::hidden, false},
      {"gate true", true, AppLifecycleState::paused, true},
      {"detached while allowed", true, AppLifecycleState::detached, false},
  };
  // Each case gets a fresh rig, so a camera stopped by one row can't make the next row pass.
  for (const auto& c : cases) {
    VisionRig rig;
    rig.attach();
    rig.startRunning(true);
    ASSERT_EQ(rig.service().state(), TrackingState::running) << c.name;
    EXPECT_TRUE(rig.host->cameraActive()) << c.name;
    // The gate changes only after the camera runs, because a gate that refuses would already block
    // the start.
    if (c.gate) {
      rig.gate = *c.gate;
    } else {
      rig.service().setCanTrack(nullptr);
    }
    rig.lifecycle.emit(c.state);
    rig.settle();
    // Comparing with stillRunning checks both directions, so a camera that stops when it should go
    // on fails too.
    EXPECT_EQ(rig.service().state() == TrackingState::running, c.stillRunning) << c.name;
    EXPECT_EQ(rig.host->cameraActive(), c.stillRunning) << c.name;
    // The gate still answers true here, yet after a detach the module stops asking for background
    // camera use until a resume arrives.
    if (c.state == AppLifecycleState::detached) {
      EXPECT_FALSE(rig.module->keepsCameraInBackground());
      rig.lifecycle.emit(AppLifecycleState::resumed);
      EXPECT_TRUE(rig.module->keepsCameraInBackground());
    }
  }
}

TEST(BallTrackingModule, TheHostStopsItsCamera) {
  VisionRig rig;
  rig.attach();
  rig.startRunning();
  // The stop goes in through the host, not the service. The service state, the host's flag and the
  // engine's disposal must all follow from that one call.
  rig.go(rig.host->stopCameras());
  EXPECT_EQ(rig.service().state(), TrackingState::off);
  EXPECT_FALSE(rig.host->cameraActive());
  EXPECT_TRUE(rig.engines.back()->disposed);
}

TEST(BallTrackingModule, TheEmergencyStopMutesAndResumesOnlyOnChanges) {
  VisionRig rig;
  base::Broadcast<> first;
  base::Broadcast<> second;
  bool halted = true;
  int mutes = 0;
  int unmutes = 0;
  bool lastMuted = false;
  // The listener compares with the last value it saw, so a notification that leaves the mute state
  // alone is not counted.
  auto sub = rig.service().listen([&] {
    if (rig.service().oscMuted() != lastMuted) {
      (rig.service().oscMuted() ? mutes : unmutes)++;
      lastMuted = rig.service().oscMuted();
    }
  });
  // Wired while halted: muted at once.
  rig.module->wireEmergencyStop(nullptr, &first, [&] { return halted; });
  EXPECT_TRUE(rig.service().oscMuted());
  EXPECT_EQ(mutes, 1);
  first.emit();  // unchanged
  EXPECT_EQ(mutes, 1);
  EXPECT_EQ(unmutes, 0);
  halted = false;
  first.emit();
  EXPECT_FALSE(rig.service().oscMuted());
  EXPECT_EQ(unmutes, 1);
  first.emit();
  EXPECT_EQ(unmutes, 1);
  // Rewired: the first controller is no longer heard.
  rig.module->wireEmergencyStop(nullptr, &second, [&] { return halted; });
  // Both wired callbacks would now answer true, so the only thing that tells them apart is which
  // broadcast fires. The first must leave OSC unmuted and the second must mute it.
  halted = true;
  first.emit();
  EXPECT_FALSE(rig.service().oscMuted());
  second.emit();
  EXPECT_TRUE(rig.service().oscMuted());
}

TEST(BallTrackingModule, ShutdownStopsTheCameraThenWritesTheWaitingSave) {
  VisionRig rig;
  rig.attach();
  rig.startRunning();
  // The clock is not advanced after this change, so the save is still waiting and shutdown itself
  // has to write it.
  rig.service().setOsc(std::nullopt, std::nullopt, 9300);
  rig.go(rig.module->shutdown());
  EXPECT_EQ(rig.service().state(), TrackingState::off);
  EXPECT_TRUE(rig.engines.back()->disposed);
  EXPECT_NE(rig.persistence->values["module.vision.state.v1"].find("9300"), std::string::npos);
}

// Returns null when no such child exists, which the test uses to check that a button is absent.
template <class T>
T* byName(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

TEST(VisionSettingsSection, FollowsTheServiceState) {
  VisionRig rig;
  rig.attach();
  const auto sections = rig.module->settingsSections();
  // Declared after the rig, so it is destroyed first and takes the section with it while the
  // service still lives.
  QWidget parent;
  QWidget* section = sections[0].builder(&parent, *rig.host);
  ASSERT_TRUE(section);
  parent.resize(560, 120);
  section->resize(560, 120);
  const QString hint = QStringLiteral(
      "Video ball detect: in a call, move a colored ball in front of your camera and the haptic "
      "devices of someone who allowed it follow the movement live. It never moves your own haptic "
      "devices and the camera image stays on this device.");
  bool hintFound = false;
  for (auto* l : section->findChildren<QLabel*>()) hintFound |= l->text() == hint;
  EXPECT_TRUE(hintFound);
  const auto state = [&] {
    // Widgets released with deleteLater stay findable until this event is delivered. Flushing it
    // first keeps the lookup from returning an outdated label.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* label = byName<QLabel>(*section, "vision-camera-state");
    return label ? label->text() : QString();
  };
  EXPECT_TRUE(byName<QAbstractButton>(*section, "vision-open"));
  EXPECT_FALSE(byName<QAbstractButton>(*section, "vision-stop"));
  EXPECT_EQ(state(), "Camera off");
  rig.startRunning();
  EXPECT_EQ(state(), "Camera on");
  // Looked up only now because the button doesn't exist while the camera is off. After the click
  // the pointer is not used again.
  auto* stop = byName<QAbstractButton>(*section, "vision-stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->accessibleName(), "Stop camera");
  web::testing::saveGrab(*section, QStringLiteral("vision_settings_section"));
  stop->click();
  rig.settle();
  EXPECT_EQ(state(), "Camera off");
  EXPECT_FALSE(byName<QAbstractButton>(*section, "vision-stop"));
}

}  // namespace
}  // namespace qv::tracking
