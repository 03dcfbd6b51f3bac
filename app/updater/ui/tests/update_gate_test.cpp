/*
 * Drives the update gate and the update section as real widgets against the fake peer and checks
 * what a user would see: cover, notice, texts and whether the content is enabled. States are
 * pushed as maps and travel through the channel to the gate. Gate time comes from a virtual
 * scheduler that the tests move by hand, so limits of several minutes can be met to the
 * millisecond. The fake's availability and version must be set before the gate opens or the
 * channel loads. Some tests also save pictures of the widgets, which no test compares.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/virtual_scheduler.h"
#include "updater/tests/updater_test_rig.h"
#include "updater/ui/update_gate.h"
#include "updater/ui/update_section.h"

namespace qv::updater {
namespace {

using namespace std::chrono_literals;
using engine::EncodableValue;
using testing::UpdaterRig;
using tools::FakeUpdaterPlugin;

QString gateScreensDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(dir);
  return dir;
}

// Gives an empty string both for a label that does not exist and for a hidden one. isHidden looks
// at the label's own flag and not at its parents, so this works although the window is never
// shown.
QString labelText(const QWidget* root, const char* id) {
  const auto* label = root->findChild<QLabel*>(QString::fromUtf8(id));
  return label != nullptr && !label->isHidden() ? label->text() : QString();
}

// A gate over a stand-in content, on virtual time, against the fake peer.
struct GateRig : UpdaterRig {
  base::VirtualScheduler scheduler;
  // Owned by the gate once open() has run, as the gate's layout makes it a child.
  QWidget* content = new QWidget;
  // Declared after scheduler, so it is destroyed first; the channel in the base class goes later
  // still. The gate uses both until its end.
  std::unique_ptr<UpdateGate> gate;

  // Pass false to set up the fake first and then call open(), because opening starts the load that
  // reads the fake's answers.
  explicit GateRig(bool start = true) {
    if (start) open();
  }
  void open() {
    content->setObjectName(QStringLiteral("content"));
    // 300 s is the start-up window and 360 s the longest cover. The clock belongs to the
    // scheduler, so one advance moves the timers and the window together.
    gate = std::make_unique<UpdateGate>(
        content, "Hushlantern", UpdateGate::Timing{300s, 360s, &scheduler, &scheduler.clock()},
        nullptr, &channel);
    gate->resize(900, 600);
    EXPECT_TRUE(engine::testing::spinUntil([&] { return channel.loaded(); }));
    settle();
  }
  void advance(base::Millis by) {
    scheduler.advance(by);
    settle();
  }
  QString title() const { return labelText(gate.get(), "update-screen-title"); }
  QString detail() const { return labelText(gate.get(), "update-screen-detail"); }
};

TEST(UpdateGateTest, StartupFindCoversOnlyInsideTheWindow) {
  struct Case {
    const char* name;
    base::Millis at;
    bool busy;
    bool covers;
  };
  // The limit itself still covers: 300000 ms is not past a window of 300000 ms, while 301000 ms
  // is.
  const Case cases[] = {
      {"10 s after start", 10s, false, true},
      {"at 300 s", 300s, false, true},
      {"at 301 s", 301s, false, false},
      // A friend call holds the install back; it must not be blocked.
      {"during a friend call", 10s, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateRig rig;
    if (c.busy) rig.channel.setBusy(true);
    rig.advance(c.at);
    rig.push(FakeUpdaterPlugin::stateMap("found", false, {{"version", "1.2.0"}}));
    EXPECT_EQ(rig.gate->covering(), c.covers);
    // isVisibleTo asks whether the screen would show if the gate did. The gate is never shown
    // here, so isVisible would be false in each row.
    EXPECT_EQ(rig.gate->screen()->isVisibleTo(rig.gate.get()), c.covers);
    EXPECT_EQ(rig.content->isEnabled(), !c.covers);
    if (c.covers) {
      EXPECT_EQ(rig.title(), "Updating Hushlantern");
      EXPECT_EQ(rig.detail().toStdString(),
                "Version 1.2.0 \u00b7 downloading and installing, Hushlantern restarts by itself");
      rig.gate->grab().save(gateScreensDir() + "/update_gate_found.png");
    }
    if (c.busy) {
      // The call ended: the held install goes ahead, and covers.
      rig.channel.setBusy(false);
      // The clock still stands at 10 s, so with busy off the start-up rule lets downloading cover.
      rig.push(FakeUpdaterPlugin::stateMap("downloading", false, {{"version", "1.2.0"}}));
      EXPECT_TRUE(rig.gate->covering());
    }
  }
}

TEST(UpdateGateTest, InstallingCoversUntilGivenUpThenAgainAfterAnEnd) {
  GateRig rig;
  // Past the 300 s window, and the state is pushed as the user's own: installing has to cover in
  // spite of both.
  rig.advance(400s);
  rig.push(FakeUpdaterPlugin::stateMap("installing", true, {{"version", "1.2.0"}}));
  EXPECT_TRUE(rig.gate->covering());
  EXPECT_EQ(rig.title(), "Installing the update");
  EXPECT_EQ(rig.detail(), "Hushlantern will restart in a moment");
  rig.gate->grab().save(gateScreensDir() + "/update_gate_installing.png");
  // The cover timer started with the push, so 359 s leaves one second of the 360 s limit.
  rig.advance(359s);
  EXPECT_TRUE(rig.gate->covering());
  rig.advance(1s);
  EXPECT_FALSE(rig.gate->covering());
  EXPECT_TRUE(rig.gate->givenUp());
  EXPECT_TRUE(rig.content->isEnabled());
  // Still installing: stays given up; a later install after an end covers.
  rig.push(FakeUpdaterPlugin::stateMap("installing"));
  EXPECT_FALSE(rig.gate->covering());
  // error counts as an end, like idle and uptodate, and clears givenUp; without it the next
  // installing would stay uncovered.
  rig.push(FakeUpdaterPlugin::stateMap("error"));
  rig.push(FakeUpdaterPlugin::stateMap("installing"));
  EXPECT_TRUE(rig.gate->covering());
}

TEST(UpdateGateTest, ScreenLinesAndBar) {
  struct Case {
    const char* name;
    EncodableValue state;
    const char* title;
    const char* detail;
    int barMax;  // 0: running bar
    // In thousandths; not compared when barMax is 0.
    int barValue;
  };
  // 0.426 is 42.6 per cent and reads as 43% in the text, but sets 426 of 1000 on the bar.
  // Extracting moves the bar without naming a percentage. Progress that is text or negative counts
  // as unknown, which leaves the range at 0 to 0.
  const Case cases[] = {
      {"downloading with progress",
       FakeUpdaterPlugin::stateMap("downloading", false,
                                   {{"version", "1.2.0"}, {"build", "31"}, {"progress", 0.426}}),
       "Downloading the update", "Version 1.2.0 (build 31) \u00b7 43%", 1000, 426},
      {"progress as integer 1",
       FakeUpdaterPlugin::stateMap("downloading", false, {{"version", "1.2.0"}, {"progress", 1}}),
       "Downloading the update", "Version 1.2.0 \u00b7 100%", 1000, 1000},
      {"progress as text",
       FakeUpdaterPlugin::stateMap("downloading", false,
                                   {{"version", "1.2.0"}, {"progress", "0.4"}}),
       "Downloading the update", "Version 1.2.0", 0, 0},
      {"negative progress",
       FakeUpdaterPlugin::stateMap("downloading", false, {{"version", "1.2.0"}, {"progress", -1}}),
       "Downloading the update", "Version 1.2.0", 0, 0},
      {"extracting",
       FakeUpdaterPlugin::stateMap("extracting", false, {{"version", "1.2.0"}, {"progress", 0.5}}),
       "Preparing the update", "Version 1.2.0", 1000, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateRig rig;
    rig.push(c.state);
    // No time has passed and none of the states is the user's, so the start-up rule covers. The
    // screen's texts are updated only while covering, so the checks below would mean nothing
    // without it.
    ASSERT_TRUE(rig.gate->covering());
    EXPECT_EQ(rig.title().toStdString(), c.title);
    EXPECT_EQ(rig.detail().toStdString(), c.detail);
    auto* bar = rig.gate->findChild<QProgressBar*>("update-screen-progress");
    EXPECT_EQ(bar->maximum(), c.barMax);
    if (c.barMax > 0) {
      EXPECT_EQ(bar->value(), c.barValue);
    }
    if (std::string(c.name) == "downloading with progress")
      rig.gate->grab().save(gateScreensDir() + "/update_gate_downloading.png");
  }
  // Any other phase on the screen reads as a check.
  UpdaterState checking;
  EXPECT_EQ(UpdateScreen::titleFor("Hushlantern", checking), "Checking for updates\u2026");
  EXPECT_FALSE(UpdateScreen::detailFor("Hushlantern", checking).has_value());
}

TEST(UpdateGateTest, NoticesOfAUserCheck) {
  GateRig rig;
  rig.push(FakeUpdaterPlugin::stateMap("checking", true));
  EXPECT_FALSE(rig.gate->notice().has_value());
  rig.push(FakeUpdaterPlugin::stateMap("uptodate", true));
  EXPECT_FALSE(rig.gate->covering());
  ASSERT_TRUE(rig.gate->notice().has_value());
  EXPECT_EQ(*rig.gate->notice(), "Hushlantern is up to date.");
  EXPECT_TRUE(rig.gate->noticeLabel()->isVisibleTo(rig.gate.get()));
  rig.gate->grab().save(gateScreensDir() + "/update_gate_notice.png");
  // The notice lasts 5000 ms from the push: still there at 4999, gone one millisecond later.
  rig.advance(4999ms);
  EXPECT_TRUE(rig.gate->notice().has_value());
  rig.advance(1ms);
  EXPECT_FALSE(rig.gate->notice().has_value());
  EXPECT_FALSE(rig.gate->noticeLabel()->isVisibleTo(rig.gate.get()));
  // The same phase again shows nothing new.
  rig.push(FakeUpdaterPlugin::stateMap("uptodate", true));
  EXPECT_FALSE(rig.gate->notice().has_value());

  struct Case {
    const char* name;
    EncodableValue state;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"error with message", FakeUpdaterPlugin::stateMap("error", true, {{"message", "timed out"}}),
       "The update check failed: timed out"},
      {"error without message", FakeUpdaterPlugin::stateMap("error", true),
       "The update check failed"},
      {"found", FakeUpdaterPlugin::stateMap("found", true, {{"version", "1.2.0"}}),
       "Downloading 1.2.0\u2026"},
      {"installing",
       FakeUpdaterPlugin::stateMap("installing", true, {{"version", "1.2.0"}, {"build", "7"}}),
       "Installing 1.2.0 (build 7); Hushlantern will restart."},
      {"not the user's", FakeUpdaterPlugin::stateMap("uptodate", false), std::nullopt},
      {"userInitiated as text",
       engine::EncodableValue(engine::EncodableMap{{"phase", "uptodate"}, {"userInitiated", "1"}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateRig each;
    // A notice needs a change of phase, so each row starts from idle, which gives no notice
    // itself. The new gate per row keeps an earlier notice from being mistaken for this one.
    each.push(FakeUpdaterPlugin::stateMap("idle", true));
    each.push(c.state);
    // The installing row also covers the gate. notice() still holds the text then, although its
    // label is hidden.
    EXPECT_EQ(each.gate->notice(), c.notice);
  }
}

TEST(UpdateGateTest, NothingWithoutAWorkingUpdater) {
  GateRig rig(false);
  rig.fake.setAvailable(false);
  rig.open();
  // With a working updater this state would both cover and give a notice, so the absence of both
  // comes from available being false.
  rig.push(FakeUpdaterPlugin::stateMap("installing", true));
  EXPECT_FALSE(rig.gate->covering());
  EXPECT_FALSE(rig.gate->notice().has_value());
}

TEST(UpdateSectionTest, CardAndVersionLine) {
  struct Case {
    const char* name;
    bool available;
    EncodableValue version;
    bool card;
    bool badge;
    const char* line;
  };
  // The card depends on available, the version line does not: the row that is not configured still
  // names 1.0.1.29. Without a version the line stays empty.
  const Case cases[] = {
      {"works", true, EncodableValue("1.0.1.29"), true, false, "Hushlantern 1.0.1.29"},
      {"dev build", true, EncodableValue("2.3.0-dev.4"), true, true, "Hushlantern 2.3.0-dev.4"},
      {"not configured", false, EncodableValue("1.0.1.29"), false, false, "Hushlantern 1.0.1.29"},
      {"no version", false, EncodableValue(), false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterRig rig;
    rig.fake.setAvailable(c.available);
    rig.fake.setVersion(c.version);
    rig.load();
    // On the settings dialog's surface.
    QWidget surface;
    surface.setStyleSheet(QStringLiteral("background: #101722;"));
    auto* layout = new QVBoxLayout(&surface);
    // surface deletes the section as its child. Being declared after rig, surface is destroyed
    // before the channel that the section uses.
    auto& section = *new UpdateSection(&surface, &rig.channel);
    layout->addWidget(&section);
    surface.resize(560, surface.sizeHint().height());
    // The channel's own version() is empty when the updater is unavailable, so the line needs a
    // separate answer, which has to arrive before the texts are compared.
    ASSERT_TRUE(engine::testing::spinUntil([&] { return section.versionLine()->answered(); }));
    rig.settle();
    EXPECT_EQ(section.findChild<QWidget*>("settings-updates-card") != nullptr, c.card);
    EXPECT_EQ(section.findChild<QWidget*>("settings-dev-build-badge") != nullptr, c.badge);
    EXPECT_EQ(labelText(&section, "settings-app-version").toStdString(), c.line);
    if (c.card) {
      // The version is dereferenced here, so a row with a card must carry one as text.
      EXPECT_EQ(labelText(&section, "settings-updates-text").toStdString(),
                "Hushlantern " + *c.version.get<std::string>() +
                    " checks for new versions every time it starts and every hour, and installs "
                    "them by itself.");
      auto* button = section.findChild<QWidget*>("settings-updates-check");
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(button->isEnabled());
      // Called by name, because the button is looked up as a plain QWidget, which has no click
      // method.
      QMetaObject::invokeMethod(button, "click");
      rig.settle();
      EXPECT_EQ(rig.fake.count("check"), 1);
    }
    surface.adjustSize();
    surface.resize(560, surface.sizeHint().height());
    surface.grab().save(
        gateScreensDir() +
        QStringLiteral("/update_section_%1.png").arg(QString::fromUtf8(c.name).replace(' ', '_')));
  }
}

}  // namespace
}  // namespace qv::updater
