/*
 * Starts, steers and ends HLS sessions, each on its own thread and tied to this object by a shared
 * HlsSessionState. Commands are written into that state under its lock, and the session is then
 * woken by a queued Qt call. A start stays pending until the session publishes, the timer fires or
 * stop() is called, and answer() delivers 0 or 2 exactly once. pending_, state_ and threads_ have
 * no lock, so the calls belong on one thread, whose Qt event loop also fires the start timer.
 */
#include "hls/hls_decoder.h"

#include <openssl/crypto.h>

#include <QObject>
#include <QTimer>
#include <cmath>

#include "hls/hls_session.h"
#include "hls/hls_uri.h"
#include "media_module/media_module_loader.h"

namespace qv::hls {

// "?a=b" becomes "a=b" and passes. A lone "?" is empty after the erase and fails, although a query
// that was empty from the outset is accepted.
bool normaliseQuery(std::string& query) {
  if (query.empty()) return true;
  if (query.front() == '?') query.erase(0, 1);
  const bool ok = !query.empty() && query.find('=') != std::string::npos &&
                  query.find_first_of("?#\r\n \t") == std::string::npos;
  if (!ok) {
    OPENSSL_cleanse(query.data(), query.size());
    query.clear();
  }
  return ok;
}

HlsDecoder::HlsDecoder(HlsFetcher::Options fetch, std::string moduleFolder)
    : fetch_(std::move(fetch)),
      moduleFolder_(std::move(moduleFolder)),
      context_(std::make_unique<QObject>()) {}

HlsDecoder::~HlsDecoder() {
  stop();
  if (state_) {
    std::lock_guard lk(state_->lock);
    state_->decoderContext = nullptr;
  }
  // Waits for every session thread, retired ones included, while the members they may still reach
  // exist. The state's lock is released by then, so a session that needs it can finish.
  reap(true);
}

void HlsDecoder::reap(bool all) {
  for (auto it = threads_.begin(); it != threads_.end();) {
    // With all false, only threads that have set ended are joined, so start() does not wait for an
    // older session still winding down.
    if (all || it->state->ended.load()) {
      if (it->thread.joinable()) it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void HlsDecoder::answer(int result) {
  startTimer_.reset();
  if (Done done = std::move(pending_)) {
    // Cleared before the call, so a callback that starts a new session does not have its own
    // pending answer wiped afterwards.
    pending_ = nullptr;
    done(result);
  }
}

void HlsDecoder::start(std::string playlistUrl, std::string query, uint64_t inputToken,
                       audio::MediaSubmitHlsFn submit, Done done) {
  // Ends the previous session first, which also answers a start still pending with 2. The refusals
  // below call done before start() returns.
  stop();
  reap(false);
  const bool argumentsOk = inputToken != 0 && submit != nullptr && normaliseQuery(query) &&
                           !playlistUrl.empty() && isValidUtf8(playlistUrl);
  if (!argumentsOk) {
    OPENSSL_cleanse(query.data(), query.size());
    if (done) done(2);
    return;
  }
  loadError_.clear();
  // The module is kept once opened; after a failed load media_ stays null and the next start tries
  // again.
  if (media_ == nullptr) {
    media_ = moduleFolder_.empty() ? audio::mediaModule(loadError_)
                                   : audio::loadMediaModule(moduleFolder_, loadError_);
  }
  if (media_ == nullptr) {
    OPENSSL_cleanse(query.data(), query.size());
    if (done) done(2);
    return;
  }
  auto state = std::make_shared<HlsSessionState>();
  state->volume.store(volume_);
  state->decoderContext = context_.get();
  // The state stores this callback, so a strong pointer in it would form a cycle and the state
  // would never be freed.
  std::weak_ptr<HlsSessionState> weak = state;
  state->onPublished = [this, weak] {
    if (auto s = weak.lock()) onPublished(s);
  };
  state_ = state;
  pending_ = std::move(done);
  HlsSessionArgs args;
  args.playlistUrl = std::move(playlistUrl);
  args.query = std::move(query);
  args.inputToken = inputToken;
  args.submit = submit;
  args.fetch = fetch_;
  args.firstAudioTimeoutMs = firstAudioTimeoutMs_;
  args.media = media_;
  threads_.push_back({std::thread([state, args = std::move(args)]() mutable {
                        {
                          HlsSession session(state, std::move(args));
                          session.run();
                        }
                        // Set only after the inner block has destroyed the session, so a join in
                        // reap() has next to nothing left to wait for.
                        state->ended.store(true);
                      }),
                      state});
  startTimer_ = std::make_unique<QTimer>();
  startTimer_->setSingleShot(true);
  QObject::connect(startTimer_.get(), &QTimer::timeout, context_.get(), [this] {
    // Too slow to come up: the session is ended and the start fails.
    stop();
  });
  startTimer_->start(startTimeoutMs_);
}

void HlsDecoder::onPublished(const std::shared_ptr<HlsSessionState>& state) {
  // A late call from a replaced session, or one after the start was already answered, is ignored.
  if (state != state_ || !pending_) return;
  bool up = false;
  {
    std::lock_guard lk(state->lock);
    up = state->pipelineRunning && !state->stopRequested;
  }
  // stop() already answers 2 here, so the answer() below finds nothing pending.
  if (!up) stop();
  answer(up ? 0 : 2);
}

void HlsDecoder::stop() {
  // pending_ is only ever set after state_, so without a state there is no answer owed.
  if (!state_) return;
  {
    std::lock_guard lk(state_->lock);
    state_->stopRequested = true;
    if (SessionContext* session = state_->sessionContext) {
      // The session aborts its fetches and winds down on its own thread.
      QMetaObject::invokeMethod(
          session, [session] { session->session->onStop(); }, Qt::QueuedConnection);
    }
  }
  // No submission after this returns: the pump is told first and its block
  // in flight is waited out.
  state_->callbacksEnabled.store(false);
  while (state_->callbacksInFlight.load() != 0) std::this_thread::yield();
  answer(2);
}

// Applies a change only while the pipeline runs and no stop was asked for. change runs with the
// lock held, so it must be short and must not take that lock itself.
bool HlsDecoder::guarded(const std::function<void(HlsSessionState&)>& change) {
  if (!state_) return false;
  std::lock_guard lk(state_->lock);
  if (!state_->pipelineRunning || state_->stopRequested) return false;
  change(*state_);
  if (SessionContext* session = state_->sessionContext)
    QMetaObject::invokeMethod(
        session, [session] { session->session->wake(); }, Qt::QueuedConnection);
  return true;
}

bool HlsDecoder::seekBehindLive(double seconds) {
  // The negated comparison also catches NaN. With a window of 120 seconds, 90 goes through and 121
  // is refused.
  if (!(seconds >= 0.0) || !std::isfinite(seconds)) return false;
  if (!state_) return false;
  if (seconds > state_->windowSeconds.load()) return false;
  return guarded([seconds](HlsSessionState& s) { s.seekRequest = seconds; });
}

bool HlsDecoder::returnToLive() {
  return guarded([](HlsSessionState& s) { s.seekRequest = kReturnToLive; });
}

bool HlsDecoder::setPaused(bool paused) {
  return guarded([paused](HlsSessionState& s) { s.pauseRequested = paused; });
}

bool HlsDecoder::setVolume(float volume) {
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) return false;
  // Kept even without a session, so the next start() begins with it; the result only tells whether
  // a running session has it.
  volume_ = volume;
  if (!state_) return false;
  state_->volume.store(volume);
  std::lock_guard lk(state_->lock);
  return state_->pipelineRunning && !state_->stopRequested && !state_->failed.load();
}

double HlsDecoder::windowSeconds() const {
  return state_ ? state_->windowSeconds.load() : 0.0;
}

bool HlsDecoder::failed() const {
  return state_ && state_->failed.load();
}

uint32_t HlsDecoder::skippedSegments() const {
  return state_ ? state_->skippedSegments.load() : 0;
}

bool HlsDecoder::running() const {
  if (!state_) return false;
  std::lock_guard lk(state_->lock);
  return state_->pipelineRunning && !state_->stopRequested;
}

std::string HlsDecoder::stage() const {
  if (!state_) return {};
  std::lock_guard lk(state_->lock);
  return state_->stage;
}

std::string HlsDecoder::lastError() const {
  // A load failure comes first, because state_ may still belong to an earlier session. start()
  // clears the text once its arguments pass.
  if (!loadError_.empty()) return loadError_;
  if (!state_) return {};
  std::lock_guard lk(state_->lock);
  return state_->errorText;
}

}  // namespace qv::hls
