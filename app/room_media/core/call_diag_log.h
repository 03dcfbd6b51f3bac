#pragma once
// The running diary of call events: one line per event, the newest lines in
// memory for the settings screen, and, once file mirroring is on, every line
// appended to "call-diag.log" in batches with one rotated predecessor. The
// batches are written on a thread of the log's own: the thread that logs
// also carries the call's audio, and an append with its fdatasync can wait
// on a busy disk for half a second.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::room_media {

class CallDiagLog {
 public:
  static constexpr std::size_t kMaxLines = 1500;
  static constexpr std::size_t kMaxEarlierLines = 600;
  // A file longer than this becomes the predecessor before the next batch.
  static constexpr std::uintmax_t kRotateBytes = 524288;
  static constexpr base::Millis kFlushDelay{1000};
  static constexpr std::string_view kFileName = "call-diag.log";

  explicit CallDiagLog(const base::Clock& clock);
  // Writes what is still pending, so the last second before exit is kept.
  ~CallDiagLog();
  CallDiagLog(const CallDiagLog&) = delete;
  CallDiagLog& operator=(const CallDiagLog&) = delete;

  // The one log of the process, on the system clock, created on first use.
  static CallDiagLog& instance();

  // One line: "hh:mm:ss.mmm <key>[ <details>]" (UTC time of day); control
  // characters of the key and details are written out ("\n", "\x1b").
  void add(std::string_view key, std::string_view details = {});
  // Marks the start of a timed event; a key already begun logs nothing.
  void begin(std::string_view key, std::string_view details = {});
  // Ends a timed event with "<key> END after <n> ms[ <details>]" and answers
  // the elapsed time; none (and no line) for a key that was not begun.
  std::optional<std::chrono::milliseconds> end(std::string_view key, std::string_view details = {});

  std::size_t length() const noexcept { return count_; }
  // The export: a header, the tail of earlier runs, then this run's lines.
  std::string text() const;
  // This run's lines, oldest first.
  std::vector<std::string> lines() const;
  void clear();

  // Mirrors every later line into the log folder (defaultDirectory), with
  // the flush timer on `scheduler`. A second call does nothing; without a
  // folder, or on any file error, the log stays in memory only.
  void enableFile(std::shared_ptr<base::Scheduler> scheduler);
  bool fileEnabled() const noexcept { return file_.has_value(); }
  // Waits until every batch handed to the file so far is written.
  void settle();
  // "$XDG_STATE_HOME/Quorvanta/logs" ("$HOME/.local/state" when the variable
  // is unset or relative); none when neither is an absolute folder.
  static std::optional<std::filesystem::path> defaultDirectory();

  // Called after every add and clear.
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  void append(std::string_view key, std::string_view suffix, std::string_view details);
  void scheduleFlush();
  void flush();
  class FileWriter;

  const base::Clock& clock_;
  std::int64_t startedMs_;
  // A ring of kMaxLines reused strings; head_ is the oldest.
  std::vector<std::string> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::map<std::string, std::int64_t, std::less<>> begun_;  // monotonic start
  std::vector<std::string> earlier_;
  std::optional<std::filesystem::path> file_;
  std::string pending_;
  std::shared_ptr<base::Scheduler> scheduler_;
  base::TimerHandle flushTimer_;
  std::unique_ptr<FileWriter> writer_;
  bool enableTried_ = false;
  base::Broadcast<> changed_;
};

// add on the one log of the process.
void callDiag(std::string_view key, std::string_view details = {});

// Details of a map as "k1=v1 k2=v2", in the given order.
std::string diagFields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// "2023-11-14T22:13:20.000Z"
std::string isoUtc(std::int64_t epochMs);

}  // namespace qv::room_media
