/*
 * Checks the presence picker against a real ScreenNameService over an in-memory store. The service
 * owns the status: a tap asks it for a change, and the options are redrawn from what it then
 * holds, whoever set it. The fixture loads the service before a picker is made.
 */
#include "home/presence_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "profile/screen_name_service.h"
#include "servers/testing/server_fakes.h"

namespace qv::home {
namespace {

using profile::PresenceStatus;
using servers::testing::finish;

struct Presence : ::testing::Test {
  std::shared_ptr<servers::testing::MemoryPlainStore> plain =
      std::make_shared<servers::testing::MemoryPlainStore>();
  std::shared_ptr<profile::ScreenNameService> service =
      std::make_shared<profile::ScreenNameService>(plain);
  void SetUp() override { finish(service->load()); }
  QString hint(PresenceOptions& options) {
    return options.findChild<QLabel*>("status-hint")->text();
  }
};

TEST_F(Presence, ShowsTheServicesStatusAndFollowsChangesMadeElsewhere) {
  struct Case {
    PresenceStatus status;
    const char* selected;
    const char* hint;
  };
  // One picker lives through the three cases, so what it shows comes from following changes, not
  // from being built. Online comes last and is thus reached by a change too.
  PresenceOptions options(service);
  for (const Case& c :
       {Case{PresenceStatus::doNotDisturb, "status-dnd",
             "Calls do not ring; you get a missed call."},
        Case{PresenceStatus::invisible, "status-invisible",
             "Friends see you offline, but calls still ring."},
        Case{PresenceStatus::online, "status-online", "Friends see you online and calls ring."}}) {
    // Another view sets it; this one only follows.
    finish(service->setStatus(c.status));
    // The three options are checked in each case, so the old choice must be cleared as well as the
    // new one set.
    for (const char* id : {"status-online", "status-dnd", "status-invisible"}) {
      auto* option = options.findChild<PresenceOption*>(id);
      ASSERT_NE(option, nullptr) << id;
      // One side is made a std::string; comparing two char pointers would compare addresses, not
      // text.
      EXPECT_EQ(option->isChecked(), std::string(id) == c.selected) << id;
    }
    EXPECT_EQ(hint(options), c.hint);
  }
  EXPECT_EQ(options.option(PresenceStatus::doNotDisturb)->accessibleName(), "Do Not Disturb");
  EXPECT_NE(options.findChild<QWidget*>("status-dot-dnd"), nullptr);
  EXPECT_NE(options.findChild<QWidget*>("status-options"), nullptr);
}

TEST_F(Presence, ATapAsksTheServiceAndTheStoredValueDecides) {
  PresenceOptions options(service);
  options.option(PresenceStatus::invisible)->click();
  // The service's answer may take some turns to come back, so events run before the status is
  // read.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(service->status(), PresenceStatus::invisible);
  EXPECT_TRUE(options.option(PresenceStatus::invisible)->isChecked());
  EXPECT_FALSE(options.option(PresenceStatus::online)->isChecked());
  EXPECT_EQ(plain->values[profile::ScreenNameService::kStatusKey], "invisible");

  // Tapping the selected choice keeps it selected and stores nothing new.
  plain->values.erase(profile::ScreenNameService::kStatusKey);
  // The stored key was erased just before, so a write caused by this tap would put it back.
  options.option(PresenceStatus::invisible)->click();
  EXPECT_TRUE(options.option(PresenceStatus::invisible)->isChecked());
  // count() rather than [], which would itself insert the key.
  EXPECT_EQ(plain->values.count(profile::ScreenNameService::kStatusKey), 0u);
}

// QV_GRAB_DIR=folder keeps a picture for a look.
TEST_F(Presence, GrabForALook) {
  const QString dir = qEnvironmentVariable("QV_GRAB_DIR");
  // GTEST_SKIP returns from the test, so without a folder no picker is made and nothing is
  // written.
  if (dir.isEmpty()) GTEST_SKIP() << "QV_GRAB_DIR not set";
  finish(service->setStatus(PresenceStatus::doNotDisturb));
  PresenceOptions options(service);
  options.setStyleSheet("background:#101722;");
  options.resize(440, 120);
  options.show();
  QApplication::processEvents();
  EXPECT_TRUE(options.grab().save(dir + "/presence.png"));
}

}  // namespace
}  // namespace qv::home
