/*
 * Builds ordered JSON maps from the decoded live messages of a room. A snapshot merges the current
 * reader line into its top level and lists further lines under "updates", both through readerLine.
 * Reactions are mapped separately, with ids drawn from one atomic counter shared by the whole
 * process.
 */
#include "chat/live_tap_mapper.h"

#include <atomic>
#include <string>

#include "base/bounded_json.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"

namespace qv::chat {

namespace {

// Shared by every transport of the process, so reaction ids never repeat.
std::atomic<std::uint64_t> gTapReactionIds{0};

std::string tapText(const proto::ProtoStr& s) {
  return std::string(s.text());
}

}  // namespace

std::uint32_t LiveTapMapper::seedOf(std::uint64_t id) noexcept {
  // The cast keeps the product modulo 2^32 and the mask clears its top bit, so the seed fits a
  // signed 32-bit integer. Id 1 gives 506952113.
  const auto product = static_cast<std::uint32_t>(id * 2654435761ull);
  return product & 0x7fffffffu;
}

std::optional<TapMap> LiveTapMapper::json(std::string_view text) {
  auto parsed = app::parseJsonBounded(text);
  if (!parsed) return std::nullopt;
  return TapMap(*parsed);
}

TapMap LiveTapMapper::readerLine(const proto::ReaderLine& line) {
  TapMap map = TapMap::object();
  map["source"] = tapText(line.source);
  map["text"] = tapText(line.text);
  map["lineId"] = tapText(line.lineId);
  map["revision"] = line.revision;
  map["updatedAt"] = line.updatedAt;
  map["displayAt"] = line.displayAt;
  if (line.words) {
    TapMap words = TapMap::array();
    for (const auto& w : *line.words) {
      TapMap word = TapMap::object();
      word["id"] = tapText(w.id);
      word["text"] = tapText(w.text);
      word["at"] = static_cast<double>(w.at);
      words.push_back(std::move(word));
    }
    map["words"] = std::move(words);
  }
  return map;
}

TapMap LiveTapMapper::snapshot(const proto::LiveSnapshot& s) {
  TapMap map = TapMap::object();
  map["type"] = "snapshot";
  const std::string title = s.title ? tapText(*s.title) : std::string();
  map["livestreamTitle"] = title;
  map["title"] = title;
  map["epoch"] = std::to_string(s.epoch);
  map["serverNow"] = s.serverNow;
  if (s.readerLine) {
    // Held in a named object because items() only refers to it; looping over a temporary would
    // leave the iterators dangling.
    const TapMap current = readerLine(*s.readerLine);
    for (const auto& [key, value] : current.items()) map[key] = value;
  }
  TapMap updates = TapMap::array();
  for (const auto& line : s.updates) updates.push_back(readerLine(line));
  map["updates"] = std::move(updates);
  // Missing settings become empty text, which does not parse, so the key is left out rather than
  // set to null. The show below works the same way.
  if (auto settings = json(s.readerSettings ? s.readerSettings->text() : std::string_view())) {
    map["settings"] = std::move(*settings);
  }
  if (auto show = json(s.show ? s.show->text() : std::string_view())) {
    map["show"] = std::move(*show);
  }
  map["reactions"] = TapMap::array();
  return map;
}

TapMap LiveTapMapper::reactions(const proto::List<proto::Reaction>& reactions,
                                const std::set<std::string>& ownClientIds) {
  TapMap list = TapMap::array();
  for (const auto& r : reactions) {
    // Skipped before the counter moves, so own reactions use up no ids.
    if (ownClientIds.count(tapText(r.clientId)) != 0) continue;
    const std::uint64_t id = ++gTapReactionIds;
    TapMap map = TapMap::object();
    map["id"] = id;
    map["at"] = r.at;
    map["x"] = static_cast<double>(r.x);
    map["y"] = static_cast<double>(r.y);
    map["seed"] = seedOf(id);
    list.push_back(std::move(map));
  }
  return list;
}

}  // namespace qv::chat
