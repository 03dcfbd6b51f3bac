/*
 * Empties the clipboard once a due time has passed, provided its text still matches a salted
 * fingerprint. attachStore adopts a stored schedule and either arms a timer or clears at once. The
 * timer, clearNow and the return to the foreground lead to clear, which reads, compares, writes an
 * empty text and then calls cancel to end the schedule; save mirrors the state in memory to the
 * store. Other calls can run during each co_await, so clear checks the lifetime token and
 * generation_ again before it acts on what it read.
 */
#include "friends/expiring_clipboard.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/detached_task.h"
#include "conversations/json_read.h"
#include "conversations/text_codec.h"

namespace qv::friends {

namespace {

// Drops a CR only when an LF follows directly, so text handed back with CR LF line ends still
// hashes the same: "a\r\nb" becomes "a\nb", while a lone "\r" stays.
std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Lengths and every byte pair go into one value, so the time taken does
// not tell where the hashes differ.
bool sameInConstantTime(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Unequal lengths already make the value non-zero (32 and 31 bytes give 63), so comparing only
  // the common part cannot hide a missing tail.
  std::size_t diff = a.size() ^ b.size();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::size_t>(a[i] ^ b[i]);
  return diff == 0;
}

struct Stored {
  ExpiringClipboard::Fingerprint fingerprint;
  std::int64_t due = 0;
};

std::optional<Stored> decode(const std::string& text) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which is no object,
  // so it ends in the same empty result as a missing member or bad Base64.
  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto due = conv::detail::intMember(record, "due");
  const auto salt = conv::detail::stringMember(record, "salt");
  const auto hash = conv::detail::stringMember(record, "hash");
  if (!due || !salt || !hash) return std::nullopt;
  auto saltBytes = conv::base64Decode(*salt);
  auto hashBytes = conv::base64Decode(*hash);
  if (!saltBytes || !hashBytes) return std::nullopt;
  return Stored{{std::move(*saltBytes), std::move(*hashBytes)}, *due};
}

}  // namespace

ExpiringClipboard::ExpiringClipboard(ClipboardPort& clipboard, base::Scheduler& scheduler,
                                     const base::Clock& clock)
    : clipboard_(clipboard), scheduler_(scheduler), clock_(clock) {}

ExpiringClipboard::Fingerprint ExpiringClipboard::fingerprintOf(const std::string& text,
                                                                std::vector<std::uint8_t> salt) {
  const std::string normal = withoutCarriageReturns(text);
  std::vector<std::uint8_t> input(salt);
  // The salt comes first and the text after it; swapping them would make records already stored
  // stop matching.
  input.insert(input.end(), normal.begin(), normal.end());
  std::vector<std::uint8_t> hash(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), hash.data());
  return Fingerprint{std::move(salt), std::move(hash)};
}

std::string ExpiringClipboard::recordOf(const Fingerprint& fingerprint, std::int64_t due) {
  // The ordered type keeps the members in the order they are added here.
  nlohmann::ordered_json record;
  record["due"] = due;
  record["salt"] = conv::base64Encode(fingerprint.salt);
  record["hash"] = conv::base64Encode(fingerprint.hash);
  return record.dump();
}

// Needs fingerprint_ to be set. In clear that holds: it is checked at the start, and an unchanged
// generation_ shows that no cancel has reset it since.
bool ExpiringClipboard::matches(const std::string& text) const {
  return sameInConstantTime(fingerprintOf(text, fingerprint_->salt).hash, fingerprint_->hash);
}

QCoro::Task<> ExpiringClipboard::attachStore(std::shared_ptr<ClipboardScheduleStore> store) {
  auto alive = guard_.token();
  store_ = store;
  // A schedule already in memory wins: it overwrites the stored record instead of being replaced
  // by it.
  if (fingerprint_) {
    co_await save();
    co_return;
  }
  std::optional<std::string> text;
  bool unreadable = false;
  try {
    text = co_await store->read();
  } catch (...) {
    unreadable = true;
  }
  // The object may have been destroyed during the read, so no member may be touched before this
  // check.
  if (!alive) co_return;
  if (!unreadable && !text) co_return;
  std::optional<Stored> stored;
  if (!unreadable) stored = decode(*text);
  if (!stored) {
    // A schedule that cannot be read is forgotten.
    try {
      co_await store->remove();
    } catch (...) {
    }
    co_return;
  }
  if (fingerprint_) co_return;  // one arrived in memory meanwhile
  fingerprint_ = std::move(stored->fingerprint);
  due_ = stored->due;
  const std::int64_t now = clock_.nowMs();
  // A due time that has passed is handled at once, with force, as no timer is armed to try later.
  // Otherwise the timer gets the rest: due 5000 at time 2000 waits 3000 ms.
  if (*due_ <= now) {
    co_await clear(true);
    co_return;
  }
  timer_ = scheduler_.after(base::Millis(*due_ - now),
                            [this] { base::runDetached(clearNow(), "clipboard clear"); });
  observing_ = true;
}

QCoro::Task<bool> ExpiringClipboard::clearNow() {
  return clear(false);
}

QCoro::Task<bool> ExpiringClipboard::clear(bool force) {
  if (!fingerprint_) co_return false;
  auto alive = guard_.token();
  // Remembered so that a cancel during the waits below can be noticed.
  const std::uint64_t generation = generation_;
  timer_.cancel();
  std::optional<std::string> text;
  try {
    text = co_await clipboard_.readText();
  } catch (...) {
    co_return false;  // the schedule stays
  }
  if (!alive || generation_ != generation) co_return false;
  if (!text) {
    // Nothing to compare: a forced clear ends the schedule, the timer's
    // leaves it for the next return to the foreground.
    if (force) co_await cancel();
    co_return false;
  }
  if (!matches(*text)) {
    co_await cancel();  // the user copied something else since
    co_return false;
  }
  bool written = true;
  try {
    // The fingerprint is dropped only after this write succeeds. If it fails, due_ stays set and
    // the next return to the foreground past the due time tries again.
    co_await clipboard_.writeText(std::string());
  } catch (...) {
    written = false;
  }
  if (!written || !alive) co_return false;
  // The clipboard was emptied, but the schedule changed during the write; cancelling now would
  // remove the newer state.
  if (generation_ != generation) co_return true;
  co_await cancel();
  co_return true;
}

QCoro::Task<> ExpiringClipboard::cancel() {
  // Makes a clear that is suspended in a read or write give up its claim on the schedule when it
  // resumes.
  ++generation_;
  timer_.cancel();
  fingerprint_.reset();
  due_.reset();
  co_await save();
}

QCoro::Task<> ExpiringClipboard::save() {
  // The local copy keeps the store alive through the wait, even if attachStore puts another one in
  // store_.
  const std::shared_ptr<ClipboardScheduleStore> store = store_;
  if (!store) co_return;
  try {
    if (!fingerprint_ || !due_) {
      co_await store->remove();
    } else {
      co_await store->write(recordOf(*fingerprint_, *due_));
    }
  } catch (...) {
    // The schedule in memory stays authoritative.
  }
}

void ExpiringClipboard::didChangeAppLifecycleState(AppLifecycleState state) {
  // Before the due time nothing happens here, since the timer is still pending.
  if (state != AppLifecycleState::resumed || !due_ || clock_.nowMs() < *due_) return;
  base::runDetached(clear(true), "clipboard clear");
}

}  // namespace qv::friends
