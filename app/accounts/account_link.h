#pragma once
// Links of the account e-mails: "quorvanta-lantern://account/verify?t=…"
// (also the two other scheme names) or "https://<accounts host>/account/…".
// No Qt.
#include <optional>
#include <string>
#include <string_view>

namespace qv::account {

enum class AccountLinkKind { verify, reset, emailConfirm };

struct AccountLink {
  AccountLinkKind kind = AccountLinkKind::verify;
  std::string token;
  std::string host;

  // The same action's web page on the accounts host.
  std::string webUrl() const;
  bool operator==(const AccountLink&) const = default;
};

// `host`: the built-in server's host. None for anything that is not an
// account link (the invite reader gets it next).
std::optional<AccountLink> parseAccountLink(std::string_view address, std::string_view host);

}  // namespace qv::account
