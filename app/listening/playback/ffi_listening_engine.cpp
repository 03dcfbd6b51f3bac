/*
 * Runs HLS playback by keeping three parties in step: the library behind bindings_, the plug-in's
 * decoder behind attachment_, and the phases and telemetry sent to listeners. Public commands wrap
 * a private run method and pass it to chain_; the run methods change the shared playback flags,
 * and poll() reads those flags with the library's counters to decide what to announce. Playback
 * sits either in the library's local DVR or, while serverWindowOffset_ is set, in the server's
 * window. Coroutines take a token from guard_ and test it after a wait, before they touch members
 * again.
 */
#include "listening/playback/ffi_listening_engine.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "listening/playback/listening_errors.h"
#include "net/origin_policy.h"

namespace qv::listening {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr const char* kDisposed = "Native listening engine disposed";
constexpr const char* kDecoderFailed = "Platform HLS decoder could not start";
constexpr const char* kSeekFailed = "DVR seek could not be started";
constexpr const char* kOlderThanWindow = "This position is older than the available DVR window";
constexpr const char* kHandOverFailed = "HLS output could not be handed to voice";
constexpr const char* kStopDetachFailed = "HLS output detach failed; native source was stopped";

// An empty string counts as blank too, since all_of holds for an empty range.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// https, or http to a loopback host; a host and no user information.
bool securePlaylist(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https") return true;
  return scheme == "http" && app::allowsCleartextHost(url.host().toLower().toStdString());
}

// Cuts toward zero: 1,999 microseconds become 1 ms.
int64_t wholeMs(microseconds d) {
  return duration_cast<milliseconds>(d).count();
}

}  // namespace

FfiListeningEngine::FfiListeningEngine(std::unique_ptr<NativeListeningBindings> bindings,
                                       std::string dvrFolder, base::Scheduler& scheduler,
                                       base::Clock& clock)
    : bindings_(std::move(bindings)),
      scheduler_(scheduler),
      clock_(clock),
      chain_(scheduler, kDisposed) {
  if (blank(dvrFolder)) {
    throw ListeningArgumentError("dvrFolder", "Invalid native listening engine configuration",
                                 dvrFolder);
  }
  // Zero is the library's sign for no engine. The constructor then throws, so the destructor does
  // not run and no handle is released.
  handle_ = bindings_->create(dvrFolder, kCreateWindowMinutes, kDvrByteBudget);
  if (handle_ == 0) throw ListeningStateError("Native listening engine unavailable");
  pollTimer_ = scheduler_.every(kPollPeriod, [this] { poll(); });
  poll();
}

FfiListeningEngine::~FfiListeningEngine() {
  pollTimer_.cancel();
  if (nativeDestroyed_) return;
  // Not disposed: release the library's engine all the same.
  nativeDestroyed_ = true;
  bindings_->stop(handle_);
  bindings_->destroy(handle_);
}

// A code not listed here, negative ones included, counts as failed.
PlaybackPhase FfiListeningEngine::phaseForState(int32_t code) {
  switch (code) {
    case 0:
      return PlaybackPhase::stopped;
    case 1:
    case 2:
    case 5:
    case 7:
      return PlaybackPhase::waiting;
    case 3:
      return PlaybackPhase::live;
    case 4:
    case 8:
      return PlaybackPhase::stalled;
    case 6:
      return PlaybackPhase::rewound;
    default:
      return PlaybackPhase::failed;
  }
}

QCoro::Task<> FfiListeningEngine::startHls(HlsSource source) {
  // The lambda holds its own copy of the source and runStart takes another into its coroutine
  // frame, so the running command does not depend on the lambda's lifetime.
  CommandChain::Command command = [this, source] { return runStart(source); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> FfiListeningEngine::stop() {
  CommandChain::Command command = [this] { return runStop(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> FfiListeningEngine::pause() {
  CommandChain::Command command = [this] { return runPause(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> FfiListeningEngine::seekBehindLive(microseconds offset) {
  CommandChain::Command command = [this, offset] { return runSeek(offset); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> FfiListeningEngine::returnToLive() {
  CommandChain::Command command = [this] { return runReturnToLive(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> FfiListeningEngine::setVoiceOutputActive(bool active) {
  CommandChain::Command command = [this, active] { return runVoiceOutput(active); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

void FfiListeningEngine::configureProgramOutputAttachment(
    std::shared_ptr<ProgramOutputAttachmentPort> attachment) {
  // The port that attached a token must also be the one to detach it, so it cannot be swapped
  // while a token is held.
  if (attachedOutputToken_) {
    throw ListeningStateError("Detach the current output source before reconfiguring");
  }
  attachment_ = std::move(attachment);
}

QCoro::Task<> FfiListeningEngine::runStart(HlsSource source) {
  // The engine may be destroyed while this coroutine waits. The token lives in the coroutine
  // frame, so it can still be tested then; a throw from a wait reaches the same test after the
  // catch block.
  auto alive = guard_.token();
  bool handedOver = false;
  bool sessionStarted = false;
  bool decoderStarted = false;
  std::exception_ptr failure;
  try {
    if (source.authorizationQuery.empty()) {
      throw ListeningStateError("HLS authorization is unavailable");
    }
    if (!securePlaylist(source.playlistUrl)) {
      throw ListeningStateError("HLS playback requires a secure HTTPS source");
    }
    if (!attachment_) throw ListeningUnsupportedError("A platform HLS player is unavailable");
    // The output is switched before the session starts, so the session does not begin on the
    // library's own device.
    if (voiceOutputActive_) {
      if (!bindings_->setExternalOutput(handle_, true)) throw ListeningStateError(kHandOverFailed);
      handedOver = true;
    }
    if (!bindings_->startHls(handle_, source.playlistUrl, source.authorizationQuery)) {
      throw ListeningStateError("Native HLS playback could not start");
    }
    sessionStarted = true;
    const int64_t input = bindings_->hlsInputToken(handle_);
    if (input == 0) throw ListeningStateError(kDecoderFailed);
    // The local copy keeps the port alive through the wait, even if another one is configured
    // meanwhile.
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    QCoro::Task<bool> starting = attachment->startHlsDecoder(
        input, source.playlistUrl, source.authorizationQuery, source.title);
    const bool started = co_await std::move(starting);
    if (!alive) co_return;
    if (!started) throw ListeningStateError(kDecoderFailed);
    decoderStarted = true;
    // Must be set before attachOutput(), which returns without attaching while this is false.
    hlsActive_ = true;
    paused_ = false;
    resetServerWindow();
    // The result does not matter: the library keeps its window otherwise.
    bindings_->setDvrWindowMinutes(handle_, localDvrWindowMinutes(source.dvrWindow));
    if (voiceOutputActive_) {
      QCoro::Task<> attaching = attachOutput();
      co_await std::move(attaching);
      if (!alive) co_return;
    }
  } catch (...) {
    // C++ allows no co_await inside a catch handler, so the exception is kept and the undoing,
    // which has to wait, happens below.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (!failure) {
    // Announces the new phase at once instead of up to 250 ms later.
    poll();
    co_return;
  }
  // Undo what this attempt did, newest first.
  if (decoderStarted && attachment_) {
    // Errors while undoing are swallowed, so the caller gets the failure that started it.
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    try {
      QCoro::Task<> stopping = attachment->stopHlsDecoder();
      co_await std::move(stopping);
    } catch (...) {
    }
    if (!alive) co_return;
  }
  if (hlsActive_) {
    try {
      QCoro::Task<> detaching = detachOutput();
      co_await std::move(detaching);
    } catch (...) {
    }
    if (!alive) co_return;
    hlsActive_ = false;
    paused_ = false;
  }
  // The flags limit the undoing to steps that were reached. If hlsInputToken gave 0 with voice
  // output on, the decoder stop is skipped, but the session is stopped and the output taken back.
  if (sessionStarted) bindings_->stop(handle_);
  if (handedOver) bindings_->setExternalOutput(handle_, false);
  announce(PlaybackPhase::failed);
  std::rethrow_exception(failure);
}

// A failed step is noted and not thrown, so the library is still stopped and the state cleared
// after it. The decoder stops first, then the output is detached, then the library's session ends.
QCoro::Task<bool> FfiListeningEngine::stopSteps() {
  auto alive = guard_.token();
  bool failed = false;
  if (hlsActive_ && attachment_) {
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    try {
      QCoro::Task<> stopping = attachment->stopHlsDecoder();
      co_await std::move(stopping);
    } catch (...) {
      failed = true;
    }
    // Reports success when the engine is gone, so that the caller does not raise an error for it.
    if (!alive) co_return true;
  }
  try {
    QCoro::Task<> detaching = detachOutput();
    co_await std::move(detaching);
  } catch (...) {
    failed = true;
  }
  if (!alive) co_return true;
  if (!nativeDestroyed_) bindings_->stop(handle_);
  hlsActive_ = false;
  paused_ = false;
  stalledSinceMs_.reset();
  resetServerWindow();
  announce(PlaybackPhase::stopped);
  // Empty telemetry clears the last figures; poll() sends none while nothing is active.
  announce(PlaybackTelemetry{});
  co_return !failed;
}

QCoro::Task<> FfiListeningEngine::runStop() {
  QCoro::Task<bool> stopping = stopSteps();
  if (!co_await std::move(stopping)) throw ListeningStateError(kStopDetachFailed);
}

QCoro::Task<> FfiListeningEngine::runPause() {
  auto alive = guard_.token();
  if (!hlsActive_) co_return;
  // The call is a toggle. If the library refuses, paused_ keeps its value and the command ends
  // without an error.
  const bool wanted = !paused_;
  if (!bindings_->setPaused(handle_, wanted)) co_return;
  paused_ = wanted;
  if (wanted) {
    pauseStartedUs_ = clock_.monotonicUs();
  } else {
    // Read before the reset below, after which pausedForUs() gives 0.
    const microseconds pausedFor(pausedForUs());
    pauseStartedUs_.reset();
    if (serverWindowOffset_) {
      // The server window does not wait: catch up with the time spent paused.
      bool moved = true;
      try {
        // Paused for 5 minutes at 40 minutes behind live, playback resumes 45 minutes behind. If
        // that is older than the server's window, the seek throws and playback returns to live
        // below.
        QCoro::Task<> seeking = seekServerWindow(*serverWindowOffset_ + pausedFor);
        co_await std::move(seeking);
      } catch (...) {
        moved = false;
      }
      if (!alive) co_return;
      if (!moved) {
        // Does nothing if the failed seek has already cleared serverWindowOffset_; a seek refused
        // by its range check leaves it set, and then this does the work.
        QCoro::Task<> leaving = leaveServerWindow();
        co_await std::move(leaving);
        if (!alive) co_return;
      }
    }
  }
  poll();
}

QCoro::Task<> FfiListeningEngine::runSeek(microseconds offset) {
  auto alive = guard_.token();
  if (!hlsActive_ || offset.count() < 0) throw ListeningStateError(kSeekFailed);
  const int64_t ms = wholeMs(offset);
  // The local DVR's length in seconds: 86,400,000 samples at 48,000 per second are 1,800 s. An
  // offset of 1,800 s is then sought locally and one of 1,801 s on the server. The cap of three
  // hours also keeps the cast to uint32_t below in range, at 10,800,000 ms.
  const double localSeconds =
      static_cast<double>(bindings_->dvrDurationSamples(handle_)) / kSampleRate;
  if (static_cast<double>(ms) / 1000.0 > localSeconds || offset > kMaxLocalSeek) {
    QCoro::Task<> seeking = seekServerWindow(offset);
    co_await std::move(seeking);
    if (!alive) co_return;
  } else {
    // The library ingests no archive while the server's window plays, so that is ended before a
    // local seek.
    if (serverWindowOffset_) {
      QCoro::Task<> leaving = leaveServerWindow();
      co_await std::move(leaving);
      if (!alive) co_return;
    }
    if (!bindings_->seekBehindLive(handle_, static_cast<uint32_t>(ms))) {
      throw ListeningStateError(kSeekFailed);
    }
  }
  poll();
}

QCoro::Task<> FfiListeningEngine::seekServerWindow(microseconds offset) {
  auto alive = guard_.token();
  if (!attachment_) throw ListeningStateError(kOlderThanWindow);
  // The known length is 0 until a refresh has brought one, so until then an offset of 1 ms or more
  // is refused. Both refusals come before the library is touched and leave the current position as
  // it was.
  if (static_cast<double>(wholeMs(offset)) / 1000.0 > serverWindowSeconds_) {
    throw ListeningStateError(kOlderThanWindow);
  }
  // The platform player plays from the server; the library follows live and
  // keeps no DVR of it meanwhile.
  bindings_->returnToLive(handle_);
  bindings_->setArchiveIngest(handle_, false);
  bool moved = false;
  std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
  try {
    QCoro::Task<bool> seeking = attachment->seekHlsBehindLive(offset);
    moved = co_await std::move(seeking);
  } catch (...) {
    moved = false;
  }
  if (!alive) co_return;
  if (moved) {
    // Recorded only once the player confirms, because poll() takes a set offset as the position
    // being played.
    serverWindowOffset_ = offset;
    co_return;
  }
  // A refused or failed seek turns archive ingest back on and drops an earlier offset too, so that
  // poll() goes by the library again.
  bindings_->setArchiveIngest(handle_, true);
  serverWindowOffset_.reset();
  throw ListeningStateError("The platform player could not seek the server window");
}

QCoro::Task<> FfiListeningEngine::leaveServerWindow() {
  auto alive = guard_.token();
  if (!serverWindowOffset_) co_return;
  // Cleared before the wait, so a poll in between no longer reports the server position.
  serverWindowOffset_.reset();
  if (attachment_) {
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    try {
      // Neither a false answer nor an error from the player matters here; archive ingest is
      // resumed in both cases.
      QCoro::Task<bool> returning = attachment->returnHlsToLive();
      co_await std::move(returning);
    } catch (...) {
    }
    if (!alive) co_return;
  }
  bindings_->setArchiveIngest(handle_, true);
}

QCoro::Task<> FfiListeningEngine::runReturnToLive() {
  auto alive = guard_.token();
  // Returns at once when the local DVR is playing, so both kinds of rewind end in the library call
  // below.
  QCoro::Task<> leaving = leaveServerWindow();
  co_await std::move(leaving);
  if (!alive) co_return;
  if (hlsActive_ && bindings_->returnToLive(handle_)) {
    poll();
    co_return;
  }
  throw ListeningStateError("Could not return to live playback");
}

QCoro::Task<> FfiListeningEngine::runVoiceOutput(bool active) {
  auto alive = guard_.token();
  if (active == voiceOutputActive_) co_return;
  if (active && !hlsActive_) {
    // The next start hands the output over.
    voiceOutputActive_ = true;
    co_return;
  }
  if (active) {
    if (!attachment_) {
      throw ListeningUnsupportedError(
          "Concurrent voice and HLS output is unavailable on this target");
    }
    if (!bindings_->setExternalOutput(handle_, true)) throw ListeningStateError(kHandOverFailed);
    // Set before attachOutput(), which does nothing unless both this and hlsActive_ hold.
    voiceOutputActive_ = true;
    std::exception_ptr failure;
    try {
      QCoro::Task<> attaching = attachOutput();
      co_await std::move(attaching);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure) {
      bindings_->stop(handle_);
      hlsActive_ = false;
      paused_ = false;
      std::rethrow_exception(failure);
    }
    co_return;
  }
  // The voice side lets go of the token before the library takes its output back. If the detach
  // throws, voiceOutputActive_ stays true and the output is not switched.
  if (attachedOutputToken_) {
    QCoro::Task<> detaching = detachOutput();
    co_await std::move(detaching);
    if (!alive) co_return;
  }
  voiceOutputActive_ = false;
  if (hlsActive_ && !bindings_->setExternalOutput(handle_, false)) {
    throw ListeningStateError("HLS output could not return to miniaudio");
  }
}

// Returns quietly when there is nothing to attach, but throws when the token is 0, no port is set
// or the port declines. The token is stored only after the port has accepted it, so a stored token
// means an attached output.
QCoro::Task<> FfiListeningEngine::attachOutput() {
  auto alive = guard_.token();
  if (!hlsActive_ || !voiceOutputActive_) co_return;
  const int64_t token = bindings_->outputToken(handle_);
  if (token != 0 && attachment_) {
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    QCoro::Task<bool> attaching =
        attachment->attachProgramOutputSource(ProgramAudioOutputFormat::s16Mono48k, token);
    const bool attached = co_await std::move(attaching);
    if (!alive) co_return;
    if (attached) {
      attachedOutputToken_ = token;
      co_return;
    }
  }
  throw ListeningUnsupportedError(
      "The selected voice stack cannot mix HLS into its AEC render path");
}

QCoro::Task<> FfiListeningEngine::detachOutput() {
  auto alive = guard_.token();
  if (!attachedOutputToken_) co_return;
  const int64_t token = *attachedOutputToken_;
  if (attachment_) {
    std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
    QCoro::Task<> detaching = attachment->detachProgramOutputSource(token);
    co_await std::move(detaching);
    if (!alive) co_return;
  }
  // Suppose token 7 is held and this call returns false. If the library now names 8, then 7 counts
  // as detached; if it still names 7, this throws and keeps the token, so a later detach can try
  // again.
  if (!bindings_->detachExternalOutput(token)) {
    // The plug-in's own detach releases the token in the library as well;
    // once the engine holds a newer token, this one is detached.
    if (bindings_->outputToken(handle_) == token) {
      throw ListeningStateError("HLS output callback did not quiesce");
    }
  }
  attachedOutputToken_.reset();
}

QCoro::Task<> FfiListeningEngine::dispose() {
  CommandChain::Command disposal = [this] { return runDisposal(); };
  QCoro::Task<> closing = chain_.close(std::move(disposal));
  co_await std::move(closing);
}

QCoro::Task<> FfiListeningEngine::runDisposal() {
  auto alive = guard_.token();
  // Cancelled first, so the timer makes no poll while the steps below wait.
  pollTimer_.cancel();
  std::exception_ptr first;
  try {
    QCoro::Task<bool> stopping = stopSteps();
    if (!co_await std::move(stopping)) {
      // Kept for the end, since the library's engine must be destroyed even after a failed stop.
      first = std::make_exception_ptr(ListeningStateError(kStopDetachFailed));
    }
  } catch (...) {
    first = std::current_exception();
  }
  if (!alive) co_return;
  if (!nativeDestroyed_) {
    // Set before the call, so that the destructor does not destroy the handle again even if
    // destroy() throws.
    nativeDestroyed_ = true;
    try {
      bindings_->destroy(handle_);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  disposed_ = true;
  // Closed only after stopSteps(), whose stopped phase and empty telemetry still have to reach the
  // listeners.
  streamsClosed_ = true;
  if (first) std::rethrow_exception(first);
}

// Leaves serverWindowRefreshing_ alone: a refresh still waiting clears it itself, and until then
// no second one starts.
void FfiListeningEngine::resetServerWindow() {
  serverWindowOffset_.reset();
  serverWindowSeconds_ = 0;
  serverWindowFailures_ = 0;
  serverWindowFailed_ = false;
  pauseStartedUs_.reset();
  // An answer to a refresh asked before this belongs to another playback.
  ++serverWindowGeneration_;
}

QCoro::Task<> FfiListeningEngine::refreshServerWindow() {
  // Three failures in a row end the asking until resetServerWindow() clears the count; one good
  // answer clears it as well.
  if (serverWindowRefreshing_ || serverWindowFailures_ >= kServerWindowFailureLimit ||
      !attachment_) {
    co_return;
  }
  auto alive = guard_.token();
  serverWindowRefreshing_ = true;
  const uint64_t generation = serverWindowGeneration_;
  std::shared_ptr<ProgramOutputAttachmentPort> attachment = attachment_;
  std::optional<HlsSeekableWindow> answer;
  try {
    QCoro::Task<HlsSeekableWindow> asking = attachment->getHlsSeekableWindow();
    answer = co_await std::move(asking);
  } catch (...) {
  }
  if (!alive) co_return;
  // Cleared before the generation test, since an outdated answer must still make room for the next
  // refresh.
  serverWindowRefreshing_ = false;
  if (generation != serverWindowGeneration_) co_return;
  // A duration that is present but not a number is a failure. One that is absent is a valid answer
  // and gives a window of 0 seconds.
  if (!answer || (answer->durationPresent && !answer->durationSeconds)) {
    ++serverWindowFailures_;
    co_return;
  }
  serverWindowFailures_ = 0;
  serverWindowFailed_ = answer->failed;
  const double seconds = answer->durationSeconds.value_or(0.0);
  // NaN, infinite and negative lengths become 0, which keeps them out of the range check in
  // seekServerWindow() and out of the telemetry.
  serverWindowSeconds_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

int64_t FfiListeningEngine::pausedForUs() const {
  return pauseStartedUs_ ? clock_.monotonicUs() - *pauseStartedUs_ : 0;
}

void FfiListeningEngine::poll() {
  if (disposed_ || nativeDestroyed_ || !hlsActive_) return;
  // The count is tested before it rises, so the first active poll asks if the count is still 0,
  // and then one in eight does, about every 2 seconds. The values used below are those of the last
  // finished refresh.
  if (pollCount_++ % kServerWindowRefreshEvery == 0) {
    base::runDetached(refreshServerWindow(), "server window refresh");
  }
  const int32_t code = bindings_->state(handle_);
  // Later lines win: a pause hides the library's state, a failure reported by the player overrides
  // even a pause, and live becomes rewound while the server's window plays.
  PlaybackPhase phase = paused_ ? PlaybackPhase::paused : phaseForState(code);
  if (serverWindowFailed_) phase = PlaybackPhase::failed;
  if (serverWindowOffset_ && phase == PlaybackPhase::live) phase = PlaybackPhase::rewound;
  if (phase == PlaybackPhase::stalled) {
    const int64_t now = clock_.monotonicMs();
    // The time of the first stalled poll is kept. A stall first seen at 100,000 ms is still
    // reported as stalled at 119,750 and as failed from 120,000. A poll with another phase starts
    // the count afresh.
    if (!stalledSinceMs_) stalledSinceMs_ = now;
    if (now - *stalledSinceMs_ >= kStallLimitMs) phase = PlaybackPhase::failed;
  } else {
    stalledSinceMs_.reset();
  }
  announce(phase);

  const int64_t dvr = bindings_->dvrDurationSamples(handle_);
  const int64_t liveEdge = bindings_->liveEdgeSample(handle_);
  const int64_t playout = bindings_->playoutSample(handle_);
  double behind = 0;
  if (serverWindowOffset_) {
    // Time spent paused adds to the distance: 2,400 s behind and paused for 90 s gives 2,490 s.
    // Outside a pause pausedForUs() adds 0.
    const int64_t ms = (serverWindowOffset_->count() + pausedForUs()) / 1000;
    behind = static_cast<double>(ms) / 1000.0;
  } else if (code == 5 || code == 6 || paused_) {
    // A live edge at sample 480,000 and playout at 240,000 give 5 s. Playout ahead of the edge is
    // held at 0, and in other states the small lag of live playback is reported as 0.
    behind = static_cast<double>(std::max<int64_t>(0, liveEdge - playout)) / kSampleRate;
  }
  PlaybackTelemetry t;
  // Offers the longer of the two windows, as runSeek() can reach either.
  t.dvrSeconds = std::max(serverWindowSeconds_, static_cast<double>(dvr) / kSampleRate);
  t.playoutSeconds = static_cast<double>(playout) / kSampleRate;
  t.liveEdgeSeconds = static_cast<double>(liveEdge) / kSampleRate;
  t.behindLiveSeconds = behind;
  t.outputUnderrunFrames = bindings_->outputUnderrunFrames(handle_);
  t.liveOverruns = bindings_->liveOverruns(handle_);
  t.archiveOverruns = bindings_->archiveOverruns(handle_);
  t.dvrOutputOverruns = bindings_->dvrOutputOverruns(handle_);
  announce(t);
}

void FfiListeningEngine::announce(PlaybackPhase phase) {
  // An empty lastPhase_ equals no phase, so the first one is sent. The last phase is remembered
  // even when the streams are closed and nothing is emitted.
  if (lastPhase_ == phase) return;
  lastPhase_ = phase;
  if (!streamsClosed_) states_.emit(phase);
}

void FfiListeningEngine::announce(const PlaybackTelemetry& telemetry) {
  if (lastTelemetry_ == telemetry) return;
  lastTelemetry_ = telemetry;
  if (!streamsClosed_) telemetry_.emit(telemetry);
}

}  // namespace qv::listening
