/*
 * Checks the list of people in a room: the order of the rows, what each indicator says and draws,
 * and the controls for muting and volume. Input goes in as a whole snapshot through setInputs,
 * while drive mode and voice effects come from objects shared with the list. Actions leave through
 * the two callbacks of the inputs, which the rig records. Several checks compare the row build
 * counter before and after a snapshot, because changes such as speaking or round-trip time must
 * update the existing rows.
 */
#include "settings/participants_list.h"

#include <gtest/gtest.h>

#include <QGraphicsEffect>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "feature_api/ui/web/web_buttons.h"
#include "safety/ui/safety_menu.h"
#include "settings/tests/settings_rig.h"

namespace qv::settings {
namespace {

using room_media::NetworkHealth;
using room_media::ParticipantState;
using testing::byId;
using testing::settle;

ParticipantState member(std::string id, std::string name) {
  ParticipantState p;
  p.participantId = std::move(id);
  p.displayName = std::move(name);
  return p;
}

// Holds the shared drive and voice effect settings, so a test can change them after the list is
// built and watch the rows follow.
struct ListRig : testing::ScreenRig {
  ListRig() : ScreenRig(900, 900) { layout = new QVBoxLayout(page()); }
  // Both callbacks capture the rig by pointer, so the returned inputs must not be used after it is
  // gone.
  ParticipantsListInputs inputs(std::vector<ParticipantState> people) {
    ParticipantsListInputs in;
    in.participants = std::move(people);
    in.localId = "me";
    in.perform = [this](std::string id, ParticipantAction) -> QCoro::Task<> {
      // The id is stored before the throw, so a test sees that the action was asked for even
      // though it fails. The list has to survive that failure.
      performed.push_back(id);
      throw std::runtime_error("session gone");
      // Never reached, but needed: it makes the lambda a coroutine. Without it the exception would
      // leave the plain call instead of being carried by the task.
      co_return;
    };
    in.setGain = [this](std::string id, double gain) -> QCoro::Task<> {
      gains.emplace_back(id, gain);
      co_return;
    };
    return in;
  }
  ParticipantsList* open(std::vector<ParticipantState> people) {
    list = new ParticipantsList(inputs(std::move(people)), drive, voiceFx);
    layout->addWidget(list);
    layout->addStretch(1);
    settle();
    return list;
  }
  QWidget* row(const std::string& id) {
    return byId(&window, QString::fromStdString("participant-" + id));
  }
  // Null means either that the row does not exist or that it has no such label.
  QLabel* in(const std::string& id, const char* child) {
    QWidget* r = row(id);
    return r ? r->findChild<QLabel*>(QString::fromUtf8(child)) : nullptr;
  }
  void click(const std::string& id) {
    // Looked up as the general button type, so this works for whatever kind of button a row uses.
    auto* b = byId<QAbstractButton>(&window, QString::fromStdString(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
    settle();
  }

  audio::DriveModeSettings drive;
  audio::VoiceFxCallFlag voiceFx;
  QVBoxLayout* layout = nullptr;
  ParticipantsList* list = nullptr;
  std::vector<std::string> performed;
  std::vector<std::pair<std::string, double>> gains;
};

// The order differs from the one shown, so the sorting has something to do. Tests change people by
// their place here: 0 is "me", 1 is "q1" and 2 is "h1". "q1" has no name, no network figures and
// no data, which covers the fallback texts.
std::vector<ParticipantState> roomOfThree() {
  ParticipantState me = member("me", "Amy");
  me.moderatorMuted = true;
  me.rttMs = 20;
  me.health = NetworkHealth::good;
  me.receiving = true;
  ParticipantState host = member("h1", "Zoe");
  host.isHost = true;
  host.rttMs = 140;
  host.health = NetworkHealth::degraded;
  ParticipantState quiet = member("q1", "");
  quiet.playbackGain = 0.75;
  quiet.localMuted = true;
  return {me, quiet, host};
}

TEST(ParticipantsList, RowsInOrderWithTheirIndicators) {
  ListRig rig;
  // Both people get a voice effect so that the test can tell that the own row leaves the chip out
  // while the other shows it.
  rig.voiceFx.setRemote("me", audio::VoiceFxKind::tonal);
  rig.voiceFx.setRemote("h1", audio::VoiceFxKind::tonal);
  rig.open(roomOfThree());
  ASSERT_NE(byId(&rig.window, "participants-heading"), nullptr);

  // Host first, then by name: "Amy", then the nameless row under its id.
  std::vector<std::string> order;
  for (QWidget* w : rig.list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->objectName().startsWith("participant-") && w->isVisible()) {
      order.push_back(w->objectName().toStdString());
    }
  }
  // findChildren follows the order of the child objects, which need not be the order on screen, so
  // the rows are sorted by their y position.
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return rig.list->findChild<QWidget*>(QString::fromStdString(a))->y() <
           rig.list->findChild<QWidget*>(QString::fromStdString(b))->y();
  });
  EXPECT_EQ(order,
            (std::vector<std::string>{"participant-h1", "participant-me", "participant-q1"}));
  // The id stands in for the empty name; the label's text starts with a space.
  EXPECT_EQ(rig.in("q1", "participant-name")->text(), " q1");

  struct Case {
    std::string id;
    const char* network;
    const char* data;
  };
  for (const Case& c :
       std::vector<Case>{{"q1", "Network quality: measuring", "No data received"},
                         {"h1", "Network quality: degraded \u00b7 RTT 140 ms", "No data received"},
                         {"me", "Network quality: good \u00b7 RTT 20 ms", "Data receiving"}}) {
    EXPECT_EQ(rig.in(c.id, "participant-network")->accessibleName(), c.network) << c.id;
    EXPECT_EQ(rig.in(c.id, "participant-data")->accessibleName(), c.data) << c.id;
  }
  // The tooltip joins its parts with "; " where the accessible name uses a middle dot.
  EXPECT_EQ(rig.row("q1")->toolTip(), "Network quality: measuring");
  EXPECT_EQ(rig.row("h1")->toolTip(), "Network quality: degraded; RTT 140 ms");
  // Drawn in their health colours, whatever style sheet is above.
  auto pixelsOf = [&](const std::string& id, QColor colour,
                      const char* part = "participant-network") {
    QLabel* label = rig.in(id, part);
    const QImage image = label->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
    return count;
  };
  // A white text colour for labels is set from above; symbols that took their colour from the
  // style would lose the grey and amber looked for next.
  rig.list->setStyleSheet("QLabel{color:white;}");
  settle();
  EXPECT_GT(pixelsOf("q1", QColor(0x9E, 0x9E, 0x9E)), 0);
  EXPECT_GT(pixelsOf("h1", QColor(0xFF, 0xB3, 0x00)), 0);
  // Off reads: the grey at full strength (faded, it was 2.5:1 on the
  // dialog), told from on by a stroke across the symbol.
  auto ink = [&](const std::string& id, const char* part) {
    const QImage image = rig.in(id, part)->grab().toImage();
    // The corner pixel is taken as the background, so the symbol must not reach it.
    const QColor ground = image.pixelColor(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) != ground;
    return count;
  };
  // The stroke adds pixels to the symbol. The data symbol of "me", which is receiving, serves as
  // the unstruck measure, so that person has to stay receiving in the test data.
  auto struck = [&](const std::string& id, const char* part) {
    return ink(id, part) > ink("me", "participant-data");
  };
  // No effect on the label means that the off state is not made by fading it.
  EXPECT_EQ(rig.in("q1", "participant-data")->graphicsEffect(), nullptr);
  EXPECT_GT(pixelsOf("q1", QColor(0x9E, 0x9E, 0x9E), "participant-data"), 0);
  EXPECT_TRUE(struck("q1", "participant-data"));

  // Own row: muted-by-host note, no voice chip, no report button.
  EXPECT_NE(rig.in("me", "participant-availability"), nullptr);
  EXPECT_EQ(rig.in("me", "voice-fx-peer-chip"), nullptr);
  EXPECT_EQ(byId(&rig.window, "participant-safety-me"), nullptr);
  EXPECT_NE(rig.in("h1", "voice-fx-peer-chip"), nullptr);
  EXPECT_NE(byId(&rig.window, "participant-safety-h1"), nullptr);
  EXPECT_NE(rig.in("h1", "participant-host-badge"), nullptr);
  EXPECT_EQ(rig.in("h1", "participant-availability"), nullptr);

  // Speaking follows in place.
  ParticipantsListInputs next = rig.inputs(roomOfThree());
  next.speakingIds = {"h1"};
  // An unchanged count after setInputs shows that the rows were updated in place and not built
  // again.
  const int builds = rig.list->rowBuilds();
  rig.list->setInputs(next);
  settle();
  EXPECT_EQ(rig.list->rowBuilds(), builds);
  EXPECT_EQ(rig.in("h1", "participant-vad")->accessibleName(), "Speaking");
  EXPECT_EQ(rig.in("me", "participant-vad")->accessibleName(), "Quiet");
  // So do the round-trip time, the health and data arriving.
  next.participants[1].rttMs = 30;
  next.participants[1].health = NetworkHealth::good;
  next.participants[1].receiving = true;
  rig.list->setInputs(next);
  settle();
  EXPECT_EQ(rig.list->rowBuilds(), builds);
  EXPECT_EQ(rig.in("q1", "participant-network")->accessibleName(),
            "Network quality: good \u00b7 RTT 30 ms");
  EXPECT_FALSE(struck("q1", "participant-data"));
  EXPECT_EQ(rig.row("q1")->toolTip(), "Network quality: good; RTT 30 ms");

  // Drive mode chips follow the shared settings.
  EXPECT_EQ(rig.in("h1", "drive-mode-chip"), nullptr);
  // No new snapshot is passed here: the chip has to appear from the shared settings alone, and on
  // the row of "h1" but not on the own row.
  rig.drive.setRemoteMic("h1", true);
  settle();
  EXPECT_NE(rig.in("h1", "drive-mode-chip"), nullptr);
  EXPECT_EQ(rig.in("me", "drive-mode-chip"), nullptr);
  testing::saveGrab(*rig.page(), "settings_participants");
}

TEST(ParticipantsList, MuteVolumeAndDetails) {
  ListRig rig;
  rig.open(roomOfThree());
  auto* mute = byId<web::ButtonShell>(&rig.window, "participant-mute-q1");
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(mute->findChild<QLabel*>()->text(), "Unmute");
  EXPECT_EQ(mute->accessibleName(), "Unmute");
  auto* gear = byId<web::ButtonShell>(&rig.window, "participant-gear-q1");
  EXPECT_EQ(gear->accessibleName(), "Show volume and details for q1");
  EXPECT_EQ(gear->toolTip(), "Show volume and details for q1");
  EXPECT_FALSE(gear->isChecked());
  // The callback throws after noting the id, so the steps below also show that the row still works
  // after a failed action.
  rig.click("participant-mute-q1");
  EXPECT_EQ(rig.performed, std::vector<std::string>{"q1"});

  EXPECT_EQ(byId(&rig.window, "participant-volume-q1"), nullptr);
  rig.click("participant-gear-q1");
  auto* slider = byId<QSlider>(&rig.window, "participant-volume-q1");
  ASSERT_NE(slider, nullptr);
  // The slider has 20 steps of 5 %, so the gain of 0.75 sits at 15 and 20 is full volume.
  EXPECT_EQ(slider->maximum(), 20);
  EXPECT_EQ(slider->value(), 15);
  EXPECT_EQ(rig.in("q1", "participant-volume-value")->text(), "75%");
  EXPECT_EQ(slider->accessibleName(), "Volume for q1 75%");
  EXPECT_NE(byId(&rig.window, "participant-drive-q1"), nullptr);
  // Fetched again rather than reusing the earlier pointer, since opening the details may have
  // replaced the button.
  gear = byId<web::ButtonShell>(&rig.window, "participant-gear-q1");
  EXPECT_EQ(gear->accessibleName(), "Hide volume and details for q1");
  EXPECT_TRUE(gear->isChecked());
  testing::saveGrab(*rig.page(), "settings_participants_details");

  slider->setValue(20);
  settle();
  // One movement makes one call, sent without waiting for a release: 20 / 20 = 1.0.
  ASSERT_EQ(rig.gains.size(), 1u);
  EXPECT_DOUBLE_EQ(rig.gains[0].second, 1.0);
  EXPECT_EQ(rig.in("q1", "participant-volume-value")->text(), "100%");
  slider->setValue(15);
  settle();
  EXPECT_DOUBLE_EQ(rig.gains.back().second, 0.75);

  // The override stays over the reported gain through later snapshots.
  std::vector<ParticipantState> next = roomOfThree();
  // A reported 0.2 would show as 20%, but the 0.75 set by hand with the slider wins.
  next[1].playbackGain = 0.2;
  rig.list->setInputs(rig.inputs(next));
  settle();
  EXPECT_EQ(rig.in("q1", "participant-volume-value")->text(), "75%");

  // A reported gain above the range shows as 100 %.
  rig.click("participant-gear-h1");
  // "h1" has no volume set by hand, so its reported gain is what shows, and 2.5 is cut to 1.0.
  next[2].playbackGain = 2.5;
  rig.list->setInputs(rig.inputs(next));
  settle();
  EXPECT_EQ(rig.in("h1", "participant-volume-value")->text(), "100%");
  // The own row's details hold the switch for one's own microphone.
  rig.click("participant-gear-me");
  EXPECT_NE(byId(&rig.window, "drive-mode-my-mic"), nullptr);

  // The second press on the same gear closes the details and removes the slider.
  rig.click("participant-gear-q1");
  EXPECT_EQ(byId(&rig.window, "participant-volume-q1"), nullptr);
}

TEST(ParticipantsList, AnEmptyListShowsNothing) {
  ListRig rig;
  rig.open({});
  // With nobody in it the list hides itself as well as the heading, so it leaves no gap on the
  // page.
  EXPECT_FALSE(rig.list->isVisible());
  EXPECT_EQ(byId(&rig.window, "participants-heading"), nullptr);
  rig.list->setInputs(rig.inputs(roomOfThree()));
  settle();
  EXPECT_NE(byId(&rig.window, "participants-heading"), nullptr);
  // Going back to empty has to remove the rows already built, not just the heading.
  rig.list->setInputs(rig.inputs({}));
  settle();
  EXPECT_EQ(byId(&rig.window, "participants-heading"), nullptr);
  EXPECT_EQ(rig.row("me"), nullptr);
}

}  // namespace
}  // namespace qv::settings
