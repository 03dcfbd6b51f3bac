/*
 * Public commands wrap a run* coroutine, or the engine's pause, in a lambda and await it through
 * the command chain. News flows the other way: the engine's phase and telemetry broadcasts are
 * folded into the one snapshot, and publish() stores it and announces it. The commands themselves
 * publish only what the engine does not tell: the listening mode, the voice output flag and the
 * reset on start and stop. Disposal cuts the engine's broadcasts before it stops and disposes the
 * engine.
 */
#include "listening/playback/live_playback_service.h"

#include "base/detached_task.h"
#include "listening/playback/listening_errors.h"

namespace qv::listening {

namespace {

constexpr const char* kServiceDisposed = "LivePlaybackService disposed";
constexpr const char* kSeekNeedsHls = "DVR seek requires HLS and a non-negative offset";
constexpr const char* kLiveNeedsHls = "Returning to live requires HLS playback";

}  // namespace

LivePlaybackService::LivePlaybackService(std::unique_ptr<ListeningEngine> engine,
                                         base::Scheduler& scheduler)
    : engine_(std::move(engine)), chain_(scheduler, kServiceDisposed) {
  // Each handler starts from a copy of the whole snapshot, so a phase keeps the mode, telemetry
  // and voice flag, and telemetry keeps the phase. A phase other than failed also clears an
  // earlier failure text.
  phases_ = engine_->states().subscribe([this](const PlaybackPhase& phase) {
    ListeningSnapshot next = snapshot_;
    next.phase = phase;
    next.failure = phase == PlaybackPhase::failed ? std::optional<std::string>("Playback failed")
                                                  : std::nullopt;
    publish(std::move(next));
  });
  telemetry_ = engine_->telemetry().subscribe([this](const PlaybackTelemetry& telemetry) {
    ListeningSnapshot next = snapshot_;
    next.telemetry = telemetry;
    publish(std::move(next));
  });
}

// Both callbacks capture this, so they are cut first. The engine is declared before the
// subscriptions and therefore outlives them during destruction.
LivePlaybackService::~LivePlaybackService() {
  phases_.cancel();
  telemetry_.cancel();
}

// Null both when the engine is of another type and when it is of this type but says it does not
// handle voice output; callers treat the two alike.
VoiceOutputAwareListeningEngine* LivePlaybackService::native() const {
  auto* engine = dynamic_cast<VoiceOutputAwareListeningEngine*>(engine_.get());
  return engine != nullptr && engine->handlesVoiceOutput() ? engine : nullptr;
}

// The snapshot is stored before it is announced, so a listener that calls snapshot() from its
// callback reads the new one.
void LivePlaybackService::publish(ListeningSnapshot next) {
  snapshot_ = std::move(next);
  if (!closed_) changes_.emit(snapshot_);
}

QCoro::Task<> LivePlaybackService::startHls(HlsSource source) {
  // The lambda is no coroutine itself: it hands back runStart's task, and that coroutine holds its
  // own copy of the source. Nothing in the task refers to the lambda's captures.
  CommandChain::Command command = [this, source] { return runStart(source); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> LivePlaybackService::stop() {
  CommandChain::Command command = [this] { return runStop(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> LivePlaybackService::pause() {
  // Nothing is published here; the snapshot's phase changes when the engine announces it.
  CommandChain::Command command = [this] { return engine_->pause(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> LivePlaybackService::seekBehindLive(std::chrono::microseconds offset) {
  chain_.checkOpen();
  // Checked here for an early refusal and again in runSeek, because a command queued ahead may
  // have replaced the snapshot before this one's turn.
  if (snapshot_.mode != ListeningMode::hls || offset.count() < 0) {
    throw ListeningStateError(kSeekNeedsHls);
  }
  CommandChain::Command command = [this, offset] { return runSeek(offset); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> LivePlaybackService::returnToLive() {
  chain_.checkOpen();
  if (snapshot_.mode != ListeningMode::hls) throw ListeningStateError(kLiveNeedsHls);
  CommandChain::Command command = [this] { return runReturnToLive(); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

QCoro::Task<> LivePlaybackService::setVoiceOutputActive(bool active) {
  CommandChain::Command command = [this, active] { return runVoiceOutput(active); };
  QCoro::Task<> running = chain_.run(std::move(command));
  co_await std::move(running);
}

bool LivePlaybackService::supportsConcurrentVoiceOutput() const {
  const VoiceOutputAwareListeningEngine* engine = native();
  return engine != nullptr && engine->supportsConcurrentVoiceOutput();
}

void LivePlaybackService::configureProgramOutputAttachment(
    std::shared_ptr<ProgramOutputAttachmentPort> attachment) {
  // Without a native engine the attachment is dropped silently.
  if (VoiceOutputAwareListeningEngine* engine = native()) {
    engine->configureProgramOutputAttachment(std::move(attachment));
  }
}

QCoro::Task<> LivePlaybackService::runStart(HlsSource source) {
  // The service may be destroyed while the coroutine is suspended. The token is a local, so it can
  // still be asked after the await, before any member is touched.
  auto alive = guard_.token();
  QCoro::Task<> stopping = engine_->stop();
  co_await std::move(stopping);
  if (!alive) co_return;
  // A fresh snapshot drops the previous broadcast's telemetry and failure; only the voice flag is
  // carried over. It goes out before the engine starts, so phases announced during the start land
  // on a snapshot already in HLS mode.
  ListeningSnapshot waiting;
  waiting.mode = ListeningMode::hls;
  waiting.phase = PlaybackPhase::waiting;
  waiting.voiceOutputActive = snapshot_.voiceOutputActive;
  publish(std::move(waiting));
  QCoro::Task<> starting = engine_->startHls(std::move(source));
  co_await std::move(starting);
}

QCoro::Task<> LivePlaybackService::runStop() {
  auto alive = guard_.token();
  QCoro::Task<> stopping = engine_->stop();
  co_await std::move(stopping);
  if (!alive) co_return;
  publish(ListeningSnapshot::stopped());
}

QCoro::Task<> LivePlaybackService::runSeek(std::chrono::microseconds offset) {
  if (snapshot_.mode != ListeningMode::hls || offset.count() < 0) {
    throw ListeningStateError(kSeekNeedsHls);
  }
  QCoro::Task<> seeking = engine_->seekBehindLive(offset);
  co_await std::move(seeking);
}

QCoro::Task<> LivePlaybackService::runReturnToLive() {
  if (snapshot_.mode != ListeningMode::hls) throw ListeningStateError(kLiveNeedsHls);
  QCoro::Task<> returning = engine_->returnToLive();
  co_await std::move(returning);
}

QCoro::Task<> LivePlaybackService::runVoiceOutput(bool active) {
  auto alive = guard_.token();
  VoiceOutputAwareListeningEngine* engine = native();
  // Without a native engine only switching voice on during HLS is an error. Switching it off, or
  // on outside HLS, returns quietly and leaves the flag as it was.
  if (engine == nullptr) {
    if (active && snapshot_.mode == ListeningMode::hls) {
      throw ListeningUnsupportedError("Concurrent voice and HLS output is unavailable");
    }
    co_return;
  }
  QCoro::Task<> handing = engine->setVoiceOutputActive(active);
  co_await std::move(handing);
  if (!alive) co_return;
  // Copied after the await, so phases and telemetry that arrived during the handover are kept.
  ListeningSnapshot next = snapshot_;
  next.voiceOutputActive = active;
  publish(std::move(next));
}

QCoro::Task<> LivePlaybackService::dispose() {
  CommandChain::Command disposal = [this] { return runDisposal(); };
  QCoro::Task<> closing = chain_.close(std::move(disposal));
  co_await std::move(closing);
}

QCoro::Task<> LivePlaybackService::runDisposal() {
  auto alive = guard_.token();
  // Cancelled before the stop, so phases the engine reports while closing reach no listener.
  phases_.cancel();
  telemetry_.cancel();
  std::exception_ptr first;
  try {
    QCoro::Task<> stopping = engine_->stop();
    co_await std::move(stopping);
  } catch (...) {
    // Kept rather than thrown, so that the engine is disposed even when its stop fails. If both
    // fail, the stop's exception is the one rethrown.
    first = std::current_exception();
  }
  if (!alive) co_return;
  try {
    QCoro::Task<> disposing = engine_->dispose();
    co_await std::move(disposing);
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (!alive) co_return;
  // Assigned directly, not through publish(): snapshot() reads stopped afterwards, but listeners
  // get no last change.
  snapshot_ = ListeningSnapshot::stopped();
  closed_ = true;
  if (first) std::rethrow_exception(first);
}

}  // namespace qv::listening
