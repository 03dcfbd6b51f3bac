/*
 * Joins the toy controller to a feature host's calls. Call events create one ToyControlSession at
 * a time through ensureSession; it sends through send() and receives what onSignal passes on,
 * except toy status, which is parsed here and given to both controller and session. One pump
 * drives the session and the status retries: it ticks while there is work and otherwise sleeps on
 * a single timer. onAttach must run first, since sessions and sends need host_. endSession takes
 * the session out of currentSession_ before disposing it, and the controller's callbacks into a
 * session test that value first.
 */
#include "toys_ui/module/toy_module.h"

#include <algorithm>

#include "base/detached_task.h"
#include "engine/last_chance.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/hubs.h"
#include "toys/core/toy_json.h"
#include "toys_ui/controller/toy_state_store.h"
#include "toys_ui/session/live_room_relay.h"

namespace qv::toys_ui {

namespace {

// Copies field by field, so a field added to ToyKindSpec reaches the host only when it is added
// here too.
feature::SignalingKind toHostKind(const ToyKindSpec& spec) {
  feature::SignalingKind k;
  k.name = spec.name;
  k.ratePerSecond = spec.ratePerSecond;
  k.burst = spec.burst;
  k.maxBytes = spec.maxBytes;
  k.consent = spec.consent;
  k.lossy = spec.lossy;
  k.always = spec.always;
  k.validate = spec.validate;
  return k;
}

// Drops whatever the step throws without a trace, so the caller cannot tell that it failed.
template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (...) {
    // Each end-of-call step runs whatever the one before did.
  }
}

}  // namespace

// A supplied backend factory wins over createToyBackend. The default one captures the scheduler by
// reference, so the scheduler must outlive the controller.
ToyModule::ToyModule(base::Clock& clock, base::Scheduler& scheduler, Options options)
    : clock_(clock),
      options_(std::move(options)),
      controller_(std::make_unique<ToyController>(
          clock, scheduler,
          ToyController::Options{options_.openPermissionSettings, options_.openBluetoothSettings,
                                 options_.backendFactory
                                     ? options_.backendFactory
                                     : ToyController::BackendFactory(
                                           [&scheduler] { return createToyBackend(scheduler); })})),
      platform_(options_.messenger),
      scheduler_(scheduler),
      tickDriver_(scheduler, kPumpEvery) {
  controller_->openTracker = options_.openTracker;
  lastChanceHook_ = engine::addLastChanceHook(controller_->lastChanceStop());
}

QCoro::Task<> ToyModule::stopForExit() {
  co_await controller_->stopForExit();
}

ToyModule::~ToyModule() {
  // Before this library's code may go: the hook is ours.
  engine::removeLastChanceHook(lastChanceHook_);
  // The host may be gone already; nothing reaches it from here on.
  host_ = nullptr;
  // Both the tick and the due timer call pumpOnce on this object, so neither may fire during the
  // teardown.
  tickDriver_.stop();
  dueTimer_.cancel();
  ToyController& c = *controller_;
  // These callbacks capture this or a raw session pointer, so they are cleared before the session
  // is disposed.
  c.keepsRunningInBackground = nullptr;
  c.onDocksChanged = c.onStatusChanged = c.onSensorStatus = c.onHaltAll = c.onLocalEnable =
      c.onEngineStarted = c.onCallAllowRevoked = c.onResumed = nullptr;
  // With host_ already null, anything the session still sends ends in send() as false.
  if (auto session = currentSession_.value()) session->dispose();
}

std::vector<feature::SignalingKind> ToyModule::signalingKinds() const {
  std::vector<feature::SignalingKind> out = {toHostKind(statusKindSpec())};
  for (const auto& k : controlSignalingKinds()) out.push_back(toHostKind(k));
  return out;
}

// ---- Attach.

QCoro::Task<> ToyModule::onAttach(feature::FeatureHostApi& host) {
  host_ = &host;
  // A second attach keeps the first keep-alive, whose channel handler and subscription are already
  // in place.
  if (!keepAlive_) {
    keepAlive_ = std::make_unique<ToyBackgroundKeepAlive>(*controller_, platform_, options_.awake);
    keepAlive_->attach();
  }
  ToyController& c = *controller_;
  c.keepsRunningInBackground = [this] { return keepAlive_ && keepAlive_->keepsRunning(); };
  c.onDocksChanged = [this] {
    // host_ is tested when the callback runs, not when it is set, because the destructor clears
    // it.
    if (host_) host_->invalidateSlots();
  };
  c.onStatusChanged = [this] { broadcastStatus(); };
  c.onSensorStatus = [this] { sendSensorStatus(); };
  c.onHaltAll = [this] {
    if (auto s = currentSession_.value()) s->stopEverything();
  };
  c.onLocalEnable = [this] {
    if (auto s = currentSession_.value()) s->clearRemoteOutput();
  };
  c.onEngineStarted = [this] {
    if (auto s = currentSession_.value()) s->attachEngine();
  };
  audioSub_ = host.audioAnalysis().frames().subscribe(
      [this](const feature::AudioAnalysisFrame& f) { onAudio(f); });
  signalSub_ =
      host.signalingService().incoming().subscribe([this](const feature::InboundSignal& s) {
        // The service's stream can carry other modules' signals, so only those marked with this
        // module's id pass.
        if (s.moduleId == kId) onSignal(s);
      });
  auto store = std::make_shared<ToyStateStore>(host.storageFor(kId));
  // Detached, so the attach does not wait for the stored document.
  base::runDetached(c.attachStore(store), "toy document");
  c.setAutoEnable(true);
  c.setAudioAutomation(false);
  c.setVoiceAutomation(false);
  auto relay = std::make_shared<SessionLiveRoomRelay>(host.liveExtensions());
  host.attachLiveTransport(std::make_shared<SessionLiveRoomTransport>(relay));
  readySub_ = host.signalingService().readyChanges().subscribe([this] {
    if (auto s = currentSession_.value()) s->transportReady();
  });
  co_return;
}

// ---- Sessions.

std::shared_ptr<ToyControlSession> ToyModule::ensureSession(const feature::CallInfo& call) {
  // Call start and participant joins both come here, and the first to succeed makes the session.
  // An existing session is returned whatever call is passed, so endSession must run before another
  // call can get its own.
  if (auto s = currentSession_.value()) return s;
  if (host_ == nullptr) return nullptr;
  SessionKind kind;
  bool callWide = false;
  switch (call.kind) {
    case feature::ActivityKind::live:
      kind = SessionKind::liveRoom;
      break;
    case feature::ActivityKind::friendsCall:
    case feature::ActivityKind::serverlessP2p:
      kind = SessionKind::p2p;
      callWide = true;
      break;
    // Other kinds of activity get no session, so callers must accept null.
    default:
      return nullptr;
  }
  const feature::ParticipantRef* local = nullptr;
  std::optional<std::string> hostId;
  for (const auto& p : host_->participants()) {
    if (p.isLocal) local = &p;
    if (p.isHost) hostId = p.id;
  }
  // The local participant may not be listed yet; onParticipantJoined tries again with the next
  // join.
  if (local == nullptr) return nullptr;
  // Only a live room has a host for the session, even if a participant of another call is marked
  // as one.
  if (kind != SessionKind::liveRoom) hostId.reset();
  auto session = std::make_shared<ToyControlSession>(
      callWide, *controller_, hostId, kind, local->id, call.roomId,
      [this](std::string k, WireJson body, std::optional<std::string> to) {
        return send(std::move(k), std::move(body), std::move(to));
      },
      toys::clockOf(clock_));
  // The controller's callbacks hold a raw pointer, so they do not keep an ended session alive.
  // They compare it with the current session before using it.
  ToyControlSession* raw = session.get();
  const std::string roomId = call.roomId;
  session->onCallHapticAllowed = [this](bool on) { controller_->setCallHapticAllowed(on); };
  controller_->onCallAllowRevoked = [this, raw] {
    if (currentSession_.value().get() == raw) raw->setAllowHapticControl(false);
  };
  controller_->onResumed = [this, raw] {
    if (currentSession_.value().get() == raw) raw->resumeLocalPauses();
  };
  // The room id is captured by value, so consent is granted and revoked for this session's room
  // whatever call the host reports later.
  session->onActiveChanged = [this, roomId](bool active) { mirrorConsent(roomId, active); };
  session->onStatusAll = [this] { broadcastStatus(); };
  session->onStatusTo = [this](const std::string& to) { broadcastStatus(to); };
  session->onWork = [this] { wakePump(); };
  // Set after the callbacks are wired, so an observer finds a complete session, and before
  // wakePump, which does nothing without a current one.
  currentSession_.set(session);
  sessionSub_ = session->changes().subscribe([this] { syncVideoGranted(); });
  syncVideoGranted();
  host_->invalidateSlots();
  wakePump();
  // An engine that started before this session has already fired onEngineStarted, so the session
  // is attached here.
  session->attachEngine();
  return session;
}

// Pacing comes last because it depends on what the pump and the retries have left to do.
void ToyModule::pumpOnce() {
  if (auto s = currentSession_.value()) s->pump();
  statusRetryStep();
  pacePump();
}

void ToyModule::pacePump() {
  const auto s = currentSession_.value();
  // Read again here, since the pump step may have ended the session.
  if (!s) {
    tickDriver_.stop();
    dueTimer_.cancel();
    return;
  }
  if (s->pumpBusy() || statusRetryPending()) {
    // Does nothing while the driver is already ticking; after a due timer it starts the ticks
    // again.
    wakePump();
    return;
  }
  // A still call: nothing is sent until the next hello or heartbeat.
  tickDriver_.stop();
  // Rounded up, since a timer that fires early would find nothing due: 0.4 ms becomes 1 ms. A wait
  // of zero or less is raised to 1 ms, so the timer cannot spin at the same instant.
  const auto wait = std::chrono::ceil<base::Millis>(s->untilDue());
  dueTimer_ = scheduler_.after(std::max(wait, base::Millis{1}), [this] { pumpOnce(); });
}

void ToyModule::wakePump() {
  if (!currentSession_.value() || tickDriver_.running()) return;
  // Ticks replace the due timer, so the pump has one source at a time.
  dueTimer_.cancel();
  tickDriver_.start([this] { pumpOnce(); });
}

void ToyModule::onCallStarted(const feature::CallInfo& call) {
  // Each call starts with control not allowed, whatever the last one left.
  guarded([&] { controller_->setCallHapticAllowed(false); });
  controller_->clearAllPeers();
  base::runDetached(controller_->reconnectKnown(), "toy reconnect");
  // Made before the status goes out, because broadcastStatus asks the session who may get which
  // form of it.
  ensureSession(call);
  broadcastStatus();
}

void ToyModule::onParticipantJoined(const feature::CallInfo& call,
                                    const feature::ParticipantRef& participant) {
  auto session = ensureSession(call);
  if (!participant.isLocal) {
    broadcastStatus(participant.id);
    if (session) session->peerJoined(participant.id, participant.displayName, participant.isHost);
    return;
  }
  if (!session || host_ == nullptr) return;
  // Peers whose join came before a session could exist were not passed on. If Bob is reported
  // before the local participant is listed, ensureSession gives null and his peerJoined is
  // skipped; this loop makes up for it.
  for (const auto& p : host_->participants()) {
    if (!p.isLocal) session->peerJoined(p.id, p.displayName, p.isHost);
  }
}

void ToyModule::onParticipantLeft(const feature::ParticipantRef& participant) {
  controller_->clearPeer(participant.id);
  if (auto s = currentSession_.value()) s->peerLeft(participant.id);
}

void ToyModule::onConsentChanged(const feature::RoomConsentChange& change) {
  if (change.granted) {
    // A status refused for lack of consent is not queued for retry, so the grant has to send it.
    broadcastStatus();
    return;
  }
  auto s = currentSession_.value();
  // Only a revocation for this session's own room stops it.
  if (s && s->roomId() == change.roomId && s->active()) s->stopEverything();
}

void ToyModule::onCallEnded() {
  // This copy keeps the session alive through all the steps, also after endSession has cleared the
  // current one.
  const auto session = currentSession_.value();
  guarded([&] { controller_->onCallEnded(); });
  guarded([&] {
    if (callEndProbe) callEndProbe();
    if (session) session->revokeAll();
  });
  guarded([&] { controller_->setCallHapticAllowed(false); });
  guarded([&] {
    if (session) session->stopEverything();
  });
  // Comes after the revoke and the stop, which need a session that is not yet disposed and is
  // still current for the controller's callbacks.
  guarded([&] { endSession(); });
  guarded([&] { controller_->clearAllPeers(); });
}

void ToyModule::endSession() {
  tickDriver_.stop();
  dueTimer_.cancel();
  // A retry left over from this call must not send in the next one.
  statusRetryAll_ = false;
  statusRetryTargets_.clear();
  const auto session = currentSession_.value();
  sessionSub_.cancel();
  // Cleared before dispose, so an onWork raised while disposing finds no session and cannot start
  // the pump again.
  if (session) currentSession_.set(nullptr);
  syncVideoGranted();
  if (!session) return;
  session->dispose();
  if (host_) host_->invalidateSlots();
}

void ToyModule::onAppResumed() {
  if (keepAlive_) keepAlive_->setLifecycle(ToyLifecycle::resumed);
  controller_->onForeground();
}

void ToyModule::onAppBackgrounded() {
  // paused is not detached, so keepsRunning() still answers true while a toy is connected.
  if (keepAlive_) keepAlive_->setLifecycle(ToyLifecycle::paused);
  controller_->onBackground();
}

// ---- Status.

void ToyModule::broadcastStatus(std::optional<std::string> to) {
  if (host_ == nullptr || !host_->currentCall()) return;
  const auto s = currentSession_.value();
  // A live-room member who shares sensors sends two forms. If Bob is the member, Alice the host
  // and Carol another peer, a broadcast becomes localStatus() to Alice and localStatus(false) to
  // Carol. In other cases one status goes to the given target, or to everyone when there is none.
  if (s && s->kind() == SessionKind::liveRoom && !s->localIsHost() && s->hostId() &&
      controller_->sensorSharing() && !controller_->telemetryMuted()) {
    const std::string hostId = *s->hostId();
    if (!to || *to == hostId) sendStatus(controller_->localStatus(), hostId);
    if (!to) {
      for (const auto* p : s->peers()) {
        if (p->id != hostId) sendStatus(controller_->localStatus(false), p->id);
      }
    } else if (*to != hostId) {
      sendStatus(controller_->localStatus(false), *to);
    }
    return;
  }
  sendStatus(controller_->localStatus(), to);
}

void ToyModule::sendStatus(const std::vector<toys::ToyStatusEntry>& list,
                           std::optional<std::string> to) {
  if (host_ == nullptr) return;
  // inRetryStep_ is copied into the task now; when the send fails later, the member may already be
  // false again.
  base::runDetached(
      sendStatusTask(statusPayload(fitStatusForWire(list)), std::move(to), inRetryStep_),
      "toy status");
}

QCoro::Task<> ToyModule::sendStatusTask(WireJson payload, std::optional<std::string> to,
                                        bool retry) {
  auto alive = guard_.token();
  bool ok = false;
  try {
    // The payload is moved but the target is copied, because a failure still needs it to queue the
    // retry.
    QCoro::Task<bool> sent = send(std::string(kToyStatus), std::move(payload), to);
    ok = co_await std::move(sent);
  } catch (...) {
    ok = false;
  }
  // Without the room's consent the service refuses the status however often
  // it goes; the grant sends it (onConsentChanged).
  if (alive && !ok && consentHeld()) wantStatusRetry(to, retry);
}

bool ToyModule::consentHeld() const {
  // No host or no call counts as no consent, so a failure outside a call queues nothing.
  if (host_ == nullptr) return false;
  const auto& call = host_->currentCall();
  return call && host_->consents().isGranted(call->roomId, kId);
}

void ToyModule::wantStatusRetry(const std::optional<std::string>& to, bool retry) {
  // Only a fresh failure starts the count again; a retry that fails keeps
  // counting, or the 90 would never be reached.
  if (!statusRetryPending() && !retry) statusRetryAttempts_ = 0;
  // A retry to everyone covers the single targets; statusRetryStep then sends only the broadcast.
  if (!to) {
    statusRetryAll_ = true;
  } else if (std::find(statusRetryTargets_.begin(), statusRetryTargets_.end(), *to) ==
             statusRetryTargets_.end()) {
    statusRetryTargets_.push_back(*to);
  }
  // Without this the retry could wait on the due timer until the session's next message.
  wakePump();
}

void ToyModule::statusRetryStep() {
  if (!statusRetryPending()) return;
  // Counts steps, not targets: three waiting peers share one count. With a limit of 90, steps 1 to
  // 90 send and the 91st gives up and clears the queue.
  if (++statusRetryAttempts_ > kMaxStatusRetries) {
    statusRetryAll_ = false;
    statusRetryTargets_.clear();
    return;
  }
  const bool all = statusRetryAll_;
  // The queue is emptied before sending, because a send that fails at once calls wantStatusRetry,
  // which would change the list during the loop or have its entry wiped.
  const std::vector<std::string> targets = std::move(statusRetryTargets_);
  statusRetryAll_ = false;
  statusRetryTargets_.clear();
  // There is no suspension before the flag is cleared, so only sends started in this step are
  // marked as retries.
  inRetryStep_ = true;
  if (all) {
    broadcastStatus();
  } else {
    for (const auto& t : targets) broadcastStatus(t);
  }
  inRetryStep_ = false;
}

void ToyModule::sendSensorStatus() {
  const auto s = currentSession_.value();
  if (host_ == nullptr || !s || s->kind() != SessionKind::liveRoom) {
    broadcastStatus();
    return;
  }
  // In a live room a sensor change goes to the host alone, and only while the session shares
  // sensors; a local host sends nothing.
  if (!s->localIsHost() && s->hostId() && s->liveSensorsShared() && host_->currentCall()) {
    sendStatus(controller_->localStatus(), *s->hostId());
  }
}

QCoro::Task<bool> ToyModule::send(std::string kind, WireJson payload,
                                  std::optional<std::string> to) {
  // Reported as an ordinary failed send, so callers need no check of their own.
  if (host_ == nullptr) co_return false;
  QCoro::Task<bool> sent =
      host_->signalingService().send(std::move(kind), std::move(payload), std::move(to));
  co_return co_await std::move(sent);
}

void ToyModule::receiveStatus(const std::string& from, const WireJson& payload) {
  std::vector<toys::ToyStatusEntry> list;
  try {
    // Parsed completely before anything is applied, so a malformed status changes nothing.
    list = parseStatus(payload);
  } catch (const toys::ToyFormatError&) {
    return;  // the peer keeps its previous status
  }
  // The controller goes first, so the session's onPeerStatus runs with the new status already in
  // place.
  controller_->applyPeerStatus(from, list);
  if (auto s = currentSession_.value()) s->onPeerStatus(from, list);
}

void ToyModule::onSignal(const feature::InboundSignal& signal) {
  if (signal.type == kToyStatus) {
    receiveStatus(signal.from, signal.payload);
    return;
  }
  // Control signals that arrive without a session are dropped; status above is taken even then.
  if (auto s = currentSession_.value()) s->handle(signal.from, signal.type, signal.payload);
}

void ToyModule::onAudio(const feature::AudioAnalysisFrame& frame) {
  const double level = frame.normalized().level;
  // Any source other than the microphone feeds the audio level.
  if (frame.source == feature::AudioAnalysisSource::microphone) {
    controller_->feedVoice(level);
  } else {
    controller_->feedAudio(level);
  }
}

// ---- Consent and video.

void ToyModule::mirrorConsent(const std::string& roomId, bool active) {
  if (host_ == nullptr) return;
  if (active) {
    // Granted before the broadcast, since the service refuses status without the room's consent.
    host_->consents().grant(roomId, kId);
    broadcastStatus();
  } else {
    host_->consents().revoke(roomId, kId);
    controller_->clearAllPeers();
  }
}

void ToyModule::syncVideoGranted() {
  const auto s = currentSession_.value();
  const bool granted = s && s->videoGranted();
  // Set only on a real change, because each change of the session leads here.
  if (granted != videoGranted_.value()) videoGranted_.set(granted);
}

QCoro::Task<> ToyModule::setShareToyControl(std::shared_ptr<ToyControlSession> session,
                                            bool share) {
  // Only a member of a live room has this switch; for a host or a p2p call nothing happens.
  if (!session || session->kind() != SessionKind::liveRoom || session->localIsHost()) co_return;
  if (!share) {
    session->setShareToyControl(false);
    co_return;
  }
  // Sharing was already requested in this session, so it is switched on without asking again.
  if (session->shareRequested()) {
    session->setShareToyControl(true);
    co_return;
  }
  auto alive = guard_.token();
  // The answer when nobody can be asked: without an overlay or screens, sharing stays off.
  LiveDisclosureChoice choice = LiveDisclosureChoice::withoutToys;
  QWidget* overlay = host_ ? host_->overlayContext() : nullptr;
  if (overlay != nullptr && options_.screens) {
    QCoro::Task<LiveDisclosureChoice> asked = options_.screens->askLiveDisclosure(overlay);
    choice = co_await std::move(asked);
  }
  // The question can stay open for a long time. If the module is gone or another session is
  // current by then, the answer is not applied. alive is tested first because currentSession_ is a
  // member.
  if (!alive || currentSession_.value() != session) co_return;
  if (choice == LiveDisclosureChoice::consent) session->reconsentLive(false);
  if (choice == LiveDisclosureChoice::consentWithSensors) session->reconsentLive(true);
}

// ---- Slots.

std::vector<feature::CallPanelSlot> ToyModule::callDocks() const {
  // The slot's builder runs later and needs the module non-const. It holds a plain pointer, so it
  // must not be called once the module is gone.
  auto* self = const_cast<ToyModule*>(this);
  return {{"control-dock", 0,
           [self](QWidget* parent, feature::FeatureHostApi&,
                  const feature::CallPanelContext& context) -> QWidget* {
             return self->options_.screens
                        ? self->options_.screens->callDock(parent, *self, context)
                        : nullptr;
           }}};
}

std::vector<feature::ParticipantBadgeSlot> ToyModule::participantBadges() const {
  auto* self = const_cast<ToyModule*>(this);
  return {{"status",
           [self](QWidget* parent, feature::FeatureHostApi&,
                  const feature::ParticipantBadgeContext& context) -> QWidget* {
             // Without screens the builder returns null, and there is no badge widget.
             return self->options_.screens ? self->options_.screens->participantBadge(
                                                 parent, *self, context.participant)
                                           : nullptr;
           }}};
}

std::vector<feature::SettingsSectionSlot> ToyModule::settingsSections() const {
  auto* self = const_cast<ToyModule*>(this);
  return {{"toys", "Haptic devices",
           [self](QWidget* parent, feature::FeatureHostApi&) -> QWidget* {
             return self->options_.screens ? self->options_.screens->settingsSection(parent, *self)
                                           : nullptr;
           },
           100}};
}

}  // namespace qv::toys_ui
