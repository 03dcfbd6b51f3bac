/*
 * Keeps game settings and personal bests in step between the process-wide GameBests and style
 * settings, the module storage and the bound account's synced namespace. onAttach reads the
 * storage first, then creates the controller, then starts the documents, which attach again when
 * the binding changes. Local changes reach the storage through persist() and, while a namespace is
 * attached, the documents too; synced changes come back through applyFromDocs(). The member
 * coroutines hold a lifetime token and check it after waiting, since the module may be gone by
 * then. Call events go to the controller, which also tells whether a call-ended notice is due.
 */
#include "games_ui/module/games_module.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <exception>
#include <regex>

#include "account_docs/account_docs.h"
#include "account_docs/doc_namespace.h"
#include "base/detached_task.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/hubs.h"
#include "feature_api/module_storage.h"
#include "games_core/game_bests.h"
#include "games_ui/session/game_signaling.h"
#include "games_ui/stage/style/style_settings.h"

namespace qv::games {

namespace {

using DocJson = nlohmann::json;

// Keys of the synced namespace. The part after "best/" or "pref/" is the key GameBests uses, so
// kDailyPrefix has to stay kBestPrefix followed by "cook:daily:".
constexpr const char* kBestPrefix = "best/";
constexpr const char* kPrefPrefix = "pref/";
constexpr const char* kSoundKey = "sound/muted";
constexpr const char* kStyleKey = "style/prefs";
constexpr const char* kDailyPrefix = "best/cook:daily:";

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The cook skin and the cook settings are preferences; every other entry
// of the bests is a best.
bool isPreference(const std::string& key) {
  return key == "cook:skin" || startsWith(key, "cook:set:");
}

// The integer part of a synced number; none for anything else.
std::optional<std::int64_t> integerOf(const DocJson& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound stays below the int64 maximum of about 9.22e18, because casting a double outside
    // the range is undefined. Within it the fraction is cut toward zero: 3.9 gives 3 and -3.9
    // gives -3.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

// Nothing stored is what a failed read counts as.
QCoro::Task<std::optional<std::string>> readStorage(feature::ModuleStorage* storage) {
  if (storage == nullptr) co_return std::nullopt;
  try {
    co_return co_await storage->read();
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// ---- Stored state.

GamesStored GamesStored::parse(const std::optional<std::string>& text) {
  GamesStored out;
  if (!text) return out;
  // With exceptions turned off, broken text gives a discarded value, and the caller gets the
  // defaults. A member of the wrong type likewise keeps its default without spoiling the others.
  const Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  if (auto it = parsed.find("soundMuted"); it != parsed.end() && it->is_boolean()) {
    out.soundMuted = it->get<bool>();
  }
  if (auto it = parsed.find("style"); it != parsed.end() && it->is_string()) {
    out.style = it->get<std::string>();
  }
  if (auto it = parsed.find("bests"); it != parsed.end() && it->is_object()) out.bests = *it;
  if (auto it = parsed.find("owner"); it != parsed.end() && it->is_string()) {
    out.owner = it->get<std::string>();
  }
  return out;
}

std::string GamesStored::toText() const {
  Json j = Json::object();
  j["v"] = 1;
  j["soundMuted"] = soundMuted;
  j["style"] = style.value_or(std::string());
  j["bests"] = bests;
  if (owner) j["owner"] = *owner;
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw, and persist() would then write nothing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- The module.

GamesModule::GamesModule(const base::Clock& clock, base::Scheduler& scheduler, Options options)
    : clock_(clock),
      scheduler_(scheduler),
      definitions_(std::move(options.definitions)),
      solo_(std::move(options.solo)),
      views_(std::move(options.views)),
      screens_(std::move(options.screens)),
      linkStats_(options.linkStats ? *options.linkStats : feature::LinkStatsHub::instance()),
      suspendGate_(options.suspendGate ? *options.suspendGate
                                       : feature::BackgroundSuspendGate::instance()),
      stageCover_(options.stageCover ? *options.stageCover : feature::StageCover::instance()),
      style_(options.style ? *options.style : stage::StyleSettings::shared()),
      systemSounds_(std::move(options.systemSounds)) {
  // makeController() dereferences this pointer, so it must not stay null.
  if (!systemSounds_) systemSounds_ = std::make_shared<SilentSystemSounds>();
}

GamesModule::~GamesModule() {
  // The bests are the process's; their callbacks must not reach a module
  // that is gone.
  if (host_ != nullptr) {
    // host_ is set at the start of onAttach, the only way these callbacks get installed. A module
    // that was never attached therefore leaves the process's callbacks alone.
    GameBests::setOnRecord(nullptr);
    GameBests::setOnChanged(nullptr);
  }
  changesSub_.cancel();
  bindingsSub_.cancel();
  styleSub_.cancel();
  controllerSub_.cancel();
  if (namespace_) namespace_.reset();
  controller_.reset();
}

std::vector<feature::SignalingKind> GamesModule::signalingKinds() const {
  return gameSignalingKinds();
}

bool GamesModule::developerOptions() const {
  return host_ != nullptr && host_->devBuild();
}

// Builds the call's controller as well as the separate one for self-play. It dereferences host_,
// so it may run only after onAttach has set it.
std::unique_ptr<GamesController> GamesModule::makeController() {
  auto controller = std::make_unique<GamesController>(
      definitions_, GamesController::Services{*host_, clock_, scheduler_, linkStats_, suspendGate_,
                                              *systemSounds_, style_, &stageCover_});
  // The two callbacks capture the settings object rather than this, so they don't depend on the
  // module; the settings must outlive the controller.
  stage::StyleSettings* style = &style_;
  controller->packFor = [style](const std::string& gameId) -> std::optional<std::string> {
    return style->pick(gameId);
  };
  controller->pinsPack = [style](const std::string& gameId) { return style->pinsPack(gameId); };
  return controller;
}

QCoro::Task<> GamesModule::onAttach(feature::FeatureHostApi& host) {
  auto alive = guard_.token();
  host_ = &host;
  storage_ = host.storageFor(kId);
  const GamesStored stored = GamesStored::parse(co_await readStorage(storage_.get()));
  if (!alive) co_return;

  controller_ = makeController();
  controller_->soundMuted = stored.soundMuted;
  if (stored.style) style_.applyJsonString(*stored.style);
  // Listening starts after the stored style is applied, so restoring it does not reach
  // styleChanged(). A persist() at this point would write the storage before the stored bests and
  // owner are back in place.
  styleSub_ = style_.listen([this] { styleChanged(); });

  GameBests::load(stored.bests);
  GameBests::setOnChanged([this] { persist(); });
  // The dock follows the controller itself; the host builds the slots again
  // (a new dock, its board and the press under the pointer with them) only
  // when whether games may show has changed.
  slotsAllowed_ = controller_->gamesAllowed();
  controllerSub_ = controller_->listen([this] {
    if (controller_->gamesAllowed() == slotsAllowed_) return;
    slotsAllowed_ = controller_->gamesAllowed();
    if (host_ != nullptr) host_->invalidateSlots();
  });

  // Has to be set before the documents attach: attachDocs() compares it with the bound account to
  // decide whether the local bests belong to someone else.
  owner_ = stored.owner;
  if (screens_) base::runDetached(screens_->loadArt(), "games art");

  if (docs::AccountDocs* docs = host.accountDocs()) {
    docs_ = docs;
    bindingsSub_ = docs->bindings().subscribe([this] { reattachDocs(); });
    // Handles an account that is already bound; later binding changes arrive through the
    // subscription.
    reattachDocs();
  }
}

// ---- Synced documents.

void GamesModule::reattachDocs() {
  // The old account is cut off at once, before the new namespace has loaded. While namespace_ is
  // empty, new records, sound and style changes stay local and cannot land in the previous
  // account's documents.
  changesSub_.cancel();
  GameBests::setOnRecord(nullptr);
  namespace_.reset();
  base::runDetached(attachDocs(++docsGeneration_), "games documents");
}

QCoro::Task<> GamesModule::attachDocs(std::uint64_t generation) {
  if (docs_ == nullptr || docs_->disposed() || !controller_ || !docs_->boundAccount()) co_return;
  const std::string account = *docs_->boundAccount();
  std::shared_ptr<docs::DocNamespace> ns;
  try {
    ns = docs_->namespace_(kNamespace, kPushDelay);
  } catch (const std::exception&) {
    co_return;  // no account after all; the next binding tries again
  }
  auto alive = guard_.token();
  co_await ns->load();
  // alive comes first because the other conditions read members. The generation stops an overtaken
  // attachment: if two binding changes start generations 4 and 5, number 4 finds docsGeneration_
  // at 5 after its load and leaves without touching anything.
  if (!alive || generation != docsGeneration_ || docs_->disposed() ||
      docs_->boundAccount() != account || ns->disposed()) {
    co_return;
  }

  // Another account's bests and sound choice stay behind.
  if (owner_ && *owner_ != account) {
    GameBests::clear();
    controller_->soundMuted = false;
  }
  // Bests gathered before an account was bound have no owner, so they pass the check above and now
  // become this account's.
  owner_ = account;

  // The next steps work on namespace_ and their order matters: the import puts local values in,
  // pruning then drops expired daily bests, including ones just imported, and applying last brings
  // the merged result back.
  namespace_ = ns;
  importOnce();
  pruneDaily();
  std::set<std::string> all;
  for (const std::string& key : ns->keys()) all.insert(key);
  applyFromDocs(all);

  GameBests::setOnRecord([this](const std::string& key, std::int64_t value, bool isRecord) {
    onRecord(key, value, isRecord);
  });
  changesSub_ =
      ns->changes().subscribe([this](const std::set<std::string>& keys) { applyFromDocs(keys); });
  ++docsAttachments_;
  // Written even if applyFromDocs() changed nothing, so that the new owner is stored.
  persist();
}

// Copies local values into a namespace that is not yet marked done. Bests of zero or less are left
// out, while preferences are copied whatever their value.
void GamesModule::importOnce() {
  docs::DocNamespace& ns = *namespace_;
  if (ns.isDone()) return;
  for (const auto& [key, value] : GameBests::entries()) {
    // The limit applies to the local key, without its prefix: a key of 90 characters passes and
    // becomes a document key of 95.
    if (key.size() > kMaxSyncedKey) continue;
    if (isPreference(key)) {
      const std::string docKey = kPrefPrefix + key;
      // The oldest stamp: a value synced from elsewhere wins.
      if (!ns.has(docKey)) ns.set(docKey, value, 1);
    } else if (value > 0) {
      ns.setMax(kBestPrefix + key, value);
    }
  }
  if (controller_->soundMuted && !ns.has(kSoundKey)) ns.set(kSoundKey, true, 1);
  // Marked last, so an exception on the way leaves the import to be repeated. Repeating does no
  // harm, as preferences already present are skipped and bests go through setMax.
  ns.markDone();
}

// Removes daily bests whose day began more than 90 days ago in local time. At noon, the entry from
// 90 days back is 90.5 days old and goes, while the one from 89 days back stays. Only the synced
// entry is removed here; GameBests is not touched.
void GamesModule::pruneDaily() {
  static const std::regex daily(R"(^cook:daily:(\d{4})-(\d{2})-(\d{2})$)");
  const std::int64_t cutoffMs = clock_.nowMs() - kDailyKeepSeconds * 1000;
  for (const std::string& key : namespace_->keysWithPrefix(kDailyPrefix)) {
    const std::string rest = key.substr(std::string_view(kBestPrefix).size());
    std::smatch m;
    if (!std::regex_match(rest, m, daily)) continue;
    const QDate date(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
    // The pattern checks digits only, so a month 13 gets this far; such an entry is kept.
    if (!date.isValid()) continue;
    const QDateTime midnight(date, QTime(0, 0));  // local time
    if (midnight.toMSecsSinceEpoch() < cutoffMs) namespace_->remove(key);
  }
}

// Takes the given synced keys over into the local state and returns whether anything changed.
// Unknown keys are ignored, and listeners and storage are served once for the whole set.
bool GamesModule::applyFromDocs(const std::set<std::string>& keys) {
  if (!namespace_ || !controller_) return false;
  bool changed = false;
  for (const std::string& key : keys) {
    // Both prefixes are five characters long.
    if (startsWith(key, kBestPrefix) || startsWith(key, kPrefPrefix)) {
      const bool best = startsWith(key, kBestPrefix);
      const std::string local = key.substr(std::string_view(kBestPrefix).size());
      const std::optional<std::int64_t> value = integerOf(namespace_->get(key));
      if (!value || local.empty()) continue;
      const std::int64_t present = GameBests::of(local);
      // A best only rises, while a preference follows the synced value either way. With 120 stored
      // locally, a synced best of 90 is ignored and 150 is taken; a preference of 3 becomes 1 if 1
      // is synced.
      const bool take = best ? *value > present : *value != present;
      if (!take) continue;
      // Stored without the record callback, so it is not written back.
      GameBests::storeSynced(local, *value);
      changed = true;
    } else if (key == kStyleKey) {
      const DocJson value = namespace_->get(key);
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      const std::string before = style_.toJsonString();
      if (text == before) continue;
      // Applying the text notifies styleChanged(), which would send the style straight back to the
      // documents; the flag makes it return early.
      applyingDocs_ = true;
      style_.applyJsonString(text);
      applyingDocs_ = false;
      // Compared again in serialized form, because a text that differs from before may still leave
      // the settings as they were.
      changed = changed || style_.toJsonString() != before;
    } else if (key == kSoundKey) {
      const DocJson value = namespace_->get(key);
      // Unlike the other entries, a value of the wrong type is not skipped here but counts as
      // unmuted.
      const bool muted = value.is_boolean() && value.get<bool>();
      if (muted == controller_->soundMuted) continue;
      controller_->soundMuted = muted;
      changed = true;
    }
  }
  if (changed) {
    controller_->notifyListeners();
    persist();
  }
  return changed;
}

// Called by GameBests for local changes. Records go through setMax, so a lower value cannot
// replace a higher synced one; other values are preferences, where the latest choice replaces the
// old.
void GamesModule::onRecord(const std::string& key, std::int64_t value, bool isRecord) {
  if (!namespace_ || key.size() > kMaxSyncedKey) return;
  if (isRecord) {
    namespace_->setMax(kBestPrefix + key, value);
  } else {
    namespace_->set(kPrefPrefix + key, value);
  }
}

// ---- Storage.

void GamesModule::persist() {
  // The controller exists only once onAttach has read the storage, so this also keeps defaults
  // from overwriting stored state that has not been read yet.
  if (!storage_ || !controller_) return;
  GamesStored stored;
  stored.soundMuted = controller_->soundMuted;
  stored.style = style_.toJsonString();
  stored.bests = GameBests::toJson();
  stored.owner = owner_;
  std::string text;
  try {
    text = stored.toText();
  } catch (...) {
    return;  // the next change writes again
  }
  // One write runs at a time and only the newest waiting text is kept: if B and C arrive while A
  // is being written, C replaces B and is written after A.
  if (writing_) {
    pendingWrite_ = std::move(text);
    return;
  }
  base::runDetached(writeStorage(std::move(text)), "games storage");
}

QCoro::Task<> GamesModule::writeStorage(std::string text) {
  auto alive = guard_.token();
  writing_ = true;
  std::optional<std::string> next = std::move(text);
  while (next) {
    std::string current = std::move(*next);
    next.reset();
    try {
      co_await storage_->write(std::move(current));
    } catch (...) {
      // Ignored: the next change writes again.
    }
    if (!alive) co_return;
    next = std::move(pendingWrite_);
    // A moved-from optional still counts as holding a value, so without this reset the loop would
    // find a pending write again and never end.
    pendingWrite_.reset();
  }
  writing_ = false;
}

void GamesModule::setSoundMuted(bool muted) {
  if (!controller_) return;
  controller_->soundMuted = muted;
  controller_->notifyListeners();
  persist();
  // The controller already has the new value, so if this change comes back through applyFromDocs()
  // it compares equal and stops there.
  if (namespace_) namespace_->set(kSoundKey, muted);
}

void GamesModule::styleChanged() {
  // applyFromDocs() saves by itself when the style really changed.
  if (applyingDocs_) return;
  persist();
  if (namespace_) namespace_->set(kStyleKey, style_.toJsonString());
}

// ---- Hooks.

void GamesModule::onCallStarted(const feature::CallInfo&) {
  if (!controller_) return;
  // A notice never crosses into a new call.
  noticeTimer_.cancel();
  (void)controller_->takeCallEndedNotice();
  controller_->sync();
}

void GamesModule::onParticipantJoined(const feature::CallInfo&, const feature::ParticipantRef&) {
  if (controller_) controller_->sync();
}

void GamesModule::onParticipantLeft(const feature::ParticipantRef&) {
  if (controller_) controller_->onPeerGone();
}

void GamesModule::onConsentChanged(const feature::RoomConsentChange& change) {
  // Only a withdrawn consent for this module matters; a grant needs no action here.
  if (!controller_ || change.moduleId != kId || change.granted) return;
  controller_->onConsentRevoked();
}

void GamesModule::onCallEnded() {
  if (!controller_) return;
  collapsed_.set(true);
  controller_->onCallEnded();
  // Asked only after the controller has handled the end of the call. Taking the notice also clears
  // it, which is how onCallStarted() discards a leftover one.
  if (controller_->takeCallEndedNotice()) showCallEndedNotice(0);
}

void GamesModule::onAppBackgrounded() {
  if (controller_) controller_->onAppBackgrounded();
}

void GamesModule::onAppResumed() {
  if (controller_) controller_->onAppResumed();
}

// Tries to show the notice, and tries again while there is no overlay context or the screens are
// not mounted in it. Attempt 0 runs after 350 ms and the others follow 500 ms apart, so attempt 6
// comes about 3350 ms after the call ended; if that fails too, the notice is dropped.
void GamesModule::showCallEndedNotice(int attempt) {
  noticeTimer_ =
      scheduler_.after(attempt == 0 ? kNoticeFirstDelay : kNoticeRetryDelay, [this, attempt] {
        ++noticeAttempts_;
        QWidget* context = host_ ? host_->overlayContext() : nullptr;
        if (context == nullptr || !screens_ || !screens_->mounted(context)) {
          if (attempt < kNoticeLastAttempt) {
            showCallEndedNotice(attempt + 1);
          }
          return;
        }
        screens_->showCallEndedNotice(context);
      });
}

// ---- Slots and pages.

std::vector<feature::CallPanelSlot> GamesModule::callDocks() const {
  auto* self = const_cast<GamesModule*>(this);
  return {{"games-dock", 0,
           [self](QWidget* parent, feature::FeatureHostApi&,
                  const feature::CallPanelContext& context) -> QWidget* {
             // Checked when the host builds the slot, not when callDocks() is called. That is why
             // the controller listener in onAttach invalidates the slots once gamesAllowed()
             // changes.
             if (!self->controller_ || !self->screens_ || !self->controller_->gamesAllowed()) {
               return nullptr;
             }
             return self->screens_->callDock(parent, *self, context);
           }}};
}

std::vector<feature::SettingsSectionSlot> GamesModule::settingsSections() const {
  auto* self = const_cast<GamesModule*>(this);
  return {{"games", "Games",
           [self](QWidget* parent, feature::FeatureHostApi&) -> QWidget* {
             if (!self->screens_) return nullptr;
             return self->screens_->settingsSection(parent, *self);
           },
           0}};
}

bool GamesModule::openSolo(QWidget* context, const SoloGame& game) {
  return screens_ && screens_->openSolo(context, game);
}

// Starts a game in a controller of its own, apart from the call's, which lends it only the mute
// setting. Works in developer builds only and returns false if the game or its screen does not
// open.
bool GamesModule::openSelfPlay(QWidget* context, const GameDefinition& definition,
                               std::optional<std::string> variant) {
  if (host_ == nullptr || !host_->devBuild() || !screens_) return false;
  std::unique_ptr<GamesController> second = makeController();
  second->soundMuted = controller_ ? controller_->soundMuted : false;
  std::optional<Json> setup;
  if (variant) setup = Json{{"variant", *variant}};
  if (!second->startSelfPlay(definition.id, setup) ||
      !screens_->openSelfPlay(context, *this, std::move(second))) {
    // If the game did not start, second is still held here and must be disposed of. After the move
    // into openSelfPlay() it may be empty, hence the test.
    if (second) second->dispose();
    return false;
  }
  return true;
}

}  // namespace qv::games
