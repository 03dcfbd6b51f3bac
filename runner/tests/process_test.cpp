// Starts the built executable the way a user would, in a folder of its own
// with or without an application library beside it.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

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
    env.remove(QStringLiteral("HUSHLANTERN_SCREENSHOT"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // QProcess hands arguments over as UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The copied executable's $ORIGIN holds no engine library.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QV_BIN_DIR));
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
      runCopy({}, {{QStringLiteral("RUNNER_TEST_MODE"), QStringLiteral("hang")}});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_TRUE(outcome.errorOutput.contains(kWatchdogLine)) << outcome.errorOutput.toStdString();
}

#ifdef PRODUCT_APP_LIBRARY
// The real program with the real application library, where they were built.
TEST(ProductProcess, StartsAndRendersItsWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shot = dir.filePath(QStringLiteral("product.png"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  env.insert(QStringLiteral("HUSHLANTERN_SCREENSHOT"), shot);
  // The program registers its URL scheme for the user: here, in the test's folder.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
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
#endif

}  // namespace
