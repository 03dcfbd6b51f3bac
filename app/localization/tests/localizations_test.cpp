/*
 * Pins the exact English wording of the parameterised texts and the rules for picking a language.
 * One test fills a table from a single English object and compares it row by row; the other two
 * check which locale names the lookup accepts or refuses, and which texts come back for a null
 * scope and for a given one. The tests share no state, so their order does not matter.
 */
#include "localization/quorvanta_app_localizations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::app {
namespace {

TEST(EnglishTexts, ParameterisedTexts) {
  const QuorvantaAppLocalizationsEn en;
  // The text is held as a std::string, so EXPECT_EQ compares characters with the literal, not
  // pointers.
  struct Case {
    std::string text;
    const char* expected;
  };
  // The notification rows cover 0, 1 and 2 because, of these, only 1 takes the singular. The -5
  // row shows that the minus sign is kept.
  const std::vector<Case> cases = {
      {en.addServerDialogRemove("Hub"), "Remove Hub?"},
      {en.addServerDialogIsAlreadyInYourServers("Hub"), "Hub is already in your servers."},
      {en.addServerDialogHost("h.example"), "Host: h.example"},
      {en.addServerDialogAddServer("Hub"), "Add server Hub?"},
      {en.addServerDialogThisInviteIsFor("Hub", "h.example"),
       "This invite is for \"Hub\" (h.example)."},
      {en.memberStorageFailed("disk full"), "Could not save the sign-in on this device: disk full"},
      {en.blockFailed("Bo"), "Could not block Bo. Try again."},
      {en.personBlockedLocally("Bo"),
       "Bo is blocked on this device. It will be synced when the server can be reached."},
      {en.personBlocked("Bo"), "Bo is blocked."},
      {en.blockConfirmTitle("Bo"), "Block Bo?"},
      {en.blockPerson("Bo"), "Block Bo"},
      {en.reportOrBlockLabel("Bo"), "Report or block Bo"},
      {en.messageFromPerson("Bo"), "Message from Bo"},
      {en.callElsewhereDirect("Bo"), "Your call with Bo is running on another device"},
      {en.callElsewhereGroup("Crew"), "The call in Crew is running on another device"},
      {en.timeshiftSecondsBehindLive(42), "42s behind live"},
      {en.participantsListText("Bo"), " Bo"},
      {en.audioQualityActive("High"), "Audio quality: High"},
      {en.settingsVisualizerFrameRate("60 fps"), "Visualizer frame rate: 60 fps"},
      {en.serverWiringConnectedToLocalTestServer2("Dev"), "Connected to local test server Dev"},
      {en.readerOverlayText("word"), "word "},
      {en.chatMessagesLastRemoved("today"), "Messages last removed today"},
      {en.railNewNotifications(0), "0 new notifications"},
      {en.railNewNotifications(1), "1 new notification"},
      {en.railNewNotifications(2), "2 new notifications"},
      {en.driveModeValueHz(50), "50 Hz"},
      {en.driveModeValueMs(-5), "-5 ms"},
      {en.driveModeValueDb(3), "3 dB"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong text.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(EnglishTexts, LookupAcceptsEnglishOnly) {
  // Region, separator and letter case make no difference here: all four resolve to plain en.
  for (const char* locale : {"en", "en_US", "en-GB", "EN"}) {
    auto texts = lookupQuorvantaAppLocalizations(locale);
    // ASSERT ends the test on a null result, before the next line dereferences it.
    ASSERT_TRUE(texts) << locale;
    EXPECT_EQ(texts->localeName(), "en");
  }
  EXPECT_EQ(canonicalLanguageCode("iw_IL"), "he");
  EXPECT_EQ(canonicalLanguageCode("in"), "id");
  EXPECT_EQ(canonicalLanguageCode("mo"), "ro");
  EXPECT_EQ(canonicalLanguageCode("tnf"), "prs");
  try {
    lookupQuorvantaAppLocalizations("iw");
    FAIL() << "iw is not English";
  } catch (const UnsupportedLocaleError& e) {
    // The message must quote the canonical code he, not the iw that was passed in.
    EXPECT_NE(std::string(e.what()).find("\"he\""), std::string::npos) << e.what();
  }
  EXPECT_THROW(lookupQuorvantaAppLocalizations("de_DE"), UnsupportedLocaleError);
}

TEST(EnglishTexts, OutsideAnyScopeTheTextsAreEnglish) {
  const auto& texts = QuorvantaL10n::l10n(nullptr);
  EXPECT_EQ(texts.localeName(), "en");
  EXPECT_EQ(texts.blockPerson("Bo"), "Block Bo");
  const QuorvantaAppLocalizationsEn scoped("en");
  // Comparing addresses proves that the given object itself comes back, not a copy or an equal
  // default.
  EXPECT_EQ(&QuorvantaL10n::l10n(&scoped), &scoped);
}

}  // namespace
}  // namespace qv::app
