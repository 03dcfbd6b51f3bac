#pragma once
// The client-side rules of the account forms: password strength (it only
// informs; nothing refuses a weak password) and the user name and e-mail
// checks of the sign-up form. Texts are UTF-8. No Qt.
#include <optional>
#include <string>
#include <string_view>

namespace qv::account {

enum class PasswordStrength { empty, tooShort, weak, fair, strong };

PasswordStrength passwordStrength(std::string_view password);
// The line under a new-password input; empty for `empty` (no line at all).
std::string passwordStrengthText(PasswordStrength strength);

inline constexpr const char* kUsernameRule =
    "Username: 3 to 24 letters, digits, \"_\", \"-\" or \".\"; no leading or trailing separator "
    "and no two in a row.";
inline constexpr const char* kEmailRule = "Enter a valid email address.";

std::optional<std::string> validateUsername(std::string_view text);
std::optional<std::string> validateEmail(std::string_view text);
// Without surrounding white space.
std::string trimmedForm(std::string_view text);

}  // namespace qv::account
