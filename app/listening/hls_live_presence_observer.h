#pragma once
// Watches a live room for a listener who hears it by HLS and is not in its
// voice session: joins as an observer without audio over a connection of
// its own, follows roster, publisher and recording events and says whether
// the broadcast is live. Main loop only.
#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "safety/recording_values.h"
#include "v2_client/v2_state.h"

namespace qv::proto {
class AnyMessage;
namespace fields {
struct Peer;
}
}  // namespace qv::proto

namespace qv::v2 {
class V2Connection;
}

namespace qv::safety {
class RecordingNoticeService;
}

namespace qv::listening {

class HlsLivePresenceObserver {
 public:
  static constexpr base::Millis kRetryDelay{2000};

  // Throws std::invalid_argument for a blank room or identity. `recordings`
  // may be null and otherwise outlives the observer.
  HlsLivePresenceObserver(std::string room, std::unique_ptr<v2::V2Connection> connection,
                          std::string observerId, safety::RecordingNoticeService* recordings,
                          std::string accessHash, base::Scheduler& scheduler);
  ~HlsLivePresenceObserver();
  HlsLivePresenceObserver(const HlsLivePresenceObserver&) = delete;
  HlsLivePresenceObserver& operator=(const HlsLivePresenceObserver&) = delete;

  // Throws std::logic_error after dispose().
  void start();
  // Each value differs from the one before; nothing after dispose().
  base::Broadcast<bool>& states() { return states_; }
  std::optional<bool> lastLive() const { return last_; }
  // Closes the connection in the background.
  void dispose();

  v2::V2Connection& connection() const { return *connection_; }
  bool joined() const { return joinedRoom_.has_value(); }

 private:
  QCoro::Task<> connectAndJoin();
  QCoro::Task<> rejoin();
  QCoro::Task<> sendJoin();
  void scheduleRetry();
  void onState(const v2::V2State& state);
  void onMessage(const proto::AnyMessage& msg);
  bool forJoinedRoom(unsigned roomRef) const { return joinedRoom_ && *joinedRoom_ == roomRef; }
  template <class List>
  void rebuildRoster(const List& peers);
  void setPeer(const proto::fields::Peer& peer);
  void publish();
  void announce(bool live);
  void forward(safety::RecordingState state);
  void withdrawRecordings();

  std::string room_;
  // Shared with the close that dispose() leaves running.
  std::shared_ptr<v2::V2Connection> connection_;
  std::string observerId_;
  safety::RecordingNoticeService* recordings_;
  std::string accessHash_;
  base::Scheduler& scheduler_;

  std::optional<unsigned> joinedRoom_;
  std::map<std::string, bool> roster_;
  bool publisher_ = false;
  std::map<std::string, safety::RecordingState> remembered_;
  base::Broadcast<bool> states_;
  std::optional<bool> last_;
  bool started_ = false;
  bool connecting_ = false;
  bool stopped_ = false;
  bool disposed_ = false;
  base::TimerHandle retryTimer_;
  base::Subscription messageSub_;
  base::Subscription stateSub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::listening
