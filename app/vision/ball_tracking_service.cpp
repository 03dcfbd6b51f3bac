/*
 * Runs a camera session with its ball tracker, publishes the results and keeps the settings.
 * Starting, stopping, fault handling and the delayed tracker release each wait for a turn on
 * chain_, so that they do not interleave on the camera. Coroutines hold a token of guard_ because
 * the service may be destroyed while they wait. Results from the engine go through onResult and
 * emitPacket to the history, the OSC output and the subscribers. The engine may be destroyed only
 * after its camera has stopped; otherwise it is parked in awaitingRelease_ and retried.
 */
#include "vision/ball_tracking_service.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/callback_error.h"
#include "base/detached_task.h"
#include "base/platform_channel_error.h"
#include "vision/model/json_text.h"

namespace qv::tracking {

namespace {

constexpr base::Millis kFaultPeriod(1000);
constexpr base::Millis kSaveDelay(400);
constexpr base::Millis kAutotunePoll(100);
constexpr int kAutotuneWindowMs = 5000;
constexpr double kHistoryMs = 6000;
constexpr int kReleaseAttempts = 5;

// A failure the service raises itself, with its exact sentence.
class TrackingFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rethrows the stored exception to choose its text by type, so failure must not be null. A plug-in
// error gives its message, or its code when the message is empty.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const base::PlatformChannelError& e) {
    // A plug-in that is not there answered nothing: its text says so.
    if (e.notImplemented()) return e.what();
    return e.message().empty() ? e.code() : e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

int clampPort(double port) {
  // Clamped as a double before the cast, since converting a double that does not fit an int is
  // undefined. 70000 becomes 65535 and 0 becomes 1.
  return static_cast<int>(std::clamp(port, 1.0, 65535.0));
}

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// A missing key, or an object argument that is not an object, reads as JSON null, so callers need
// only test the type they want. The reference points into the argument, which must outlive it.
const Json& memberOf(const Json& object, const char* key) {
  static const Json kNone;
  const auto it = object.find(key);
  return it == object.end() ? kNone : *it;
}

// Both arguments are taken by value: the coroutine owns the store and the text for as long as the
// write runs.
QCoro::Task<> writeQuietly(std::shared_ptr<VisionStore> store, std::string text) {
  try {
    co_await store->write(std::move(text));
  } catch (...) {
    // A failed save is not reported; the next change saves again.
  }
}

QCoro::Task<> indicatorQuietly(CameraBridge* bridge, bool on) {
  try {
    co_await bridge->setIndicator(on);
  } catch (...) {
    // The indicator never reaches the state.
  }
}

QCoro::Task<> sendQuietly(OscOutput* osc, BallPacket packet) {
  co_await osc->sendReliably(packet);
}

}  // namespace

BallTrackingService::BallTrackingService(Dependencies deps, std::shared_ptr<VisionStore> store)
    : clock_(deps.clock),
      scheduler_(deps.scheduler),
      bridge_(deps.camera),
      engineFactory_(std::move(deps.engineFactory)),
      oscResolver_(std::move(deps.oscResolver)),
      result_(std::nullopt),
      store_(store ? store : std::make_shared<MemoryVisionStore>()),
      storeGiven_(store != nullptr),
      chain_(deps.scheduler) {}

BallTrackingService::~BallTrackingService() = default;

// Works once, and only when the constructor got no store. Clearing loaded_ makes the next load
// read from the new store.
void BallTrackingService::useStore(std::shared_ptr<VisionStore> store) {
  if (storeGiven_ || !store) return;
  store_ = std::move(store);
  storeGiven_ = true;
  loaded_ = false;
}

// --- settings document ---

QCoro::Task<> BallTrackingService::load() {
  if (loading_) {
    // A load under way for this store: wait for what it reads.
    base::SharedResult<> running = *loading_;
    // This waits on a copy, because the load that finishes resets loading_.
    co_await running;
    co_return;
  }
  // Tested after loading_: loaded_ is already true while the first read is still running, and a
  // caller would otherwise return before the settings are in. A failed read is not repeated for
  // the same store.
  if (loaded_) co_return;
  loaded_ = true;
  base::SharedResult<> done(scheduler_);
  loading_ = done;
  auto alive = guard_.token();
  co_await loadOnce(store_);
  done.complete();
  if (alive && loading_ && *loading_ == done) loading_.reset();
}

QCoro::Task<> BallTrackingService::loadOnce(std::shared_ptr<VisionStore> store) {
  auto alive = guard_.token();
  std::optional<std::string> text;
  try {
    text = co_await store->read();
  } catch (...) {
    co_return;  // unreadable: what is set stays
  }
  if (!alive || !text) co_return;
  const auto doc = parseJsonText(*text);
  if (!doc || !doc->is_object()) co_return;
  try {
    params_ = BallParams::fromJson(memberOf(*doc, "params"));
    camera_ = CameraSettings::fromJson(memberOf(*doc, "camera"));
    const Json& osc = memberOf(*doc, "osc");
    if (osc.is_object()) {
      const Json& on = memberOf(osc, "on");
      // Anything but a JSON true switches OSC off, whereas a host or port of the wrong type leaves
      // the current value.
      oscOn_ = on.is_boolean() && on.get<bool>();
      if (const Json& host = memberOf(osc, "host"); host.is_string()) {
        oscHost_ = host.get<std::string>();
      }
      // Clamped as setOsc does: the socket would take 70000 as another port.
      if (const Json& port = memberOf(osc, "port"); port.is_number_integer()) {
        oscPort_ = clampPort(port.get<double>());
      }
      replaceOsc();
    }
  } catch (...) {
    // What was set so far stays.
  }
  notify();
}

std::string BallTrackingService::settingsText() const {
  Json doc = Json::object();
  doc["params"] = params_.toJson();
  doc["camera"] = camera_.toJson();
  Json osc = Json::object();
  osc["on"] = oscOn_;
  osc["host"] = oscHost_;
  osc["port"] = oscPort_;
  doc["osc"] = std::move(osc);
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void BallTrackingService::save() {
  // The text is built when the timer fires, not now, so the write contains changes made during the
  // delay.
  saveTimer_ = scheduler_.after(kSaveDelay, [this] {
    base::runDetached(writeQuietly(store_, settingsText()), "vision settings save");
  });
}

QCoro::Task<> BallTrackingService::flushSave() {
  // Without a pending save there is nothing to flush. Cancelling the timer keeps the same change
  // from being written twice.
  if (!saveTimer_.active()) co_return;
  saveTimer_.cancel();
  // The store is held by the write, so it may outlive the service.
  co_await writeQuietly(store_, settingsText());
}

void BallTrackingService::setParams(BallParams params) {
  params_ = std::move(params);
  // A live engine takes the parameters at once; without one, the next start hands them over.
  if (engine_) engine_->setParams(params_);
  save();
  notify();
}

QCoro::Task<> BallTrackingService::setCameraSettings(CameraSettings settings) {
  auto alive = guard_.token();
  // Compared before camera_ is overwritten. Going from 30 to 60 fps while running restarts the
  // camera; a change of mirror alone is just saved and announced.
  const bool restart = state_ == TrackingState::running &&
                       (settings.cameraId != camera_.cameraId || settings.width != camera_.width ||
                        settings.height != camera_.height || settings.fps != camera_.fps);
  const bool lockChanged = settings.lockAuto != camera_.lockAuto;
  camera_ = std::move(settings);
  save();
  notify();
  if (restart) {
    co_await stop();
    if (!alive) co_return;
    co_await start();
  } else if (lockChanged && state_ == TrackingState::running) {
    co_await bridge_.lockAuto(camera_.lockAuto);
  }
}

QCoro::Task<> BallTrackingService::refreshCameras() {
  auto alive = guard_.token();
  std::vector<CameraDevice> listed;
  try {
    listed = co_await bridge_.list();
  } catch (...) {
    listed.clear();  // a failed list is an empty one
  }
  if (!alive) co_return;
  cameras_ = std::move(listed);
  // Set after a failed listing too: it tells that the cameras were asked for, not that there are
  // some.
  camerasListed_ = true;
  notify();
}

void BallTrackingService::setOsc(std::optional<bool> on, std::optional<std::string> host,
                                 std::optional<int> port) {
  if (on) oscOn_ = *on;
  if (host) oscHost_ = trimmed(*host);
  if (port) oscPort_ = clampPort(*port);
  replaceOsc();
  save();
  notify();
}

// Host and port are fixed when the output is built, so a change of either needs a new one. While
// OSC is off there is none.
void BallTrackingService::replaceOsc() {
  if (osc_) osc_->close();
  osc_.reset();
  if (oscOn_)
    osc_ = std::make_unique<OscOutput>(oscHost_, oscPort_, clock_, scheduler_, oscResolver_);
}

void BallTrackingService::muteOsc() {
  if (oscMuted_) return;
  if (osc_) {
    BallPacket stopPacket = inactivePacket();
    // Handed straight to the output, because emitPacket skips OSC once oscMuted_ is set.
    base::runDetached(sendQuietly(osc_.get(), stopPacket), "OSC stop packet");
  }
  oscMuted_ = true;
  notify();
}

void BallTrackingService::unmuteOsc() {
  if (!oscMuted_) return;
  oscMuted_ = false;
  notify();
}

// --- start and stop ---

QCoro::Task<> BallTrackingService::start() {
  // startPending_ covers the time between this call and its turn on the chain, when state_ does
  // not say starting yet. Without it, repeated calls would queue up.
  if (state_ == TrackingState::starting || state_ == TrackingState::running || startPending_) {
    co_return;
  }
  startPending_ = true;
  auto alive = guard_.token();
  try {
    co_await startInTurn();
  } catch (...) {
    base::reportCurrentException("vision start");
  }
  if (alive) startPending_ = false;
}

QCoro::Task<> BallTrackingService::startInTurn() {
  auto alive = guard_.token();
  auto turn = co_await chain_.turn();
  if (!alive) co_return;
  // Checked again, since the state may have changed during the wait for the turn.
  if (state_ == TrackingState::starting || state_ == TrackingState::running) co_return;
  if (canTrack_ && !canTrack_()) {
    error_ = notAllowedMessage_;
    state_ = TrackingState::error;
    notify();
    co_return;
  }
  co_await load();
  if (!alive) co_return;
  state_ = TrackingState::starting;
  error_.reset();
  notify();

  std::exception_ptr failure;
  try {
    if (awaitingRelease_) {
      // A tracker left over from a camera that did not stop has to go first. If the camera still
      // refuses to stop, the start ends here with an error.
      const bool released = co_await release();
      if (!alive) co_return;
      if (!released) {
        state_ = TrackingState::error;
        error_ = kLastSessionHeld;
        notify();
        co_return;
      }
    }
    if (!engine_) {
      engine_ = engineFactory_ ? engineFactory_() : nullptr;
      if (!engine_) throw TrackingFailure(kNotAvailable);
      // Keeps packet numbers rising across engines: after a last packet 41 the offset is 42, so a
      // result numbered 0 goes out as 42.
      seqOffset_ = lastPacket_.seq + 1;
    }
    const bool granted = co_await bridge_.requestPermission();
    if (!alive) co_return;
    if (!granted) throw TrackingFailure(kPermissionRefused);
    if (cameras_.empty()) {
      co_await refreshCameras();
      if (!alive) co_return;
    }
    engine_->setParams(params_);
    if (!resultsSub_.active()) {
      // Subscribed before the camera starts, so that the first results are not missed.
      resultsSub_ = engine_->results().subscribe([this](const TrackerResult& r) { onResult(r); });
    }
    CameraStartRequest request;
    request.cameraId = camera_.cameraId;
    request.width = camera_.width;
    request.height = camera_.height;
    request.fps = camera_.fps;
    request.tracker = engine_->trackerHandle();
    CameraStarted started = co_await bridge_.start(request);
    if (!alive) co_return;
    // Recorded before the lock call below: if that throws, teardown must know that the camera did
    // start and that a failed stop matters.
    started_ = started;
    if (camera_.lockAuto) {
      co_await bridge_.lockAuto(true);
      if (!alive) co_return;
    }
    state_ = TrackingState::running;
    showIndicator(true);
    faultTimer_ = scheduler_.every(kFaultPeriod, [this] { checkFault(); });
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block.
    failure = std::current_exception();
  }
  if (failure) {
    // Set before teardown, which replaces the text when the camera does not stop either.
    error_ = describe(failure);
    state_ = TrackingState::error;
    co_await teardown();
    if (!alive) co_return;
  }
  notify();
}

QCoro::Task<> BallTrackingService::stop() {
  auto alive = guard_.token();
  auto turn = co_await chain_.turn();
  // A stop in the error state still runs the teardown, and this is how an error gets back to off.
  if (!alive || state_ == TrackingState::off) co_return;
  const bool stopped = co_await teardown();
  if (!alive) co_return;
  state_ = stopped ? TrackingState::off : TrackingState::error;
  // Sent after teardown has cancelled the engine's results, so the inactive packet is not followed
  // by one from the ended run.
  emitPacket(inactivePacket());
  result_.set(std::nullopt);
  notify();
}

// Ends the session for stop, a failed start and a camera fault; the caller must hold the chain's
// turn. Returns false when a started camera did not stop, or when the service is gone.
QCoro::Task<bool> BallTrackingService::teardown() {
  auto alive = guard_.token();
  faultTimer_.cancel();
  showIndicator(false);
  const bool hadStarted = started_.has_value();
  std::exception_ptr failure;
  try {
    co_await bridge_.stop();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return false;
  bool stopped = true;
  // A stop that fails for a camera that never started is ignored, so the engine is disposed of as
  // usual.
  if (failure && hadStarted) {
    error_ = kDidNotStopPrefix + describe(failure);
    state_ = TrackingState::error;
    stopped = false;
  }
  started_.reset();
  resultsSub_.cancel();
  // Moved out before the wait below, so code that runs meanwhile sees no engine instead of one
  // being disposed.
  std::unique_ptr<TrackerEngine> engine = std::move(engine_);
  if (engine) {
    if (stopped) {
      co_await engine->dispose();
      if (!alive) co_return stopped;
    } else {
      // The camera may still push frames into it: keep it for later.
      awaitingRelease_ = std::move(engine);
      releaseAttempts_ = 0;
      scheduleRelease();
    }
  }
  autotunePoll_.cancel();
  autotune_.reset();
  co_return stopped;
}

// --- release of a tracker whose camera did not stop ---

void BallTrackingService::scheduleRelease() {
  releaseTimer_.cancel();
  if (releaseAttempts_ >= kReleaseAttempts) return;  // the next start tries once more
  ++releaseAttempts_;
  // The wait doubles with each attempt: 1, 2, 4, 8 and 16 seconds. The counter has just been
  // raised, hence the minus one.
  const base::Millis wait(1000 << (releaseAttempts_ - 1));
  releaseTimer_ = scheduler_.after(
      wait, [this] { base::runDetached(retryRelease(), "vision tracker release"); });
}

QCoro::Task<> BallTrackingService::retryRelease() {
  auto alive = guard_.token();
  auto turn = co_await chain_.turn();
  // A start may have released the tracker while this waited for its turn.
  if (!alive || !awaitingRelease_) co_return;
  // A stop sent now would stop the camera of a run that uses it.
  if (state_ == TrackingState::starting || state_ == TrackingState::running) co_return;
  const bool released = co_await release();
  if (!alive) co_return;
  if (released) {
    // Clears only the error of a failed stop. Another error, such as a refused permission, stays
    // visible.
    if (state_ == TrackingState::error && error_ && error_->starts_with(kDidNotStopPrefix)) {
      state_ = TrackingState::off;
      error_.reset();
    }
    notify();
  } else {
    scheduleRelease();
  }
}

// Stops the camera again and then disposes of the parked tracker. True means that nothing is held
// any more, also when nothing was held at the start.
QCoro::Task<bool> BallTrackingService::release() {
  auto alive = guard_.token();
  if (!awaitingRelease_) co_return true;
  const TrackerEngine* held = awaitingRelease_.get();
  bool stopped = true;
  try {
    co_await bridge_.stop();
  } catch (...) {
    stopped = false;
  }
  if (!alive || !stopped) co_return false;
  // The parked tracker may have changed during the wait. The old pointer is only compared, not
  // followed.
  if (awaitingRelease_.get() != held) co_return awaitingRelease_ == nullptr;
  std::unique_ptr<TrackerEngine> engine = std::move(awaitingRelease_);
  releaseTimer_.cancel();
  co_await engine->dispose();
  co_return true;
}

// --- while running ---

void BallTrackingService::checkFault() {
  // The busy flag keeps queries from overlapping when one takes longer than the timer's period.
  if (state_ != TrackingState::running || faultCheckBusy_) return;
  base::runDetached(checkFaultNow(), "camera fault check");
}

QCoro::Task<> BallTrackingService::checkFaultNow() {
  auto alive = guard_.token();
  faultCheckBusy_ = true;
  std::optional<std::string> fault;
  try {
    fault = co_await bridge_.fault();
  } catch (...) {
    fault.reset();  // a failed query counts as no fault
  }
  if (!alive) co_return;
  faultCheckBusy_ = false;
  if (!fault || state_ != TrackingState::running) co_return;
  auto turn = co_await chain_.turn();
  // A stop may have come first in the chain, and then the fault belongs to a session that has
  // ended.
  if (!alive || state_ != TrackingState::running) co_return;
  co_await teardown();
  if (!alive) co_return;
  state_ = TrackingState::error;
  // Assigned after teardown, so the camera's own fault text replaces one about a failed stop.
  error_ = *fault;
  emitPacket(inactivePacket());
  result_.set(std::nullopt);
  notify();
}

void BallTrackingService::showIndicator(bool on) {
  // Subscribed when the indicator first goes on and kept when it goes off. A request that arrives
  // while tracking is off does nothing, because stop returns early.
  if (on && !stopRequestsSub_.active()) {
    stopRequestsSub_ = bridge_.stopRequests().subscribe(
        [this] { base::runDetached(stop(), "camera stop request"); });
  }
  base::runDetached(indicatorQuietly(&bridge_, on), "camera indicator");
}

void BallTrackingService::onResult(const TrackerResult& result) {
  TrackerResult shifted = result;
  shifted.packet.seq += seqOffset_;
  // Set before the packet goes out, so a packet subscriber that reads the result finds the
  // matching one.
  result_.set(shifted);
  emitPacket(shifted.packet);
}

void BallTrackingService::emitPacket(const BallPacket& packet) {
  lastPacket_ = packet;
  // The loop below keeps 6000 ms: a packet at t = 10000 drops entries before 4000 and keeps one at
  // exactly 4000.
  history_.push_back(HistoryEntry{packet.active, packet.pos, packet.t});
  while (!history_.empty() && history_.front().t < packet.t - kHistoryMs) history_.pop_front();
  // Muting affects OSC alone; the history and the subscribers still get the packet.
  if (osc_ && !oscMuted_) osc_->send(packet);
  packets_.emit(packet);
}

BallPacket BallTrackingService::inactivePacket() const {
  BallPacket p;
  p.seq = lastPacket_.seq + 1;
  p.t = static_cast<double>(clock_.nowMs());
  p.active = false;
  return p;
}

std::optional<SmallImage> BallTrackingService::readSmall() {
  return engine_ ? engine_->readSmall() : std::nullopt;
}

// An explicit setting wins. Otherwise the selected camera decides, or the first listed one when
// none is selected; an id that is not in the list gives no mirroring.
bool BallTrackingService::mirrorPreview() const {
  if (camera_.mirror) return *camera_.mirror;
  const CameraDevice* chosen = nullptr;
  if (camera_.cameraId) {
    for (const auto& c : cameras_) {
      if (c.id == *camera_.cameraId) {
        chosen = &c;
        break;
      }
    }
  } else if (!cameras_.empty()) {
    chosen = &cameras_.front();
  }
  return chosen && chosen->facing == "front";
}

// --- auto-tune ---

bool BallTrackingService::startAutotune() {
  if (!engine_ || state_ != TrackingState::running || params_.mode != TrackMode::ball) return false;
  engine_->startAutotune(kAutotuneWindowMs);
  autotune_ = AutotuneView{{}, 0, AutotuneState::recording};
  autotunePoll_ = scheduler_.every(kAutotunePoll, [this] { pollAutotune(); });
  notify();
  return true;
}

void BallTrackingService::pollAutotune() {
  if (!engine_) return;
  const AutotuneStatus status = engine_->autotuneStatus();
  // Until the report is ready, a poll only publishes state and progress, and the timer goes on.
  if (status.state != AutotuneState::ready) {
    autotune_ = AutotuneView{{}, status.progress, status.state};
    notify();
    return;
  }
  autotunePoll_.cancel();
  std::optional<Json> report;
  try {
    report = engine_->takeAutotuneReport();
  } catch (...) {
    report.reset();  // a report that does not decode counts as none
  }
  std::vector<std::string> notes;
  if (report) {
    const Json& list = memberOf(*report, "notes");
    if (list.is_array()) {
      for (const auto& n : list) {
        // A note that is not a string is shown as its JSON text, so the number 5 becomes "5".
        notes.push_back(n.is_string() ? n.get<std::string>()
                                      : n.dump(-1, ' ', false, Json::error_handler_t::replace));
      }
    }
    const Json& ok = memberOf(*report, "ok");
    const Json& settings = memberOf(*report, "settings");
    if (ok.is_boolean() && ok.get<bool>() && settings.is_object()) {
      // Saved before setParams overwrites them. A later run replaces this copy, so undo goes back
      // one run.
      autotuneUndo_ = params_;
      setParams(params_.applyAutotune(settings));
    }
  }
  autotune_ = AutotuneView{std::move(notes), 1, AutotuneState::ready};
  notify();
}

void BallTrackingService::cancelAutotune() {
  // A finished or already cancelled run is left alone, so its notes stay.
  if (!autotune_ || (autotune_->state != AutotuneState::recording &&
                     autotune_->state != AutotuneState::analysing)) {
    return;
  }
  if (engine_) engine_->cancelAutotune();
  autotunePoll_.cancel();
  autotune_ = AutotuneView{{kAutotuneCancelled}, 0, AutotuneState::idle};
  notify();
}

void BallTrackingService::undoAutotune() {
  if (!autotuneUndo_) return;
  BallParams previous = std::move(*autotuneUndo_);
  autotuneUndo_.reset();
  // Set before setParams, whose notification then announces the note and the restored parameters
  // together. The undo copy is already gone, so a second undo does nothing.
  autotune_ = AutotuneView{{kAutotuneRestored}, 0, AutotuneState::idle};
  setParams(std::move(previous));
}

}  // namespace qv::tracking
