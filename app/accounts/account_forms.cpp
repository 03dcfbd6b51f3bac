/*
 * Checks what the user types into the account forms: it trims text, rates passwords and validates
 * user names and e-mail addresses. The validators trim first and return the rule text on failure
 * or nullopt when the input is fine. Passwords are rated untrimmed, by code points.
 */
#include "accounts/account_forms.h"

#include <cstdint>
#include <set>
#include <vector>

namespace qv::account {

namespace {

// Code points of UTF-8 text; a malformed byte counts as one code point of
// its own, so nothing is lost from the counts.
std::vector<std::uint32_t> formCodePoints(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits.
    // For E2 82 AC, extra is 2 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      cp = 0xDC00 | b;  // stands for the stray byte
      // Only the bad lead byte is consumed, so the bytes after it are decoded afresh.
      extra = 0;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool isFormSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isSeparator(char c) {
  return c == '_' || c == '.' || c == '-';
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string trimmedForm(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && isFormSpace(text[a])) ++a;
  while (b > a && isFormSpace(text[b - 1])) --b;
  return std::string(text.substr(a, b - a));
}

PasswordStrength passwordStrength(std::string_view password) {
  const std::vector<std::uint32_t> points = formCodePoints(password);
  // A code point above 0xFFFF counts as two, so five emoji reach the minimum of 10.
  std::size_t length = 0;  // in UTF-16 code units
  for (std::uint32_t cp : points) length += cp > 0xFFFF ? 2 : 1;
  if (length == 0) return PasswordStrength::empty;
  if (length < 10) return PasswordStrength::tooShort;
  bool lower = false, upper = false, digit = false, other = false;
  for (std::uint32_t cp : points) {
    if (cp >= 'a' && cp <= 'z') {
      lower = true;
    } else if (cp >= 'A' && cp <= 'Z') {
      upper = true;
    } else if (cp >= '0' && cp <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  const int classes = lower + upper + digit + other;
  const std::set<std::uint32_t> distinct(points.begin(), points.end());
  // Variety comes before length: 20 equal letters are weak. "Password12" has 10 units, 9 distinct
  // characters and 3 classes, so it is fair; strong needs 16 units as well.
  if (distinct.size() < 5 || classes < 2) return PasswordStrength::weak;
  if (length >= 16 && classes >= 3) return PasswordStrength::strong;
  if (classes >= 3 || length >= 14) return PasswordStrength::fair;
  return PasswordStrength::weak;
}

std::string passwordStrengthText(PasswordStrength strength) {
  switch (strength) {
    case PasswordStrength::empty:
      return {};
    case PasswordStrength::tooShort:
      return "Too short: use at least 10 characters.";
    case PasswordStrength::weak:
      return "Weak: add words, digits or symbols.";
    case PasswordStrength::fair:
      return "Fair: a little longer would be better.";
    case PasswordStrength::strong:
      return "Strong.";
  }
  return {};
}

std::optional<std::string> validateUsername(std::string_view text) {
  const std::string name = trimmedForm(text);
  if (name.size() < 3 || name.size() > 24) return kUsernameRule;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!isAsciiAlnum(c) && !isSeparator(c)) return kUsernameRule;
    // Looking only at the next character is enough to reject pairs such as "a__b". The end test
    // must come first, so that name[i + 1] is a real character.
    if (isSeparator(c) && (i == 0 || i + 1 == name.size() || isSeparator(name[i + 1]))) {
      return kUsernameRule;
    }
  }
  return std::nullopt;
}

std::optional<std::string> validateEmail(std::string_view text) {
  const std::string email = trimmedForm(text);
  for (char c : email) {
    if (isFormSpace(c)) return kEmailRule;
  }
  const std::size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) {
    return kEmailRule;
  }
  // After the at sign: at least one character, a dot, at least two more.
  const std::string domain = email.substr(at + 1);
  // The search starts at 1 so that a character precedes the dot. "example.c" fails, as only one
  // character follows its dot; "a.co" passes.
  for (std::size_t dot = domain.find('.', 1); dot != std::string::npos;
       dot = domain.find('.', dot + 1)) {
    if (domain.size() - dot - 1 >= 2) return std::nullopt;
  }
  return kEmailRule;
}

}  // namespace qv::account
