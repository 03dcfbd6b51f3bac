/*
 * Ties an HLS session, a DVR archive and an audio output into one engine. submit stamps incoming
 * PCM with a running sample position and copies it to the live queue for playback and to the
 * ingest queue for the archive. Seeking and resuming ask the store for a place and give it to the
 * read worker, while returning to live stops that worker. Output goes through the local device or,
 * with external output on, through the mix calls. started_ gates most controls, and hlsInputOpen_
 * separately gates submit.
 */
#include "engine/media_engine.h"

#include <cstring>
#include <new>

#include "frame/monotonic_clock.h"
#include "frame/utf8_path.h"

namespace quorvanta::media {

namespace {

constexpr size_t kMaxDirectoryBytes = 4096;
constexpr uint64_t kMaxByteBudget = 2147483648ull;

MediaSlotTable& slots() {
  return MediaSlotTable::instance();
}

// A playlist names the same broadcast whatever query it carries.
std::string playlistKey(const char* url) {
  std::string key(url);
  // Cuts at the first query or fragment mark, so live/a.m3u8?x=1 and live/a.m3u8?x=2 share a key
  // and a changed token keeps the DVR.
  const auto cut = key.find_first_of("?#");
  if (cut != std::string::npos) key.resize(cut);
  return key;
}

void fillBlock(PcmBlock& block, uint64_t start, const int16_t* frames, uint32_t count) {
  block.startSample = start;
  block.epoch = 0;
  block.frameCount = count;
  std::memcpy(block.frames, frames, static_cast<size_t>(count) * 4);
}

}  // namespace

// Returns nullptr on bad arguments, on an exception during construction, or when no slot can be
// claimed. The caller owns the returned engine.
MediaEngine* MediaEngine::create(const char* directory, uint32_t windowMinutes,
                                 uint64_t byteBudget) {
  if (directory == nullptr || windowMinutes < 1 || windowMinutes > 180) return nullptr;
  if (byteBudget < 1 || byteBudget > kMaxByteBudget) return nullptr;
  std::filesystem::path path;
  if (!absolutePathFromUtf8(directory, kMaxDirectoryBytes, path)) return nullptr;
  MediaEngine* engine = nullptr;
  try {
    engine = new MediaEngine(std::move(path), windowMinutes, byteBudget);
  } catch (...) {
    return nullptr;
  }
  if (!slots().claim(*engine)) {
    delete engine;
    return nullptr;
  }
  return engine;
}

// The callbacks turn decoder events into session state changes. Failures of the archive and of the
// read worker are only recorded here, as lastError_ 2 and 3.
MediaEngine::MediaEngine(std::filesystem::path directory, uint32_t windowMinutes,
                         uint64_t byteBudget)
    : store_(DvrStoreConfig{std::move(directory), windowMinutes * kSamplesPerMinute, byteBudget,
                            kSegmentDuration, kInitialPreSkip, DvrSegmentStore::kRingSlots}),
      decoder_(PlatformPcmHlsDecoder::Callbacks{
          [this] { session_.transition(kStateConnecting, kStateLive); },
          [this] { session_.transition(kStateLive, kStateStalled); },
          [this] {
            // The second transition is tried only if the session was not stalled.
            if (!session_.transition(kStateStalled, kStateLive)) session_.transition(8, kStateLive);
          },
          [this](const char*) { session_.fail(); }}),
      session_(liveQueue_, dvrQueue_, underrunFrames_),
      writer_(store_, kSegmentDuration),
      ingest_(IngestInput{ingestQueue_, discontinuity_}, writer_,
              [this](const char*) { lastError_.store(2, std::memory_order_release); }),
      reader_(store_),
      readWorker_(
          session_, reader_,
          [this](const char*) { lastError_.store(3, std::memory_order_release); },
          [this](uint64_t sample, SeekPoint& out) { return store_.nextSegmentFrom(sample, out); }),
      device_(session_.mixer) {
  session_.setDecoder(&decoder_);
}

MediaEngine::~MediaEngine() {
  shutDown(false);
}

// Input closes before the workers stop, so submit refuses new blocks during teardown, and the
// queues are emptied only after that. started_ falls last: until then a startHls on a running
// engine returns 0 instead of starting into a half-stopped one.
void MediaEngine::shutDown(bool clearOutputFlags) {
  slots().release(*this);
  if (clearOutputFlags) {
    externalOutput_.store(false, std::memory_order_release);
    externalAttached.store(false, std::memory_order_release);
  }
  hlsInputOpen_.store(false, std::memory_order_release);
  readWorker_.stop();
  session_.stop();
  device_.stop();
  ingest_.stop();
  liveQueue_.dropAll();
  dvrQueue_.dropAll();
  session_.mixer.reset();
  started_.store(false, std::memory_order_release);
}

void MediaEngine::stop() {
  shutDown(true);
}

// Must run before ingest starts, since clearing the files needs a closed store. With the same key
// and a live edge of 480000, the next submitted block starts at 480000; with another key the files
// go and numbering restarts at 0.
void MediaEngine::chooseTimeline(const char* playlistUrl) {
  std::string key = playlistKey(playlistUrl);
  if (hadSession_ && key == lastPlaylist_) {
    // A restart of the same broadcast keeps its DVR: the timeline goes on
    // from the stored live edge, where the store accepts packets again.
    nextInputFrame_.store(store_.liveEdgeSample(), std::memory_order_release);
  } else {
    store_.clearFiles();
    nextInputFrame_.store(0, std::memory_order_release);
  }
  hadSession_ = true;
  lastPlaylist_ = std::move(key);
}

int32_t MediaEngine::startHls(const char* playlistUrl, const char* tokenQuery) {
  if (playlistUrl == nullptr || tokenQuery == nullptr) return 0;
  // The exchange lets one of several concurrent callers through. Null arguments and a running
  // engine return 0 without touching lastError_.
  if (started_.exchange(true, std::memory_order_acq_rel)) return 0;
  // Clears started_ so that a later call can try again, and leaves the reason in lastError_.
  auto refuse = [this](int32_t error) {
    started_.store(false, std::memory_order_release);
    lastError_.store(error, std::memory_order_release);
    return 0;
  };
  try {
    hlsInputOpen_.store(false, std::memory_order_release);
    // shutDown gives the slot back, so a restart may have to claim one again and reattach external
    // output.
    if (slotIndex.load(std::memory_order_acquire) == kNoSlot) {
      if (!slots().claim(*this)) return refuse(5);
      if (externalOutput_.load(std::memory_order_acquire)) slots().attachOutput(*this);
    }
    lastError_.store(0, std::memory_order_release);
    lastPcmMs_.store(0, std::memory_order_release);
    paused_.store(false, std::memory_order_release);
    pausedSample_.store(0, std::memory_order_release);
    ingestEnabled_.store(true, std::memory_order_release);
    chooseTimeline(playlistUrl);

    if (!ingest_.start()) return refuse(2);
    if (!session_.start(playlistUrl, tokenQuery)) {
      ingest_.stop();
      return refuse(1);
    }
    // Input opens only once ingest and session both run; PCM arriving sooner is refused by submit.
    hlsInputOpen_.store(true, std::memory_order_release);
    if (!externalOutput_.load(std::memory_order_acquire) && !device_.start()) {
      session_.stop();
      ingest_.stop();
      hlsInputOpen_.store(false, std::memory_order_release);
      return refuse(4);
    }
    return 1;
  } catch (...) {
    // The throw may come from any step, so everything is stopped, whether or not it had started.
    hlsInputOpen_.store(false, std::memory_order_release);
    readWorker_.stop();
    session_.stop();
    device_.stop();
    ingest_.stop();
    return refuse(1);
  }
}

int32_t MediaEngine::submit(const int16_t* frames, uint32_t count) {
  if (!started_.load(std::memory_order_acquire) || !hlsInputOpen_.load(std::memory_order_acquire)) {
    return 0;
  }
  // The position advances even if a queue is full, so a lost block shows as a gap. If 1024 frames
  // at 48000 miss the archive, the next block starts at 49024, and the writer, expecting 48000,
  // begins a new segment.
  const uint64_t start = nextInputFrame_.fetch_add(count, std::memory_order_acq_rel);
  if (PcmBlock* slot = liveQueue_.writeSlot()) {
    fillBlock(*slot, start, frames, count);
    liveQueue_.commitWrite();
  } else {
    liveOverruns_.fetch_add(1, std::memory_order_relaxed);
  }
  // With ingest off, or its queue full, the flag tells the ingest side that the samples before and
  // after do not join up. Live playback is unaffected.
  if (!ingestEnabled_.load(std::memory_order_acquire)) {
    discontinuity_.store(true, std::memory_order_release);
  } else if (PcmBlock* slot = ingestQueue_.writeSlot()) {
    fillBlock(*slot, start, frames, count);
    ingestQueue_.commitWrite();
  } else {
    archiveOverruns_.fetch_add(1, std::memory_order_relaxed);
    discontinuity_.store(true, std::memory_order_release);
  }
  lastPcmMs_.store(monotonicMs(), std::memory_order_release);
  if (decoder_.running() && decoder_.takeFirstAudio()) decoder_.callbacks().onFirstAudio();
  // Arriving PCM ends a stall that state() or the decoder reported.
  session_.transition(kStateStalled, kStateLive);
  return 1;
}

// Also detects stalls: no timer runs here, so a silent input is noticed when someone asks. A last
// time of 0 means no PCM since the start, which does not count as a stall.
int32_t MediaEngine::state() {
  const int64_t last = lastPcmMs_.load(std::memory_order_acquire);
  if (started_.load(std::memory_order_acquire) && last != 0 && session_.state() == kStateLive &&
      monotonicMs() - last > kStallMs) {
    session_.transition(kStateLive, kStateStalled);
  }
  return session_.state();
}

int32_t MediaEngine::setPaused(bool paused) {
  if (!started_.load(std::memory_order_acquire)) return 0;
  // A repeated call succeeds without effect, so pausing twice does not overwrite the remembered
  // place.
  if (paused_.exchange(paused, std::memory_order_acq_rel) == paused) return 1;
  ProgramMixer& mixer = session_.mixer;
  if (paused) {
    pausedSample_.store(mixer.playoutSample.load(std::memory_order_acquire),
                        std::memory_order_release);
    mixer.mixerPaused.store(true, std::memory_order_release);
    return 1;
  }
  bool resumed = false;
  try {
    const uint64_t live = store_.liveEdgeSample();
    const uint64_t at = pausedSample_.load(std::memory_order_acquire);
    SeekPoint point;
    // With live at 960000 and the pause at 480000, this seeks 480000 samples back, or 10 seconds
    // at 48 kHz. A place of 0, or one not behind the live edge, falls through to live playback.
    if (at != 0 && at < live && store_.seekBehind(live, live - at, point)) {
      resumed = readWorker_.request(point);
    }
  } catch (...) {
    resumed = false;
  }
  if (!resumed) {
    readWorker_.stop();
    session_.returnToLive();
  }
  // Unpausing comes last, after the source has been switched, so that the mixer does not first
  // play on from the old one.
  mixer.mixerPaused.store(false, std::memory_order_release);
  return 1;
}

int32_t MediaEngine::seekBehindLive(uint32_t milliseconds) {
  if (!started_.load(std::memory_order_acquire) || milliseconds > kMaxSeekMs) return 0;
  try {
    const uint64_t live = store_.liveEdgeSample();
    // A live edge of 0 means there is nothing archived to seek in.
    if (live == 0) return 0;
    SeekPoint point;
    // There are 48 samples per millisecond, so 5000 ms becomes 240000. The cast comes first so
    // that the product is computed in 64 bits.
    if (!store_.seekBehind(live, static_cast<uint64_t>(milliseconds) * 48, point)) return 0;
    if (paused_.load(std::memory_order_acquire)) {
      // Paused, the seek moves where playback resumes (the resume reads from
      // the paused place) and what the position reads meanwhile.
      pausedSample_.store(point.targetSample, std::memory_order_release);
      session_.mixer.playoutSample.store(point.targetSample, std::memory_order_release);
      return 1;
    }
    return readWorker_.request(point) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t MediaEngine::returnToLive() {
  if (!started_.load(std::memory_order_acquire)) return 0;
  // The worker stops before the session switches, so it is no longer delivering DVR audio when
  // live playback takes over.
  readWorker_.stop();
  session_.returnToLive();
  if (paused_.load(std::memory_order_acquire)) {
    // Resumed, it plays live; paused, it reads as being at the live edge.
    pausedSample_.store(0, std::memory_order_release);
    session_.mixer.playoutSample.store(store_.liveEdgeSample(), std::memory_order_release);
  }
  return 1;
}

int32_t MediaEngine::setVolume(float volume) {
  if (!started_.load(std::memory_order_acquire)) return 0;
  if (!(volume >= 0.0f && volume <= 2.0f)) return 0;  // also refuses NaN
  session_.mixer.setVolume(volume);
  return 1;
}

// Works on a stopped engine too, but startHls turns ingest back on, so an earlier "off" does not
// outlast a start.
int32_t MediaEngine::setArchiveIngest(bool on) {
  ingestEnabled_.store(on, std::memory_order_release);
  return 1;
}

int32_t MediaEngine::setDvrWindowMinutes(uint32_t minutes) {
  if (minutes < 1 || minutes > 180) return 0;
  return store_.setWindow(minutes * kSamplesPerMinute) ? 1 : 0;
}

// Being switched to external output is not enough: the engine must also be attached, otherwise the
// mix calls return 0 and render nothing.
bool MediaEngine::mixReady() const {
  return externalOutput_.load(std::memory_order_acquire) &&
         externalAttached.load(std::memory_order_acquire);
}

int32_t MediaEngine::mixS16(int16_t* buffer, uint32_t frames) {
  if (!mixReady()) return 0;
  return session_.mixer.mixS16(buffer, frames) ? 1 : 0;
}

int32_t MediaEngine::mixF32(float* buffer, uint32_t frames) {
  if (!mixReady()) return 0;
  return session_.mixer.mixF32(buffer, frames) ? 1 : 0;
}

int32_t MediaEngine::setExternalOutput(bool on) {
  if (on) {
    if (!externalOutput_.load(std::memory_order_acquire)) {
      // The device stops before the flag is set, because mixReady depends on that flag and two
      // outputs would otherwise pull from the same mixer.
      device_.stop();
      externalOutput_.store(true, std::memory_order_release);
    }
    // Without a slot there is nothing to attach yet. A stopped engine still reports success,
    // because startHls attaches once it has claimed a slot; a running one reports failure.
    if (slotIndex.load(std::memory_order_acquire) == kNoSlot) {
      return started_.load(std::memory_order_acquire) ? 0 : 1;
    }
    return slots().attachOutput(*this) ? 1 : 0;
  }
  if (!externalOutput_.load(std::memory_order_acquire)) return 1;
  // Switching back is refused while still attached, so the local device cannot start beside an
  // external consumer.
  if (externalAttached.load(std::memory_order_acquire)) return 0;
  externalOutput_.store(false, std::memory_order_release);
  // If the device fails to start, external output stays off and the session keeps running without
  // a local output.
  if (started_.load(std::memory_order_acquire) && !device_.start()) {
    lastError_.store(4, std::memory_order_release);
    return 0;
  }
  return 1;
}

// Ends PCM input and local output but leaves started_, the session and ingest as they are, so
// seeking and the other controls are still accepted.
int32_t MediaEngine::releaseHlsOutput() {
  if (!started_.load(std::memory_order_acquire)) return 0;
  hlsInputOpen_.store(false, std::memory_order_release);
  device_.stop();
  return 1;
}

// Leaves *out untouched when the engine is not started.
int32_t MediaEngine::outputClockFrames(uint64_t* out) {
  if (!started_.load(std::memory_order_acquire)) return 0;
  *out = session_.mixer.outputClockFrames.load(std::memory_order_relaxed);
  return 1;
}

}  // namespace quorvanta::media
