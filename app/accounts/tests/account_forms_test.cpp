// The account forms' client-side rules.
#include "accounts/account_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::account {
namespace {

TEST(AccountForms, PasswordStrength) {
  using S = PasswordStrength;
  struct Case {
    std::string password;
    S strength;
  };
  // Length is judged first, with a minimum of 10, then variety. It counts UTF-16 units, not bytes:
  // nine ASCII characters plus "á" make 10, and an emoji (2) plus eight characters also make 10,
  // so both rows just pass.
  const Case cases[] = {
      {"", S::empty},
      {"aB3$", S::tooShort},
      {"aaaaaaaaa", S::tooShort},
      {std::string(20, 'a'), S::weak},  // fewer than 5 distinct
      {"Aa1Aa1Aa1Aa1Aa1Aa1", S::weak},  // 18 characters, 3 distinct
      {"abcdefghijklmnop", S::weak},    // one class at any length
      {"abcdefgh123456", S::fair},      // 14, two classes
      {"abcdefgh1234", S::weak},        // 12, two classes
      {"Abcdefgh123", S::fair},         // 11, three classes
      {"Abcdefgh12345678", S::strong},  // 16, three classes
      {"abcdefg12\xC3\xA1", S::fair},   // "á" is another character
      {"\xF0\x9F\x98\x80"
       "abcd1234",
       S::fair},  // an emoji counts two units
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passwordStrength(c.password), c.strength) << c.password;
  }
  EXPECT_EQ(passwordStrengthText(S::empty), "");
  EXPECT_EQ(passwordStrengthText(S::tooShort), "Too short: use at least 10 characters.");
  EXPECT_EQ(passwordStrengthText(S::strong), "Strong.");
}

TEST(AccountForms, UsernamesAndAddresses) {
  // Blanks around the name are ignored. The 24-letter name is the longest accepted; the list below
  // refuses 25 letters, and 2.
  for (const char* ok : {"ann", "  a.b-c_d  ", "abcdefghijklmnopqrstuvwx"}) {
    EXPECT_EQ(validateUsername(ok), std::nullopt) << ok;
  }
  // Separators may not begin or end a name or stand side by side, and letters outside ASCII are
  // refused.
  for (const char* bad :
       {"ab", "abcdefghijklmnopqrstuvwxy", "_ann", "ann.", "a..b", "a-_b", "an n", "änn", "ann!"}) {
    EXPECT_EQ(validateUsername(bad), std::string(kUsernameRule)) << bad;
  }
  for (const char* ok : {"a@b.cd", " a@b.cd ", "a@b.c.d", "a@b.cd.e"}) {
    EXPECT_EQ(validateEmail(ok), std::nullopt) << ok;
  }
  for (const char* bad :
       {"ab.cd", "a@@b.cd", "a@b@c.de", "a b@c.de", "a@b.c", "@b.cd", "a@.cd", ""}) {
    EXPECT_EQ(validateEmail(bad), std::string(kEmailRule)) << bad;
  }
}

}  // namespace
}  // namespace qv::account
