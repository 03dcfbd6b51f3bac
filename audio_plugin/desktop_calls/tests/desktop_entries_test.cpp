/*
 * Checks the desktop entry files written for run-at-login and for the application launcher, and
 * the quoting of the executable path both rely on. The fixture points the XDG config and data
 * folders into a fresh temporary directory for each test. Tests then seed an entry or leave it
 * absent, call the update function, and compare its reply with what is on disk. The environment
 * must be redirected before a path is asked for, because the entry paths are built from it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "desktop_calls/desktop_entries.h"

namespace qv::desktop_calls {
namespace {

class DesktopEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    previousConfig_ = qgetenv("XDG_CONFIG_HOME");
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
  }
  void TearDown() override {
    qputenv("XDG_CONFIG_HOME", previousConfig_);
    qputenv("XDG_DATA_HOME", previousData_);
  }
  // A file that cannot be opened reads as an empty string, so contains() checks on a missing entry
  // simply fail.
  static QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Creates parent folders first. ASSERT_TRUE needs a void function and, on failure, leaves only
  // this helper, not the calling test.
  static void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }

  QTemporaryDir home_;
  QByteArray previousConfig_;
  QByteArray previousData_;
};

TEST_F(DesktopEntriesTest, ExecQuoting) {
  EXPECT_EQ(quotedExecArgument("/opt/q/hushlantern"), "\"/opt/q/hushlantern\"");
  // Two escaping layers stack up: quoting puts one backslash before $ or a double quote, and the
  // desktop entry string format doubles that backslash. So $app is preceded by two backslashes in
  // the file.
  EXPECT_EQ(quotedExecArgument("/opt/my $app/\"x\""), "\"/opt/my \\\\$app/\\\\\"x\\\\\"\"");
  EXPECT_EQ(runAtLoginCommand("/opt/q/h"), "\"/opt/q/h\" --background");
}

TEST_F(DesktopEntriesTest, AnExecutablePathCannotAddLinesOrFieldCodes) {
  // "%" doubled, so it is no field code of the launcher's.
  EXPECT_EQ(runAtLoginCommand("/opt/100%u/h"), "\"/opt/100%%u/h\" --background");
  ASSERT_EQ(
      updateRunAtLogin(true, true, "Quorvanta.Lantern", "Hushlantern", "/opt/100%u/h").loginItem,
      "enabled");
  EXPECT_TRUE(read(autostartEntryPath("Quorvanta.Lantern"))
                  .contains("\nExec=\"/opt/100%%u/h\" --background\n"));
  // A newline would end the Exec line and start a key of the path's own.
  for (const QString& exe : {QString("/opt/q\nExec=/tmp/evil\n/h"), QString("/opt/q\th")}) {
    SCOPED_TRACE(exe.toStdString());
    // Clears the valid entry left by the check above, so its absence below shows that the refused
    // path wrote nothing.
    QFile::remove(autostartEntryPath("Quorvanta.Lantern"));
    EXPECT_EQ(quotedExecArgument(exe), std::nullopt);
    EXPECT_EQ(updateRunAtLogin(true, true, "Quorvanta.Lantern", "Hushlantern", exe).loginItem,
              "failed");
    EXPECT_FALSE(QFile::exists(autostartEntryPath("Quorvanta.Lantern")));
    EXPECT_FALSE(ensureLauncherEntry("Quorvanta.Lantern", "Hushlantern", exe));
    EXPECT_FALSE(QFile::exists(launcherEntryPath("Quorvanta.Lantern")));
  }
}

TEST_F(DesktopEntriesTest, AutostartFollowsTheActionTable) {
  const QString exe = "/opt/q/hushlantern";
  const QString path = autostartEntryPath("Quorvanta.Lantern");
  EXPECT_EQ(path, home_.filePath("config/autostart/Quorvanta.Lantern.desktop"));
  const QString older =
      "[Desktop Entry]\nType=Application\nExec=\"/old/hushlantern\" --background\n";
  struct Case {
    const char* name;
    std::optional<QString> before;
    bool wanted;
    bool optIn;
    const char* reply;
    bool existsAfter;
  };
  // An existing file stands in for the opt-in: the last row has optIn false yet ends enabled, with
  // the old path replaced. Without a file, wanted alone gives off.
  const Case cases[] = {
      {"not wanted, none", std::nullopt, false, false, "off", false},
      {"not wanted, present", older, false, false, "off", false},
      {"wanted, none, no opt-in", std::nullopt, true, false, "off", false},
      {"wanted, none, opt-in", std::nullopt, true, true, "enabled", true},
      {"wanted, older path", older, true, false, "enabled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    if (c.before) write(path, *c.before);
    const LoginItemReply reply =
        updateRunAtLogin(c.wanted, c.optIn, "Quorvanta.Lantern", "Hushlantern", exe);
    EXPECT_EQ(reply.loginItem, c.reply);
    EXPECT_TRUE(reply.error.isEmpty());
    EXPECT_EQ(QFile::exists(path), c.existsAfter);
    if (c.existsAfter) {
      EXPECT_TRUE(read(path).contains("\nExec=\"/opt/q/hushlantern\" --background\n"));
    }
  }
  // Present and current: left alone.
  const QString current = read(path);
  // Relies on the table's last row having left an up-to-date entry behind, so the row order
  // matters.
  EXPECT_EQ(updateRunAtLogin(true, false, "Quorvanta.Lantern", "Hushlantern", exe).loginItem,
            "enabled");
  EXPECT_EQ(read(path), current);
}

// The obstacle is a regular file because it blocks the folder even for root, whom permission bits
// would not stop.
TEST_F(DesktopEntriesTest, AutostartWriteFailureIsReported) {
  // A file where the folder should be.
  write(home_.filePath("config/autostart"), "not a folder");
  const LoginItemReply reply =
      updateRunAtLogin(true, true, "Quorvanta.Lantern", "Hushlantern", "/opt/q/h");
  EXPECT_EQ(reply.loginItem, "failed");
  EXPECT_EQ(reply.error, "Could not update the Windows startup entry.");
}

TEST_F(DesktopEntriesTest, LauncherEntryIsRepairedOnlyWhenItNamesAnotherExecutable) {
  const QString path = launcherEntryPath("Quorvanta.Lantern");
  EXPECT_EQ(path, home_.filePath("data/applications/Quorvanta.Lantern.desktop"));
  ASSERT_TRUE(ensureLauncherEntry("Quorvanta.Lantern", "Hushlantern", "/opt/q/hushlantern"));
  const QString written = read(path);
  EXPECT_TRUE(written.contains("\nName=Hushlantern\n"));
  EXPECT_TRUE(written.contains("\nExec=\"/opt/q/hushlantern\"\n"));

  // Current (with arguments of the user's) stays as it is.
  write(path, "[Desktop Entry]\nName=Mine\nExec=\"/opt/q/hushlantern\" %u\n");
  ASSERT_TRUE(ensureLauncherEntry("Quorvanta.Lantern", "Hushlantern", "/opt/q/hushlantern"));
  // The trailing %u does not count as a difference; the surviving name shows that the file was not
  // rewritten.
  EXPECT_TRUE(read(path).contains("Name=Mine"));

  // Another executable replaces the whole file, not just its Exec line, so Name=Old goes too.
  write(path, "[Desktop Entry]\nName=Old\nExec=\"/old/place/hushlantern\"\n");
  ASSERT_TRUE(ensureLauncherEntry("Quorvanta.Lantern", "Hushlantern", "/opt/q/hushlantern"));
  EXPECT_TRUE(read(path).contains("\nExec=\"/opt/q/hushlantern\"\n"));
  EXPECT_FALSE(read(path).contains("Old"));
}

}  // namespace
}  // namespace qv::desktop_calls
