#pragma once
// One device's side of the direct link to one other member of a call: the
// pairing conversation over "LEAN1" messages (the initiator offers, the
// responder answers, both exchange link signals), the peer link it starts,
// retries of failed attempts, and the state the call engine watches. Main
// loop only; the engine drives time by calling tick every 250 ms.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "lean/signalling/system_clock.h"
#include "room_lean/lean_pair_link.h"
#include "room_lean/lean_sig_message.h"

namespace qv::room_media {
struct LeanCallBinding;
}

namespace qv::room_lean {

enum class LeanPairState {
  signalling,
  connecting,
  connected,
  reconnecting,
  retrying,
  unreachable,
  blocked,
  closed
};
const char* leanPairStateName(LeanPairState state) noexcept;
// "LeanPairState.connected" …
std::string toString(LeanPairState state);

class LeanPair;

struct LeanPairCallbacks {
  // True when the message was handed to the connection.
  std::function<bool(const LeanSigMessage&)> send;
  std::function<void(LeanPair&, const std::string& peerId, const room_media::LeanInboundFrame&)>
      frame;
  std::function<void(LeanPair&)> changed;
  std::function<void(LeanPair&, const std::string&)> controlText;
  std::function<void(LeanPair&, const nlohmann::json&)> tactile;
  std::function<void(LeanPair&)> peerStop;
  std::function<void(LeanPair&, const std::vector<std::uint8_t>&)> denied;
  std::function<void(LeanPair&, LeanPairLink&)> linkReady;
  std::function<void(LeanPair&, bool active, std::uint32_t kinds)> peerRecording;
  std::function<void(LeanPair&, std::uint64_t value)> recordingRefused;
};

class LeanPair {
 public:
  static constexpr std::int64_t kNoAnswerMs = 20000;
  static constexpr std::int64_t kOfferRepeatMs = 6000;
  static constexpr int kMaxOfferSends = 2;
  static constexpr std::int64_t kRetryMs = 2000;
  static constexpr std::int64_t kSignalRepeatMs = 2000;
  static constexpr int kMaxSignalRepeats = 3;
  static constexpr std::size_t kOutboxSize = 16;
  static constexpr std::int64_t kInitiatorDeadlineMs = 12000;
  static constexpr std::int64_t kResponderDeadlineMs = 15000;

  // The binding stays the engine's: it clears and refills the allowed keys.
  LeanPair(std::shared_ptr<const room_media::LeanCallBinding> binding, std::string peerSession,
           LeanPairHost& host, std::shared_ptr<lean::LeanDeviceKey> deviceKey,
           LeanPairCallbacks callbacks, std::string peerId, std::string roomKeyId,
           std::string ownId);
  ~LeanPair();
  LeanPair(const LeanPair&) = delete;
  LeanPair& operator=(const LeanPair&) = delete;

  void start();
  void tick();
  QCoro::Task<void> onMessage(LeanSigMessage message);
  void retryNow();
  void block();
  QCoro::Task<void> dispose(bool announce = true);

  LeanPairState state() const noexcept { return state_; }
  const std::string& reason() const noexcept { return reason_; }
  // Connected or reconnecting over a link that reports itself established.
  bool connected() const;
  bool initiator() const noexcept { return initiator_; }
  const std::string& peerId() const noexcept { return peerId_; }
  const std::string& peerSession() const noexcept { return peerSession_; }
  const room_media::LeanCallBinding& binding() const noexcept { return *binding_; }
  void setPeerSession(std::string session) { peerSession_ = std::move(session); }
  LeanPairLink* link() const noexcept { return link_.get(); }
  const LeanSigMessage::Sid& sid() const noexcept { return sid_; }
  int attempts() const noexcept { return attempts_; }
  std::size_t outboxSize() const noexcept { return outbox_.size(); }
  bool disposed() const noexcept { return disposed_; }

 private:
  void sendOffer();
  void send(const LeanSigMessage& message);
  void flushOutbox();
  QCoro::Task<void> repeatSignal();
  void linkEnvelope(const nlohmann::ordered_json& envelope);
  QCoro::Task<void> onOffer(LeanSigMessage message);
  QCoro::Task<void> onAnswer(LeanSigMessage message);
  bool startLink(bool initiator);
  void onLinkEvent(const room_media::LeanLinkEvent& event);
  void noteUdpBlocked(const std::string& reason);
  struct EndOptions {
    bool quiet = false;
    bool retryNow = false;
    LeanPairState state = LeanPairState::retrying;
  };
  void endAttempt(const std::string& reason, bool bye, EndOptions options);
  void sendBye();
  void set(LeanPairState state, std::optional<std::string> reason = std::nullopt);
  // Detaches the link and its subscriptions; none when there was none.
  std::shared_ptr<LeanPairLink> takeLink();
  QCoro::Task<void> dropLink();
  std::vector<std::uint8_t> ownKey() const;
  void log(const std::string& line) const;

  std::shared_ptr<const room_media::LeanCallBinding> binding_;
  std::string peerSession_;
  LeanPairHost& host_;
  std::shared_ptr<lean::LeanDeviceKey> deviceKey_;
  LeanPairCallbacks cb_;
  std::string peerId_;
  std::string roomKeyId_;
  std::string ownId_;
  bool initiator_;
  lean::SystemClock clock_;

  LeanPairState state_ = LeanPairState::signalling;
  std::string reason_;
  bool started_ = false, disposed_ = false;
  LeanSigMessage::Sid sid_{};
  std::optional<LeanSigMessage::Key> peerKey_;
  bool answered_ = false, byeSent_ = false;
  int attempts_ = 0;
  std::int64_t attemptStart_, lastOffer_;
  int offerSends_ = 0;
  std::optional<std::int64_t> retryAt_;
  std::int64_t lastSignal_;
  int signalRepeats_ = 0;
  bool repeatRunning_ = false;
  std::shared_ptr<LeanPairLink> link_;
  std::vector<base::Subscription> subscriptions_;
  // Links let go of during one of their own events, kept a while longer.
  std::vector<std::shared_ptr<LeanPairLink>> retired_;
  std::optional<std::string> storedAnswer_;
  std::deque<LeanSigMessage> outbox_;
  bool wasConnected_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::room_lean
