/*
 * Lets onboarding code run without a network or a media engine. The test supplies each manifest
 * result up front, and the two players turn every logged command into a line of text that the test
 * compares in order. A held probe suspends its caller on a completer bound to the scheduler until
 * the test releases it. The engine also emits playback phases, so a service above it sees starts,
 * failures and stops through the same stream as in real use.
 */
#pragma once
// Scripted stand-ins for onboarding tests: a manifest probe that answers
// from a list (or holds its answer) and a listening engine that logs its
// commands and finishes them at once.
#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/completer.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/onboarding/live_playback_hls_player.h"
#include "listening/playback/listening_engine.h"

namespace qv::listening::testing {

using CallLog = std::vector<std::string>;

// A call picks its answer in a fixed order: hold first, then the answer function, then the list,
// and a 404 notStarted when the list is empty.
class ScriptedProbe final : public HlsManifestProbe {
 public:
  explicit ScriptedProbe(base::Scheduler& scheduler) : scheduler_(scheduler) {}

  QCoro::Task<ManifestProbeResult> probe(QUrl url, bool strict) override {
    ++calls;
    lastUrl = url;
    lastStrict = strict;
    if (hold) {
      // There is one slot, so a second held call replaces the completer of the first, and
      // release() reaches the latest.
      held_.emplace(scheduler_);
      auto waiting = held_->operator co_await();
      co_return co_await waiting;
    }
    if (answer) co_return answer(url, strict);
    if (results.empty()) co_return ManifestProbeResult{ManifestStatus::notStarted, 404, {}, {}};
    ManifestProbeResult next = results.front();
    // The last entry stays, so a list of A, B answers A, B, B.
    if (results.size() > 1) results.pop_front();
    co_return next;
  }
  void close() override { closed = true; }
  // Answers the held probe.
  void release(ManifestProbeResult result) {
    hold = false;
    // The slot is emptied before the waiter is completed, so a new probe started by the resumed
    // code finds it free.
    if (held_) std::exchange(held_, std::nullopt)->complete(std::move(result));
  }

  // When set, answers every probe that is not held.
  std::function<ManifestProbeResult(const QUrl&, bool strict)> answer;
  // The last one repeats.
  std::deque<ManifestProbeResult> results;
  bool hold = false;
  int calls = 0;
  bool lastStrict = false;
  bool closed = false;
  QUrl lastUrl;

 private:
  base::Scheduler& scheduler_;
  std::optional<base::Completer<ManifestProbeResult>> held_;
};

// Logs what onboarding asks of the player; a start may fail with a set error.
class ScriptedPlayer final : public HlsPlayerPort {
 public:
  QCoro::Task<> startLive(std::string playlistUrl) override {
    calls.push_back("live " + playlistUrl);
    // The command is logged before the failure, so a failed start still shows in calls.
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  QCoro::Task<> startFromBeginning(std::string playlistUrl,
                                   std::optional<std::chrono::microseconds> offset) override {
    calls.push_back("beginning " + playlistUrl + " " +
                    (offset ? std::to_string(offset->count() / 1000) : std::string("none")));
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  QCoro::Task<> stop() override {
    calls.push_back("stop");
    co_return;
  }
  CallLog calls;
  std::exception_ptr failure;
};

class StepEngine final : public ListeningEngine {
 public:
  // The log belongs to the test and must outlive the engine. Sharing it lets other callbacks write
  // into the same sequence.
  explicit StepEngine(CallLog& log) : calls(log) {}

  QCoro::Task<> startHls(HlsSource source) override {
    calls.push_back("start " + source.playlistUrl);
    if (failStart) {
      // Subscribers see the failed phase before the caller gets the exception.
      states_.emit(PlaybackPhase::failed);
      throw std::runtime_error("engine start failed");
    }
    states_.emit(PlaybackPhase::live);
    co_return;
  }
  QCoro::Task<> stop() override {
    calls.push_back("stop");
    states_.emit(PlaybackPhase::stopped);
    co_return;
  }
  QCoro::Task<> pause() override {
    calls.push_back("pause");
    co_return;
  }
  QCoro::Task<> seekBehindLive(std::chrono::microseconds offset) override {
    calls.push_back("seek " + std::to_string(offset.count() / 1000));
    co_return;
  }
  QCoro::Task<> returnToLive() override {
    calls.push_back("live");
    co_return;
  }
  QCoro::Task<> dispose() override { co_return; }
  base::Broadcast<PlaybackPhase>& states() override { return states_; }
  base::Broadcast<PlaybackTelemetry>& telemetry() override { return telemetry_; }

  CallLog& calls;
  bool failStart = false;
  base::Broadcast<PlaybackPhase> states_;
  base::Broadcast<PlaybackTelemetry> telemetry_;
};

}  // namespace qv::listening::testing
