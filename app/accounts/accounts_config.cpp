/*
 * Builds the product configuration from one origin, which supplies both the API's base and
 * `liveHost`.
 */
#include "accounts/accounts_config.h"

namespace qv::account {

AccountsConfig AccountsConfig::standard(const servers::ServerOrigin& liveOrigin) {
  return {std::make_shared<HttpAccountApi>(liveOrigin), std::make_shared<UrlLauncherOpener>(),
          liveOrigin.host()};
}

}  // namespace qv::account
