/*
 * Forwards listening commands to an engine that it builds on demand from a factory. Start, pause,
 * seek and return to live go through engine(), which does the building; stop, voice output,
 * program output and disposal are answered from stored state as long as nothing is built. A
 * factory that fails leaves an UnavailableListeningEngine in place, so later calls still have an
 * object to go to. Listeners subscribe to this object's own broadcasts, which relay the built
 * engine's, so they may do so before it exists.
 */
#include "listening/playback/deferred_listening_engine.h"

#include <utility>

#include "listening/playback/listening_errors.h"
#include "listening/playback/unavailable_listening_engine.h"

namespace qv::listening {

namespace {

constexpr const char* kNeverOpenedDisposed = "Native listening engine disposed";

}  // namespace

DeferredListeningEngine::DeferredListeningEngine(Open open) : open_(std::move(open)) {}

DeferredListeningEngine::~DeferredListeningEngine() {
  phases_.cancel();
  telemetryFeed_.cancel();
}

ListeningEngine& DeferredListeningEngine::engine() {
  if (engine_) return *engine_;
  if (disposed_) throw ListeningStateError(kNeverOpenedDisposed);
  try {
    engine_ = open_();
  } catch (const std::exception& e) {
    unavailableReason_ = e.what();
  } catch (...) {
    unavailableReason_ = "unknown failure";
  }
  // Reached by a throw and also by a factory that returns null; the latter has no reason yet and
  // gets the general one.
  if (!engine_) {
    if (!unavailableReason_) unavailableReason_ = "unknown failure";
    engine_ = std::make_unique<UnavailableListeningEngine>(*unavailableReason_);
  }
  open_ = nullptr;
  phases_ = engine_->states().subscribe([this](const PlaybackPhase& p) { states_.emit(p); });
  telemetryFeed_ =
      engine_->telemetry().subscribe([this](const PlaybackTelemetry& t) { telemetry_.emit(t); });
  if (VoiceOutputAwareListeningEngine* inner = native()) {
    if (attachment_) inner->configureProgramOutputAttachment(std::move(attachment_));
  }
  return *engine_;
}

VoiceOutputAwareListeningEngine* DeferredListeningEngine::native() const {
  return dynamic_cast<VoiceOutputAwareListeningEngine*>(engine_.get());
}

const std::optional<std::string>& DeferredListeningEngine::unavailableReason() {
  // After an unopened disposal engine() would throw, so it is not called and the reason stays
  // empty.
  if (!engine_ && !disposed_) engine();
  return unavailableReason_;
}

bool DeferredListeningEngine::handlesVoiceOutput() const {
  return !engine_ || native() != nullptr;
}

QCoro::Task<> DeferredListeningEngine::startHls(HlsSource source) {
  // Must be read before engine(), which leaves engine_ set in either case.
  const bool fresh = !engine_;
  ListeningEngine& inner = engine();
  // The idle engine took the wish to hand its output to voice; the one now
  // built takes it before its first start.
  if (fresh && voiceOutputWanted_) {
    if (VoiceOutputAwareListeningEngine* aware = native()) {
      QCoro::Task<> handing = aware->setVoiceOutputActive(true);
      co_await std::move(handing);
    }
  }
  QCoro::Task<> starting = inner.startHls(std::move(source));
  co_await std::move(starting);
}

QCoro::Task<> DeferredListeningEngine::stop() {
  // Nothing has played before the first start.
  if (!engine_) {
    if (disposed_) throw ListeningStateError(kNeverOpenedDisposed);
    co_return;
  }
  QCoro::Task<> stopping = engine_->stop();
  co_await std::move(stopping);
}

QCoro::Task<> DeferredListeningEngine::pause() {
  QCoro::Task<> pausing = engine().pause();
  co_await std::move(pausing);
}

QCoro::Task<> DeferredListeningEngine::seekBehindLive(std::chrono::microseconds offset) {
  QCoro::Task<> seeking = engine().seekBehindLive(offset);
  co_await std::move(seeking);
}

QCoro::Task<> DeferredListeningEngine::returnToLive() {
  QCoro::Task<> returning = engine().returnToLive();
  co_await std::move(returning);
}

QCoro::Task<> DeferredListeningEngine::setVoiceOutputActive(bool active) {
  if (!engine_) {
    if (disposed_) throw ListeningStateError(kNeverOpenedDisposed);
    voiceOutputWanted_ = active;
    co_return;
  }
  // The service asks only while handlesVoiceOutput() holds.
  if (VoiceOutputAwareListeningEngine* aware = native()) {
    QCoro::Task<> handing = aware->setVoiceOutputActive(active);
    co_await std::move(handing);
  }
}

QCoro::Task<> DeferredListeningEngine::dispose() {
  if (!engine_) {
    // With the flag set and the factory dropped, a later engine() throws instead of building after
    // disposal.
    disposed_ = true;
    open_ = nullptr;
    co_return;
  }
  QCoro::Task<> disposing = engine_->dispose();
  co_await std::move(disposing);
}

void DeferredListeningEngine::configureProgramOutputAttachment(
    std::shared_ptr<ProgramOutputAttachmentPort> attachment) {
  // Before opening, a later port replaces the kept one; engine() hands over the last.
  if (!engine_) {
    attachment_ = std::move(attachment);
  } else if (VoiceOutputAwareListeningEngine* aware = native()) {
    aware->configureProgramOutputAttachment(std::move(attachment));
  }
}

bool DeferredListeningEngine::supportsConcurrentVoiceOutput() const {
  // A kept port stands for the answer until the built engine can give its own.
  if (!engine_) return attachment_ != nullptr;
  const VoiceOutputAwareListeningEngine* aware = native();
  return aware != nullptr && aware->supportsConcurrentVoiceOutput();
}

}  // namespace qv::listening
