/*
 * Holds one namespace's state and keeps it in step with the store and the server. A local write
 * becomes a pending operation, which reads fold over the server copy, and sets two timers: one
 * saves the state, the other starts a sync pass. A pass waits for the load, pulls entries newer
 * than the known version, then pushes pending operations in batches; entries from both, and from
 * remote notices, are merged by applyServerEntries. One pass runs at a time, and requests made
 * meanwhile are folded into a further round.
 */
#include "account_docs/doc_namespace.h"

#include <algorithm>

#include "base/clock.h"
#include "base/detached_task.h"

namespace qv::docs {

namespace {

// Everything is taken by value, so the coroutine owns it and a save can outlive the namespace.
QCoro::Task<> writeQuietly(std::shared_ptr<DocsStore> store, std::string key, std::string text) {
  try {
    co_await store->write(std::move(key), std::move(text));
  } catch (...) {
    // The state stays in memory; the next save writes it.
  }
}

}  // namespace

void DocLatch::set() {
  done_ = true;
  // The list is moved out first because a resumed coroutine may drop the last reference to the
  // latch; the loop then runs on a local.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto h : waiters) h.resume();
}

// fileKey_ is built from the members accountId_ and name_, so both must stay declared before it.
DocNamespace::DocNamespace(std::string name, std::string accountId, base::Millis flushDelay,
                           std::shared_ptr<DocsStore> store, PortGetter port,
                           base::Scheduler& scheduler, const base::Clock& clock, DocLog log)
    : name_(std::move(name)),
      accountId_(std::move(accountId)),
      fileKey_(docFileKey(accountId_, name_)),
      flushDelay_(flushDelay),
      store_(std::move(store)),
      port_(std::move(port)),
      scheduler_(scheduler),
      clock_(clock),
      log_(std::move(log)) {}

DocNamespace::~DocNamespace() = default;

void DocNamespace::log(const std::string& line) const {
  if (log_) log_(line);
}

bool DocNamespace::has(const std::string& key) const {
  const auto entry = effectiveEntry(state_, key);
  return entry && !entry->deleted;
}

std::optional<std::string> DocNamespace::getString(const std::string& key) const {
  const Json value = get(key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<Json> DocNamespace::getMap(const std::string& key) const {
  Json value = get(key);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::vector<std::string> DocNamespace::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : state_.base) {
    if (has(key)) out.push_back(key);
  }
  for (const auto& [key, op] : state_.pending) {
    if (!state_.base.contains(key) && has(key)) out.push_back(key);
  }
  return out;
}

std::vector<std::string> DocNamespace::keysWithPrefix(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& key : keys()) {
    if (key.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(key));
  }
  return out;
}

// Gives a stamp that beats what the key already has, even when the clock is behind: at clock 1000,
// with a base stamp of 1500 and a pending one of 1600, it becomes 1501 and then 1601.
std::int64_t DocNamespace::freshStamp(const std::string& key) const {
  std::int64_t stamp = clock_.nowMs();
  if (const DocEntry* base = state_.base.find(key); base && base->stamp >= stamp) {
    stamp = base->stamp + 1;
  }
  if (const DocOpPtr* op = state_.pending.find(key); op && (*op)->stamp >= stamp) {
    stamp = (*op)->stamp + 1;
  }
  return stamp;
}

void DocNamespace::set(const std::string& key, Json value, std::optional<std::int64_t> at) {
  if (disposed_ || !isValidKey(key)) return;
  if (const std::size_t size = jsonSize(value); size > kMaxValueBytes) {
    log("doc " + name_ + ": " + key + " not written (" + std::to_string(size) + " bytes)");
    return;
  }
  // Writing the value the server copy already holds is a no-op, but only with nothing pending;
  // otherwise the new write must replace the pending one.
  if (!state_.pending.contains(key)) {
    const DocEntry* base = state_.base.find(key);
    if (base && !base->deleted && sameValue(base->value, value)) return;
  }
  const Json before = get(key);
  // A given stamp is used as it is, so the write may lose: with `at` 1 over a base stamp of 50,
  // the value read stays the same, yet the operation still becomes pending.
  const std::int64_t stamp = at ? *at : freshStamp(key);
  state_.pending.put(key,
                     std::make_shared<const DocOp>(DocOp{DocOpKind::set, std::move(value), stamp}));
  afterWrite(key, before);
}

void DocNamespace::remove(const std::string& key) {
  if (disposed_ || !isValidKey(key)) return;
  if (!has(key) && !state_.pending.contains(key)) return;
  const Json before = get(key);
  state_.pending.put(key,
                     std::make_shared<const DocOp>(DocOp{DocOpKind::del, Json(), freshStamp(key)}));
  afterWrite(key, before);
}

void DocNamespace::setMax(const std::string& key, Json n) {
  if (disposed_ || !isValidKey(key) || !n.is_number()) return;
  if (const std::size_t size = jsonSize(n); size > kMaxValueBytes) return;
  // A pending max of 7 makes 5 or 7 a no-op. With nothing pending, n is compared with the server
  // copy instead.
  if (const DocOpPtr* op = state_.pending.find(key)) {
    if ((*op)->kind == DocOpKind::max && (*op)->value.is_number() && (*op)->value >= n) return;
  } else {
    const Json current = get(key);
    if (current.is_number() && current >= n) return;
  }
  const Json before = get(key);
  state_.pending.put(
      key, std::make_shared<const DocOp>(DocOp{DocOpKind::max, std::move(n), freshStamp(key)}));
  afterWrite(key, before);
}

void DocNamespace::markDone() {
  if (disposed_) return;
  if (state_.done.insert(std::string(kLegacyImport)).second) scheduleSave();
}

void DocNamespace::afterWrite(const std::string& key, const Json& before) {
  if (!sameValue(before, get(key))) emitChanged({key});
  scheduleSave();
  scheduleFlush();
}

void DocNamespace::emitChanged(const std::set<std::string>& keys) {
  if (disposed_ || keys.empty()) return;
  changes_.emit(keys);
}

void DocNamespace::scheduleSave() {
  if (disposed_ || saveTimer_.active()) return;
  // Not restarted by later writes: at most one save per window.
  saveTimer_ = scheduler_.after(kSaveDelay, [this] { save(); });
}

void DocNamespace::scheduleFlush() {
  if (disposed_) return;
  flushTimer_ = scheduler_.after(flushDelay_, [this] { startSync(); });
}

void DocNamespace::scheduleRetry() {
  if (disposed_ || retryTimer_.active()) return;
  retryTimer_ = scheduler_.after(kRetryDelay, [this] { startSync(); });
}

void DocNamespace::save() {
  saveTimer_.cancel();
  std::string text;
  try {
    // Encoded here rather than in the detached task, so the text is a snapshot that later writes
    // cannot alter.
    text = encodeDocFile(state_);
  } catch (...) {
    return;
  }
  base::runDetached(writeQuietly(store_, fileKey_, std::move(text)), "document save");
}

QCoro::Task<> DocNamespace::load() {
  if (!loadLatch_) {
    // The latch is stored before the task starts, as the task may finish before runDetached
    // returns. It is never reset, which makes the load happen once.
    loadLatch_ = std::make_shared<DocLatch>();
    base::runDetached(runLoad(shared_from_this(), loadLatch_), "document load");
  }
  // A named awaiter: g++ 12 destroys an aggregate temporary in co_await twice.
  DocLatch::Awaiter loaded{loadLatch_};
  co_await loaded;
}

QCoro::Task<> DocNamespace::runLoad(std::shared_ptr<DocNamespace> self,
                                    std::shared_ptr<DocLatch> latch) {
  bool readable = true;
  try {
    const std::optional<std::string> text = co_await self->store_->read(self->fileKey_);
    // Decoding skips keys that are already there, so writes made before the load finished win over
    // the file's. A missing file counts as readable.
    if (text) readable = decodeDocFile(*text, self->state_);
  } catch (...) {
    readable = false;
  }
  if (!readable) self->state_.version = 0;  // the next pull starts from the beginning
  self->loaded_ = true;
  if (!self->state_.pending.empty()) self->scheduleFlush();
  // A pass started here waits in load() until the latch below is set. If a pass caused this load,
  // it is only marked to go again, and clears that mark before its first round.
  if (DocsPort* port = self->port_ ? self->port_() : nullptr; port && port->isReady()) {
    self->startSync();
  }
  std::set<std::string> keys;
  for (const auto& [key, entry] : self->state_.base) keys.insert(key);
  for (const auto& [key, op] : self->state_.pending) keys.insert(key);
  self->emitChanged(keys);
  latch->set();
}

void DocNamespace::startSync() {
  // The latch doubles as the sign that a pass is running. Calls that come during a round add one
  // more round together.
  if (syncLatch_) {
    again_ = true;
    return;
  }
  syncLatch_ = std::make_shared<DocLatch>();
  base::runDetached(runSync(shared_from_this(), syncLatch_), "document sync");
}

QCoro::Task<> DocNamespace::sync() {
  startSync();
  std::shared_ptr<DocLatch> latch = syncLatch_;
  if (!latch) co_return;  // the pass ended at once
  DocLatch::Awaiter done{latch};
  co_await done;
}

QCoro::Task<> DocNamespace::flush() {
  flushTimer_.cancel();
  save();
  co_await sync();
}

// Asked again before each request, since the port may have been unbound during the previous await.
DocsPort& DocNamespace::requirePort() {
  DocsPort* port = port_ ? port_() : nullptr;
  if (disposed_ || port == nullptr) throw Stopped{};
  return *port;
}

QCoro::Task<> DocNamespace::runSync(std::shared_ptr<DocNamespace> self,
                                    std::shared_ptr<DocLatch> latch) {
  co_await self->load();
  while (true) {
    // Cleared before any work, so a request that arrives during the round is still seen at its
    // end.
    self->again_ = false;
    DocsPort* port = self->port_ ? self->port_() : nullptr;
    if (self->disposed_ || port == nullptr || !port->isReady()) break;
    bool ended = false;
    try {
      co_await self->pull();
      co_await self->push();
      self->retryTimer_.cancel();
    } catch (const Stopped&) {
      ended = true;
    } catch (const DocsException& e) {
      if (e.retryable()) {
        self->scheduleRetry();
      } else {
        self->log("doc " + self->name_ + ": " + e.codeText());
      }
      ended = true;
    } catch (const std::exception& e) {
      self->log("doc " + self->name_ + ": " + e.what());
      self->scheduleRetry();
      ended = true;
    } catch (...) {
      self->log("doc " + self->name_ + ": unknown error");
      self->scheduleRetry();
      ended = true;
    }
    // A failed round ends the pass even when another was asked for, so errors do not make the loop
    // spin.
    if (ended || !self->again_ || self->disposed_) break;
  }
  // Reset before the waiters wake: one that calls sync() again must start a new pass, not join
  // this finished one.
  if (self->syncLatch_ == latch) self->syncLatch_.reset();
  latch->set();
}

std::set<std::string> DocNamespace::applyServerEntries(const std::vector<DocEntryData>& entries) {
  std::set<std::string> changed;
  for (const auto& e : entries) {
    if (!isValidKey(e.key)) continue;
    const Json before = effectiveValueRef(state_, e.key);
    const DocEntry* base = state_.base.find(e.key);
    // An entry older than the copy is ignored: with version 7 held, 6 is skipped and 7 or 8 is
    // stored.
    if (base == nullptr || e.version >= base->version) {
      state_.base.put(e.key, DocEntry{e.deleted ? Json() : e.value.value_or(Json()), e.stamp,
                                      e.version, e.deleted});
    }
    // Checked against the base as it is now: a pending set stamped 100 goes once the entry is
    // stamped 120, while one stamped 120 stays.
    if (const DocOpPtr* op = state_.pending.find(e.key);
        op && mergeKeepsBase(**op, state_.base.find(e.key))) {
      state_.pending.erase(e.key);  // the server's state supersedes it
    }
    if (!sameValue(before, effectiveValueRef(state_, e.key))) changed.insert(e.key);
  }
  if (!entries.empty()) scheduleSave();
  return changed;
}

QCoro::Task<> DocNamespace::pull() {
  std::int64_t since = state_.version;
  DocPage page;
  std::set<std::string> changed;
  bool exhausted = true;
  for (int i = 0; i < kMaxPages; ++i) {
    DocsPort& port = requirePort();
    page = co_await port.get(name_, since);
    if (disposed_) throw Stopped{};
    changed = applyServerEntries(page.entries);
    // An empty page cannot move `since` on, so it ends the loop even if more is announced. Each
    // earlier page advances the version, so a pull that breaks off later resumes there.
    if (page.more && !page.entries.empty()) {
      since = page.entries.back().version;
      state_.version = since;
      emitChanged(changed);
      continue;
    }
    exhausted = false;
    break;
  }
  if (exhausted) co_return;  // the next pass reads on from here
  state_.version = std::max(state_.version, page.version);
  needsPull_ = false;
  emitChanged(changed);
  scheduleSave();
}

QCoro::Task<> DocNamespace::push() {
  while (!state_.pending.empty() && !disposed_) {
    std::vector<std::pair<std::string, DocOpPtr>> batch;
    std::vector<DocOpData> ops;
    std::size_t bytes = 0;
    for (const auto& [key, op] : state_.pending) {
      if (batch.size() == kBatchOps) break;
      // Deletions weigh nothing. Of three 16,000-byte values two go out together (32,000); the
      // third would make 48,000, over 40,960, and waits for the next batch.
      const std::size_t size = op->kind == DocOpKind::del ? 0 : jsonSize(op->value);
      // The first operation always goes, whatever its size.
      if (!batch.empty() && bytes + size > kBatchBytes) break;
      bytes += size;
      batch.emplace_back(key, op);
      ops.push_back(DocOpData{key, op->kind, op->value, op->stamp});
    }
    const std::int64_t oldVersion = state_.version;
    DocsPort& port = requirePort();
    DocPatchResult result;
    std::optional<std::string> dropped;
    try {
      result = co_await port.patch(name_, std::move(ops));
    } catch (const DocsException& e) {
      if (e.retryable()) throw;
      dropped = e.codeText();
    }
    if (disposed_) throw Stopped{};
    if (dropped) {
      // The server will never take these: they go for good, and the values
      // fall back to the server copy without a notice.
      log("doc " + name_ + ": dropped " + std::to_string(batch.size()) + " ops (" + *dropped + ")");
      for (const auto& [key, op] : batch) {
        // Erased only if it is the very operation that was sent; a newer write to the key stays.
        if (const DocOpPtr* now = state_.pending.find(key); now && *now == op) {
          state_.pending.erase(key);
        }
      }
      scheduleSave();
      continue;
    }
    // Keys the server answers with an entry take that entry; for the others the write counts as
    // accepted and is merged into the base locally.
    std::set<std::string> answered;
    for (const auto& e : result.entries) answered.insert(e.key);
    std::set<std::string> changed;
    for (const auto& [key, op] : batch) {
      const DocOpPtr* now = state_.pending.find(key);
      // A newer write while the batch was out stays pending for a later one.
      if (now == nullptr || *now != op) continue;
      state_.pending.erase(key);
      const Json afterRemoval = get(key);
      if (answered.count(key) == 0) {
        const DocEntry* base = state_.base.find(key);
        if (!mergeKeepsBase(*op, base)) state_.base.put(key, mergedEntry(*op, base));
      }
      if (!sameValue(afterRemoval, get(key))) changed.insert(key);
    }
    const auto fromServer = applyServerEntries(result.entries);
    changed.insert(fromServer.begin(), fromServer.end());
    // Each accepted operation is expected to raise the version by one: from 40, with 5 sent and 2
    // answered, that gives 43. Any other number leaves the version as it was and calls for a pull
    // from there.
    const auto taken =
        static_cast<std::int64_t>(batch.size()) - static_cast<std::int64_t>(answered.size());
    if (result.version == oldVersion + taken) {
      state_.version = result.version;
    } else {
      needsPull_ = true;  // somebody else wrote meanwhile
    }
    emitChanged(changed);
    scheduleSave();
    if (needsPull_) co_await pull();
  }
}

void DocNamespace::onRemoteChange(const DocChange& change) {
  if (disposed_ || !loaded_) return;
  std::vector<DocEntryData> entries = change.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.version < b.version; });
  const auto changed = applyServerEntries(entries);
  const std::int64_t current = state_.version;
  // The version moves on only if the entries close the gap completely: at 10, entries 11 and 12 of
  // a change to 12 do. With 11 and 13 for 13, two entries cannot cover three versions, so a pull
  // follows.
  if (!entries.empty() && entries.front().version == current + 1 &&
      entries.back().version == change.version &&
      static_cast<std::int64_t>(entries.size()) == change.version - current) {
    state_.version = change.version;
  } else {
    needsPull_ = true;
    startSync();
  }
  emitChanged(changed);
  scheduleSave();
}

void DocNamespace::dispose() {
  if (disposed_) return;
  flushTimer_.cancel();
  retryTimer_.cancel();
  // Noted before the cancel, so that a change still waiting for its save reaches the store. A pass
  // still running notices disposed_ at its next check.
  const bool saveDue = saveTimer_.active();
  saveTimer_.cancel();
  if (saveDue) save();
  disposed_ = true;
}

}  // namespace qv::docs
