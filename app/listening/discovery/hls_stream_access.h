#pragma once
// The authorization of one playlist family (a session's live playlist and
// its siblings): refreshed on demand, one refresh at a time, shared by every
// source made for the family. Main loop only.
#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/discovery/hls_source.h"
#include "listening/discovery/hls_urls.h"

namespace qv::listening {

class SharedOutcome;

class HlsStreamAccess {
 public:
  // Playlist URL in, freshly authorized source out.
  using Refresh = std::function<QCoro::Task<HlsSource>(std::string playlistUrl)>;

  HlsStreamAccess(std::string playlistUrl, Refresh refresh, base::Scheduler& scheduler);
  ~HlsStreamAccess();

  // With the current credentials, refreshing first when there are none.
  QCoro::Task<HlsSource> sourceFor(std::string playlistUrl, std::optional<std::string> title,
                                   DvrWindowOption window);
  // After a forced refresh.
  QCoro::Task<HlsSource> freshSourceFor(std::string playlistUrl, std::optional<std::string> title,
                                        DvrWindowOption window);
  // The URL with its credential parameters replaced by the current ones.
  QUrl apply(const QUrl& url) const;
  // Concurrent callers share one refresh.
  QCoro::Task<> refresh();
  QUrl archiveUrl() const;

  bool hasCredentials() const { return !credentials_.empty(); }
  const std::string& authorizationQuery() const { return queryText_; }

 private:
  QCoro::Task<> runRefresh(std::shared_ptr<SharedOutcome> outcome);
  HlsSource sourceOf(const std::string& playlistUrl, std::optional<std::string> title,
                     DvrWindowOption window) const;

  std::string playlistUrl_;
  Refresh refresh_;
  base::Scheduler& scheduler_;
  QueryParameters credentials_;
  std::string queryText_;
  std::shared_ptr<SharedOutcome> pending_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
