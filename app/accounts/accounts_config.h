#pragma once
// The account configuration handed to the composition root.
#include <memory>
#include <string>

#include "accounts/account_api.h"
#include "accounts/external_url_opener.h"

namespace qv::account {

struct AccountsConfig {
  std::shared_ptr<AccountApi> api;
  std::shared_ptr<ExternalUrlOpener> urlOpener;
  // Accounts apply only on the server whose endpoint has this host.
  std::string liveHost;

  // The product's: the HTTP account API on the built-in server's origin and
  // the desktop's URL handler.
  static AccountsConfig standard(const servers::ServerOrigin& liveOrigin);
};

}  // namespace qv::account
