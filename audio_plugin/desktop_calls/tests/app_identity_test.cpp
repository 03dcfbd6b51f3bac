/*
 * These tests pin how an id is made fit for file names, how class ids and executable names are
 * read, which values the identity starts with and which switches mean a hidden start. The identity
 * is shared by the whole process, so the test that alters it resets it before and after.
 */
#include <gtest/gtest.h>

#include "desktop_calls/app_identity.h"

namespace qv::desktop_calls {
namespace {

// Replacement works per UTF-16 unit: the accented letter is one unit and gives one underscore, the
// emoji is a surrogate pair and gives two. Empty input still yields a usable name.
TEST(AppIdentityTest, SanitizeKeepsOnlyIdentifierUnits) {
  EXPECT_EQ(sanitizeIdentifier(""), "_");
  EXPECT_EQ(sanitizeIdentifier("Quorvanta.Lantern"), "Quorvanta.Lantern");
  EXPECT_EQ(sanitizeIdentifier("My App/2:x"), "My_App_2_x");
  EXPECT_EQ(sanitizeIdentifier(QString::fromUtf8("a\xC3\xA9-_")), "a_-_");
  EXPECT_EQ(sanitizeIdentifier(QString::fromUtf8("\xF0\x9F\x98\x80")), "__");  // one unit each
}

TEST(AppIdentityTest, ClsidForm) {
  EXPECT_TRUE(isClsidString("{6F0B7C3E-2A41-4E8D-9B57-3C1D8E4A2F90}"));
  EXPECT_TRUE(isClsidString("{6f0b7c3e-2a41-4e8d-9b57-3c1d8e4a2f90}"));
  EXPECT_FALSE(isClsidString("6F0B7C3E-2A41-4E8D-9B57-3C1D8E4A2F90"));
  EXPECT_FALSE(isClsidString("{6F0B7C3E-2A41-4E8D-9B57-3C1D8E4A2F9G}"));
  // The length is right here, but the first dash sits one place too far, so positions are checked
  // and not just the characters.
  EXPECT_FALSE(isClsidString("{6F0B7C3E2-A41-4E8D-9B57-3C1D8E4A2F90}"));
  EXPECT_FALSE(isClsidString(""));
}

// Only the last extension goes, so a.b.c gives a.b. A name that starts with its only dot stays
// whole, and a colon ends the name, as in name:stream.exe.
TEST(AppIdentityTest, ExecutableStem) {
  struct Case {
    const char* path;
    const char* stem;
  };
  const Case cases[] = {
      {"/opt/q/hushlantern", "hushlantern"},
      {"/opt/q/hushlantern.exe", "hushlantern"},
      {"/opt/My App.bin", "My App"},
      {"/x/a.b.c", "a.b"},
      {"/x/.hidden", ".hidden"},
      {"/x/..", ".."},
      {"/x/name:stream.exe", "name"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(executableStem(c.path), c.stem) << c.path;
}

TEST(AppIdentityTest, DefaultsComeFromTheExecutableAndSettersKeepWhatIsNotGiven) {
  resetAppIdentity();
  const QString stem = executableStem(moduleFilePath());
  ASSERT_FALSE(stem.isEmpty());
  EXPECT_EQ(appIdentity().appUserModelId, "Quorvanta." + sanitizeIdentifier(stem));
  EXPECT_EQ(appIdentity().displayName, stem);
  EXPECT_TRUE(appIdentity().activatorClsid.isEmpty());

  const QString empty;
  const QString clsid = "{6F0B7C3E-2A41-4E8D-9B57-3C1D8E4A2F90}";
  // The three ways of not giving a value differ: an empty id keeps the stored one, a null name is
  // left alone, and an empty class id, further down, clears what was set.
  setAppIdentity(&empty, &clsid, nullptr);
  EXPECT_EQ(appIdentity().appUserModelId, "Quorvanta." + sanitizeIdentifier(stem));
  EXPECT_EQ(appIdentity().activatorClsid, clsid);

  const QString id = "Quorvanta.Lantern";
  const QString name = "Hushlantern";
  setAppIdentity(&id, &empty, &name);
  EXPECT_EQ(appIdentity().appUserModelId, id);
  EXPECT_EQ(appIdentity().displayName, name);
  EXPECT_TRUE(appIdentity().activatorClsid.isEmpty());
  resetAppIdentity();
}

// A switch has to match a whole argument, in any case and at any position, so --background=1 does
// not count.
TEST(AppIdentityTest, HiddenStartSwitches) {
  struct Case {
    QStringList arguments;
    bool hidden;
  };
  const Case cases[] = {
      {{"/opt/hushlantern"}, false},
      {{"/opt/hushlantern", "--BACKGROUND"}, true},
      {{"/opt/hushlantern", "-toastactivated"}, true},
      {{"/opt/hushlantern", "-EMBEDDING"}, true},
      {{"/opt/hushlantern", "--background=1"}, false},
      {{"--Background"}, true},  // the program path is compared too
      {{"/opt/hushlantern", "room", "-Embedding"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shouldStartHidden(c.arguments), c.hidden) << c.arguments.join(' ').toStdString();
}

}  // namespace
}  // namespace qv::desktop_calls
