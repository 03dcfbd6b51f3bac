// The whole install: the real runner with a stand-in application and the
// updater plug-in configured for a fake origin on loopback HTTPS finds a
// signed update, quits with 0 for it, and hushlantern-update swaps the
// package in and restarts the program, or refuses it and leaves the
// installed folder as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>

#include "base/testing/temp_home.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_update_feed.h"
#include "updater_plugin/tests/tar_writer.h"

namespace quorvanta_updater {
namespace {

using qv::tools::FakeOrigin;
using qv::tools::FakeUpdateFeed;
using testing::TarEntry;

// Runs the loop (the fake origin lives on it) until `done` or the time is up.
bool spinFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A hushlantern-update still running for this folder.
bool installerRunsFor(const QString& folder) {
  QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (procs.hasNext()) {
    QFile cmdline(procs.next() + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = cmdline.readAll();
    if (line.contains("hushlantern-update") && line.contains(folder.toUtf8())) return true;
  }
  return false;
}

bool copyExecutable(const QString& from, const QString& to) {
  if (!QFile::copy(from, to)) return false;
  return QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

QByteArray fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UpdaterInstallProcess, RunnerQuitsForTheInstallWhichSwapsOrRefuses) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {{"safe package", true}, {"unsafe entry", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const QString root = QString::fromStdString(home.root().string());
    const QString install = root + "/install";
    const QString marker = root + "/restarted";
    ASSERT_TRUE(QDir().mkpath(install + "/data"));
    ASSERT_TRUE(copyExecutable(QStringLiteral(HUSHLANTERN_EXE), install + "/hushlantern"));
    ASSERT_TRUE(
        copyExecutable(QStringLiteral(HUSHLANTERN_UPDATE_EXE), install + "/hushlantern-update"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(RUNNER_TEST_APP), install + "/data/app.so"));
    const QByteArray oldProgram = fileText(install + "/hushlantern");

    FakeOrigin origin;
    ASSERT_TRUE(origin.start());
    FakeUpdateFeed feed(origin);
    std::vector<TarEntry> entries{
        {"hushlantern", "#!/bin/sh\necho restarted > '" + marker.toStdString() + "'\n", '0', 0755},
        {"data/", "", '5', 0755},
        {"data/VERSION", "2.0.0.0\n"},
    };
    if (!c.safe) entries.push_back({"data/../../escaped", "out\n"});
    const std::string package = testing::tarArchive(entries);
    feed.publish({"2.0.0.0", "40", QByteArray::fromStdString(package)});

    QJsonObject settings{
        {"feedUrl", feed.feedUrl()},
        {"publicKey",
         QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(feed.publicKey().data()),
                                        feed.publicKey().size())
                                 .toBase64())},
        {"certificate", QString::fromLatin1(origin.certificate().toPem())},
        {"version", "1.0.1.29"},
    };
    QFile config(root + "/updater-test.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(settings).toJson());
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An orderly exit on a loaded machine may outlast the product's one
    // second; the watchdog's own test keeps it.
    env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
    env.remove(QStringLiteral("HUSHLANTERN_SCREENSHOT"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The test build of the plug-in comes first; the engine from bin/.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"),
               QStringLiteral(UPDATER_TEST_PLUGIN_DIR ":" QV_BIN_DIR));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/qv-updater-bus"));
    env.insert(QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay"));
    env.insert(QStringLiteral("QV_UPDATER_TEST_CONFIG"), root + "/updater-test.json");
    QProcess runner;
    runner.setProcessEnvironment(env);
    runner.start(install + "/hushlantern", {});
    ASSERT_TRUE(runner.waitForStarted(10000));
    const bool ended = spinFor([&] { return runner.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
      runner.kill();
      runner.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << runner.readAllStandardError().toStdString();
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();
    // Only an install's close ends a runner that stays; the framework asks
    // for it after it started the installer on the verified package.
    EXPECT_EQ(feed.packageRequests(), 1);

    // The installer waits for the runner, then works on its own.
    ASSERT_TRUE(spinFor([&] { return !installerRunsFor(install); }, 15000));
    if (c.safe) {
      ASSERT_TRUE(spinFor([&] { return QFile::exists(marker); }, 5000));
      EXPECT_EQ(fileText(install + "/data/VERSION"), "2.0.0.0\n");
      EXPECT_FALSE(QFile::exists(install + "/data/app.so"));
    } else {
      spinFor([] { return false; }, 300);
      EXPECT_FALSE(QFile::exists(marker));
      EXPECT_FALSE(QFile::exists(root + "/escaped"));
      EXPECT_EQ(fileText(install + "/hushlantern"), oldProgram);
      EXPECT_TRUE(QFile::exists(install + "/data/app.so"));
      EXPECT_FALSE(QFile::exists(install + "/data/VERSION"));
    }
    // Nothing is left beside the installed folder.
    const QStringList beside = QDir(root).entryList({"install.*"}, QDir::Dirs);
    EXPECT_TRUE(beside.isEmpty()) << beside.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace quorvanta_updater
