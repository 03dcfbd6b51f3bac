/*
 * Checks the JSON text of a local offer and rewrites it as an invite link that the ordinary link
 * parser accepts. LocalServerOffer::parse goes from the document to its origin, then to one
 * element of "servers", and finally builds the link and parses it back as a test. A failed step
 * gives none, and no partial offer is returned.
 */
#include "servers/local_server_offer.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "net/origin_policy.h"
#include "servers/invite_link.h"
#include "servers/server_text.h"

namespace qv::servers {

std::optional<LocalServerOffer> LocalServerOffer::parse(std::string_view text) {
  const auto points = decodeUtf8(text);
  if (!points || points->size() > kLocalOfferMaxBytes) return std::nullopt;
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // The comparison is numeric, so 1.0 passes as 1, while the string "1" is refused.
  const auto version = doc->find("version");
  if (version == doc->end() || !version->is_number() || *version != 1) return std::nullopt;
  const auto origin = doc->find("origin");
  const auto servers = doc->find("servers");
  if (origin == doc->end() || !origin->is_string() || servers == doc->end() ||
      !servers->is_array()) {
    return std::nullopt;
  }
  const auto uri = parseUri(origin->get_ref<const std::string&>());
  if (!uri || !uri->hasAuthority || asciiLower(uri->scheme) != "http") return std::nullopt;
  const std::string host = asciiLower(uri->host);
  if (host != "localhost" && host != "127.0.0.1") return std::nullopt;
  if (uri->userInfo || uri->query || uri->fragment) return std::nullopt;
  if (!uri->path.empty() && uri->path != "/") return std::nullopt;
  std::string hostText = host;
  if (uri->port) hostText += ":" + std::to_string(*uri->port);

  // Takes the first element whose "app" is absent, null or "standard". If that one later proves
  // unusable the whole offer is refused; no further element is tried. The pointer refers into doc,
  // which must outlive it.
  const nlohmann::json* offer = nullptr;
  for (const auto& element : *servers) {
    if (!element.is_object()) continue;
    const auto app = element.find("app");
    if (app == element.end() || app->is_null() || (app->is_string() && *app == "standard")) {
      offer = &element;
      break;
    }
  }
  if (offer == nullptr) return std::nullopt;
  const auto serverId = offer->find("serverId");
  const auto name = offer->find("name");
  const auto code = offer->find("inviteCode");
  if (serverId == offer->end() || !serverId->is_string() || name == offer->end() ||
      !name->is_string() || code == offer->end() || !code->is_string()) {
    return std::nullopt;
  }
  // The name must pass the check but is not carried into the result.
  if (!checkedName(name->get_ref<const std::string&>())) return std::nullopt;
  const std::string& id = serverId->get_ref<const std::string&>();
  const std::string& invite = code->get_ref<const std::string&>();
  std::string link =
      std::string(kAppLinkScheme) + "://join?host=" + percentEncodeComponent(hostText) +
      "&server=" + percentEncodeComponent(id) + "&invite=" + percentEncodeComponent(invite);
  const auto parsed = InviteLink::parse(link);
  if (!parsed || parsed->serverId != id || parsed->code != invite ||
      !app::isLoopbackHost(parsed->origin.host())) {
    return std::nullopt;
  }
  return LocalServerOffer{"local-" + id, std::move(link)};
}

}  // namespace qv::servers
