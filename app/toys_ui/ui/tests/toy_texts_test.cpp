// The toy texts: the two texts with numbers, the entries whose exact
// characters matter, which locales have them, and the English fallback of
// a view under no provided table.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QWidget>

#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {
namespace {

TEST(ToyTexts, NumbersAndExactCharacters) {
  const ToysUiLocalizationsEn en;
  EXPECT_EQ(en.simpleLevelPercent(42), "42%");
  EXPECT_EQ(en.toyStatusX(3), " x3");
  // An en dash, and three full stops for every ellipsis.
  EXPECT_EQ(en.stopFailedPowerOff(), "Stop FAILED \xE2\x80\x93 power off the device");
  for (const std::string& t : {en.connecting(), en.scanningForDevices()}) {
    EXPECT_EQ(t.substr(t.size() - 3), "...") << t;
    EXPECT_EQ(t.find("\xE2\x80\xA6"), std::string::npos) << t;
  }
  EXPECT_EQ(en.connectDevice() + "Toy", "Connect Toy");
  EXPECT_EQ(en.forgetDevice() + " " + "Toy", "Forget device Toy");
}

TEST(ToyTexts, EnglishLocalesOnly) {
  const ToysUiLocalizationsDelegate delegate;
  for (const char* locale : {"en", "en-GB", "en-US", "en_US"}) {
    EXPECT_TRUE(delegate.isSupported(locale)) << locale;
    EXPECT_EQ(lookupToysUiLocalizations(locale)->allowHapticControl(), "Allow Haptic Control");
  }
  EXPECT_FALSE(delegate.isSupported("de"));
  EXPECT_THROW(lookupToysUiLocalizations("de"), UnsupportedToysLocale);
  EXPECT_FALSE(delegate.shouldReload(delegate));
}

TEST(ToyTexts, TheDelegateProvidesAtOnceAndViewsWithoutItGetEnglish) {
  QWidget root;
  auto* view = new QWidget(&root);
  const ToysUiLocalizations* none = &toysL10n(view);
  EXPECT_EQ(none->stopAll(), "Stop All");

  const ToysUiLocalizationsDelegate delegate;
  std::shared_ptr<const void> held;
  // Loaded without a turn of the loop: the first frame has the texts.
  auto load = [&]() -> QCoro::Task<> { held = co_await delegate.loadInto(&root, "en-GB"); };
  load();
  ASSERT_TRUE(held);
  EXPECT_EQ(&toysL10n(view), held.get());
  delegate.withdraw(&root);
  EXPECT_NE(&toysL10n(view), held.get());
}

}  // namespace
}  // namespace qv::toys_ui
