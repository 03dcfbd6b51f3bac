/*
 * Finds a server offered by a file on this machine and adds it through the ServerController. check
 * lets one run through at a time and hands over to checkNow, which reads the file, parses the
 * offer, skips a known key, redeems the link and then records the key. Failures end as an empty
 * result, the same as having no offer. The object must be owned by a shared_ptr, because both
 * coroutines take shared_from_this to stay alive while suspended.
 */
#include "servers/local_discovery.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "servers/local_server_offer.h"
#include "servers/server_controller.h"

namespace qv::servers {

std::optional<std::filesystem::path> localDiscoveryPath() {
  std::filesystem::path base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // Testing the first character also rules out an empty variable, which then falls back to HOME.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "Quorvanta" / "local-server.json";
}

LocalDiscovery::LocalDiscovery(std::shared_ptr<ServerController> controller, std::string clientId,
                               std::function<std::string()> displayName, FileReader reader)
    : controller_(std::move(controller)),
      clientId_(std::move(clientId)),
      displayName_(std::move(displayName)),
      reader_(std::move(reader)) {}

QCoro::Task<std::optional<std::string>> LocalDiscovery::readLocalFile(
    std::optional<std::filesystem::path> path) {
  if (!path) co_return std::nullopt;
  try {
    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    if (error || size > kLocalOfferMaxBytes) co_return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) co_return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested again because the file may have grown after file_size looked at it.
    if (text.size() > kLocalOfferMaxBytes) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<std::string>> LocalDiscovery::check(bool select) {
  // A second call during a run gets none at once; it does not wait for the first.
  if (running_) co_return std::nullopt;
  auto self = shared_from_this();
  running_ = true;
  auto checking = checkNow(select);
  std::optional<std::string> name = co_await std::move(checking);
  // This reset is reached after a failed check too, since checkNow turns exceptions into an empty
  // result.
  running_ = false;
  co_return name;
}

QCoro::Task<std::optional<std::string>> LocalDiscovery::checkNow(bool select) {
  auto self = shared_from_this();
  try {
    auto reading = reader_(localDiscoveryPath());
    const auto text = co_await std::move(reading);
    if (!text) co_return std::nullopt;
    const auto offer = LocalServerOffer::parse(*text);
    if (!offer) co_return std::nullopt;
    auto asking = controller_->localOffered(offer->localKey);
    // Either a recorded offer or an existing entry under the key ends the check before the invite
    // is used.
    if (co_await std::move(asking) || controller_->byId(offer->localKey)) co_return std::nullopt;
    ServerController::RedeemOptions options;
    options.select = select;
    options.localKey = offer->localKey;
    auto redeeming = controller_->redeem(offer->link, clientId_,
                                         displayName_ ? displayName_() : std::string(), options);
    const ServerEntry entry = co_await std::move(redeeming);
    // Recording comes after redeeming, so an offer whose redemption throws stays unrecorded and
    // can be tried again.
    auto marking = controller_->markLocalOffered(offer->localKey);
    co_await std::move(marking);
    co_return entry.name;
  } catch (...) {
    // The offer is tried again at the next check.
    co_return std::nullopt;
  }
}

}  // namespace qv::servers
