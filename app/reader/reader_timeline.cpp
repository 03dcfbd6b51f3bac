/*
 * Turns server messages into reader snapshots and repeats them when time alone changes what should
 * be shown. receiveMessage takes a full snapshot as it is, or lays a partial one over the last
 * message, and hands the result to process. There, lines pass a revision check into a queue, due
 * lines become the current one, and a timer is set for the next moment that matters. When it
 * fires, the stored message goes through process again with a fresh server time. Epoch, last
 * revision, queue and current line carry over between calls, which is why replaying a message does
 * not queue its lines twice.
 */
#include "reader/reader_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::reader {

using nlohmann::json;

namespace {

// Returns null for a missing key and also for a value that is not an object, so callers can look
// into unchecked input.
const json* member(const json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

bool finiteNumber(const json* v) {
  return v != nullptr && v->is_number() && std::isfinite(v->get<double>());
}

// The limit lies just under the largest 64-bit integer, about 9.22e18, because casting a double
// beyond the range is undefined.
std::int64_t clampToInt(double v) {
  constexpr double kMax = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(v, -kMax, kMax));
}
// Integers skip the detour through double, which cannot hold every value above 2^53.
std::int64_t truncated(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const double d = v.get<double>();
  return std::isfinite(d) ? clampToInt(std::trunc(d)) : 0;
}
std::int64_t rounded(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return clampToInt(std::round(v.get<double>()));  // halves away from zero
}

std::string textOf(const json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
// Any value's text form; nothing for an absent or null value.
std::string textFormOf(const json* v) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  return v->dump(-1, ' ', false, json::error_handler_t::replace);
}

// The show and reaction parsers read their fields with operator[] on a const object, which needs
// the key to exist; this check makes sure of it.
bool allNumbers(const json& map, std::initializer_list<const char*> keys) {
  return std::all_of(keys.begin(), keys.end(), [&](const char* k) {
    const json* v = member(map, k);
    return v != nullptr && v->is_number();
  });
}

}  // namespace

// A word without text or without a finite time is dropped. The id may be missing, which gives an
// empty one, or a number: 7 becomes "7".
std::optional<SpokenWord> SpokenWord::fromJson(const json& value) {
  const json* text = member(value, "text");
  const json* at = member(value, "at");
  if (text == nullptr || !text->is_string() || !finiteNumber(at)) return std::nullopt;
  return SpokenWord{textFormOf(member(value, "id")), text->get<std::string>(), rounded(*at)};
}

ReaderLine ReaderLine::idle() {
  ReaderLine line;
  line.lineId = "idle";
  return line;
}

ReaderLine ReaderLine::fromJson(const json& value) {
  ReaderLine line;
  const std::string source = textOf(member(value, "source"));
  // An unknown or missing source counts as idle.
  line.source = source == "script"   ? ReaderSource::script
                : source == "speech" ? ReaderSource::speech
                                     : ReaderSource::idle;
  line.text = textOf(member(value, "text"));
  line.lineId = textOf(member(value, "lineId"));
  if (const json* revision = member(value, "revision"); revision && revision->is_number()) {
    line.revision = truncated(*revision);
  }
  if (const json* at = member(value, "displayAt"); finiteNumber(at)) line.displayAt = rounded(*at);
  if (const json* words = member(value, "words"); words && words->is_array()) {
    for (const json& w : *words) {
      // A malformed word is left out without losing the line.
      if (auto word = SpokenWord::fromJson(w)) line.words.push_back(std::move(*word));
    }
  }
  return line;
}

std::optional<ReaderShow> ReaderShow::fromJson(const json& value) {
  if (!allNumbers(value, {"id", "seed", "startedAt", "endsAt", "duration"})) return std::nullopt;
  return ReaderShow{truncated(value["id"]), truncated(value["seed"]), rounded(value["startedAt"]),
                    rounded(value["endsAt"]), value["duration"].get<double>()};
}

std::optional<ReaderReaction> ReaderReaction::fromJson(const json& value) {
  if (!allNumbers(value, {"id", "at", "x", "y", "seed"})) return std::nullopt;
  ReaderReaction reaction{truncated(value["id"]),   rounded(value["at"]),
                          value["x"].get<double>(), value["y"].get<double>(),
                          truncated(value["seed"]), std::nullopt};
  // A client id that isn't a string is treated as absent, and the reaction is kept.
  if (const json* id = member(value, "clientId"); id && id->is_string()) {
    reaction.clientId = id->get<std::string>();
  }
  return reaction;
}

ReaderTimeline::ReaderTimeline(Callback onSnapshot, const base::Clock& clock,
                               base::Scheduler& scheduler)
    : onSnapshot_(std::move(onSnapshot)), clock_(clock), scheduler_(scheduler) {}

void ReaderTimeline::receiveMessage(const json& message) {
  if (disposed_ || !message.is_object()) return;
  const std::string type = textOf(member(message, "type"));
  if (type == "snapshot") {
    process(message);
    return;
  }
  if (type != "reader") return;
  const json* payload = member(message, "payload");
  // A partial message needs an earlier one to build on and is ignored before the first snapshot.
  if (payload == nullptr || !payload->is_object() || !last_) return;
  json next = *last_;
  // Replaces whole top-level values; nested objects are not merged.
  for (const auto& [key, value] : payload->items()) next[key] = value;
  // Old updates must not stay in the copy: if the payload brings a new epoch, the revision count
  // restarts and they would be queued again.
  next["updates"] = json::array();
  // The copied time is out of date, and process derives the clock offset from this field.
  next["serverNow"] = serverNow();
  process(std::move(next));
}

// Lets in only revisions above the last one accepted, so repeated and overtaken lines fall away.
// After 4, a second 4 or a 3 is ignored and 6 is taken.
void ReaderTimeline::accept(ReaderLine line) {
  if (line.revision <= lastRevision_) return;
  lastRevision_ = line.revision;
  pending_.push_back(std::move(line));
}

void ReaderTimeline::process(json message) {
  if (disposed_) return;
  // This pass works out its own next wake-up, so the old timer must not fire as well.
  timer_.cancel();
  const json* serverTime = member(message, "serverNow");
  const std::int64_t now = finiteNumber(serverTime) ? rounded(*serverTime) : serverNow();

  std::optional<ReaderShow> show;
  if (const json* s = member(message, "show")) show = ReaderShow::fromJson(*s);
  // A show that ends exactly now already counts as over.
  if (show && show->endsAt <= now) show.reset();

  const std::string epoch = textFormOf(member(message, "epoch"));
  // Revisions are compared only within an epoch. A new one starts from 0 and drops lines still
  // waiting from the old one.
  if (epoch != epoch_) {
    epoch_ = epoch;
    lastRevision_ = 0;
    pending_.clear();
  }
  // Server time minus local time: a server time of 10500 at a local 10000 gives 500.
  offsetMs_ = now - clock_.nowMs();

  // Updates go in before the message's own line. The other way round, a higher revision on that
  // line would shut them out.
  if (const json* updates = member(message, "updates"); updates && updates->is_array()) {
    for (const json& u : *updates) {
      if (u.is_object()) accept(ReaderLine::fromJson(u));
    }
  }
  ReaderLine own = ReaderLine::fromJson(message);
  // Read before the line is moved away. An idle line with revision 0 cannot pass accept, so this
  // end signal is applied directly and also empties the queue.
  const bool ends = own.source == ReaderSource::idle && own.revision == 0;
  accept(std::move(own));
  if (ends) {
    current_ = ReaderLine::idle();
    pending_.clear();
  }

  std::vector<ReaderLine> waiting;
  for (ReaderLine& line : pending_) {
    // Lines are taken in order of arrival, and one without a display time is due at once. At 1000,
    // lines for 900, 950 and 1400 leave the 950 one current and the 1400 one waiting.
    if (line.displayAt.value_or(0) > now) {
      waiting.push_back(std::move(line));
    } else {
      current_ = std::move(line);  // the last due line wins
    }
  }
  pending_ = std::move(waiting);
  if (pending_.size() > kMaxPending) {
    // Drops the earliest arrivals and keeps the latest kMaxPending lines.
    pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kMaxPending));
  }

  // The visualizer counts as enabled unless the settings hold an explicit false.
  bool visualizerEnabled = true;
  if (const json* settings = member(message, "settings")) {
    if (const json* enabled = member(*settings, "visualizerEnabled");
        enabled && enabled->is_boolean()) {
      visualizerEnabled = enabled->get<bool>();
    }
  }
  std::vector<ReaderReaction> reactions;
  if (const json* list = member(message, "reactions"); list && list->is_array()) {
    for (const json& r : *list) {
      if (auto reaction = ReaderReaction::fromJson(r)) reactions.push_back(std::move(*reaction));
    }
  }
  // The move empties message, so everything above has to have read from it by now.
  last_ = std::move(message);

  RoomReaderSnapshot snapshot{current_, epoch_, now, visualizerEnabled, show, std::move(reactions)};
  latest_ = snapshot;

  // Finds the earliest later moment at which the picture changes: a waiting line, a word of the
  // current line or the end of the show. At 1000, with a word at 1200 and a line at 1500, the
  // timer runs for 200 ms.
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const auto consider = [&](std::int64_t at) {
    if (at > now) next = std::min(next, at);
  };
  for (const ReaderLine& line : pending_) consider(line.displayAt.value_or(0));
  for (const SpokenWord& word : current_.words) consider(word.at);
  if (show) consider(show->endsAt);
  if (next != std::numeric_limits<std::int64_t>::max()) {
    timer_ = scheduler_.after(base::Millis(std::max<std::int64_t>(next - now, 1)), [this] {
      if (!last_ || disposed_) return;
      // A copy, since process moves its argument into last_ again.
      json again = *last_;
      again["serverNow"] = serverNow();
      again["updates"] = json::array();
      process(std::move(again));
    });
  }
  // Called last, when the state and the timer are in place, so a callback that resets or disposes
  // the timeline also cancels the timer just set.
  if (onSnapshot_) onSnapshot_(snapshot);
}

// With last_ empty, partial messages are ignored again until a full snapshot arrives. The clock
// offset is kept.
void ReaderTimeline::reset() {
  timer_.cancel();
  epoch_.clear();
  lastRevision_ = 0;
  pending_.clear();
  current_ = ReaderLine::idle();
  last_.reset();
  latest_.reset();
}

void ReaderTimeline::dispose() {
  disposed_ = true;
  timer_.cancel();
}

}  // namespace qv::reader
