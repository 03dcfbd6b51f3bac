/*
 * Holds the current credentials of a playlist family and stamps them onto the playlist URLs it is
 * asked for. Sources are built from the held credentials, after a refresh when there are none or
 * when the caller demands one. Callers that arrive during a refresh wait on the same shared
 * outcome. The refresh runs detached and may outlive this object, so code resuming from an await
 * checks the lifetime token before it touches members.
 */
#include "listening/discovery/hls_stream_access.h"

#include <stdexcept>

#include "base/detached_task.h"
#include "listening/playback/command_chain.h"

namespace qv::listening {

HlsStreamAccess::HlsStreamAccess(std::string playlistUrl, Refresh refresh,
                                 base::Scheduler& scheduler)
    : playlistUrl_(std::move(playlistUrl)), refresh_(std::move(refresh)), scheduler_(scheduler) {}

HlsStreamAccess::~HlsStreamAccess() {
  // A refresh in flight runs on by itself and may end after the scheduler
  // its waiters resume on: they are released now, so it resumes nobody.
  if (pending_) {
    pending_->settle(std::make_exception_ptr(std::logic_error("HLS stream access released")));
  }
}

// Old credentials are removed first, so a switch from "member" to "st" doesn't leave both. With
// "st=new" held, "?st=old&x=1" becomes "?x=1&st=new".
QUrl HlsStreamAccess::apply(const QUrl& url) const {
  QueryParameters params = queryParameters(withoutCredentials(url));
  for (const auto& [key, value] : credentials_) setParameter(params, key, value);
  return withQuery(url, params);
}

QUrl HlsStreamAccess::archiveUrl() const {
  return siblingPlaylist(QUrl(QString::fromStdString(playlistUrl_)));
}

QCoro::Task<> HlsStreamAccess::refresh() {
  std::shared_ptr<SharedOutcome> outcome = pending_;
  if (!outcome) {
    outcome = std::make_shared<SharedOutcome>(scheduler_);
    // Stored before the task starts, because QCoro tasks run eagerly: a refresh that finishes at
    // once must find its own outcome here to clear it.
    pending_ = outcome;
    base::runDetached(runRefresh(outcome), "stream authorization refresh");
  }
  QCoro::Task<> waiting = outcome->wait();
  co_await std::move(waiting);
}

QCoro::Task<> HlsStreamAccess::runRefresh(std::shared_ptr<SharedOutcome> outcome) {
  auto alive = guard_.token();
  std::exception_ptr failure;
  try {
    // The callable is copied into the coroutine frame, so it stays valid if this object is
    // destroyed during the await.
    Refresh refresh = refresh_;
    QCoro::Task<HlsSource> refreshing = refresh(playlistUrl_);
    const HlsSource fresh = co_await std::move(refreshing);
    if (alive) {
      QueryParameters credentials;
      for (const auto& [key, value] :
           queryParameters(QUrl(QString::fromStdString(fresh.playlistUrl)))) {
        // Other parameters of the fresh URL are ignored. If it carries neither credential, the set
        // becomes empty and the next sourceFor refreshes again.
        if (key == kStreamTokenKey || key == kMemberTokenKey) credentials.emplace_back(key, value);
      }
      credentials_ = std::move(credentials);
      queryText_ = fresh.authorizationQuery;
    }
  } catch (...) {
    // The previous credentials stay.
    failure = std::current_exception();
  }
  // Cleared before settling, so a waiter that asks again starts a new refresh instead of joining
  // the finished one.
  if (alive && pending_ == outcome) pending_.reset();
  outcome->settle(failure);
}

HlsSource HlsStreamAccess::sourceOf(const std::string& playlistUrl,
                                    std::optional<std::string> title,
                                    DvrWindowOption window) const {
  HlsSource source;
  source.playlistUrl =
      apply(QUrl(QString::fromStdString(playlistUrl))).toString(QUrl::FullyEncoded).toStdString();
  source.title = std::move(title);
  source.dvrWindow = window;
  source.authorizationQuery = queryText_;
  return source;
}

QCoro::Task<HlsSource> HlsStreamAccess::sourceFor(std::string playlistUrl,
                                                  std::optional<std::string> title,
                                                  DvrWindowOption window) {
  auto alive = guard_.token();
  if (credentials_.empty()) {
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    // The members are gone at this point, so sourceOf can't be called.
    if (!alive) throw std::logic_error("HLS stream access released");
  }
  co_return sourceOf(playlistUrl, std::move(title), window);
}

// Forced means held credentials are not enough; a refresh already in flight is still joined, not
// doubled.
QCoro::Task<HlsSource> HlsStreamAccess::freshSourceFor(std::string playlistUrl,
                                                       std::optional<std::string> title,
                                                       DvrWindowOption window) {
  auto alive = guard_.token();
  QCoro::Task<> refreshing = refresh();
  co_await std::move(refreshing);
  if (!alive) throw std::logic_error("HLS stream access released");
  co_return sourceOf(playlistUrl, std::move(title), window);
}

}  // namespace qv::listening
