// Starts the built executable the way a user would, in a folder of its own
// with or without an application library beside it.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#ifdef PRODUCT_APP_LIBRARY
#include "fake_desktop_bus/fake_desktop_bus.h"
#include "persistence_plugin/quorvanta_persistence_plugin.h"
#include "persistence_plugin/text_conversion.h"
#include "persistence_plugin/user_registry.h"
#endif

namespace {

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  QString errorOutput;
};

class RunnerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    executable_ = dir_.filePath(QStringLiteral("hushlantern"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HUSHLANTERN_EXE), executable_));
    QFile::setPermissions(executable_, QFile::permissions(executable_) | QFile::ExeOwner);
  }

  void installTestApp() {
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("data")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(RUNNER_TEST_APP), path("data/app.so")));
  }

  QString path(const char* relative) const { return dir_.filePath(QString::fromUtf8(relative)); }

  static Outcome run(const QString& program, const QStringList& arguments,
                     const QList<std::pair<QString, QString>>& variables) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An orderly exit on a loaded machine may outlast the product's one
    // second; the watchdog's own test keeps it.
    env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
    env.remove(QStringLiteral("HUSHLANTERN_SCREENSHOT"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // QProcess hands arguments over as UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The copied executable's $ORIGIN holds no engine library.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QV_BIN_DIR));
    // Never the machine's session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/qv-runner-bus"));
    for (const auto& [name, value] : variables) env.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForStarted(10000)) return outcome;
    outcome.finished = process.waitForFinished(30000);
    if (!outcome.finished) {
      process.kill();
      process.waitForFinished(5000);
      return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
  }

  Outcome runCopy(const QStringList& arguments,
                  const QList<std::pair<QString, QString>>& variables = {}) {
    return run(executable_, arguments, variables);
  }

  QTemporaryDir dir_;
  QString executable_;
};

const QString kWatchdogLine = QStringLiteral("quorvanta: exit watchdog terminated the process\n");

TEST_F(RunnerProcess, MissingApplicationLibraryExitsWithOne) {
  const Outcome outcome = runCopy({});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.errorOutput.toStdString();
}

TEST_F(RunnerProcess, ArgumentsArriveWholeAndAnApprovedExitEndsWithZero) {
  installTestApp();
  const QStringList arguments{QStringLiteral("two words"), QStringLiteral("--room=quorvanta-live"),
                              QString(), QStringLiteral("gr\u00fc\u00dfe"),
                              QStringLiteral("quorvanta-lantern://join?room=a&name=b c")};
  const Outcome outcome =
      runCopy(arguments, {{QStringLiteral("RUNNER_TEST_RECORD"), path("args.bin")}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorOutput.toStdString();
  EXPECT_FALSE(outcome.errorOutput.contains(kWatchdogLine));

  QFile record(path("args.bin"));
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  QByteArray expected;
  for (const QString& a : arguments) expected += a.toUtf8() + '\0';
  EXPECT_EQ(record.readAll(), expected);  // and never the program path
}

TEST_F(RunnerProcess, ScreenshotIsAPngOfTheWindowAfterItsFirstFrame) {
  installTestApp();
  const Outcome outcome =
      runCopy({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
                   {QStringLiteral("HUSHLANTERN_SCREENSHOT"), path("shot.png")}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorOutput.toStdString();

  QImage image;
  ASSERT_TRUE(image.load(path("shot.png"), "PNG"));
  EXPECT_EQ(image.size(), QSize(1280, 720));
  // The application's root widget fills the window.
  EXPECT_EQ(image.pixelColor(640, 360), QColor(0x33, 0x66, 0xcc));
  EXPECT_EQ(image.pixelColor(2, 2), QColor(0x33, 0x66, 0xcc));
  EXPECT_EQ(image.pixelColor(1277, 717), QColor(0x33, 0x66, 0xcc));
}

TEST_F(RunnerProcess, UnwritableScreenshotExitsWithOne) {
  installTestApp();
  const Outcome outcome =
      runCopy({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
                   {QStringLiteral("HUSHLANTERN_SCREENSHOT"), path("missing-folder/shot.png")}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.errorOutput.toStdString();
}

TEST_F(RunnerProcess, HangingShutdownIsEndedByTheWatchdog) {
  installTestApp();
  const Outcome outcome =
      runCopy({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("hang")},
                   {QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("1000")}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_TRUE(outcome.errorOutput.contains(kWatchdogLine)) << outcome.errorOutput.toStdString();
}

// Two launches of one installation in a private runtime folder: the
// desktop-call part decides whether the second one takes over.
class DesktopCallsProcess : public RunnerProcess {
 protected:
  void SetUp() override {
    RunnerProcess::SetUp();
    installTestApp();
    ASSERT_TRUE(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void TearDown() override {
    if (first_.state() != QProcess::NotRunning) {
      first_.kill();
      first_.waitForFinished(5000);
    }
  }

  QList<std::pair<QString, QString>> variables(QList<std::pair<QString, QString>> extra) const {
    extra.append({QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path()});
    return extra;
  }

  QString marks() const {
    QFile file(path("marks.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // Starts the first instance and waits until its application runs.
  void startFirst(const QStringList& arguments, const QList<std::pair<QString, QString>>& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An orderly exit on a loaded machine may outlast the product's one
    // second; the watchdog's own test keeps it.
    env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
    env.remove(QStringLiteral("HUSHLANTERN_SCREENSHOT"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QV_BIN_DIR));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/qv-runner-bus"));
    for (const auto& [name, value] : variables(extra)) env.insert(name, value);
    first_.setProcessEnvironment(env);
    first_.start(executable_, arguments);
    ASSERT_TRUE(first_.waitForStarted(10000));
    // Bounded generously: a loaded machine may take many seconds to start it.
    for (int i = 0; i < 3000 && !marks().contains(QStringLiteral("ready")); ++i)
      first_.waitForFinished(20);
    ASSERT_TRUE(marks().contains(QStringLiteral("ready")))
        << first_.readAllStandardError().toStdString();
  }

  QTemporaryDir runtime_;
  QProcess first_;
};

TEST_F(DesktopCallsProcess, ASecondLaunchRaisesTheInstanceInBackgroundMode) {
  startFirst({QStringLiteral("--background")},
             {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
              {QStringLiteral("RUNNER_TEST_PRESENCE"), QStringLiteral("1")},
              {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")}});
  EXPECT_FALSE(marks().contains(QStringLiteral("shown")));

  const Outcome second =
      runCopy({}, variables({{QStringLiteral("RUNNER_TEST_RECORD"), path("second.bin")}}));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0) << second.errorOutput.toStdString();
  EXPECT_FALSE(QFile::exists(path("second.bin"))) << "the second launch never ran the application";

  // The first instance showed its window (and then closed it).
  ASSERT_TRUE(first_.waitForFinished(10000));
  EXPECT_EQ(first_.exitCode(), 0);
  EXPECT_TRUE(marks().contains(QStringLiteral("shown"))) << marks().toStdString();
}

// kill, Ctrl-C and a closed terminal end the program through the
// application's ordered exit, as a quit (never hidden).
TEST_F(DesktopCallsProcess, EachExitSignalRunsTheOrderedExit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    QFile::remove(path("marks.txt"));
    startFirst({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("signal")},
                    {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")}});
    ASSERT_EQ(::kill(static_cast<pid_t>(first_.processId()), signal), 0);
    ASSERT_TRUE(first_.waitForFinished(30000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0) << first_.readAllStandardError().toStdString();
    EXPECT_TRUE(marks().contains(QStringLiteral("ready\nquit\nexit-requested\n")))
        << marks().toStdString();
    EXPECT_FALSE(marks().contains(QStringLiteral("last-chance")));
  }
}

// An ordered exit that never ends is ended by the watchdog, which first
// runs the last-chance work (the toys' stop).
TEST_F(DesktopCallsProcess, ASignalWhoseExitHangsEndsAfterTheLastChance) {
  startFirst({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("signal")},
                  {QStringLiteral("RUNNER_TEST_EXIT_ANSWER"), QStringLiteral("never")},
                  {QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("1000")},
                  {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")}});
  ASSERT_EQ(::kill(static_cast<pid_t>(first_.processId()), SIGTERM), 0);
  ASSERT_TRUE(first_.waitForFinished(30000));
  EXPECT_EQ(first_.exitCode(), 3);
  EXPECT_TRUE(first_.readAllStandardError().contains(kWatchdogLine.toUtf8()));
  EXPECT_TRUE(marks().contains(QStringLiteral("exit-requested\nlast-chance\n")))
      << marks().toStdString();
}

TEST_F(DesktopCallsProcess, WithoutBackgroundModeASecondInstanceStarts) {
  // Marks alone would close the first window once shown, and the instance
  // with it; it must still be running when the second launch has started.
  startFirst({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
                  {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")},
                  {QStringLiteral("RUNNER_TEST_VISIBLE_AFTER"), QStringLiteral("60000")}});
  const Outcome second =
      runCopy({}, variables({{QStringLiteral("RUNNER_TEST_RECORD"), path("second.bin")}}));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0) << second.errorOutput.toStdString();
  EXPECT_TRUE(QFile::exists(path("second.bin")));
  EXPECT_EQ(first_.state(), QProcess::Running)
      << "exit code " << first_.exitCode() << ", marks: " << marks().toStdString()
      << ", errors: " << first_.readAllStandardError().toStdString();
}

// A launch with a link hands it to the running instance, background mode
// or not; a launch with anything else starts on its own.
TEST_F(DesktopCallsProcess, ALaunchWithALinkHandsItToTheRunningInstance) {
  startFirst({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
                  {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")},
                  {QStringLiteral("RUNNER_TEST_VISIBLE_AFTER"), QStringLiteral("60000")}});
  const QString link = QStringLiteral("quorvanta-lantern://join?host=example.org&invite=abcd");
  const Outcome second =
      runCopy({QStringLiteral("--verbose"), link},
              variables({{QStringLiteral("RUNNER_TEST_RECORD"), path("second.bin")}}));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0) << second.errorOutput.toStdString();
  EXPECT_FALSE(QFile::exists(path("second.bin"))) << "the second launch ran the application";
  const QString expected = QStringLiteral("link=") + link;
  for (int i = 0; i < 500 && !marks().contains(expected); ++i) first_.waitForFinished(20);
  EXPECT_TRUE(marks().contains(expected)) << marks().toStdString();

  const Outcome other =
      runCopy({QStringLiteral("http://example.org/i/abcd")},
              variables({{QStringLiteral("RUNNER_TEST_RECORD"), path("other.bin")}}));
  ASSERT_TRUE(other.finished);
  EXPECT_TRUE(QFile::exists(path("other.bin"))) << "a link we do not take was handed over";
  EXPECT_EQ(marks().count(QStringLiteral("link=")), 1) << marks().toStdString();
}

TEST_F(DesktopCallsProcess, HiddenStartSwitchesKeepTheWindowHidden) {
  struct Case {
    QStringList arguments;
    const char* visibility;
  };
  const Case cases[] = {
      {{QStringLiteral("--BACKGROUND")}, "visible=0"},
      {{QStringLiteral("room"), QStringLiteral("-toastactivated")}, "visible=0"},
      {{QStringLiteral("-EMBEDDING")}, "visible=0"},
      {{QStringLiteral("--background=1")}, "visible=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QFile::remove(path("marks.txt"));
    const Outcome outcome =
        runCopy(c.arguments,
                variables({{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("stay")},
                           {QStringLiteral("RUNNER_TEST_MARK"), path("marks.txt")},
                           {QStringLiteral("RUNNER_TEST_VISIBLE_AFTER"), QStringLiteral("1500")}}));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errorOutput.toStdString();
    EXPECT_TRUE(marks().contains(QString::fromUtf8(c.visibility))) << marks().toStdString();
  }
}

#ifdef PRODUCT_APP_LIBRARY
// The real program with the real application library, where they were built.
TEST(ProductProcess, StartsAndRendersItsWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath(QStringLiteral("product.png"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An orderly exit on a loaded machine may outlast the product's one
  // second; the watchdog's own test keeps it.
  env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/nonexistent/qv-runner-bus"));
  env.insert(QStringLiteral("HUSHLANTERN_SCREENSHOT"), shot);
  // The program registers its URL scheme and keeps its logs for the user:
  // here, in the test's folder.
  env.insert(QStringLiteral("HOME"), dir.path());
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    env.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(name)));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(HUSHLANTERN_EXE), {});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  QImage image;
  ASSERT_TRUE(image.load(shot, "PNG"));
  EXPECT_EQ(image.size(), QSize(1280, 720));
}

// Stores the acceptance of the current terms of use in a profile.
void acceptTerms(const QString& config) {
  quorvanta_persistence::FileUserRegistry registry(std::filesystem::path(config.toStdString()));
  const std::string acceptance = R"({"version":"2026-10-11","acceptedAt":"2026-12-01T10:00:00Z"})";
  std::vector<uint8_t> data;
  for (char16_t c : quorvanta_persistence::Utf8ToWide(acceptance)) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  ASSERT_EQ(registry.setValue(quorvanta_persistence::kPreferencesKey, u"module.terms.state.v1",
                              quorvanta_persistence::RegistryValueType::string, data),
            quorvanta_persistence::RegistryStatus::ok);
}

// A profile that has accepted the terms of use: the home with the rail.
TEST(ProductProcess, WithAcceptedTermsShowsTheHome) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath(QStringLiteral("XDG_CONFIG_HOME"));
  ASSERT_NO_FATAL_FAILURE(acceptTerms(config));
  // QV_HOME_SHOT keeps the picture where it names.
  const QString shot = qEnvironmentVariableIsSet("QV_HOME_SHOT")
                           ? qEnvironmentVariable("QV_HOME_SHOT")
                           : dir.filePath(QStringLiteral("home.png"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An orderly exit on a loaded machine may outlast the product's one
  // second; the watchdog's own test keeps it.
  env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/nonexistent/qv-runner-bus"));
  env.insert(QStringLiteral("HUSHLANTERN_SCREENSHOT"), shot);
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    env.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(name)));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(HUSHLANTERN_EXE), {});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  QImage image;
  ASSERT_TRUE(image.load(shot, "PNG"));
  ASSERT_EQ(image.size(), QSize(1280, 720));
  // The rail's column beside the content; the terms screen would show one
  // background colour at both points.
  EXPECT_NE(image.pixelColor(100, 400), image.pixelColor(900, 600));
}

// A desktop session has a bus: the program uses it (tray, portal settings,
// notifications) and its exit must still be clean, on the terms page and on
// the home. The screenshot run quits by destroying its window, as every quit
// does.
TEST(ProductProcess, QuitsCleanlyOnASessionBus) {
  qv::testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "terms accepted" : "first start");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("XDG_CONFIG_HOME"));
    if (accepted) {
      ASSERT_NO_FATAL_FAILURE(acceptTerms(config));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus.address()));
    env.insert(QStringLiteral("HUSHLANTERN_SCREENSHOT"), dir.filePath(QStringLiteral("shot.png")));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("QV_TEST_EXIT_WATCHDOG_MS"), QStringLiteral("60000"));
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      env.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(name)));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HUSHLANTERN_EXE), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "crashed on exit";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
}
#endif

}  // namespace
