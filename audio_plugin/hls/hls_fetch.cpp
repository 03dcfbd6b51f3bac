/*
 * Fetches one HTTP resource per coroutine call, with a size limit, an optional byte range and two
 * time limits. fetch() builds the request, and FetchBodyReader collects the body as Qt signals
 * data, aborting the reply when the limit is passed or the range is complete. Its flags, together
 * with timedOut and aborted_, let fetch() tell its own aborts from network failures when it picks
 * the result code. live_ holds the replies in flight so that abortAll() can end them; nothing here
 * clears aborted_, so later fetches are refused.
 */
#include "hls/hls_fetch.h"

#include <openssl/crypto.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "hls/hls_codes.h"

namespace qv::hls {

// The cast makes negative codes print as their 32-bit pattern. The longest result, "0x" and eight
// digits with the terminator, takes 11 of the 16 bytes.
std::string stageError(const std::string& stage, int32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(code));
  return stage + ": HRESULT=" + hex;
}

// Takes a reply's body in chunks of at most 4,096 bytes, each checked
// against the limit before it is kept. A 206 answer to a range is held to
// the range's length. A server that ignores ranges answers the whole
// resource: the bytes before the range are passed over unkept, the reply is
// let go once the range is read, so a far offset never grows the buffer.
struct FetchBodyReader {
  FetchBodyReader(QNetworkReply* r, uint64_t maxBytes, std::optional<ByteRange> asked)
      : reply(r), range(asked), keep(asked ? asked->length : maxBytes) {}

  // Once the status is known (headers arrive before any body).
  void configure() {
    if (configured) return;
    configured = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any status but 206 means the body starts at byte 0 of the resource. For offset 1,000,000 and
    // length 500, the reader passes over 1,000,000 bytes, keeps 500 and aborts the rest.
    if (range && status != 206) {
      skip = range->offset;
      cutAtEnd = true;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // An announced length over the limit is refused before the body is read. In the cut case the
    // length describes the whole resource, so it says nothing about the part wanted.
    if (!cutAtEnd && length.isValid() && length.toULongLong() > keep) refuse();
  }
  void take() {
    configure();
    while (!tooBig && !enough && reply->bytesAvailable() > 0) {
      qint64 room = std::min<qint64>(reply->bytesAvailable(), 4096);
      if (passed < skip) {
        // Stops exactly at the range's first byte: with offset 1,000,000 and full chunks, the last
        // step is 576 bytes instead of 4096.
        room = std::min<qint64>(room, static_cast<qint64>(skip - passed));
        const qint64 skipped = reply->skip(room);
        if (skipped <= 0) return;
        passed += static_cast<uint64_t>(skipped);
        continue;
      }
      const uint64_t have = static_cast<uint64_t>(bytes.size());
      // With a limit of 10,000 and 8192 bytes held, a 4096-byte chunk would overshoot: a plain
      // reply is refused, a cut one takes the last 1808. A body of exactly the limit is accepted.
      if (have + static_cast<uint64_t>(room) > keep) {
        if (!cutAtEnd) {
          refuse();
          return;
        }
        room = static_cast<qint64>(keep - have);
      }
      bytes += reply->read(room);
      if (cutAtEnd && static_cast<uint64_t>(bytes.size()) == keep) {
        enough = true;
        letGo();
      }
    }
  }

  QNetworkReply* const reply;
  const std::optional<ByteRange> range;
  const uint64_t keep;
  uint64_t skip = 0;
  uint64_t passed = 0;
  bool configured = false;
  bool cutAtEnd = false;
  QByteArray bytes;
  bool tooBig = false;
  bool enough = false;

 private:
  void refuse() {
    tooBig = true;
    letGo();
  }
  void letGo() {
    QNetworkReply* r = reply;
    // take() and configure() run inside the reply's own signals, and abort() emits finished, so
    // the abort is queued. The reply is the call's context object, so the call is dropped if the
    // reply is destroyed first.
    QMetaObject::invokeMethod(
        r, [r] { r->abort(); }, Qt::QueuedConnection);
  }
};

HlsFetcher::HlsFetcher(Options options)
    : options_(std::move(options)), nam_(std::make_unique<QNetworkAccessManager>()) {
  nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HlsFetcher::~HlsFetcher() {
  abortAll();
}

void HlsFetcher::abortAll() {
  // Set before the aborts, so a fetch that resumes inside abort() already sees it and returns
  // kAbort.
  aborted_ = true;
  // A reply's coroutine may resume inside abort(); work on a copy.
  const std::set<QNetworkReply*> live = live_;
  for (QNetworkReply* r : live)
    if (live_.count(r)) r->abort();
}

// Parameters are taken by value because the coroutine outlives the call; references could dangle
// after the first suspension.
QCoro::Task<FetchResult> HlsFetcher::fetch(HlsUri uri, std::string query, size_t maxBytes,
                                           std::optional<ByteRange> range) {
  FetchResult result;
  // A zero length is refused here because the Range header names the last byte, and offset +
  // length - 1 would fall before the start.
  if (aborted_ || (range && (range->length == 0 || range->length > maxBytes))) {
    OPENSSL_cleanse(query.data(), query.size());
    result.code = kAbort;
    co_return result;
  }
  // A fragment would come before the appended query and swallow it. A URI that already has "?x=1"
  // gets "&k=v", one without a query gets "?k=v".
  uri.fragment.reset();
  std::string target = uri.toString();
  if (!query.empty()) target += (uri.query ? "&" : "?") + query;
  OPENSSL_cleanse(query.data(), query.size());
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(target), QUrl::StrictMode);
  OPENSSL_cleanse(target.data(), target.size());
  if (!url.isValid()) {
    result.code = kFail;
    co_return result;
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quorvanta-HLS/1.0"));
  // Redirects are not followed: a 302 comes back as the final status and ends as kAccessDenied
  // below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // This limit covers stretches in which no data moves. A server that keeps trickling bytes never
  // meets it, which is why the wait below has a deadline for the whole transfer.
  request.setTransferTimeout(options_.phaseTimeoutMs);
  if (range) {
    // Both ends are inclusive: offset 100 and length 50 give "bytes=100-149".
    request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(range->offset) + "-" +
                                      QByteArray::number(range->offset + range->length - 1));
  }
  if (!options_.extraAnchors.isEmpty() && url.scheme() == QLatin1String("https")) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The extra anchors are added to the default ones and do not replace them.
    tls.addCaCertificates(options_.extraAnchors);
    request.setSslConfiguration(tls);
  }

  QNetworkReply* reply = nam_->get(request);
  live_.insert(reply);
  auto body = std::make_shared<FetchBodyReader>(reply, maxBytes, range);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [body] { body->configure(); });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [body] { body->take(); });

  bool timedOut = false;
  // A reply that has already finished will not signal again, and waiting for it would run into the
  // deadline.
  if (!reply->isFinished()) {
    const auto done = co_await qCoro(reply, &QNetworkReply::finished,
                                     std::chrono::milliseconds(options_.bodyDeadlineMs));
    if (!done && !reply->isFinished()) {
      timedOut = true;
      reply->abort();
      if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    }
  }
  live_.erase(reply);
  // Collects what arrived after the last readyRead, so the flags and the size are final before
  // they are judged.
  body->take();
  const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusValue.isValid() ? statusValue.toInt() : 0;
  // After a completed range the reply ends with our own cancellation, which must not count as an
  // error.
  const QNetworkReply::NetworkError error = body->enough ? QNetworkReply::NoError : reply->error();
  reply->deleteLater();

  const QByteArray& bytes = body->bytes;
  result.status = status;
  // The phase time-out cancels the reply itself; our own aborts (stop, too
  // big, range read) are told apart by their flags.
  result.stalled = !aborted_ && !body->tooBig &&
                   (timedOut || (!body->enough && (error == QNetworkReply::OperationCanceledError ||
                                                   error == QNetworkReply::TimeoutError)));
  // The order matters. Our own aborts come first, since they also leave a network error on the
  // reply. The HTTP status comes before the error, because Qt reports a 404 as an error too and it
  // would otherwise end as kFail.
  if (body->tooBig || timedOut || aborted_) {
    result.code = kAbort;
  } else if (status != 0 && (status < 200 || status > 299)) {
    result.code = kAccessDenied;
  } else if (error != QNetworkReply::NoError) {
    result.code = kFail;
  } else if (status == 0) {
    result.code = kAccessDenied;
  } else if (range && static_cast<uint64_t>(bytes.size()) != range->length) {
    result.code = kFail;  // short, or a range past the resource's end
  } else {
    result.body.assign(bytes.begin(), bytes.end());
  }
  co_return result;
}

}  // namespace qv::hls
