#pragma once
// Whether the process's HTTP client has a request running: work a test set
// going (a refresh and its requests) runs on by itself, and must end while
// what it resumes on still stands.
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "net/shared_http_client.h"

namespace qv::app::testing {

inline bool sharedHttpIdle() {
  for (QNetworkReply* reply : SharedHttpClient::manager()->findChildren<QNetworkReply*>()) {
    if (reply->isRunning()) return false;
  }
  return true;
}

}  // namespace qv::app::testing
