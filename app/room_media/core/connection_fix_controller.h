#pragma once
// "Fix connection" during a fast-transport call: asks the connection doctor
// what is wrong, lays its preset over the call tuning for ten minutes, asks
// the other side to adjust too, and shows the outcome in a short banner. It
// also suggests a fix when the playout keeps running dry.
#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "room_media/core/connection_doctor.h"
#include "room_media/core/quality_hint.h"

namespace qv::base {
class Clock;
}

namespace qv::room_media {

class ConnectionFixController {
 public:
  // Sends one text reliably to the call's peers; true when it was sent.
  using PeerChannel = std::function<QCoro::Task<bool>(std::string text)>;
  // A uniform integer below the bound.
  using Random = std::function<std::uint32_t(std::uint32_t bound)>;
  using DiagSink = std::function<void(std::string_view key, std::string_view details)>;

  static constexpr std::size_t kMaxSamples = 60;
  static constexpr int kRevertSeconds = 600;
  static constexpr base::Millis kAnswerWait{4000};
  static constexpr std::int64_t kHintSpacingMs = 4999;
  static constexpr std::int64_t kSuggestSpacingMs = 300000;
  static constexpr std::int64_t kSuggestWindowMs = 20000;
  static constexpr const char* kSuggestion = "Fix connection?";

  // Random and diagnostics default to the process's generator and the call
  // diagnostic log.
  ConnectionFixController(CallTuning& tuning, base::Scheduler& scheduler, const base::Clock& clock,
                          Random random = {}, DiagSink diag = {});
  ~ConnectionFixController();
  ConnectionFixController(const ConnectionFixController&) = delete;
  ConnectionFixController& operator=(const ConnectionFixController&) = delete;

  // The one controller of the process, over CallTuning::instance().
  static ConnectionFixController& instance();

  void callStarted(std::string ownId, PeerChannel channel);
  void callEnded();
  // The call now runs through the server-forwarded group: no peer channel.
  void setLocalOnly();
  // Every second of the call: the highest arrival jitter of the receive
  // slots and the underruns since the previous second.
  void onPlayout(std::optional<double> jitterMs, int underruns);
  void onLink(bool relayed, std::optional<double> rttMs, std::optional<double> lossPct);
  // True when the text was a quality hint or an answer to one.
  bool onPeerMessage(const std::string& peerId, std::string_view text);
  // The button.
  QCoro::Task<void> fix();

  bool inCall() const { return inCall_; }
  bool fixActive() const { return fixActive_; }
  const std::string& carrier() const { return carrier_; }
  bool hasPeerChannel() const { return static_cast<bool>(channel_); }
  bool suggesting() const { return banner_ && *banner_ == kSuggestion; }
  const std::optional<std::string>& banner() const { return banner_; }
  std::size_t sampleCount() const { return samples_.size(); }

  // State the button shows.
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }
  base::Subscription listenBanner(std::function<void()> listener) {
    return bannerChanged_.subscribe(std::move(listener));
  }

 private:
  struct PeerAnswer {
    bool applied = false;
    std::optional<double> lossPct;
    bool yielded = false;  // the peer's own request won
  };
  struct Pending {
    std::string id;
    base::Completer<std::optional<PeerAnswer>> answer;
  };

  std::int64_t nowMs() const;
  void log(std::string_view key, std::string_view details) const;
  void showBanner(std::string text, base::Millis duration);
  void clearBanner();
  void reset();
  void finishPending(std::optional<PeerAnswer> answer);
  void maybeSuggest();
  void applyLocally(const ConnectionPreset& preset, int seconds, const std::string& source);
  void revert(const std::string& reason);
  void onTuningChanged();
  ConnectionPreset cappedForUser(const ConnectionPreset& preset) const;
  void handleHint(const std::string& peerId, const QualityHint& hint);
  void handleAck(const QualityHintAck& ack);
  void answerHint(std::string id, bool applied, std::string note);
  QCoro::Task<void> sendAnswer(std::string id, bool applied, std::string note);
  std::string requestId();

  CallTuning& tuning_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  Random random_;
  DiagSink diag_;
  std::int64_t startedMs_;

  bool inCall_ = false;
  std::string carrier_;
  std::string ownId_;
  PeerChannel channel_;
  std::uint64_t callSerial_ = 0;
  std::deque<ConnectionSample> samples_;
  std::optional<double> lossPct_;
  std::optional<double> rttMs_;
  bool relayed_ = false;
  bool fixActive_ = false;
  base::TimerHandle revertTimer_;
  std::optional<std::string> banner_;
  base::TimerHandle bannerTimer_;
  std::int64_t lastSuggestionMs_ = -1073741824;
  std::optional<Pending> pending_;
  std::map<std::string, std::int64_t> lastHintMs_;

  base::Broadcast<> changed_;
  base::Broadcast<> bannerChanged_;
  base::Subscription tuningChanges_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::room_media
