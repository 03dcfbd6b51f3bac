#pragma once
// An authorized HLS playlist: every HLS playback starts from one.
#include <optional>
#include <string>

#include "listening/dvr_window_option.h"

namespace qv::listening {

struct HlsSource {
  // Carries the authorization in its query ("st" or "member").
  std::string playlistUrl;
  // What the HLS client shows as now playing.
  std::optional<std::string> title;
  DvrWindowOption dvrWindow = DvrWindowOption::minutes30;
  // The token endpoint's query text, unchanged; the HLS client appends it to
  // every request.
  std::string authorizationQuery;

  HlsSource withTitle(std::optional<std::string> newTitle) const {
    HlsSource copy = *this;
    copy.title = std::move(newTitle);
    return copy;
  }
  bool operator==(const HlsSource&) const = default;
};

}  // namespace qv::listening
