/*
 * Runs HTTP requests on a QNetworkAccessManager and makes their signals awaitable. send() checks
 * the URL and gathers what the request needs, sendWith() adds the session token and repeats a
 * refused request with a fresh one, once() repeats a GET whose connection closed, and exchange()
 * runs a single attempt. Each attempt has an Exchange that owns the network reply and settles
 * once: complete() sets done_, stops the timer and queues the resumption of the waiting coroutine,
 * and take() then gives the reply or throws the stored error.
 */
#include "net/session_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <utility>

#include "net/origin_policy.h"

namespace qv::app {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;

// Errors QtNetwork derives from an HTTP status; with a status line such a
// reply is an answer, not a failure.
bool isStatusError(QNetworkReply::NetworkError e) {
  // A 404, for example, is signalled as ContentNotFoundError and still has to reach the caller as
  // a reply with status 404.
  switch (e) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
      return true;
    default:
      return false;
  }
}

// The kind chosen here also steers repetition: once() repeats a GET only for Kind::closed, so a
// time-out or a TLS failure goes to the caller at once.
HttpError errorOf(QNetworkReply::NetworkError e, const QString& text) {
  const std::string what = text.toStdString();
  switch (e) {
    case QNetworkReply::RemoteHostClosedError:
      return HttpError(HttpError::Kind::closed, "Connection closed before the reply was complete.");
    case QNetworkReply::TimeoutError:
      return HttpError(HttpError::Kind::timeout, "The request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
      return HttpError(HttpError::Kind::tls, "TLS refused: " + what);
    case QNetworkReply::OperationCanceledError:
      return HttpError(HttpError::Kind::closed, "Connection closed: the request was cancelled.");
    default:
      return HttpError(HttpError::Kind::connection, what);
  }
}

// One request in flight: collects the body as it arrives (never more than
// the cap plus one read chunk), restarts the idle timer on every sign of
// progress, and resumes the awaiting coroutine once the reply is over.
class Exchange : public QObject {
 public:
  Exchange(QNetworkReply* reply, bool expectBody, qint64 maxBytes, int timeoutMs)
      : reply_(reply), expectBody_(expectBody), maxBytes_(maxBytes) {
    // Limits what Qt buffers ahead of drain(), so a large body cannot pile up outside the cap.
    reply->setReadBufferSize(kReadChunk);
    idle_.setSingleShot(true);
    idle_.setInterval(timeoutMs);
    connect(&idle_, &QTimer::timeout, this,
            [this] { fail(HttpError(HttpError::Kind::timeout, "The request timed out.")); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
    connect(reply, &QIODevice::readyRead, this, [this] {
      idle_.start();
      drain();
    });
    // The timer measures silence, not total time: with a 6000 ms time-out, a transfer that makes
    // progress every 5 seconds can run for minutes.
    connect(reply, &QNetworkReply::uploadProgress, this, [this] { idle_.start(); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this] { idle_.start(); });
    connect(reply, &QNetworkReply::encrypted, this, [this] { idle_.start(); });
    connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    // reply_ is cleared before fail() so that it neither disconnects nor aborts an object already
    // being destroyed.
    connect(reply, &QObject::destroyed, this, [this] {
      reply_ = nullptr;
      fail(HttpError(HttpError::Kind::closed, "Connection closed: the HTTP client went away."));
    });
    // Started here, so the time spent on connecting counts as well.
    idle_.start();
  }

  ~Exchange() override {
    if (reply_) {
      // abort() emits finished; disconnecting first keeps that signal from reaching an Exchange
      // that is being destroyed.
      reply_->disconnect(this);
      if (reply_->isRunning()) reply_->abort();
      reply_->deleteLater();
    }
  }

  // co_await exchange.finished()
  struct Finished {
    Exchange* ex;
    // Covers an exchange that settled before it was awaited: no handle was stored then, so nothing
    // would resume the coroutine.
    bool await_ready() const noexcept { return ex->done_; }
    void await_suspend(std::coroutine_handle<> h) noexcept { ex->waiting_ = h; }
    void await_resume() const noexcept {}
  };
  Finished finished() { return Finished{this}; }

  // Call it once, after finished(): the body is moved out.
  SessionReply take() {
    if (failure_) throw *failure_;
    return SessionReply{status_, std::move(body_)};
  }

 private:
  void onHeaders() {
    idle_.start();
    // A reply to HEAD may state the length of a body it does not carry, so that length must not
    // trip the cap.
    if (!reply_ || !expectBody_) return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // A compressed body is measured after decompression, while it is read.
    if (length.isValid() && !reply_->hasRawHeader("Content-Encoding") &&
        length.toLongLong() > maxBytes_) {
      fail(tooLarge());
    }
  }

  void drain() {
    while (!done_ && reply_ && reply_->bytesAvailable() > 0) {
      const QByteArray chunk = reply_->read(kReadChunk);
      // Without this, a read that yields nothing while bytes are reported available would loop
      // forever.
      if (chunk.isEmpty()) break;
      // Checked before appending, so body_ never exceeds the cap; a body of exactly maxBytes_
      // passes.
      if (body_.size() + chunk.size() > maxBytes_) {
        fail(tooLarge());
        return;
      }
      body_.append(chunk);
    }
  }

  void onFinished() {
    if (done_ || !reply_) return;
    // Bytes may still be buffered when finished arrives. Collecting them can pass the cap and
    // settle the exchange, hence the second look at done_.
    drain();
    if (done_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply_->error();
    // A status line alone is not enough: if the connection breaks after a 200, the error is no
    // status error and the exchange fails instead of giving a truncated body.
    if (status.isValid() && (error == QNetworkReply::NoError || isStatusError(error))) {
      status_ = status.toInt();
      complete();
    } else {
      fail(errorOf(error, reply_->errorString()));
    }
  }

  static HttpError tooLarge() {
    return HttpError(HttpError::Kind::tooLarge, "Response too large.");
  }

  void fail(HttpError error) {
    // The first outcome wins; later failures are ignored.
    if (done_) return;
    failure_ = std::move(error);
    body_.clear();
    // Settling comes before the abort, so done_ is already set and the stored failure stands when
    // the reply is torn down.
    complete();
    if (reply_) {
      reply_->disconnect(this);
      if (reply_->isRunning()) reply_->abort();
    }
  }

  void complete() {
    done_ = true;
    idle_.stop();
    // Taking the handle out of waiting_ means it is resumed at most once. The queued call has this
    // object as its context, so Qt drops it if the Exchange is destroyed first.
    if (auto h = std::exchange(waiting_, {})) {
      // Resume from the event loop, not from inside a signal of the reply
      // that the coroutine is about to delete.
      QMetaObject::invokeMethod(
          this, [h] { h.resume(); }, Qt::QueuedConnection);
    }
  }

  // Becomes null by itself when the reply is deleted elsewhere.
  QPointer<QNetworkReply> reply_;
  bool expectBody_;
  qint64 maxBytes_;
  QTimer idle_;
  QByteArray body_;
  int status_ = 0;
  std::optional<HttpError> failure_;
  bool done_ = false;
  std::coroutine_handle<> waiting_;
};

QNetworkReply* start(QNetworkAccessManager* nam, const QByteArray& method, const QUrl& url,
                     const std::optional<QByteArray>& body, const HttpHeaders& headers,
                     const QString& token) {
  QNetworkRequest request(url);
  // Redirects are not followed: a 3xx comes back as the reply, and the request's headers are not
  // carried on to another location.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // The manager is shared between requests, so its cookies and cache are kept out of this one:
  // nothing is loaded from them or saved to them.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  for (const auto& [name, value] : headers) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  // Set after the caller's headers, so the session token replaces a header of the same name.
  if (!token.isEmpty()) request.setRawHeader("X-App-Session-Token", token.toUtf8());
  // An empty body is still a body and is sent with length 0; only an absent one takes the branches
  // below.
  if (body) {
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    return nam->sendCustomRequest(request, method, *body);
  }
  if (method == "GET") return nam->get(request);
  if (method == "HEAD") return nam->head(request);
  return nam->sendCustomRequest(request, method);
}

QCoro::Task<SessionReply> exchange(QNetworkAccessManager* nam, QByteArray method, QUrl url,
                                   std::optional<QByteArray> body, HttpHeaders headers,
                                   QString token, qint64 maxBytes, int timeoutMs) {
  // The Exchange lives in this coroutine's frame, so its destructor releases the network reply
  // once the result is taken or thrown.
  Exchange ex(start(nam, method, url, body, headers, token), method != "HEAD", maxBytes, timeoutMs);
  co_await ex.finished();
  co_return ex.take();
}

// One exchange, repeated once for a "GET" whose connection was closed under it.
QCoro::Task<SessionReply> once(QNetworkAccessManager* nam, QByteArray method, QUrl url,
                               std::optional<QByteArray> body, HttpHeaders headers, QString token,
                               qint64 maxBytes, int timeoutMs) {
  try {
    // The arguments are copied, not moved, because the second attempt needs them again.
    co_return co_await exchange(nam, method, url, body, headers, token, maxBytes, timeoutMs);
  } catch (const HttpError& e) {
    // Other methods are not repeated, since the server may have acted on the first request before
    // the connection closed. The repeat stands after the handler because co_await is not allowed
    // inside one; its own failure goes to the caller.
    if (method != "GET" || e.kind() != HttpError::Kind::closed) throw;
  }
  co_return co_await exchange(nam, method, url, body, headers, token, maxBytes, timeoutMs);
}

void checkUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const QString host = url.host();
  if (!url.isValid() || host.isEmpty() || (scheme != "https" && scheme != "http")) {
    throw HttpError(HttpError::Kind::invalidUrl,
                    "Not an http or https URL: " + url.toDisplayString().toStdString());
  }
  // Checked before a token is fetched or a connection opened, so nothing is sent in clear text to
  // a refused host.
  if (scheme == "http" && !allowsCleartextHost(host.toStdString())) {
    throw HttpError(
        HttpError::Kind::cleartextRefused,
        "Plain http is allowed only to loopback hosts; " + host.toStdString() + " needs https.");
  }
}

QCoro::Task<SessionReply> sendWith(QNetworkAccessManager* nam,
                                   std::shared_ptr<SessionTokens> tokens, QByteArray method,
                                   QUrl url, std::optional<QByteArray> body, HttpHeaders headers,
                                   qint64 maxBytes, int timeoutMs) {
  QString token;
  if (tokens) token = co_await tokens->tokenFor(url);
  SessionReply reply = co_await once(nam, method, url, body, headers, token, maxBytes, timeoutMs);
  // One repeat at most, whatever the method: without a fresh token the first 401 or 403 is the
  // result, and a second refusal is returned as it is. Together with once(), a GET can go out up
  // to four times, each attempt with its own idle time-out.
  if (!tokens || (reply.status != 401 && reply.status != 403)) co_return reply;
  std::optional<QString> fresh = co_await tokens->onUnauthorized(url, token);
  if (!fresh) co_return reply;
  co_return co_await once(nam, method, url, body, headers, *fresh, maxBytes, timeoutMs);
}

}  // namespace

SessionHttpClient::SessionHttpClient(qint64 maxBytes, ClientFor clientFor, TokensFor tokensFor)
    : maxBytes_(maxBytes), clientFor_(std::move(clientFor)), tokensFor_(std::move(tokensFor)) {}

QCoro::Task<SessionReply> SessionHttpClient::send(QByteArray method, QUrl url,
                                                  std::optional<QByteArray> body,
                                                  HttpHeaders headers, base::Millis timeout) const {
  // Everything is taken from this client before the first wait: the request
  // may outlive it.
  checkUrl(url);
  QNetworkAccessManager* nam = clientFor_ ? clientFor_(url) : nullptr;
  if (!nam) throw HttpError(HttpError::Kind::connection, "No HTTP client for this URL.");
  // Zero or negative time-outs become 1 ms, and longer ones are cut to what the timer's int can
  // hold.
  const auto timeoutMs = static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT32_MAX));
  auto tokens = tokensFor_ ? tokensFor_() : nullptr;
  // A client built to carry session tokens never sends without them.
  if (tokensFor_ && !tokens) throw NoSessionService();
  const qint64 maxBytes = maxBytes_;
  co_return co_await sendWith(nam, std::move(tokens), std::move(method), std::move(url),
                              std::move(body), std::move(headers), maxBytes, timeoutMs);
}

}  // namespace qv::app
