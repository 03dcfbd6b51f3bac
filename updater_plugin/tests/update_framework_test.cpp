/*
 * Runs the update framework against a fake origin and checks what it reports, keeps on disk and
 * starts. The framework's callbacks and the scripted dialogs add short words to one shared list,
 * so a test can compare the order of events across both. Each test publishes a release, starts a
 * check and spins the event loop until an expected word appears. The origin is served by that same
 * loop, so a test that blocks without running it gets no answers. Clear the list before a further
 * check, or an old word satisfies the next wait.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <mutex>

#include "base/testing/temp_home.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_update_feed.h"
#include "updater_plugin/update_framework.h"

namespace quorvanta_updater {
namespace {

namespace fs = std::filesystem;
using qv::tools::FakeOrigin;
using qv::tools::FakeResponse;
using qv::tools::FakeUpdateFeed;

// What the framework reported, in order, as short words.
struct Reports {
  // Guards both fields below, so a report may come from a thread other than the one running the
  // test.
  std::mutex mutex;
  std::vector<std::string> events;
  std::string lastError;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // Hands out a copy, so that comparisons run without holding the lock.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Takes the lock through snapshot(). The mutex is not recursive, so a caller must not hold it
  // already.
  bool has(const std::string& event) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
};

// Answers inside the call itself, so no window opens and no test waits for a user. The words go
// into the framework's own report list, which shows whether a dialog came before or after a
// callback.
class ScriptedDialogs final : public UpdateDialogs {
 public:
  explicit ScriptedDialogs(Reports& reports) : reports_(reports) {}
  // Read at the moment of asking, so a test can change the answer between two checks of the same
  // framework.
  Choice choice = Choice::later;
  void askInstall(const UpdateInfo& info, std::function<void(Choice)> answer) override {
    reports_.add("ask " + info.version);
    answer(choice);
  }
  void showUpToDate(std::function<void()> closed) override {
    reports_.add("dialog uptodate");
    closed();
  }
  void showError(const std::string&, std::function<void()> closed) override {
    reports_.add("dialog error");
    closed();
  }

 private:
  Reports& reports_;
};

// A fake origin with a signed feed, a framework configured for it, and an
// installer stand-in that writes down its arguments.
class FrameworkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with an origin
    // that did not start.
    ASSERT_TRUE(origin.start());
    installerArgs = home.root() / "installer-args";
    // The script's echo joins its arguments with single spaces. That is why the install test can
    // search for "--package " and the path as one string.
    installer = home.root() / "fake-installer";
    // Written aside and renamed, so the file never exists half written.
    std::ofstream(installer) << "#!/bin/sh\necho \"$@\" > '" << installerArgs.string()
                             << ".part' && mv '" << installerArgs.string() << ".part' '"
                             << installerArgs.string() << "'\n";
    fs::permissions(installer, fs::perms(0755));
  }

  // Each call builds new dialogs and a new framework in place of the previous ones, so a reference
  // from an earlier call is no longer valid.
  UpdateFramework& framework(int timeoutMs = 5000) {
    UpdateFrameworkConfig config;
    config.feedUrl = feed.feedUrl().toStdString();
    config.publicKey = feed.publicKey();
    config.appName = "Hushlantern";
    config.appVersion = "1.0.1.29";
    config.trustedCertificatesPem = {origin.certificate().toPem().toStdString()};
    config.downloadFolder = home.cache() / "Quorvanta" / "updates";
    config.skippedVersionFile = home.config() / "skipped";
    config.installerProgram = installer;
    config.installTarget = home.root() / "install";
    config.programName = "hushlantern";
    config.transferTimeoutMs = timeoutMs;
    UpdateCallbacks c;
    c.found = [this](const UpdateInfo& info) { reports.add("found " + info.version); };
    c.notFound = [this] { reports.add("uptodate"); };
    c.error = [this](const std::string& message) {
      {
        // The inner scope releases the mutex before add() takes it again; holding it across that
        // call would deadlock.
        std::lock_guard lock(reports.mutex);
        reports.lastError = message;
      }
      reports.add("error");
    };
    c.closed = [this] { reports.add("closed"); };
    // Only the end of the download is recorded. The number of steps before it may vary, and the
    // tests compare the whole list exactly.
    c.progress = [this](double f) {
      if (f >= 1.0) reports.add("progress 1");
    };
    // Asks the flag anew each time, so a test can turn busy after the framework was built.
    c.canShutdown = [this] { return canShutdown.load(); };
    c.shutdownRequest = [this] { reports.add("shutdown"); };
    dialogs = std::make_shared<ScriptedDialogs>(reports);
    framework_ = std::make_unique<UpdateFramework>(config, c, dialogs);
    return *framework_;
  }

  // Runs the loop (the fake origin lives on it) until `event` is reported.
  bool waitFor(const std::string& event, int ms = 8000) {
    // Looks at the list every 5 ms. A word that is already there counts as well.
    QEventLoop loop;
    QTimer poll;
    poll.start(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (reports.has(event)) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop also ends at the time limit, so the list is asked once more instead of assuming
    // success.
    return reports.has(event);
  }

  // With the error code, a missing folder gives an empty range instead of an exception. No folder
  // and an empty folder both count as nothing kept.
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.cache() / "Quorvanta" / "updates", ec)) {
      out.push_back(e.path());
    }
    return out;
  }

  TempHome home;
  FakeOrigin origin;
  // Holds on to the origin, so it must be declared after it.
  FakeUpdateFeed feed{origin};
  Reports reports;
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::atomic<bool> canShutdown{true};
  fs::path installer;
  fs::path installerArgs;
  // Declared after the reports, dialogs and origin, so it is destroyed before them, while what its
  // callbacks use still exists.
  std::unique_ptr<UpdateFramework> framework_;
  const QByteArray package = QByteArray(200'000, 'p');
};

TEST_F(FrameworkFixture, SilentCheckReportsNewerSameAndOlderVersions) {
  struct Case {
    QByteArray version;
    std::string event;
  } cases[] = {{"1.0.2.0", "found 1.0.2.0"}, {"1.0.1.29", "uptodate"}, {"1.0.0.99", "uptodate"}};
  UpdateFramework& fw = framework();
  for (const auto& c : cases) {
    reports.clear();
    feed.publish({c.version, "30", package});
    fw.checkWithoutUi();
    EXPECT_TRUE(waitFor(c.event)) << c.version.constData();
    // Exactly one word per check: a silent check adds neither a dialog nor a closed report.
    EXPECT_EQ(reports.snapshot().size(), 1u) << c.version.constData();
  }
  EXPECT_EQ(feed.packageRequests(), 0) << "a silent check downloads nothing";
}

TEST_F(FrameworkFixture, InstallDownloadsVerifiesAndStartsTheInstaller) {
  feed.publish({"1.0.2.0", "30", package});
  framework().checkWithUiAndInstall();
  ASSERT_TRUE(waitFor("shutdown"));
  EXPECT_EQ(reports.snapshot(),
            (std::vector<std::string>{"found 1.0.2.0", "progress 1", "shutdown"}));
  fs::path kept = home.cache() / "Quorvanta" / "updates" / "hushlantern-1.0.2.0.tar";
  EXPECT_EQ(downloads(), std::vector<fs::path>{kept});
  // The installer runs on its own; wait for what it writes, bounded generously.
  for (int i = 0; i < 3000 && !fs::exists(installerArgs); ++i) QThread::msleep(10);
  std::ifstream in(installerArgs);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(args.find("--package " + kept.string()), std::string::npos) << args;
  EXPECT_NE(args.find("--program hushlantern"), std::string::npos) << args;
}

TEST_F(FrameworkFixture, EveryBadFeedOrPackageEndsInErrorWithNothingKeptOrRun) {
  struct Case {
    const char* what;
    FakeUpdateFeed::Release release;
    // Runs after publish(), so that it replaces a good answer. It is empty where the release
    // itself carries the defect.
    std::function<void(FakeOrigin&, FakeUpdateFeed&)> fault;
  };
  const QByteArray pkg = package;
  // In the case of the longer body, the feed announces 200'000 - 10 = 199'990 bytes while the
  // package still has 200'000.
  std::vector<Case> cases{
      {"bad feed signature", {"1.0.2.0", "30", pkg, -1, false, true}, {}},
      {"bad package signature", {"1.0.2.0", "30", pkg, -1, true, false}, {}},
      {"longer body than announced", {"1.0.2.0", "30", pkg, pkg.size() - 10}, {}},
      {"truncated body",
       {"1.0.2.0", "30", pkg},
       [](FakeOrigin& o, FakeUpdateFeed& f) {
         // Has the package's size, so that the early drop and not a wrong length is what ends the
         // transfer.
         FakeResponse r = FakeResponse::ofSize(200'000);
         r.dropAfterBytes = 1000;
         o.script(f.packagePath("1.0.2.0"), r);
       }},
      {"feed 404",
       {"1.0.2.0", "30", pkg},
       [](FakeOrigin& o, FakeUpdateFeed&) {
         o.script(FakeUpdateFeed::kFeedPath, FakeResponse::json(404, "{}"));
       }},
      {"package 500",
       {"1.0.2.0", "30", pkg},
       [](FakeOrigin& o, FakeUpdateFeed& f) {
         o.script(f.packagePath("1.0.2.0"), FakeResponse::json(500, "{}"));
       }},
      {"slow drip",
       {"1.0.2.0", "30", pkg},
       [](FakeOrigin& o, FakeUpdateFeed& f) {
         FakeResponse r = FakeResponse::ofSize(200'000);
         r.dripBytes = 10;
         // The pause of 1000 ms outlasts the 600 ms timeout given below. At 10 bytes a step the
         // whole body would need 20'000 steps.
         r.dripIntervalMs = 1000;
         o.script(f.packagePath("1.0.2.0"), r);
       }},
  };
  // Short enough for the slow case to fail well within the 8 seconds that waitFor() allows.
  UpdateFramework& fw = framework(600);
  for (auto& c : cases) {
    reports.clear();
    feed.publish(c.release);
    if (c.fault) c.fault(origin, feed);
    fw.checkWithUiAndInstall();
    EXPECT_TRUE(waitFor("error")) << c.what;
    EXPECT_FALSE(reports.has("shutdown")) << c.what;
    // The cases share one download folder, so a file left by an earlier case would show up here
    // too.
    EXPECT_TRUE(downloads().empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(installerArgs));
}

TEST_F(FrameworkFixture, UserCheckAsksAndRemembersASkippedVersion) {
  feed.publish({"1.0.2.0", "30", package});
  UpdateFramework& fw = framework();
  // Must follow framework(), which creates the dialogs; before that call the pointer is null.
  dialogs->choice = UpdateDialogs::Choice::skip;
  fw.checkWithUi();
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_EQ(reports.snapshot(),
            (std::vector<std::string>{"found 1.0.2.0", "ask 1.0.2.0", "closed"}));
  // Reads through a fresh store on the configured path, which shows that the choice reached the
  // disk.
  EXPECT_EQ(SkippedVersionStore(home.config() / "skipped").read(), "1.0.2.0");

  // Background checks pass over the skipped version; the user's check still shows it.
  reports.clear();
  fw.checkWithoutUi();
  ASSERT_TRUE(waitFor("uptodate"));
  reports.clear();
  dialogs->choice = UpdateDialogs::Choice::install;
  canShutdown = false;  // busy: the verified package waits
  fw.checkWithUi();
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_FALSE(reports.has("shutdown"));
  // The check ended without a shutdown, yet the downloaded package stays in the folder.
  EXPECT_EQ(downloads().size(), 1u);

  // Up to date and failed checks end with their window and the closed report.
  reports.clear();
  feed.publish({"1.0.1.29", "29", package});
  fw.checkWithUi();
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_EQ(reports.snapshot(),
            (std::vector<std::string>{"uptodate", "dialog uptodate", "closed"}));
  reports.clear();
  // Scripted after the publish above, so the feed path now answers 500 instead of the release.
  origin.script(FakeUpdateFeed::kFeedPath, FakeResponse::json(500, "{}"));
  fw.checkWithUi();
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_EQ(reports.snapshot(), (std::vector<std::string>{"error", "dialog error", "closed"}));
}

}  // namespace
}  // namespace quorvanta_updater
