#pragma once

#include <QList>
#include <QSslCertificate>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "hls/hls_media_playlist.h"
#include "hls/hls_uri.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace QCoro {
template <typename T>
class Task;
}

namespace qv::hls {

struct FetchResult {
  int32_t code = 0;  // 0, or kFail, kAccessDenied, kAbort
  std::vector<uint8_t> body;
  int status = 0;        // the HTTP status, 0 when none arrived
  bool stalled = false;  // no progress within the phase time-out, or the body past its deadline
  bool ok() const { return code == 0; }
  // A failure that may pass: a resource not published yet, a server error
  // or a stalled transfer. A refusal (redirect, 403, oversized) is final.
  bool transient() const {
    return !ok() && (stalled || status == 404 || (status >= 500 && status <= 599));
  }
};

// The client's own requests over QtNetwork, on the thread that made it:
// "Quorvanta-HLS/1.0", no redirects followed (a 3xx counts as refused), no
// cookies, 3 s without progress ends a request, the body within 10 s and
// within its limit (checked before each chunk), the authorization query
// appended after "&" or "?", default certificate checks (plus extra
// anchors the caller trusts).
class HlsFetcher {
 public:
  struct Options {
    QList<QSslCertificate> extraAnchors;
    int phaseTimeoutMs = 3000;
    int bodyDeadlineMs = 10000;
  };

  explicit HlsFetcher(Options options);
  ~HlsFetcher();
  HlsFetcher(const HlsFetcher&) = delete;
  HlsFetcher& operator=(const HlsFetcher&) = delete;

  // range: only those bytes (a Range request; a whole answer is cut).
  QCoro::Task<FetchResult> fetch(HlsUri uri, std::string query, size_t maxBytes,
                                 std::optional<ByteRange> range = std::nullopt);
  // Ends every request in flight (they answer kAbort) and refuses new ones.
  void abortAll();
  bool aborted() const { return aborted_; }

 private:
  Options options_;
  std::unique_ptr<QNetworkAccessManager> nam_;
  std::set<QNetworkReply*> live_;
  bool aborted_ = false;
};

}  // namespace qv::hls
