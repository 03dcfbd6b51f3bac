/*
 * Runs the feature modules for the application: it keeps them in registration order, tells them
 * about calls, participants, consent and the app's lifecycle, and gathers the interface slots they
 * contribute. syncCall is the centre; it compares each snapshot of the call with the stored one
 * and turns the difference into starts, joins, leaves and ends. After construction, module calls
 * go through guard or guardAsync, which report a throw instead of passing it on. currentCall_,
 * participants_, blockedPresent_ and startedModules_ describe one call and are reset by endCall.
 */
#include "feature_api/feature_host.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/callback_error.h"
#include "base/detached_task.h"
#include "feature_api/errors.h"

namespace qv::feature {

namespace {

constexpr std::string_view kReportLabel = "quorvanta_app feature module ";

// One module's slot in the plain store, read and written without caching.
class PrefsModuleStorage final : public ModuleStorage {
 public:
  PrefsModuleStorage(std::shared_ptr<AppPersistence> persistence, std::string key)
      : persistence_(std::move(persistence)), key_(std::move(key)) {}
  QCoro::Task<std::optional<std::string>> read() override {
    // Held for the read, whoever drops the slot meanwhile.
    auto persistence = persistence_;
    co_return co_await persistence->read(key_);
  }
  QCoro::Task<> write(std::string text) override {
    auto persistence = persistence_;
    co_await persistence->write(key_, std::move(text));
  }

 private:
  std::shared_ptr<AppPersistence> persistence_;
  std::string key_;
};

// Both parameters are taken by value so that the coroutine frame owns them across suspensions,
// including the closure that fn runs from. A throw is reported and the task still completes
// normally, so the awaiting caller sees no exception.
QCoro::Task<> guardedAsync(std::string moduleId, std::function<QCoro::Task<>()> fn) {
  try {
    co_await fn();
  } catch (...) {
    FeatureHost::report(moduleId, std::current_exception());
  }
}

QCoro::Task<> takeAnswer(FeatureHost::ModulePtr module, std::shared_ptr<bool> answer) {
  *answer = co_await module->confirmRoomJoin();
}

}  // namespace

FeatureHost::FeatureHost(std::vector<ModulePtr> modules,
                         std::shared_ptr<AppPersistence> persistence, const base::Clock& clock)
    : persistence_(std::move(persistence)) {
  std::unordered_set<std::string> seen;
  for (auto& module : modules) {
    // A null module or a repeated id throws before signaling is set up. Ids must be unique because
    // storage keys, signaling kinds and consent dispatch go by them.
    if (!module) throw InvalidArgument("modules", "null module", "");
    std::string id = module->id();
    if (!seen.insert(id).second) throw InvalidArgument("modules", "duplicate module id", id);
    modules_.push_back({std::move(module), std::move(id)});
  }
  signaling_ = std::make_unique<SignalingService>(
      consents_,
      [this]() -> std::optional<std::string> {
        if (!currentCall_) return std::nullopt;
        return currentCall_->roomId;
      },
      clock);
  signaling_->setBroadcastTargets([this] { return broadcastTargets(); });
  for (const auto& m : modules_) signaling_->registerKinds(m.id, m.module->signalingKinds());
  consentSubscription_ =
      consents_.changes().subscribe([this](const RoomConsentChange& c) { dispatchConsent(c); });
}

FeatureHost::~FeatureHost() {
  // A module's teardown may still reach the host it was attached to (the
  // games controller revokes its consent and closes its transport): the
  // modules go while the host's services are all there.
  consentSubscription_.cancel();
  // With both subscriptions cancelled, a consent change caused by a module's teardown does not
  // walk modules_ while clear is emptying it.
  lifecycleSubscription_.cancel();
  modules_.clear();
}

std::vector<FeatureHost::ModulePtr> FeatureHost::enabledModules() const {
  std::vector<ModulePtr> out;
  out.reserve(modules_.size());
  for (const auto& m : modules_) out.push_back(m.module);
  return out;
}

const std::string& FeatureHost::moduleIdOf(const FeatureModule& module) const {
  for (const auto& m : modules_) {
    if (m.module.get() == &module) return m.id;
  }
  static const std::string none;
  return none;
}

void FeatureHost::report(const std::string& moduleId, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  base::reportCallbackError(std::string(kReportLabel) + moduleId, what);
}

template <class F>
bool FeatureHost::guard(const Entry& m, F&& fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    report(m.id, std::current_exception());
    return false;
  }
}

QCoro::Task<> FeatureHost::guardAsync(const Entry& m, std::function<QCoro::Task<>()> fn) {
  return guardedAsync(m.id, std::move(fn));
}

QCoro::Task<> FeatureHost::attach(base::Broadcast<AppLifecycleState>* lifecycle) {
  if (attached_) co_return;
  // Set before the first wait, so a second call made meanwhile returns at once instead of
  // attaching the modules again.
  attached_ = true;
  lifecycle_ = lifecycle;
  if (modules_.empty()) co_return;
  auto alive = guard_.token();
  // The modules stay the host's alone: a copy held here while a module
  // waits would keep them all past the host's end, attached to a host
  // that is gone. A module whose attach waits guards its own lifetime.
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    FeatureModule* module = modules_[i].module.get();
    // Named first: g++ 12 destroys a closure temporary inside co_await twice.
    std::function<QCoro::Task<>()> attachOne = [this, module] { return module->onAttach(*this); };
    QCoro::Task<> guarded = guardAsync(modules_[i], std::move(attachOne));
    co_await std::move(guarded);
    // The host may have been destroyed during the wait; members are used again past this check, so
    // it must directly follow the co_await.
    if (!alive) co_return;
  }
  if (lifecycle) {
    lifecycleSubscription_ =
        lifecycle->subscribe([this](AppLifecycleState state) { onAppLifecycle(state); });
  }
}

// Created on first use and then shared by both attach functions, which can run in either order.
// The callback reads the current call's kind each time, so it follows a change of call.
SwitchingSignalingTransport& FeatureHost::transport() {
  if (!transport_) {
    transport_ = std::make_unique<SwitchingSignalingTransport>(
        [this] { return currentCall_ && currentCall_->kind == ActivityKind::live; });
  }
  return *transport_;
}

void FeatureHost::attachPeerTransport(std::shared_ptr<SignalingTransport> transport) {
  this->transport().setPeer(std::move(transport));
  signaling_->attachTransport(&this->transport());
}

void FeatureHost::attachLiveTransport(std::shared_ptr<SignalingTransport> transport) {
  this->transport().setLive(std::move(transport));
  signaling_->attachTransport(&this->transport());
}

void FeatureHost::setBlockedPredicate(SignalingService::BlockedPredicate blocked) {
  signaling_->setBlockedPredicate(std::move(blocked));
}

void FeatureHost::setGameStatePort(GameStatePort* port) {
  gameStatePort_ = port;
}

void FeatureHost::forEachStarted(const std::function<void(FeatureModule&)>& fn) {
  for (const auto& m : modules_) {
    if (started(m)) guard(m, [&] { fn(*m.module); });
  }
}

// Takes a full snapshot of the call and works out what changed. No kind ends the current call;
// another kind, or another real room id, ends it and starts a new one. Joins are announced before
// leaves, each in order of first appearance.
void FeatureHost::syncCall(std::optional<ActivityKind> kind, CallSync call) {
  if (modules_.empty()) return;
  if (call.roomId && call.roomId->empty()) call.roomId.reset();  // a room id is never empty
  bool continues = false;
  if (currentCall_ && kind && *kind == currentCall_->kind) {
    // Example: call 3 begins as live without a room id and is named live#3. A later snapshot with
    // room abc matches the prefix live# and continues that call, still under live#3.
    const std::string synthetic = std::string(valueName(*kind)) + "#";
    // A call begun without a room id keeps its synthetic id once the real
    // one arrives.
    continues = !call.roomId || *call.roomId == currentCall_->roomId ||
                currentCall_->roomId.rfind(synthetic, 0) == 0;
  }
  if (currentCall_ && !continues) endCall();
  if (kind && !continues) {
    ++callCounter_;
    std::string room = call.roomId
                           ? *call.roomId
                           : std::string(valueName(*kind)) + "#" + std::to_string(callCounter_);
    currentCall_ = CallInfo{callCounter_, *kind, std::move(room)};
    participants_.clear();
    blockedPresent_.clear();
  }
  if (!currentCall_) return;
  const CallInfo current = *currentCall_;
  blockedPresent_.insert(call.blockedPresent.begin(), call.blockedPresent.end());

  // Modules that have not seen this call yet catch up with who is there.
  const std::vector<ParticipantRef> before = participants_;
  for (const auto& m : modules_) {
    if (started(m)) continue;
    // Marked before the callback, so a module that throws in onCallStarted still gets the later
    // events of this call, onCallEnded included.
    startedModules_.insert(m.id);
    guard(m, [&] { m.module->onCallStarted(current); });
    for (const auto& p : before) guard(m, [&] { m.module->onParticipantJoined(current, p); });
  }

  std::unordered_map<std::string, ParticipantRef> oldMap;
  for (const auto& p : before) oldMap.insert_or_assign(p.id, p);
  std::vector<std::string> newOrder;
  std::unordered_map<std::string, ParticipantRef> newMap;
  // A repeated id keeps its first position but its last data: A, B and a second A give the order
  // A, B with the second A's details.
  for (const auto& p : call.participants) {
    if (newMap.find(p.id) == newMap.end()) newOrder.push_back(p.id);
    newMap.insert_or_assign(p.id, p);
  }
  participants_ = call.participants;

  for (const auto& id : newOrder) {
    if (oldMap.count(id) != 0) continue;
    const ParticipantRef& p = newMap.at(id);
    forEachStarted([&](FeatureModule& module) { module.onParticipantJoined(current, p); });
  }
  std::vector<std::string> oldOrder;
  for (const auto& p : before) {
    if (std::find(oldOrder.begin(), oldOrder.end(), p.id) == oldOrder.end()) {
      oldOrder.push_back(p.id);
    }
  }
  bool anyLeft = false;
  for (const auto& id : oldOrder) {
    if (newMap.count(id) != 0) continue;
    anyLeft = true;
    const ParticipantRef p = oldMap.at(id);
    signaling_->forgetParticipant(id);
    forEachStarted([&](FeatureModule& module) { module.onParticipantLeft(p); });
  }
  // If nobody left, the new ids include all the old ones, so equal sizes mean the same set of
  // people and listeners are not called.
  if (!anyLeft && oldMap.size() == newMap.size()) return;
  notifyListeners();
}

// Needs a current call. The stored state is cleared first, with copies kept for the callbacks, so
// the host already has no call while modules hear of the end. Leaves go out before the consents
// are revoked, and onCallEnded comes after. startedModules_ is cleared only then because
// forEachStarted relies on it.
void FeatureHost::endCall() {
  const std::vector<ParticipantRef> kept = participants_;
  const CallInfo ended = *currentCall_;
  currentCall_.reset();
  participants_.clear();
  blockedPresent_.clear();
  for (const auto& p : kept) {
    forEachStarted([&](FeatureModule& module) { module.onParticipantLeft(p); });
  }
  consents_.revokeRoom(ended.roomId);
  signaling_->resetRateLimits();
  forEachStarted([](FeatureModule& module) { module.onCallEnded(); });
  startedModules_.clear();
  notifyListeners();
}

void FeatureHost::endForExit() {
  if (currentCall_) endCall();
}

// Removes a blocked participant at once, as a leave to the modules, without waiting for the next
// snapshot. An id that is not present changes nothing. The id stays in blockedPresent_ until the
// call ends, which keeps it out of broadcastTargets.
void FeatureHost::participantBlocked(const std::string& participantId) {
  if (!currentCall_) return;
  std::vector<ParticipantRef> removed;
  std::vector<ParticipantRef> kept;
  for (const auto& p : participants_) (p.id == participantId ? removed : kept).push_back(p);
  if (removed.empty()) return;
  blockedPresent_.insert(participantId);
  participants_ = std::move(kept);
  signaling_->forgetParticipant(participantId);
  for (const auto& p : removed) {
    forEachStarted([&](FeatureModule& module) { module.onParticipantLeft(p); });
  }
  notifyListeners();
}

void FeatureHost::dispatchConsent(const RoomConsentChange& change) {
  for (const auto& m : modules_) {
    if (m.id == change.moduleId) guard(m, [&] { m.module->onConsentChanged(change); });
  }
}

// Returns nullopt while no blocked participant is recorded for the call; otherwise the distinct
// remote ids that are not blocked. With a local A, a B and a blocked C this gives only B. An empty
// list means nobody is left to address and is a different answer from nullopt.
std::optional<std::vector<std::string>> FeatureHost::broadcastTargets() const {
  if (blockedPresent_.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& p : participants_) {
    if (p.isLocal || blockedPresent_.count(p.id) != 0) continue;
    if (std::find(out.begin(), out.end(), p.id) == out.end()) out.push_back(p.id);
  }
  return out;
}

// Asks the modules one after another and stops at the first refusal. A throw counts as a refusal,
// since the answer starts false, and so does the host's end during a wait. Without modules the
// join is allowed.
QCoro::Task<bool> FeatureHost::confirmJoin() {
  if (modules_.empty()) co_return true;
  auto alive = guard_.token();
  // A copy in the coroutine frame, so the loop and the modules survive the host being destroyed
  // during a wait.
  const std::vector<Entry> modules = modules_;
  for (const auto& m : modules) {
    auto answer = std::make_shared<bool>(false);
    ModulePtr module = m.module;
    std::function<QCoro::Task<>()> ask = [module, answer] { return takeAnswer(module, answer); };
    QCoro::Task<> guarded = guardAsync(m, std::move(ask));
    co_await std::move(guarded);
    if (!*answer || !alive) co_return false;
  }
  co_return true;
}

void FeatureHost::onAppLifecycle(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::paused:
    case AppLifecycleState::hidden:
    case AppLifecycleState::detached:
      // Passing through hidden and then paused must notify the modules once; the flag drops the
      // second state.
      if (backgrounded_) return;
      backgrounded_ = true;
      for (const auto& m : modules_) {
        guard(m, [&] {
          if (!m.module->keepsCameraInBackground()) {
            ModulePtr module = m.module;
            // Not awaited, so onAppBackgrounded runs without waiting for the camera to stop. The
            // closure's shared pointer keeps the module alive until then.
            base::runDetached(guardAsync(m, [module] { return module->stopCamera(); }),
                              "feature camera stop");
          }
          m.module->onAppBackgrounded();
        });
      }
      return;
    case AppLifecycleState::resumed:
      if (!backgrounded_) return;
      backgrounded_ = false;
      for (const auto& m : modules_) guard(m, [&] { m.module->onAppResumed(); });
      return;
    case AppLifecycleState::inactive:
      return;
  }
}

bool FeatureHost::cameraActive() {
  for (const auto& m : modules_) {
    bool active = false;
    guard(m, [&] { active = m.module->cameraActive(); });
    if (active) return true;
  }
  return false;
}

// Stops the modules' cameras in turn, including those that keep theirs in the background; a
// failure is reported and the next module is still asked.
QCoro::Task<> FeatureHost::stopCameras() {
  const std::vector<Entry> modules = modules_;
  for (const auto& m : modules) {
    ModulePtr module = m.module;
    std::function<QCoro::Task<>()> stop = [module] { return module->stopCamera(); };
    QCoro::Task<> guarded = guardAsync(m, std::move(stop));
    co_await std::move(guarded);
  }
}

// Gathers one kind of slot in registration order, tagged with the module and its id. A module that
// throws contributes nothing, and the rest are unaffected.
template <class Slot, class Getter>
std::vector<FeatureHost::Placed<Slot>> FeatureHost::collect(Getter getter) {
  std::vector<Placed<Slot>> out;
  for (const auto& m : modules_) {
    std::vector<Slot> contributed;
    if (!guard(m, [&] { contributed = getter(*m.module); })) continue;
    for (auto& slot : contributed) out.push_back({m.module.get(), m.id, std::move(slot)});
  }
  return out;
}

std::vector<FeatureHost::Placed<CallPanelSlot>> FeatureHost::callDockSlots() {
  auto out = collect<CallPanelSlot>([](FeatureModule& m) { return m.callDocks(); });
  // Ties keep registration order, then the module's own order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.slot.order < b.slot.order; });
  return out;
}

std::vector<FeatureHost::Placed<CallToolbarSlot>> FeatureHost::callToolbarSlots() {
  auto out = collect<CallToolbarSlot>([](FeatureModule& m) { return m.callToolbarSlots(); });
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.slot.order < b.slot.order; });
  return out;
}

std::vector<FeatureHost::Placed<ParticipantBadgeSlot>> FeatureHost::participantBadgeSlots() {
  return collect<ParticipantBadgeSlot>([](FeatureModule& m) { return m.participantBadges(); });
}

std::vector<FeatureHost::Placed<SettingsSectionSlot>> FeatureHost::settingsSections() {
  auto out = collect<SettingsSectionSlot>([](FeatureModule& m) { return m.settingsSections(); });
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.slot.order < b.slot.order; });
  return out;
}

std::unique_ptr<ModuleStorage> FeatureHost::storageFor(const std::string& moduleId) {
  // The id games gives the key module.games.state.v1; another format would no longer find what was
  // stored under this one.
  return std::make_unique<PrefsModuleStorage>(persistence_, "module." + moduleId + ".state.v1");
}

QWidget* FeatureHost::overlayContext() const {
  return overlayContextProvider_ ? overlayContextProvider_() : nullptr;
}

base::Subscription FeatureHost::listen(std::function<void()> listener) {
  return changes_.subscribe(std::move(listener));
}

}  // namespace qv::feature
