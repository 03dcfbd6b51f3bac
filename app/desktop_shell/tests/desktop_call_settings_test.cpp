/*
 * Checks how the stored call settings are read, combined and written, and how a login item's state
 * is named and turned into a hint. Decoding answers bad text by leaving members unset, and unset
 * members take their defaults when the effective values are asked for. Encoding writes the stored
 * choices rather than the effective ones, so the two are compared side by side.
 */
#include <gtest/gtest.h>

#include "desktop_shell/desktop_call_settings.h"

namespace qv::desktop {
namespace {

TEST(DesktopCallSettingsTest, DecodeTakesBooleanMembersOfAnObjectOnly) {
  // An array nested 100 deep and not closed: decoding has to return unset settings here too,
  // without throwing.
  const std::string deep(100, '[');
  struct Case {
    const char* text;
    std::optional<bool> background;
    std::optional<bool> startAtLogin;
  };
  // A member of the wrong type is dropped by itself: with background null and startAtLogin false,
  // the false still comes through. An object that is cut off yields nothing, even for the member
  // already complete.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
      {R"({"background":false,"startAtLogin":true})", false, true},
      {R"({"startAtLogin":true})", std::nullopt, true},
      {"[]", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {R"({"background":"no","startAtLogin":1})", std::nullopt, std::nullopt},
      {R"({"background":null,"startAtLogin":false})", std::nullopt, false},
      {"not json", std::nullopt, std::nullopt},
      {R"({"background":false)", std::nullopt, std::nullopt},
      {deep.c_str(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const DesktopCallSettings s = DesktopCallSettings::decode(c.text);
    EXPECT_EQ(s.background, c.background) << c.text;
    EXPECT_EQ(s.startAtLogin, c.startAtLogin) << c.text;
  }
}

TEST(DesktopCallSettingsTest, EffectiveValuesAndEncoding) {
  struct Case {
    DesktopCallSettings settings;
    bool backgroundOn;
    bool startAtLoginOn;
    const char* json;
  };
  // Unset background counts as on and unset start at login as off. With {false, true} the
  // effective login value is false, yet the JSON keeps the true, so the choice is not lost while
  // background is off.
  const Case cases[] = {
      {{}, true, false, "{}"},
      {{true, std::nullopt}, true, false, R"({"background":true})"},
      {{std::nullopt, true}, true, true, R"({"startAtLogin":true})"},
      {{false, true}, false, false, R"({"background":false,"startAtLogin":true})"},
      {{true, true}, true, true, R"({"background":true,"startAtLogin":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.settings.backgroundOn(), c.backgroundOn) << c.json;
    EXPECT_EQ(c.settings.startAtLoginOn(), c.startAtLoginOn) << c.json;
    EXPECT_EQ(c.settings.encode(), c.json);
    // The round trip must also keep unset apart from false: {} goes out as "{}" and comes back
    // unset.
    EXPECT_EQ(DesktopCallSettings::decode(c.settings.encode()), c.settings) << c.json;
  }
}

TEST(DesktopCallSettingsTest, CopyWithReplacesOnlyWhatIsGiven) {
  const DesktopCallSettings start{false, std::nullopt};
  // For copyWith, nullopt means "keep", so background stays false here; passing nullopt cannot
  // turn a set member back into an unset one.
  EXPECT_EQ(start.copyWith(std::nullopt, true), (DesktopCallSettings{false, true}));
  EXPECT_EQ(start.copyWith(true), (DesktopCallSettings{true, std::nullopt}));
  EXPECT_EQ(start.copyWith(std::nullopt, std::nullopt), start);
}

TEST(DesktopBackgroundCopyTest, LoginHintForEveryState) {
  const std::string b = "Starts hidden in the tray or menu bar when you sign in.";
  const std::string approve =
      b +
      " Allow Hushlantern under System Settings > General > Login Items (macOS) or Settings > "
      "Apps > Startup (Windows).";
  const std::string removed =
      b +
      " Hushlantern is not in your login items any more. Turn this off and on again to add it "
      "back.";
  using S = DesktopLoginStatus;
  struct Case {
    DesktopLoginState state;
    bool on;
    std::string hint;
  };
  // The approval and removal texts need the switch to be on, since with it off a missing login
  // item is what the user asked for. A failure is shown with the switch off as well, with or
  // without an error text.
  const Case cases[] = {
      {{S::requiresApproval, std::nullopt}, true, approve},
      {{S::requiresApproval, std::nullopt}, false, b},
      {{S::off, std::nullopt}, true, removed},
      {{S::off, std::nullopt}, false, b},
      {{S::enabled, std::nullopt}, true, b},
      {{S::unknown, std::nullopt}, true, b},
      {{S::unavailable, std::nullopt}, false, b},
      {{S::failed, "Could not update the Windows startup entry."},
       true,
       b + " The login item could not be changed: Could not update the Windows startup entry.."},
      {{S::failed, std::nullopt}, false, b + " The login item could not be changed."},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopBackgroundCopy::loginHintFor(c.state, c.on), c.hint);
}

TEST(DesktopLoginStatusTest, NamesAreExact) {
  EXPECT_EQ(loginStatusFromName("off"), DesktopLoginStatus::off);
  EXPECT_EQ(loginStatusFromName("enabled"), DesktopLoginStatus::enabled);
  EXPECT_EQ(loginStatusFromName("requiresApproval"), DesktopLoginStatus::requiresApproval);
  EXPECT_EQ(loginStatusFromName("unavailable"), DesktopLoginStatus::unavailable);
  EXPECT_EQ(loginStatusFromName("failed"), DesktopLoginStatus::failed);
  // The match is case-sensitive, and an unrecognised name becomes unknown rather than off or
  // failed.
  EXPECT_EQ(loginStatusFromName("Enabled"), DesktopLoginStatus::unknown);
  EXPECT_EQ(loginStatusFromName(""), DesktopLoginStatus::unknown);
}

}  // namespace
}  // namespace qv::desktop
