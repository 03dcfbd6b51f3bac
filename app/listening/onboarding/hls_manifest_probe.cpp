/*
 * Turns HTTP answers about a playlist into playable, not started, unauthorized or unreachable. The
 * plain probe runs the HEAD and GET exchange under a time limit and converts exceptions and
 * timeouts into unreachable results. The refreshing probe wraps another probe, applies the stream
 * access to the URL before each attempt, and repeats a refused attempt once after renewing that
 * access. Strict mode changes the verdict only for a 200 answer.
 */
#include "listening/onboarding/hls_manifest_probe.h"

#include <string>
#include <typeinfo>

#include "listening/discovery/hls_stream_access.h"
#include "listening/onboarding/within_limit.h"
#include "net/authorized_http.h"

namespace qv::listening {

namespace {

ManifestProbeResult probeStatus(ManifestStatus status, int http) {
  return {status, http, std::nullopt, std::nullopt};
}

std::string httpReason(int status) {
  return "http " + std::to_string(status);
}

// HEAD first; GET only when HEAD cannot tell. Holds its client itself, so it
// may outlive the probe that started it.
QCoro::Task<ManifestProbeResult> headThenGet(std::shared_ptr<app::AuthorizedHttp> http, QUrl url,
                                             bool strict, base::Millis timeout) {
  auto headReply = http->send("HEAD", url, timeout);
  const app::HttpReply head = co_await std::move(headReply);
  const int h = head.status;
  if (h == 404 || h == 410) co_return probeStatus(ManifestStatus::notStarted, h);
  if (h == 401 || h == 403) co_return probeStatus(ManifestStatus::unauthorized, h);
  // A 200 to HEAD proves that the playlist exists but not that it holds anything, so strict mode
  // goes on to GET.
  if (h == 200 && !strict) co_return probeStatus(ManifestStatus::playable, h);
  // 501 says the server does not implement HEAD, so GET may still work; a 503 ends here as
  // unreachable. Other codes, such as 405, also fall through to GET.
  if (h >= 500 && h != 501) co_return ManifestProbeResult::unreachableFor(httpReason(h), h);

  auto getReply = http->get(url, timeout);
  const app::HttpReply got = co_await std::move(getReply);
  const int g = got.status;
  if (g == 200) {
    const ParsedManifest parsed = parseMediaPlaylist(got.text().toStdString());
    // A master playlist has variants and no segments, a media playlist the reverse; only one with
    // neither counts as empty, and only strict mode reports that as not started.
    const bool empty = parsed.segmentCount == 0 && parsed.variantCount == 0;
    co_return ManifestProbeResult{
        strict && empty ? ManifestStatus::notStarted : ManifestStatus::playable, 200,
        parsed.totalDuration, std::nullopt};
  }
  if (g == 401 || g == 403) co_return probeStatus(ManifestStatus::unauthorized, g);
  if (g == 404 || g == 410) co_return probeStatus(ManifestStatus::notStarted, g);
  // What is left splits at 500: 405 becomes not started, so a caller may keep waiting, and 502
  // becomes unreachable. Both carry the reason text.
  co_return ManifestProbeResult{g < 500 ? ManifestStatus::notStarted : ManifestStatus::unreachable,
                                g, std::nullopt, httpReason(g)};
}

}  // namespace

// Rethrows the error to sort it by type, so the pointer must not be null.
std::string errorReasonOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const app::HttpError& e) {
    return std::string(e.kindName());
  } catch (const app::MissingMemberTokenError&) {
    return "MissingMemberTokenError";
  } catch (const std::exception& e) {
    return typeid(e).name();
  } catch (...) {
    return "unknown";
  }
}

IoHlsManifestProbe::IoHlsManifestProbe(std::shared_ptr<app::MemberCredentials> credentials,
                                       base::Scheduler& scheduler, base::Millis requestTimeout)
    : http_(std::make_shared<app::AuthorizedHttp>(std::move(credentials))),
      scheduler_(scheduler),
      requestTimeout_(requestTimeout) {}

IoHlsManifestProbe::~IoHlsManifestProbe() = default;

QCoro::Task<ManifestProbeResult> IoHlsManifestProbe::probe(QUrl url, bool strict) {
  if (closed_) co_return ManifestProbeResult::unreachableFor("closed");
  try {
    // Covers both requests together: with the default 6000 ms each, HEAD and GET share 12000 ms.
    // An empty result means that this limit ran out.
    auto limited = detail::withinLimit(scheduler_, requestTimeout_ * 2,
                                       headThenGet(http_, std::move(url), strict, requestTimeout_));
    std::optional<ManifestProbeResult> result = co_await std::move(limited);
    if (!result) co_return ManifestProbeResult::unreachableFor("timeout");
    co_return std::move(*result);
  } catch (...) {
    co_return ManifestProbeResult::unreachableFor(errorReasonOf(std::current_exception()));
  }
}

RefreshingManifestProbe::RefreshingManifestProbe(std::shared_ptr<HlsManifestProbe> inner,
                                                 std::shared_ptr<HlsStreamAccess> access)
    : inner_(std::move(inner)), access_(std::move(access)) {}

QCoro::Task<ManifestProbeResult> RefreshingManifestProbe::probe(QUrl url, bool strict) {
  // Held here, so a probe in flight survives the owner letting go.
  auto inner = inner_;
  auto access = access_;
  auto first = inner->probe(access->apply(url), strict);
  ManifestProbeResult result = co_await std::move(first);
  if (result.status != ManifestStatus::unauthorized) co_return result;
  try {
    auto refreshing = access->refresh();
    co_await std::move(refreshing);
  } catch (...) {
    co_return ManifestProbeResult::unreachableFor("token refresh failed");
  }
  // The access is applied to the original URL again, because the first attempt's URL was built
  // before the renewal.
  auto second = inner->probe(access->apply(url), strict);
  ManifestProbeResult again = co_await std::move(second);
  // A second refusal becomes unreachable but keeps its HTTP status, so callers of this probe never
  // see unauthorized.
  if (again.status == ManifestStatus::unauthorized) {
    co_return ManifestProbeResult::unreachableFor("not authorized", again.httpStatus);
  }
  co_return again;
}

}  // namespace qv::listening
