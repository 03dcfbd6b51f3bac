/*
 * Delivers abuse reports, keeping those that cannot be delivered yet in a stored outbox that a
 * timer retries. submit loads the outbox, tries the report once and passes a temporary failure or
 * refusal to enqueue; retryPending later sends waiting entries through the same attempt method.
 * Entries in queue_ are either pending or dead letters, which stay until discarded or revived.
 * Saving works only after a successful load, so stored reports are not overwritten by a partial
 * queue. Coroutines test a lifetime token after waiting and before they touch members, because the
 * service may be gone by then.
 */
#include "safety/report_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

#include "base/bounded_json.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "safety/report_sealer.h"
#include "safety/safety_api_exception.h"
#include "safety/safety_types.h"
#include "v2_client/v2_text.h"

namespace qv::v2 {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kUnidentifiedPerson =
    "This person cannot be identified, so the report cannot be sent.";
constexpr const char* kUnidentifiedMessage =
    "This message cannot be identified, so the report cannot be sent.";
constexpr const char* kReportedSelf = "You cannot report yourself.";
constexpr const char* kNotAccepted =
    "The server did not accept this report. Check the details and try again.";
// Begins with a space because enqueue puts the number of waiting reports in front.
constexpr const char* kOutboxFull =
    " reports are already waiting to be sent from this device. They will be sent when a server "
    "can be reached; try this one again after that.";
constexpr const char* kAskedToWait =
    "You have sent many reports recently, so the server asked to wait. It will be retried.";

ReportOutcome rejected(std::optional<std::string> text) {
  return ReportOutcome{ReportStatus::rejected, false, std::move(text)};
}

ReportOutcome queuedWith(std::optional<std::string> note) {
  return ReportOutcome{ReportStatus::queued, false, std::move(note)};
}

// A value that is not an integer, such as 1.5 or "3", counts as absent, and large ones are
// clamped: 5000000000 gives 2147483647. Unsigned values are read separately because one above the
// int64 range would turn negative if read as signed.
std::optional<int> integerOf(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(v);
  }
  return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), INT32_MIN, INT32_MAX));
}

}  // namespace

std::string toString(ReportStatus status) {
  switch (status) {
    case ReportStatus::sent:
      return "ReportStatus.sent";
    case ReportStatus::duplicate:
      return "ReportStatus.duplicate";
    case ReportStatus::queued:
      return "ReportStatus.queued";
    case ReportStatus::rejected:
      return "ReportStatus.rejected";
  }
  return "ReportStatus.rejected";
}

// The outcome's text plays two parts: for a queued report it replaces the second sentence, for a
// rejected one the whole message.
std::string ReportOutcome::message() const {
  switch (status) {
    case ReportStatus::sent:
      return pending ? "Report sent. It is stored and queued for delivery to the moderation team."
                     : "Report sent";
    case ReportStatus::duplicate:
      return "You already reported this. The moderation team has it.";
    case ReportStatus::queued:
      return "Report saved on this device and queued. " +
             text.value_or("It will be sent as soon as a server can be reached.");
    case ReportStatus::rejected:
      return text.value_or("The report could not be sent.");
  }
  return "The report could not be sent.";
}

// The index counts from 0: waits of 2000, 10000 and 30000 ms, then 120000 for later ones.
base::Millis safetyLoadRetryDelay(int retryIndex) noexcept {
  static constexpr int64_t kLadder[] = {2000, 10000, 30000};
  return base::Millis(retryIndex >= 0 && retryIndex < 3 ? kLadder[retryIndex] : 120000);
}

// Two drafts with the same key count as the same report. Time and reported name are left out, so
// filing the same thing again a minute later still matches. A JSON array keeps neighbouring values
// apart, which joined text would not do when a value contains the separator.
std::string ReportService::keyOf(const ReportDraft& d) {
  json key = json::array();
  key.push_back(d.serverId ? json(*d.serverId) : json());
  key.push_back(d.reportedUserId);
  key.push_back(toString(d.kind));
  key.push_back(d.messageId ? json(*d.messageId) : json());
  key.push_back(valueName(d.reason));
  key.push_back(d.sessionId);
  key.push_back(trimWhiteSpace(d.details));
  // Added only when set, so a draft without a conversation has a key of seven elements.
  if (d.conversationId) key.push_back(*d.conversationId);
  return dumpJson(key);
}

ReportService::ReportService(ReportSubmitter& submitter, persistence::AppPersistence& store,
                             AesGcmReportSealer& sealer, CurrentServerId currentServerId,
                             base::Scheduler& scheduler, const base::Clock& clock)
    : submitter_(submitter),
      store_(store),
      sealer_(sealer),
      currentServerId_(std::move(currentServerId)),
      scheduler_(scheduler),
      clock_(clock) {}

ReportService::~ReportService() {
  dispose();
}

// The flag stops schedule and scheduleLoadRetry from starting timers again after this. Calling it
// twice does no harm, which matters because the destructor calls it too.
void ReportService::dispose() {
  disposed_ = true;
  periodic_.cancel();
  loadRetry_.cancel();
}

void ReportService::notify() {
  changes_.emit();
}

bool ReportService::anyPending() const {
  return std::any_of(queue_.begin(), queue_.end(), [](const EntryPtr& e) { return e->pending(); });
}

// Compares pointers, not contents. retryRound walks a copy of the queue and asks here whether an
// entry was removed while an earlier report was being sent.
bool ReportService::inQueue(const EntryPtr& e) const {
  return std::find(queue_.begin(), queue_.end(), e) != queue_.end();
}

// deadOnly matters because enqueue looks for repeats among pending entries only, so a pending
// entry and a dead one can share a key.
ReportService::EntryPtr ReportService::findByKey(const std::string& key, bool deadOnly) const {
  for (const auto& e : queue_) {
    if (deadOnly && e->pending()) continue;
    if (keyOf(e->draft) == key) return e;
  }
  return nullptr;
}

size_t ReportService::pendingCount() const {
  return static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const EntryPtr& e) { return e->pending(); }));
}

// This list, awaitingConfirmation and deadLetters split the queue between them: pending with a
// server, pending without one, and no longer pending.
std::vector<ReportDraft> ReportService::queued() const {
  std::vector<ReportDraft> out;
  for (const auto& e : queue_) {
    if (e->pending() && e->draft.serverId) out.push_back(e->draft);
  }
  return out;
}

std::vector<ReportDraft> ReportService::awaitingConfirmation() const {
  std::vector<ReportDraft> out;
  for (const auto& e : queue_) {
    if (e->pending() && !e->draft.serverId) out.push_back(e->draft);
  }
  return out;
}

std::vector<DeadLetter> ReportService::deadLetters() const {
  std::vector<DeadLetter> out;
  for (const auto& e : queue_) {
    // Relies on an entry that is not pending having a deadStatus. The reason may be missing in a
    // stored entry, hence the default.
    if (!e->pending()) out.push_back({e->draft, *e->deadStatus, e->deadReason.value_or("refused")});
  }
  return out;
}

// ---- loading ----------------------------------------------------------------

QCoro::Task<> ReportService::load() {
  if (loadState_ == SafetyLoadState::loaded) co_return;
  co_await loadFlight_.run([this] { return runLoad(); });
}

// Collects everything in local lists and changes queue_ only after the reads have succeeded, so a
// failed load leaves the reports in memory as they were. Values that cannot be understood go to
// quarantine and are written back by later saves instead of being dropped.
QCoro::Task<> ReportService::runLoad() {
  auto alive = guard_.token();
  std::vector<json> candidates;
  std::vector<json> quarantine;
  std::vector<EntryPtr> read;
  bool migrate = false;
  bool failed = false;
  try {
    const std::optional<std::string> stored = co_await store_.read(std::string(kStoreKey));
    if (!alive) co_return;
    if (stored) {
      const auto doc = app::parseJsonBounded(*stored);
      // A stored null counts as an empty outbox; text that does not parse, or parses to another
      // type, is quarantined whole.
      if (!doc || !(doc->is_object() || doc->is_null())) {
        quarantine.emplace_back(*stored);  // kept as its raw text
      } else if (doc->is_object()) {
        if (auto servers = doc->find("servers"); servers != doc->end()) {
          if (servers->is_object()) {
            // The group's id is not used here, because each entry carries its own "serverId".
            for (const auto& [id, list] : servers->items()) {
              if (list.is_array()) {
                for (const auto& e : list) candidates.push_back(e);
              } else if (!list.is_null()) {
                quarantine.push_back(list);
              }
            }
          } else if (!servers->is_null()) {
            quarantine.push_back(*servers);
          }
        }
        if (auto unscoped = doc->find("unscoped"); unscoped != doc->end()) {
          if (unscoped->is_array()) {
            for (const auto& e : *unscoped) candidates.push_back(e);
          } else if (!unscoped->is_null()) {
            quarantine.push_back(*unscoped);
          }
        }
        if (auto q = doc->find("quarantined"); q != doc->end() && q->is_array()) {
          // Values quarantined earlier are carried over as they are and not tried as entries
          // again.
          for (const auto& e : *q) quarantine.push_back(e);
        }
      }
    }
    const std::optional<std::string> old = co_await store_.read(std::string(kOldStoreKey));
    if (!alive) co_return;
    if (old) {
      if (auto doc = app::parseJsonBounded(*old); doc && doc->is_array()) {
        for (const auto& e : *doc) candidates.push_back(e);
        migrate = true;
      }
    }
    for (const auto& c : candidates) {
      std::optional<EntryPtr> entry = co_await readEntry(c);
      if (!alive) co_return;
      if (entry) {
        read.push_back(std::move(*entry));
      } else {
        // A candidate that readEntry cannot read is kept in its stored form.
        quarantine.push_back(c);
      }
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // Reports in memory are still retried after a failed load, but writeOnce refuses to save until
    // a later load succeeds.
    loadState_ = SafetyLoadState::failed;
    scheduleLoadRetry();
    if (anyPending()) schedule();
    notify();
    co_return;
  }

  // Stored entries first, then those filed while the load ran.
  std::vector<EntryPtr> merged;
  // The first entry with a key wins. Stored entries go in first, so one with its count of attempts
  // is preferred to the same report filed during the load.
  std::set<std::string> keys;
  bool storedRepeat = false;
  bool plainRead = false;
  for (auto& e : read) {
    plainRead = plainRead || e->plain;
    if (keys.insert(keyOf(e->draft)).second) {
      merged.push_back(std::move(e));
    } else {
      storedRepeat = true;
    }
  }
  // Has to be noted before queue_ is replaced, since the merged queue no longer shows which
  // entries were only in memory.
  const bool fromMemory = !queue_.empty();
  for (auto& e : queue_) {
    if (keys.insert(keyOf(e->draft)).second) merged.push_back(std::move(e));
  }
  queue_ = std::move(merged);
  std::set<std::string> known;
  // Quarantined values are compared by their JSON text, so the same value is not kept twice.
  for (const auto& q : quarantine_) known.insert(dumpJson(q));
  for (auto& q : quarantine) {
    if (known.insert(dumpJson(q)).second) quarantine_.push_back(std::move(q));
  }
  // Must be set before the save below, because writeOnce does nothing in another state.
  loadState_ = SafetyLoadState::loaded;
  loadRetries_ = 0;
  loadRetry_.cancel();

  // The outbox is rewritten only if the stored form is out of date: entries came from the old key,
  // repeats were dropped, reports were filed meanwhile, or private words were stored unsealed and
  // can now be sealed.
  if (migrate || storedRepeat || fromMemory || plainRead) {
    const bool wrote = co_await save();
    if (!alive) co_return;
    if (migrate && wrote) {
      // The old form goes only once the new one is safely written.
      try {
        // If the removal throws, the old array stays and a later load merges it again, with equal
        // keys falling together.
        co_await store_.remove(std::string(kOldStoreKey));
      } catch (...) {
      }
      if (!alive) co_return;
    }
  }
  if (anyPending()) schedule();
  notify();
}

// None means either an unreadable entry or a destroyed service, so the caller tests its token
// before it quarantines anything. The value is held by reference across a wait and must outlive
// the call; runLoad keeps it in its own list.
QCoro::Task<std::optional<ReportService::EntryPtr>> ReportService::readEntry(const json& value) {
  auto alive = guard_.token();
  auto draft = ReportDraft::fromJson(value);
  if (!draft) co_return std::nullopt;
  auto entry = std::make_shared<Entry>();
  if (auto reason = value.find("deadReason"); reason != value.end() && !reason->is_null()) {
    if (!reason->is_string()) co_return std::nullopt;
    entry->deadReason = reason->get<std::string>();
  }
  // Remembers that private words were stored unsealed. writeEntry needs this to decide whether
  // they may be written that way again.
  entry->plain = !draft->details.empty() || draft->reportedName.has_value();
  entry->draft = std::move(*draft);
  if (auto sealed = value.find("sealed"); sealed != value.end() && sealed->is_string()) {
    const std::string sealedText = sealed->get<std::string>();
    const std::optional<std::string> opened = co_await sealer_.open(sealedText);
    if (!alive) co_return std::nullopt;
    std::optional<json> priv;
    if (opened) priv = app::parseJsonBounded(*opened);
    if (priv && priv->is_object()) {
      std::string details;
      std::optional<std::string> name;
      if (auto d = priv->find("details"); d != priv->end() && !d->is_null()) {
        // A wrong type inside the sealed part makes the whole entry unreadable, so it is
        // quarantined with its sealed text intact.
        if (!d->is_string()) co_return std::nullopt;
        details = d->get<std::string>();
      }
      if (auto n = priv->find("reportedName"); n != priv->end() && !n->is_null()) {
        if (!n->is_string()) co_return std::nullopt;
        name = n->get<std::string>();
      }
      // The sealed words take the place of any that stood unsealed beside them.
      entry->draft.details = std::move(details);
      entry->draft.reportedName = std::move(name);
    } else {
      // Key missing or replaced: carried forward unchanged.
      entry->sealed = sealedText;
    }
  }
  // A missing or negative count is read as 0.
  entry->attempts = std::max(0, integerOf(value, "attempts").value_or(0));
  entry->deadStatus = integerOf(value, "deadStatus");
  co_return entry;
}

void ReportService::scheduleLoadRetry() {
  if (disposed_ || loadRetry_.active()) return;
  // The index is raised after use, so the first retry waits by index 0; a successful load sets it
  // back.
  const base::Millis wait = safetyLoadRetryDelay(loadRetries_++);
  loadRetry_ = scheduler_.after(wait, [this] {
    if (!disposed_) base::runDetached(load(), "report outbox load");
  });
}

// ---- saving -----------------------------------------------------------------

QCoro::Task<ordered_json> ReportService::writeEntry(Entry& entry) {
  // toJson includes the details and the name in the clear; they are taken out again below unless
  // the entry has to keep them.
  ordered_json out = entry.draft.toJson();
  if (entry.attempts > 0) out["attempts"] = entry.attempts;
  if (entry.deadStatus) out["deadStatus"] = *entry.deadStatus;
  if (entry.deadReason) out["deadReason"] = *entry.deadReason;
  ordered_json priv = ordered_json::object();
  if (!entry.draft.details.empty()) priv["details"] = entry.draft.details;
  if (entry.draft.reportedName) priv["reportedName"] = *entry.draft.reportedName;
  std::optional<std::string> sealed;
  if (!priv.empty()) sealed = co_await sealer_.seal(dumpJson(priv));
  // Private words are erased when they have just been sealed, when they were not stored unsealed
  // before, or when there are none. Only an entry read with unsealed words whose sealing fails now
  // keeps them, because erasing them would lose the stored copy.
  if (sealed || !entry.plain || priv.empty()) {
    // A new report whose sealing fails keeps its words in memory only.
    out.erase("details");
    out.erase("reportedName");
    // A new seal is preferred. Otherwise sealed text that could not be opened at load is written
    // back unchanged, ready for a time when its key is available.
    if (const auto& s = sealed ? sealed : entry.sealed) out["sealed"] = *s;
    if (sealed) entry.plain = false;
  }
  co_return out;
}

QCoro::Task<bool> ReportService::writeOnce() {
  // Before the load has succeeded the queue may lack stored reports, and writing it would erase
  // them.
  if (loadState_ != SafetyLoadState::loaded) co_return false;
  auto alive = guard_.token();
  try {
    // With nothing to keep, the stored value is removed instead of being written as an empty
    // document.
    if (queue_.empty() && quarantine_.empty()) {
      co_await store_.remove(std::string(kStoreKey));
      co_return true;
    }
    // Sealing suspends, and the queue may change meanwhile, so the loop walks a copy. The shared
    // pointers keep removed entries alive until it ends.
    const std::vector<EntryPtr> snapshot = queue_;
    ordered_json servers = ordered_json::object();
    ordered_json unscoped = ordered_json::array();
    for (const auto& e : snapshot) {
      ordered_json j = co_await writeEntry(*e);
      if (!alive) co_return false;
      if (e->draft.serverId) {
        // A server's first entry creates its member as null, which push_back turns into an array.
        servers[*e->draft.serverId].push_back(std::move(j));
      } else {
        unscoped.push_back(std::move(j));
      }
    }
    ordered_json doc = ordered_json::object();
    doc["v"] = 2;
    doc["servers"] = std::move(servers);
    doc["unscoped"] = std::move(unscoped);
    if (!quarantine_.empty()) {
      ordered_json q = ordered_json::array();
      for (const auto& v : quarantine_) q.push_back(ordered_json(v));
      doc["quarantined"] = std::move(q);
    }
    co_await store_.write(std::string(kStoreKey), dumpJson(doc));
    co_return true;
  } catch (...) {
  }
  co_return false;
}

// Combines overlapping saves. A caller that finds a write running marks the state dirty, and the
// running loop then makes another pass that includes its change; the caller waits and returns the
// result of the last pass.
QCoro::Task<bool> ReportService::save() {
  auto alive = guard_.token();
  dirty_ = true;
  if (writing_) {
    co_await writeDone_.wait();
    // The token is tested first, because lastWrite_ belongs to the service.
    co_return alive&& lastWrite_;
  }
  writing_ = true;
  while (dirty_) {
    // Cleared before the write, not after, so that a change made while writing causes one more
    // pass.
    dirty_ = false;
    const bool ok = co_await writeOnce();
    if (!alive) co_return false;
    lastWrite_ = ok;
  }
  writing_ = false;
  writeDone_.wakeAll();
  co_return lastWrite_;
}

// The result is not reported. After a failed write the entries stay in memory, and the next save
// writes the whole queue again.
void ReportService::saveLater() {
  base::runDetached(save(), "report outbox save");
}

// ---- delivery ---------------------------------------------------------------

void ReportService::schedule() {
  // A running timer is left alone, so filing another report does not push the next retry back.
  if (disposed_ || periodic_.active()) return;
  periodic_ = scheduler_.every(kRetryPeriod, [this] {
    if (!disposed_) base::runDetached(retryPending(), "report outbox retry");
  });
}

void ReportService::stopIfIdle() {
  if (!anyPending()) periodic_.cancel();
}

// Sorts the server's answer into three kinds: done is final, wait keeps the report without
// counting against it, and refused keeps it but counts. Only SafetyApiException is handled here;
// any other exception reaches the caller.
QCoro::Task<ReportService::Attempt> ReportService::attempt(const ReportDraft& draft) {
  std::optional<ReportReceipt> receipt;
  int status = 0;
  std::string key;
  try {
    receipt = co_await submitter_.submitReport(draft);
  } catch (const SafetyApiException& e) {
    status = e.status();
    key = e.error();
  }
  Attempt a{Attempt::Kind::done, {}, std::nullopt, std::nullopt, 0};
  if (receipt) {
    a.outcome = receipt->duplicate ? ReportOutcome{ReportStatus::duplicate, false, std::nullopt}
                                   : ReportOutcome{ReportStatus::sent, receipt->pending, {}};
  } else if (status == 429) {
    a.kind = Attempt::Kind::wait;
    a.note = kAskedToWait;
  } else if (status == 400) {
    // A 400 is final. submit shows this text and queues nothing, while retryRound uses deadStatus
    // to turn the stored entry into a dead letter.
    a.outcome = rejected(key == "cannot_report_self" ? kReportedSelf : kNotAccepted);
    a.deadStatus = 400;
    a.note = key;
  } else if (status == 0 || (status >= 200 && status <= 299) || status >= 500) {
    // Status 0, a 2xx status without a receipt and anything from 500 up count as temporary.
    a.kind = Attempt::Kind::wait;
  } else {
    // What remains, such as 401 or 403, may change once the user signs in again, so the report
    // gets a limited number of tries.
    a.kind = Attempt::Kind::refused;
    a.status = status;
    a.note = key;
  }
  co_return a;
}

QCoro::Task<ReportOutcome> ReportService::submit(ReportDraft draft) {
  if (!isValidParticipantId(draft.reportedUserId)) co_return rejected(kUnidentifiedPerson);
  if (draft.kind == ReportKind::chat && (!draft.messageId || draft.messageId->empty())) {
    co_return rejected(kUnidentifiedMessage);
  }
  auto alive = guard_.token();
  // Loading first lets enqueue compare the report with stored ones. If the load fails, the report
  // is still tried.
  co_await load();
  if (!alive) co_return rejected(std::nullopt);
  // The server is fixed before sending, so a queued report is later retried only while that same
  // server is current.
  draft.serverId = currentServerId_ ? currentServerId_() : std::nullopt;
  // Stamped before the first attempt, so retries carry the time of filing and not that of
  // delivery.
  if (!draft.createdAt) {
    draft.createdAt = ReportTime(std::chrono::milliseconds(clock_.nowMs()));
  }
  const Attempt a = co_await attempt(draft);
  // With the service gone nothing can be queued. A final answer is still passed on; anything else
  // is reported as rejected.
  if (!alive) co_return a.kind == Attempt::Kind::done ? a.outcome : rejected(std::nullopt);
  switch (a.kind) {
    case Attempt::Kind::done:
      co_return a.outcome;
    case Attempt::Kind::wait:
      co_return enqueue(std::move(draft), a.note, false);
    case Attempt::Kind::refused:
      co_return enqueue(std::move(draft), std::nullopt, true);
  }
  co_return a.outcome;
}

ReportOutcome ReportService::enqueue(ReportDraft draft, std::optional<std::string> note,
                                     bool refused) {
  auto entry = std::make_shared<Entry>();
  entry->draft = std::move(draft);
  // The refusal that submit has just received counts as the first one toward kDeadAtRefusal.
  entry->attempts = refused ? 1 : 0;
  const std::string key = keyOf(entry->draft);
  for (const auto& e : queue_) {
    // A repeat of a waiting report is answered as queued without a second entry. This comes before
    // the limit, so the answer is the same when the outbox is full.
    if (e->pending() && keyOf(e->draft) == key) return queuedWith(std::move(note));
  }
  // Dead letters do not count toward the limit.
  if (const size_t waiting = pendingCount(); waiting >= kMaxPending) {
    return rejected(std::to_string(waiting) + kOutboxFull);
  }
  queue_.push_back(std::move(entry));
  saveLater();
  schedule();
  notify();
  return queuedWith(std::move(note));
}

// Returns how many reports were delivered. One run is active at a time: a call made meanwhile
// returns 0 and makes the running one go round again, so entries changed since its snapshot are
// looked at too.
QCoro::Task<int> ReportService::retryPending() {
  if (retryRunning_) {
    retryAgain_ = true;
    co_return 0;
  }
  auto alive = guard_.token();
  retryRunning_ = true;
  int total = 0;
  bool changed = false;
  try {
    do {
      retryAgain_ = false;
      co_await load();
      if (!alive) co_return total;
      if (anyPending()) {
        const Round round = co_await retryRound();
        if (!alive) co_return total;
        total += round.delivered;
        changed = changed || round.changed;
      }
    } while (retryAgain_);
  } catch (...) {
    // Without this reset a single exception would make later calls return 0 and deliver nothing.
    if (alive) retryRunning_ = false;
    throw;
  }
  retryRunning_ = false;
  if (changed) notify();
  co_return total;
}

QCoro::Task<ReportService::Round> ReportService::retryRound() {
  auto alive = guard_.token();
  const std::optional<std::string> server = currentServerId_ ? currentServerId_() : std::nullopt;
  // Reports may be added or discarded during each send, so the loop walks a copy and asks inQueue
  // about each entry.
  const std::vector<EntryPtr> snapshot = queue_;
  Round round;
  for (const auto& e : snapshot) {
    // Entries without a server wait for the user's confirmation.
    if (!server || !inQueue(e) || !e->pending() || e->draft.serverId != server) continue;
    // The current server can change while an earlier report is being sent. The round then ends, so
    // that a report does not go to a different server.
    if ((currentServerId_ ? currentServerId_() : std::nullopt) != server) break;
    const Attempt a = co_await attempt(e->draft);
    if (!alive) co_return round;
    // A temporary failure ends the round and leaves the rest for the next one, since they go to
    // the same server.
    if (a.kind == Attempt::Kind::wait) break;
    round.changed = true;
    if (a.kind == Attempt::Kind::refused) {
      // The count is saved with the entry, so refusals add up across restarts until the entry
      // becomes a dead letter.
      if (++e->attempts >= kDeadAtRefusal) {
        e->deadStatus = a.status;
        e->deadReason = a.note && !a.note->empty() ? *a.note : "refused";
      }
    } else if (!a.deadStatus) {
      // Sent and duplicate both end here and count as delivered, since in either case the server
      // has the report.
      queue_.erase(std::remove(queue_.begin(), queue_.end(), e), queue_.end());
      ++round.delivered;
    } else {
      e->deadStatus = a.deadStatus;
      e->deadReason = a.note && !a.note->empty() ? *a.note : "rejected";
    }
  }
  // Runs even when nothing changed, which gives an earlier failed write another chance.
  co_await save();
  if (!alive) co_return round;
  stopIfIdle();
  co_return round;
}

QCoro::Task<int> ReportService::credentialsRenewed(std::string serverId) {
  auto alive = guard_.token();
  co_await load();
  if (!alive) co_return 0;
  bool any = false;
  for (auto& e : queue_) {
    // Revives only dead letters that ended with 401 on this server; new credentials do not help
    // those refused for other reasons.
    if (!e->pending() && e->deadStatus == 401 && e->draft.serverId == serverId) {
      e->deadStatus.reset();
      e->deadReason.reset();
      // The count starts again, so one more refusal does not end the entry at once.
      e->attempts = 0;
      any = true;
    }
  }
  if (any) {
    saveLater();
    schedule();
    notify();
  }
  co_return co_await retryPending();
}

QCoro::Task<int> ReportService::confirmUnscoped() {
  auto alive = guard_.token();
  co_await load();
  if (!alive) co_return 0;
  const std::optional<std::string> server = currentServerId_ ? currentServerId_() : std::nullopt;
  bool any = false;
  for (auto& e : queue_) {
    if (e->pending() && !e->draft.serverId) {
      e->draft.serverId = server;
      any = true;
    }
  }
  if (!any) co_return 0;
  saveLater();
  schedule();
  notify();
  co_return co_await retryPending();
}

QCoro::Task<int> ReportService::discardUnscoped() {
  auto alive = guard_.token();
  co_await load();
  if (!alive) co_return 0;
  const auto before = queue_.size();
  // Dead letters without a server are kept.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [](const EntryPtr& e) { return e->pending() && !e->draft.serverId; }),
               queue_.end());
  const int removed = static_cast<int>(before - queue_.size());
  if (removed == 0) co_return 0;
  saveLater();
  stopIfIdle();
  notify();
  co_return removed;
}

QCoro::Task<bool> ReportService::discard(ReportDraft draft) {
  auto alive = guard_.token();
  co_await load();
  if (!alive) co_return false;
  // Matches pending entries and dead letters alike, taking the first in the queue.
  EntryPtr e = findByKey(keyOf(draft), false);
  if (!e) co_return false;
  // Nothing suspends after the lookup, so the entry is certain to be found here.
  queue_.erase(std::find(queue_.begin(), queue_.end(), e));
  saveLater();
  stopIfIdle();
  notify();
  co_return true;
}

QCoro::Task<bool> ReportService::requeueDeadLetter(ReportDraft draft) {
  auto alive = guard_.token();
  co_await load();
  if (!alive) co_return false;
  // A pending report with the same key is passed over, as it needs no revival.
  EntryPtr e = findByKey(keyOf(draft), true);
  if (!e) co_return false;
  e->deadStatus.reset();
  e->deadReason.reset();
  e->attempts = 0;
  saveLater();
  // The revived report goes out with the timer's next round, not at once as in credentialsRenewed.
  schedule();
  notify();
  co_return true;
}

}  // namespace qv::v2
