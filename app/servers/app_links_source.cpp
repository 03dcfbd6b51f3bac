/*
 * Picks the link to open at start from the program's arguments.
 */
#include "servers/app_links_source.h"

#include "servers/server_origin.h"

namespace qv::servers {

AppLinksSource::AppLinksSource(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {}

QCoro::Task<std::optional<std::string>> AppLinksSource::initialLink() const {
  for (const auto& argument : arguments_) {
    if (argument.empty() || argument[0] == '-') continue;
    const auto uri = parseUri(argument);
    // A scheme alone is not enough: "mailto:a" has no authority and is passed over.
    if (uri && uri->hasAuthority) co_return argument;
  }
  co_return std::nullopt;
}

}  // namespace qv::servers
