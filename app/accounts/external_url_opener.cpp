/*
 * Checks an address's scheme and host before Qt sees it, and reports a refusal or a failed launch
 * as false.
 */
#include "accounts/external_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "servers/server_origin.h"

namespace qv::account {

bool UrlLauncherOpener::open(const std::string& address) {
  const auto uri = servers::parseUri(address);
  if (!uri || servers::asciiLower(uri->scheme) != "https" || uri->host.empty()) return false;
  try {
    return QDesktopServices::openUrl(
        QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode));
  } catch (...) {
    return false;
  }
}

}  // namespace qv::account
