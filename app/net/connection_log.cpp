/*
 * Keeps a bounded list of log lines, replacing values that look like credentials before a line is
 * stored. Each change builds a new immutable list and swaps it in through store, which then
 * notifies listeners, so a list someone already holds does not change. After dispose, add and
 * clear do nothing and listen returns an empty subscription, but lines still renders what was
 * kept.
 */
#include "net/connection_log.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace qv::app {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Masked wherever the name ends right before "=", so longer names that end
// in one of these (monkey=, adminKey=) are masked too.
constexpr std::array<std::string_view, 8> kAnywhereNames = {
    "admin", "adminkey", "key", "token", "capability", "access", "hash", "secret"};
// Short names that are also ordinary words: masked only as a query or
// fragment parameter (after "?", "&", "#" or ";"). "st" carries stream
// access tokens, "t" account-link tokens.
constexpr std::array<std::string_view, 4> kParameterNames = {"st", "invite", "code", "t"};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Whether text[0, end) ends with `name`, ignoring ASCII case.
bool endsWithName(std::string_view text, std::size_t end, std::string_view name) {
  if (end < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(text[end - name.size() + i]) != name[i]) return false;
  }
  return true;
}

bool isCredentialName(std::string_view text, std::size_t eq) {
  for (auto name : kAnywhereNames) {
    if (endsWithName(text, eq, name)) return true;
  }
  for (auto name : kParameterNames) {
    if (!endsWithName(text, eq, name)) continue;
    // The character before the name decides: "?code=" matches but "postcode=" does not, and
    // neither does a name at the very start of the line.
    const std::size_t start = eq - name.size();
    if (start > 0) {
      const char before = text[start - 1];
      if (before == '?' || before == '&' || before == '#' || before == ';') return true;
    }
  }
  return false;
}

// Copies the line up to and including each "=", then swaps the value for the marker:
// "?token=abc&x=1" becomes "?token=[redacted]&x=1". A value runs to the next "&" or whitespace.
std::string maskParameters(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    out.push_back(c);
    ++i;
    if (c != '=' || !isCredentialName(line, i - 1)) continue;
    std::size_t end = i;
    while (end < line.size() && line[end] != '&' && !isSpace(line[end])) ++end;
    if (end == i) continue;  // an empty value has nothing to hide
    out.append(kRedacted);
    i = end;
  }
  return out;
}

std::string maskBearer(std::string_view line) {
  constexpr std::string_view word = "bearer";
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    // Tests for the word starting at i, with at least one character after it. No word boundary is
    // required before it.
    if (line.size() - i > word.size() && endsWithName(line, i + word.size(), word)) {
      std::size_t j = i + word.size();
      std::size_t k = j;
      while (k < line.size() && isSpace(line[k])) ++k;
      std::size_t end = k;
      while (end < line.size() && !isSpace(line[end])) ++end;
      // Needs both whitespace and a following word, so "bearers" or a trailing "bearer " is copied
      // unchanged. A match is rewritten with one space and a capital B.
      if (k > j && end > k) {
        out.append("Bearer ").append(kRedacted);
        i = end;
        continue;
      }
    }
    out.push_back(line[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string maskCredentials(std::string_view line) {
  return maskBearer(maskParameters(line));
}

ConnectionLog::ConnectionLog(const base::Clock& clock)
    : clock_(clock),
      entries_(std::make_shared<const std::vector<DiagnosticEntry>>()),
      changes_(std::in_place) {}

void ConnectionLog::add(std::string_view line) {
  if (disposed_) return;
  auto next = std::make_shared<std::vector<DiagnosticEntry>>();
  const auto& current = *entries_;
  // When the list is full, one place is freed by leaving out the oldest entry, so the new one
  // brings it back to exactly kCapacity.
  const std::size_t keep = current.size() >= kCapacity ? kCapacity - 1 : current.size();
  next->reserve(keep + 1);
  next->assign(current.end() - static_cast<std::ptrdiff_t>(keep), current.end());
  next->push_back(DiagnosticEntry{clock_.nowMs(), "log", maskCredentials(line), {}});
  store(std::move(next));
}

std::vector<std::string> ConnectionLog::lines() const {
  std::vector<std::string> out;
  out.reserve(entries_->size());
  // Walks backwards, so the newest line comes first.
  for (auto it = entries_->rbegin(); it != entries_->rend(); ++it) {
    // Rounds down for times before the epoch too: -1 ms gives second -1, where plain division
    // would give 0.
    const std::time_t seconds =
        static_cast<std::time_t>(it->timeMs >= 0 ? it->timeMs / 1000 : (it->timeMs - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                  local.tm_sec);
    out.push_back(stamp + it->message);
  }
  return out;
}

void ConnectionLog::clear() {
  if (disposed_) return;
  store(std::make_shared<const std::vector<DiagnosticEntry>>());
}

void ConnectionLog::dispose() {
  disposed_ = true;
  changes_.reset();
}

base::Subscription ConnectionLog::listen(std::function<void(const Entries&)> listener) {
  if (!changes_) return {};
  return changes_->subscribe(std::move(listener));
}

void ConnectionLog::store(Entries next) {
  // The new list is in place before listeners run, so one that calls lines sees the change.
  entries_ = std::move(next);
  // Listeners get their own reference: one of them may add again.
  Entries copy = entries_;
  if (changes_) changes_->emit(copy);
}

}  // namespace qv::app
