/*
 * Builds each event line in a ring of reused strings and, once a file is enabled, also in a
 * pending text that a timer hands to a writer thread. Ring, pending text and timer have no lock,
 * so calls and timer callbacks belong on one thread; only the writer's queue and flags cross
 * threads, under its mutex. Enabling the file reads the tail of earlier runs before the writer
 * exists, so this run's lines are not read back as earlier ones. On destruction the pending text
 * is handed over before the writer is joined.
 */
#include "room_media/core/call_diag_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::room_media {

namespace {

// Rounds toward minus infinity, where plain division rounds toward zero: -1 over 86,400,000 gives
// -1, not 0. Times before 1970 thus fall in the right day. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Writes exactly `digits` characters, zero-padded and without a terminator. Higher digits are
// dropped, so the caller keeps the value in range.
void putDigits(char* out, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "hh:mm:ss.mmm" of the UTC time of day.
void timeOfDay(std::int64_t epochMs, char out[12]) {
  // Lies in 0 to 86,399,999 even for negative times: -1 ms becomes 86,399,999, written
  // 23:59:59.999.
  const std::int64_t dayMs = epochMs - floorDiv(epochMs, 86'400'000) * 86'400'000;
  const auto ms = static_cast<unsigned>(dayMs);
  putDigits(out, ms / 3'600'000, 2);
  out[2] = ':';
  putDigits(out + 3, ms / 60'000 % 60, 2);
  out[5] = ':';
  putDigits(out + 6, ms / 1000 % 60, 2);
  out[8] = '.';
  putDigits(out + 9, ms % 1000, 3);
}

// Unset, empty and relative values all count as none, so the log folder never depends on the
// current directory.
std::optional<std::filesystem::path> absoluteFolder(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Creates the missing folders of `dir` as private folders.
bool makePrivateFolders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // An existing folder is accepted and keeps its mode. EEXIST also comes back for a plain file
    // of that name, hence the folder check at the end.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(dir);
}

// Appends the lines of a text file, keeping only the last `keep`.
void readLines(const std::filesystem::path& path, std::deque<std::string>& into, std::size_t keep) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened adds nothing and is no error. A read that fails midway throws
  // below, which enableFile turns into memory-only logging.
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    into.push_back(std::move(line));
    if (into.size() > keep) into.pop_front();
  }
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "read " + path.string());
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write() may take only part of the text, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the UTF-8 text at `at` starts a character that breaks or hides a
// line: C0 controls, DEL, C1 controls (U+0080..U+009F, NEL among them) and
// the line and paragraph separators; its length in bytes, else 0.
std::size_t controlAt(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x20 || b == 0x7F) return 1;
  if (b == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  if (b == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[at + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

// Appends a field with its control characters written out ("\n", "\x1b",
// "\u2028"), so that text from a peer or a server never starts a line of
// its own in the log users share.
void appendEscaped(std::string& line, std::string_view text) {
  // Start of the text not copied yet; it is appended in one piece when a control character or the
  // end is reached.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = controlAt(text, i);
    if (n == 0) {
      // Single-byte steps are enough: in valid UTF-8, 0xC2 and 0xE2 occur only as first bytes, so
      // no character is matched from its middle.
      ++i;
      continue;
    }
    line.append(text.substr(plain, i - plain));
    const auto b = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (b == '\n') {
      line.append("\\n");
    } else if (b == '\r') {
      line.append("\\r");
    } else if (b == '\t') {
      line.append("\\t");
    } else if (n == 1) {
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      line.append(escape);
    } else {
      const unsigned code = n == 2 ? static_cast<unsigned char>(text[i + 1])
                                   : 0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u);
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      line.append(escape);
    }
    i += n;
    plain = i;
  }
  line.append(text.substr(plain));
}

std::filesystem::path predecessorOf(const std::filesystem::path& file) {
  std::filesystem::path previous = file;
  previous += ".1";
  return previous;
}

}  // namespace

std::string isoUtc(std::int64_t epochMs) {
  const std::int64_t days = floorDiv(epochMs, 86'400'000);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // Years are counted from 1 March, so the leap day comes last, in eras of 400 years or 146,097
  // days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10. That gives day 1,
  // month 1 and, as January belongs to the next calendar year, 369 + 1600 + 1 = 1970.
  const std::int64_t era = floorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  char time[12];
  timeOfDay(epochMs, time);
  char out[40];
  // `time` has no terminator; the precision of 12 stops the read at its end.
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%.12sZ", static_cast<long long>(year), month,
                day, time);
  return out;
}

std::string diagFields(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back(' ');
    out.append(key).append("=").append(value);
  }
  return out;
}

// Appends batches to the file in the order they were handed over.
class CallDiagLog::FileWriter {
 public:
  explicit FileWriter(std::filesystem::path file)
      : file_(std::move(file)), thread_([this] { run(); }) {}

  // Writes what is still queued, then ends the thread.
  ~FileWriter() {
    {
      // Set under the mutex, so the thread cannot miss it between testing its condition and going
      // to sleep.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void write(std::string batch) {
    {
      const std::lock_guard lock(mutex_);
      queued_.append(batch);
    }
    wake_.notify_all();
  }

  void settle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the batch taken last may still be on its way to the disk,
    // which writing_ tells.
    idle_.wait(lock, [this] { return queued_.empty() && !writing_; });
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "qv-diag-log");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      // Ends only on an empty queue, so batches handed over before the stop are still written.
      if (queued_.empty()) return;
      const std::string batch = std::move(queued_);
      // A moved-from string has no guaranteed content, and both wait conditions rely on the queue
      // being empty.
      queued_.clear();
      writing_ = true;
      // Disk work runs unlocked, so write() does not wait for it; what arrives meanwhile forms the
      // next batch.
      lock.unlock();
      append(batch);
      lock.lock();
      writing_ = false;
      idle_.notify_all();
    }
  }

  void append(const std::string& batch) const {
    // When file_size fails, as for a file not there yet, it answers the largest value, so only the
    // error check prevents a rotation. The size is tested before writing, so the file can pass the
    // limit by the last batch.
    std::error_code error;
    // One rename() replaces the predecessor, so there is never a moment
    // without one.
    if (std::filesystem::file_size(file_, error) > kRotateBytes && !error) {
      std::rename(file_.c_str(), predecessorOf(file_).c_str());
    }
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // this batch is lost; the next one tries again
    if (writeAll(fd, batch)) ::fdatasync(fd);
    ::close(fd);
  }

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::string queued_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

CallDiagLog::CallDiagLog(const base::Clock& clock)
    : clock_(clock), startedMs_(clock.nowMs()), ring_(kMaxLines) {}

CallDiagLog::~CallDiagLog() {
  // The timer's callback holds `this`, so it must not fire once destruction has begun.
  flushTimer_.cancel();
  flush();
  writer_.reset();
}

CallDiagLog& CallDiagLog::instance() {
  // Declared before the log and so destroyed after it; the log keeps a reference to its clock.
  static const base::RealClock clock;
  static CallDiagLog log(clock);
  return log;
}

void CallDiagLog::append(std::string_view key, std::string_view suffix, std::string_view details) {
  // In a full ring this is the slot of the oldest line: with head_ 0 and 1500 lines, slot 0 is
  // overwritten and head_ moves to 1.
  std::string& line = ring_[(head_ + count_) % kMaxLines];
  if (count_ == kMaxLines) {
    head_ = (head_ + 1) % kMaxLines;
  } else {
    ++count_;
  }
  char time[12];
  timeOfDay(clock_.nowMs(), time);
  // Assigning into the slot keeps its capacity: no allocation once warm.
  line.assign(time, sizeof time);
  line.push_back(' ');
  appendEscaped(line, key);
  // The suffix is empty or a literal from begin or end, so it needs no escaping.
  line.append(suffix);
  if (!details.empty()) {
    line.push_back(' ');
    appendEscaped(line, details);
  }
  if (file_) {
    pending_.append(line).push_back('\n');
    scheduleFlush();
  }
  changed_.emit();
}

void CallDiagLog::add(std::string_view key, std::string_view details) {
  append(key, {}, details);
}

void CallDiagLog::begin(std::string_view key, std::string_view details) {
  if (begun_.find(key) != begun_.end()) return;
  // Monotonic time, so setting the system clock during the event does not distort the duration.
  begun_.emplace(std::string(key), clock_.monotonicMs());
  append(key, " START", details);
}

std::optional<std::chrono::milliseconds> CallDiagLog::end(std::string_view key,
                                                          std::string_view details) {
  const auto it = begun_.find(key);
  if (it == begun_.end()) return std::nullopt;
  const std::chrono::milliseconds elapsed(clock_.monotonicMs() - it->second);
  // Once erased, a second end of the same key answers none, and the key can begin anew.
  begun_.erase(it);
  std::string text = "after " + std::to_string(elapsed.count()) + " ms";
  if (!details.empty()) text.append(" ").append(details);
  append(key, " END", text);
  return elapsed;
}

std::vector<std::string> CallDiagLog::lines() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(head_ + i) % kMaxLines]);
  return out;
}

std::string CallDiagLog::text() const {
  std::string out = "Hushlantern call log, started " + isoUtc(startedMs_) + "\n";
  if (!earlier_.empty()) {
    out.append("--- earlier runs (from the log file) ---\n");
    for (const auto& line : earlier_) out.append(line).push_back('\n');
    out.append("--- this run ---\n");
  }
  for (std::size_t i = 0; i < count_; ++i)
    out.append(ring_[(head_ + i) % kMaxLines]).push_back('\n');
  return out;
}

// Drops the lines by count alone; the strings stay for reuse. Text waiting for the file and the
// file itself are kept. A timed event open at this moment gets no END line.
void CallDiagLog::clear() {
  head_ = 0;
  count_ = 0;
  begun_.clear();
  earlier_.clear();
  changed_.emit();
}

std::optional<std::filesystem::path> CallDiagLog::defaultDirectory() {
  std::optional<std::filesystem::path> state = absoluteFolder(std::getenv("XDG_STATE_HOME"));
  if (!state) {
    const auto home = absoluteFolder(std::getenv("HOME"));
    if (!home) return std::nullopt;
    state = *home / ".local" / "state";
  }
  return *state / "Quorvanta" / "logs";
}

void CallDiagLog::enableFile(std::shared_ptr<base::Scheduler> scheduler) {
  if (enableTried_ || scheduler == nullptr) return;
  // Set before anything that can fail, so a failure is not tried again. A null scheduler does not
  // use up the one try.
  enableTried_ = true;
  const auto dir = defaultDirectory();
  if (!dir) return;
  try {
    if (!makePrivateFolders(*dir)) return;
    const std::filesystem::path file = *dir / kFileName;
    std::deque<std::string> earlier;
    // The predecessor holds the older lines, so it goes first. Both reads share one deque, which
    // leaves the newest 600 lines of the two files together.
    readLines(predecessorOf(file), earlier, kMaxEarlierLines);
    readLines(file, earlier, kMaxEarlierLines);
    earlier_.assign(std::make_move_iterator(earlier.begin()),
                    std::make_move_iterator(earlier.end()));
    writer_ = std::make_unique<FileWriter>(file);
    scheduler_ = std::move(scheduler);
    file_ = file;
    // append fills pending_ only once file_ is set, so lines logged before this stay in memory and
    // the marker opens this run's part of the file.
    pending_.insert(0, "--- app start " + isoUtc(startedMs_) + " ---\n");
    scheduleFlush();
  } catch (...) {
    // Memory only from here on.
    file_.reset();
    earlier_.clear();
  }
}

void CallDiagLog::scheduleFlush() {
  // A timer already running takes later lines along, so a burst within a second becomes one batch.
  if (flushTimer_.active() || scheduler_ == nullptr) return;
  flushTimer_ = scheduler_->after(kFlushDelay, [this] { flush(); });
}

void CallDiagLog::flush() {
  if (!file_ || !writer_ || pending_.empty()) return;
  writer_->write(std::move(pending_));
  pending_.clear();
}

void CallDiagLog::settle() {
  // Covers only what flush has handed over; lines still waiting for the timer are not included.
  if (writer_) writer_->settle();
}

void callDiag(std::string_view key, std::string_view details) {
  CallDiagLog::instance().add(key, details);
}

}  // namespace qv::room_media
