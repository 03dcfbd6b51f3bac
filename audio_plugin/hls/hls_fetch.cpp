#include "hls/hls_fetch.h"

#include <openssl/crypto.h>

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "hls/hls_codes.h"

namespace qv::hls {

std::string stageError(const std::string& stage, int32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(code));
  return stage + ": HRESULT=" + hex;
}

HlsFetcher::HlsFetcher(Options options)
    : options_(std::move(options)), nam_(std::make_unique<QNetworkAccessManager>()) {
  nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HlsFetcher::~HlsFetcher() {
  abortAll();
}

void HlsFetcher::abortAll() {
  aborted_ = true;
  // A reply's coroutine may resume inside abort(); work on a copy.
  const std::set<QNetworkReply*> live = live_;
  for (QNetworkReply* r : live)
    if (live_.count(r)) r->abort();
}

QCoro::Task<FetchResult> HlsFetcher::fetch(HlsUri uri, std::string query, size_t maxBytes,
                                           std::optional<ByteRange> range) {
  FetchResult result;
  if (aborted_ || (range && (range->length == 0 || range->length > maxBytes))) {
    OPENSSL_cleanse(query.data(), query.size());
    result.code = kAbort;
    co_return result;
  }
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
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setTransferTimeout(options_.phaseTimeoutMs);
  if (range) {
    request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(range->offset) + "-" +
                                      QByteArray::number(range->offset + range->length - 1));
  }
  if (!options_.extraAnchors.isEmpty() && url.scheme() == QLatin1String("https")) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(options_.extraAnchors);
    request.setSslConfiguration(tls);
  }

  QNetworkReply* reply = nam_->get(request);
  live_.insert(reply);
  // The limit: a range reads what it asked for (or, from a server that
  // ignores ranges, up to its end).
  const uint64_t limit = range ? range->offset + range->length : maxBytes;
  auto state = std::make_shared<std::pair<QByteArray, bool>>();  // body, too big
  auto refuse = [reply, state] {
    state->second = true;
    QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuse] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toULongLong() > limit) refuse();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, state, refuse] {
    while (!state->second && reply->bytesAvailable() > 0) {
      const qint64 room = std::min<qint64>(reply->bytesAvailable(), 4096);
      if (static_cast<uint64_t>(state->first.size() + room) > limit) {
        refuse();
        return;
      }
      state->first += reply->read(room);
    }
  });

  bool timedOut = false;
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
  while (!state->second && reply->bytesAvailable() > 0) {
    const qint64 room = std::min<qint64>(reply->bytesAvailable(), 4096);
    if (static_cast<uint64_t>(state->first.size() + room) > limit) {
      state->second = true;
      break;
    }
    state->first += reply->read(room);
  }
  const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusValue.isValid() ? statusValue.toInt() : 0;
  const QNetworkReply::NetworkError error = reply->error();
  reply->deleteLater();

  if (state->second || timedOut || aborted_) {
    result.code = kAbort;
  } else if (status != 0 && (status < 200 || status > 299)) {
    result.code = kAccessDenied;
  } else if (error != QNetworkReply::NoError) {
    result.code = kFail;
  } else if (status == 0) {
    result.code = kAccessDenied;
  } else {
    const QByteArray& body = state->first;
    if (range && status == 206) {
      if (static_cast<uint64_t>(body.size()) != range->length) result.code = kFail;
      result.body.assign(body.begin(), body.end());
    } else if (range) {
      if (static_cast<uint64_t>(body.size()) < range->offset + range->length)
        result.code = kFail;
      else
        result.body.assign(body.begin() + range->offset,
                           body.begin() + range->offset + range->length);
    } else {
      result.body.assign(body.begin(), body.end());
    }
  }
  co_return result;
}

}  // namespace qv::hls
