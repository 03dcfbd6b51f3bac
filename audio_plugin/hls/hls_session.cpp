/*
 * Runs one HLS session as a chain of coroutines on a single thread: start, control loop, teardown.
 * Playlists are fetched and checked first, which settles the key URIs and encrypted init sections
 * that segments may use. feed() then takes the segment at nextSequence_, has it fetched, decrypted
 * and decoded into pending_, and moves the samples to the ring the pump was built with. Since that
 * chain does one thing at a time, the place and pending_ need no lock; requests and outcome pass
 * through state_.
 */
#include "hls/hls_session.h"

#include <openssl/crypto.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <thread>

#include "hls/hls_codes.h"
#include "hls/hls_origin_rules.h"

namespace qv::hls {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr size_t kMediaSegmentLimit = 16u << 20;
constexpr int kControlWakeMs = 100;

std::string_view textOf(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Zeroes the bytes first, as clear() alone would leave the key in the vector's storage and a plain
// memset could be optimised away.
void wipe(std::vector<uint8_t>& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

// decoder_ reads the member args_.media, which works because args_ is declared before decoder_ and
// so is initialised first.
HlsSession::HlsSession(std::shared_ptr<HlsSessionState> state, HlsSessionArgs args)
    : state_(std::move(state)), args_(std::move(args)), decoder_(args_.media, 48000) {}

HlsSession::~HlsSession() {
  OPENSSL_cleanse(args_.query.data(), args_.query.size());
  for (auto& [uri, bytes] : keyCache_) wipe(bytes);
}

// Blocks the calling thread until main() has finished. The loop, context and timer live in this
// stack frame, so the members that point to them are cleared before it returns.
void HlsSession::run() {
  QEventLoop loop;
  SessionContext context(this);
  QTimer waker;
  waker.setSingleShot(true);
  loop_ = &loop;
  context_ = &context;
  waker_ = &waker;
  {
    std::lock_guard lk(state_->lock);
    state_->sessionContext = context_;
  }
  // A QCoro task starts at once and runs to its first suspension, so the loop, timer and context
  // must be in place before this call. If it gets to its end here, its quit() comes before exec()
  // and has no effect, hence the test of finished_.
  auto task = main();
  // A start that fails before its first wait has finished already.
  if (!finished_) loop.exec();
  context_ = nullptr;
  waker_ = nullptr;
  loop_ = nullptr;
}

void HlsSession::setStage(const char* label) {
  stage_ = label;
  std::lock_guard lk(state_->lock);
  state_->stage = label;
}

bool HlsSession::stopping() {
  std::lock_guard lk(state_->lock);
  return state_->stopRequested;
}

// Aborting covers a wait on the network and wake() a wait on the timer, so the coroutine gets to
// its next stopping() check from either.
void HlsSession::onStop() {
  if (fetcher_) fetcher_->abortAll();
  wake();
}

// A wake that finds nobody asleep is kept in wakePending_ and makes the next sleep() return at
// once, so it is not lost. During a sleep the timer is restarted with 0 ms and fires on a
// following turn of the event loop.
void HlsSession::wake() {
  wakePending_ = true;
  if (sleeping_ && waker_) waker_->start(0);
}

QCoro::Task<void> HlsSession::sleep(int ms) {
  if (wakePending_ || waker_ == nullptr) {
    wakePending_ = false;
    co_return;
  }
  sleeping_ = true;
  waker_->start(ms);
  co_await qCoro(waker_, &QTimer::timeout);
  sleeping_ = false;
  wakePending_ = false;
}

// An explicitError_ set by startPipeline() wins over the text built from stage and code. A failed
// start skips the control loop but still goes through teardown().
QCoro::Task<void> HlsSession::main() {
  const int32_t code = co_await startPipeline();
  if (code != kOk && explicitError_.empty()) explicitError_ = stageError(stage_, code);
  publish(code == kOk);
  if (code == kOk) co_await controlLoop();
  teardown();
  finished_ = true;
  loop_->quit();
}

// The outcome is complete before onPublished is queued. Queuing also matters because a direct call
// would run with the lock held.
void HlsSession::publish(bool up) {
  if (!up) state_->callbacksEnabled.store(false);
  std::lock_guard lk(state_->lock);
  state_->published = true;
  state_->pipelineRunning = up;
  state_->errorText = up ? std::string() : explicitError_;
  if (up) state_->stage = "running";
  if (state_->decoderContext != nullptr && state_->onPublished)
    QMetaObject::invokeMethod(state_->decoderContext, state_->onPublished, Qt::QueuedConnection);
}

// Walks the playlists depth first. The root is depth 0, so depths 0 to 4 pass and 5 is refused.
// One playlist that is refused or cannot be fetched fails the whole tree; accepted key URIs gather
// in keys_.
QCoro::Task<int32_t> HlsSession::validateTree(std::string text, HlsUri playlist, int depth) {
  if (depth > kMaxDepth) co_return kAccessDenied;
  std::vector<HlsUri> children;
  if (!validatePlaylistKeys(text, playlist, *root_, keys_) ||
      !listChildPlaylists(text, playlist, *root_, &children))
    co_return kAccessDenied;
  for (const HlsUri& child : children) {
    // Recording the URI before the fetch stops a playlist that names itself or a parent from
    // recursing. The root counts too, so the limit of 32 leaves room for 31 others.
    if (!visited_.insert(child.toString()).second) continue;
    if (visited_.size() > kMaxPlaylists) co_return kAccessDenied;
    const FetchResult r = co_await fetcher_->fetch(child, {}, kPlaylistLimit);
    if (!r.ok()) co_return r.code;
    const int32_t code = co_await validateTree(std::string(textOf(r.body)), child, depth + 1);
    if (code != kOk) co_return code;
  }
  co_return kOk;
}

// Each setStage() comes before the work it names, because main() builds the error text from the
// last stage set.
QCoro::Task<int32_t> HlsSession::startPipeline() {
  setStage("initialize");
  const auto root = HlsUri::parseAbsolute(args_.playlistUrl);
  if (!root) co_return kInvalidArg;
  if (!hlsUrlAllowList(*root)) co_return kAccessDenied;
  root_ = root;

  setStage("configure HTTP client");
  fetcher_ = std::make_unique<HlsFetcher>(args_.fetch);

  setStage("download root manifest");
  const FetchResult rootReply = co_await fetcher_->fetch(*root_, {}, kPlaylistLimit);
  if (!rootReply.ok()) co_return rootReply.code;
  const std::string rootText(textOf(rootReply.body));
  if (const double window = sumSegmentDurations(rootText); window > 0)
    state_->windowSeconds.store(window);
  visited_.insert(root_->toString());
  if (const int32_t code = co_await validateTree(rootText, *root_, 0); code != kOk) co_return code;
  std::string rewritten;
  if (!rewritePlaylist(rootText, *root_, *root_, rewritten, inits_)) co_return kAccessDenied;

  setStage("create adaptive media source");
  if (parseMediaPlaylist(rootText, *root_)) {
    mediaUri_ = root_;
  } else {
    mediaUri_ = chooseAudioPlaylist(rootText, *root_);
    if (!mediaUri_ || !isSameOrigin(*root_, *mediaUri_)) co_return kFail;
  }
  if (const int32_t code = co_await loadMediaPlaylist(); code != kOk) co_return code;

  setStage("create audio graph");
  ring_ = std::make_unique<PcmRing>(kRingFrames);

  setStage("create audio frame output");
  pump_ = std::make_unique<HlsFramePump>(*ring_, *state_, args_.inputToken, args_.submit);

  setStage("create media-source audio input");
  state_->callbacksEnabled.store(true);
  // Starts 6 s before the end of the window: a 30 s window starts at 24 s, one shorter than 6 s at
  // its beginning.
  place(std::max(0.0, media_.windowSeconds - kLiveOffsetSeconds));
  firstAudioDeadline_ = SteadyClock::now() + std::chrono::milliseconds(args_.firstAudioTimeoutMs);
  while (bufferedFrames() == 0) {
    if (stopping()) co_return kAbort;
    if (SteadyClock::now() >= firstAudioDeadline_) {
      explicitError_ = stage_ + ": timed out";
      co_return kAbort;
    }
    if (SteadyClock::now() - lastReload_ >=
        std::chrono::duration<double>(std::max(1.0, media_.targetDuration)))
      co_await loadMediaPlaylist();
    co_await feed();
    if (!undecryptable_.empty()) {
      // A wrong key never gives audio: say so now, not at the time-out.
      setStage(undecryptable_.substr(0, undecryptable_.find(':')).c_str());
      explicitError_ = undecryptable_;
      co_return kFail;
    }
    if (bufferedFrames() == 0) co_await sleep(20);
  }
  // From here on playoutDeadline() goes by the buffered audio, and a segment that its key does not
  // open is skipped instead of ending the session.
  started_ = true;
  pump_->start();
  co_return kOk;
}

// media_ is replaced only after the checks have passed, so a failed reload leaves the old list
// usable. lastReload_ is set before the fetch, so a failure also waits a full interval before the
// next try.
QCoro::Task<int32_t> HlsSession::loadMediaPlaylist() {
  lastReload_ = SteadyClock::now();
  const FetchResult r = co_await fetcher_->fetch(*mediaUri_, {}, kPlaylistLimit);
  if (!r.ok()) co_return r.code;
  const std::string text(textOf(r.body));
  std::string rewritten;
  if (!validatePlaylistKeys(text, *mediaUri_, *root_, keys_) ||
      !rewritePlaylist(text, *mediaUri_, *root_, rewritten, inits_))
    co_return kAccessDenied;
  auto media = parseMediaPlaylist(text, *mediaUri_);
  if (!media) co_return kFail;
  if (media->windowSeconds > 0) state_->windowSeconds.store(media->windowSeconds);
  media_ = std::move(*media);
  haveMedia_ = true;
  co_return kOk;
}

// Turns seconds from the window's start into a segment and an offset in it. With three 4 s
// segments, 6.0 gives the second one and a skip of 2.0 s. A place past the end falls on the last
// segment, with the skip clamped to its duration.
void HlsSession::place(double seconds) {
  skipSeconds_ = 0.0;
  if (media_.segments.empty()) {
    nextSequence_ = media_.mediaSequence;
    return;
  }
  double start = 0.0;
  for (size_t i = 0; i < media_.segments.size(); ++i) {
    const MediaSegment& s = media_.segments[i];
    if (seconds < start + s.duration || i + 1 == media_.segments.size()) {
      nextSequence_ = s.sequence;
      skipSeconds_ = std::clamp(seconds - start, 0.0, s.duration);
      return;
    }
    start += s.duration;
  }
}

size_t HlsSession::bufferedFrames() const {
  return (ring_ ? ring_->buffered() : 0) + (pending_.size() - pendingAt_) / 2;
}

// The ring may take fewer frames than offered; the rest waits in pending_ from pendingAt_ on.
// pendingAt_ counts floats, two to a frame, hence the factor of 2.
size_t HlsSession::pushPending() {
  if (pendingAt_ >= pending_.size()) return 0;
  const size_t n = ring_->write(pending_.data() + pendingAt_, (pending_.size() - pendingAt_) / 2);
  pendingAt_ += 2 * n;
  if (pendingAt_ >= pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  return n;
}

// The abort is tested first: a fetch cut off by a stop must be neither retried nor counted as
// skipped.
HlsSession::Outcome HlsSession::failureOf(const FetchResult& r, bool aborted) {
  if (aborted) return Outcome::abandoned;
  return r.transient() ? Outcome::transient : Outcome::refused;
}

bool HlsSession::seekPending() {
  std::lock_guard lk(state_->lock);
  return state_->seekRequest >= 0.0;
}

// The time at which the buffered audio runs out: 96000 frames give 2 s from now. Before the start
// the first-audio deadline applies instead.
SteadyClock::time_point HlsSession::playoutDeadline() const {
  const auto now = SteadyClock::now();
  if (!started_) return firstAudioDeadline_;
  const size_t buffered = bufferedFrames();
  // A starved listener (after a seek, or behind a slow origin) waits for
  // the segment at most as long as it sits behind live.
  const double seconds = buffered == 0 ? kLiveOffsetSeconds : buffered / 48000.0;
  return now +
         std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Handles at most one segment per call, and none while decoded samples still wait or 6 s (288000
// frames) are buffered. nextSequence_ advances before the attempt, so a segment that is given up
// does not block the ones after it.
QCoro::Task<void> HlsSession::feed() {
  pushPending();
  if (pendingAt_ < pending_.size()) co_return;
  if (bufferedFrames() >= static_cast<size_t>(kAheadSeconds * 48000)) co_return;
  if (media_.segments.empty()) co_return;
  // A place that slid out of the window resumes at its first segment.
  if (nextSequence_ < media_.segments.front().sequence) {
    nextSequence_ = media_.segments.front().sequence;
    skipSeconds_ = 0.0;
  }
  // The check above keeps this unsigned subtraction from wrapping. It relies on consecutive
  // sequence numbers: 105 in a list that starts at 100 is index 5.
  const uint64_t offset = nextSequence_ - media_.segments.front().sequence;
  if (offset >= media_.segments.size()) co_return;  // not published yet
  const MediaSegment segment = media_.segments[offset];
  ++nextSequence_;
  const double skip = skipSeconds_;
  skipSeconds_ = 0.0;
  if (segment.unsupportedKey) {
    state_->skippedSegments.fetch_add(1);
    co_return;
  }
  // Retried while its audio can still arrive before it is due to play.
  const auto due = playoutDeadline();
  const size_t before = pending_.size();
  Attempt attempt;
  // Makes up to three attempts, 200 ms and then 400 ms apart, and gives up early when the next
  // wait would reach the due time. Stop and seek are tested after each wait because a wake() can
  // cut it short.
  for (int retry = 0;; ++retry) {
    attempt = co_await playSegment(segment);
    if (attempt.outcome != Outcome::transient || retry == kSegmentRetries) break;
    const int backoffMs = kRetryBackoffMs << retry;
    if (SteadyClock::now() + std::chrono::milliseconds(backoffMs) >= due) break;
    co_await sleep(backoffMs);
    if (stopping() || seekPending()) co_return;
  }
  if (attempt.outcome == Outcome::abandoned) co_return;
  if (attempt.outcome != Outcome::played) {
    pending_.resize(before);
    if (attempt.outcome == Outcome::undecryptable && !started_) undecryptable_ = attempt.error;
    state_->skippedSegments.fetch_add(1);
    co_return;
  }
  // Drops the audio before the point place() chose: a skip of 2.0 s is 96000 frames, or 192000
  // floats. std::min covers a segment that decoded to less than that.
  const size_t drop =
      std::min((pending_.size() - before) / 2, static_cast<size_t>(std::llround(skip * 48000.0)));
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(before),
                 pending_.begin() + static_cast<std::ptrdiff_t>(before + 2 * drop));
  pushPending();
}

// The outcome starts as refused, so an early return that leaves it alone means no retry. Only a
// key that passed the checks below enters the cache; the caller gets a copy and wipes it after
// use.
QCoro::Task<HlsSession::Attempt> HlsSession::key(std::string uri) {
  Attempt out;
  if (const auto it = keyCache_.find(uri); it != keyCache_.end()) {
    out.outcome = Outcome::played;
    out.bytes = it->second;
    co_return out;
  }
  const auto keyUri = HlsUri::parseAbsolute(uri);
  // Keys only when the playlists allowed them, under "/keys/", with the
  // authorization query, and exactly 16 bytes.
  if (!keyUri || !keys_.count(uri) || args_.query.empty() || keyUri->path.rfind("/keys/", 0) != 0)
    co_return out;
  FetchResult r = co_await fetcher_->fetch(*keyUri, args_.query, kKeyLength);
  if (!r.ok() || r.body.size() != kKeyLength) {
    wipe(r.body);
    out.outcome = r.ok() ? Outcome::refused : failureOf(r, fetcher_->aborted());
    co_return out;
  }
  keyCache_[uri] = r.body;
  out.outcome = Outcome::played;
  out.bytes = r.body;
  wipe(r.body);
  co_return out;
}

QCoro::Task<HlsSession::Attempt> HlsSession::init(const MediaSegment& segment) {
  Attempt out;
  // The byte range is part of the cache key because one file can hold several init sections: 720
  // bytes at offset 0 add "@0:720". The cached bytes are already decrypted, so a hit needs no key.
  const std::string cacheKey =
      *segment.mapUri + (segment.mapRange ? "@" + std::to_string(segment.mapRange->offset) + ":" +
                                                std::to_string(segment.mapRange->length)
                                          : std::string());
  if (const auto it = initCache_.find(cacheKey); it != initCache_.end()) {
    out.outcome = Outcome::played;
    out.bytes = it->second;
    co_return out;
  }
  const auto mapUri = HlsUri::parseAbsolute(*segment.mapUri);
  if (!mapUri || !isSameOrigin(*root_, *mapUri)) co_return out;
  FetchResult r = co_await fetcher_->fetch(*mapUri, {}, kInitSegmentLimit, segment.mapRange);
  if (!r.ok()) {
    out.outcome = failureOf(r, fetcher_->aborted());
    co_return out;
  }
  std::vector<uint8_t> plain = std::move(r.body);
  if (const auto it = inits_.find(*segment.mapUri); it != inits_.end()) {
    // An init section under an AES-128 key: decrypted here with that key.
    const InitSegmentKey entry = it->second;
    Attempt k = co_await key(entry.keyUri);
    if (k.outcome != Outcome::played) co_return k;
    std::vector<uint8_t> decrypted;
    const bool ok = decryptAes128Cbc(plain, k.bytes, entry.iv, decrypted) && !decrypted.empty();
    wipe(k.bytes);
    if (!ok) {
      out.outcome = Outcome::undecryptable;
      out.error = "decrypt init section: invalid padding";
      co_return out;
    }
    plain = std::move(decrypted);
  }
  initCache_[cacheKey] = plain;
  out.outcome = Outcome::played;
  out.bytes = std::move(plain);
  co_return out;
}

// Appends the samples to pending_ and reports the outcome; retrying is left to feed(). A stop seen
// after the init section or the segment fetch becomes abandoned, which feed() does not count as
// skipped.
QCoro::Task<HlsSession::Attempt> HlsSession::playSegment(MediaSegment segment) {
  Attempt out;
  const auto uri = HlsUri::parseAbsolute(segment.uri);
  if (!uri || !isSameOrigin(*root_, *uri)) co_return out;
  std::vector<uint8_t> initBytes;
  bool initDecrypted = false;
  if (segment.mapUri) {
    Attempt i = co_await init(segment);
    if (stopping()) i.outcome = Outcome::abandoned;
    if (i.outcome != Outcome::played) co_return i;
    initBytes = std::move(i.bytes);
    initDecrypted = inits_.count(*segment.mapUri) != 0;
  }
  // Media segments go without the query.
  FetchResult r = co_await fetcher_->fetch(*uri, {}, kMediaSegmentLimit, segment.range);
  if (stopping()) r.code = kAbort;
  if (!r.ok()) {
    out.outcome = failureOf(r, fetcher_->aborted() || stopping());
    co_return out;
  }
  std::vector<uint8_t> plain = std::move(r.body);
  if (segment.keyUri) {
    Attempt k = co_await key(*segment.keyUri);
    if (k.outcome != Outcome::played) co_return k;
    std::vector<uint8_t> decrypted;
    const bool ok = decryptAes128Cbc(plain, k.bytes, segment.iv, decrypted);
    wipe(k.bytes);
    if (!ok) {
      out.outcome = Outcome::undecryptable;
      out.error = "decrypt segment: invalid padding";
      co_return out;
    }
    plain = std::move(decrypted);
  }
  const size_t before = pending_.size();
  if (decoder_.decode(initBytes, plain, pending_)) {
    out.outcome = Outcome::played;
    co_return out;
  }
  pending_.resize(before);
  // What a right key opened and FFmpeg still cannot read is most likely a
  // wrong key whose padding happened to pass.
  if (segment.keyUri || initDecrypted) {
    out.outcome = Outcome::undecryptable;
    out.error = std::string(segment.keyUri ? "decrypt segment" : "decrypt init section") +
                ": not a readable stream (" + decoder_.lastError() + ")";
  }
  co_return out;
}

QCoro::Task<void> HlsSession::controlLoop() {
  for (;;) {
    double seek = -1.0;
    bool pause = false;
    {
      std::lock_guard lk(state_->lock);
      if (state_->failed.load()) state_->stopRequested = true;
      if (state_->stopRequested) break;
      // Resetting the request to -1 under the same lock applies a seek once; of several made
      // between two rounds, the last one counts.
      seek = state_->seekRequest;
      state_->seekRequest = -1.0;
      pause = state_->pauseRequested;
    }
    if (seek >= 0.0) {
      const double window = state_->windowSeconds.load();
      const double behind = seek >= kReturnToLive ? kLiveOffsetSeconds : seek;
      // Seconds behind live become seconds from the window's start: in a 60 s window, 20 gives 40
      // and 90 is clamped to 0.
      const double target = std::isfinite(window) ? std::clamp(window - behind, 0.0, window) : 0.0;
      // The pump is held while the ring is emptied and the place moves. Samples still in pending_
      // belong to the old place and must go too, or feed() would push them first.
      pump_->hold();
      ring_->clear();
      pending_.clear();
      pendingAt_ = 0;
      decoder_.reset();
      place(target);
      pump_->release();
    }
    if (pause != appliedPause_) {
      pump_->setPaused(pause);
      appliedPause_ = pause;
    }
    const double reloadEvery = std::max(1.0, media_.targetDuration);
    if (!media_.endList &&
        SteadyClock::now() - lastReload_ >= std::chrono::duration<double>(reloadEvery))
      co_await loadMediaPlaylist();  // a refused reload keeps the last playlist
    // Goes back to the locked check at the top, which is where the loop ends.
    if (stopping()) continue;
    if (!pause) co_await feed();
    if (stopping()) continue;
    // Room for what was decoded comes as the pump plays it.
    co_await sleep(pendingAt_ < pending_.size() ? 20 : kControlWakeMs);
  }
}

// The order matters: callbacks are disabled, the pump is stopped, those in flight are waited for,
// and only then is the pump freed. sessionContext is cleared under the lock because run() destroys
// the context soon after.
void HlsSession::teardown() {
  state_->callbacksEnabled.store(false);
  if (pump_) pump_->stop();
  while (state_->callbacksInFlight.load() != 0) std::this_thread::yield();
  if (fetcher_) fetcher_->abortAll();
  OPENSSL_cleanse(args_.query.data(), args_.query.size());
  args_.query.clear();
  for (auto& [uri, bytes] : keyCache_) wipe(bytes);
  keyCache_.clear();
  pump_.reset();
  fetcher_.reset();
  std::lock_guard lk(state_->lock);
  state_->published = true;
  state_->pipelineRunning = false;
  state_->sessionContext = nullptr;
}

}  // namespace qv::hls
