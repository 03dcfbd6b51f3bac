#pragma once
// The room's reader feed (reader lines, settings, show, title, reaction
// bursts) as plain maps for the broadcast reader and the livestream title.
// The keys and their order are what those consumers read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv::proto {
class LiveSnapshot;
namespace fields {
struct ReaderLine;
struct Reaction;
}  // namespace fields
using fields::Reaction;
using fields::ReaderLine;
template <class T>
class List;
}  // namespace qv::proto

namespace qv::chat {

using TapMap = nlohmann::ordered_json;

class LiveTapMapper {
 public:
  static TapMap snapshot(const proto::LiveSnapshot& snapshot);
  static TapMap readerLine(const proto::ReaderLine& line);
  // Reactions of other people only; each takes the next process-wide id.
  static TapMap reactions(const proto::List<proto::Reaction>& reactions,
                          const std::set<std::string>& ownClientIds);
  // None for text that is not JSON (or nests too deep).
  static std::optional<TapMap> json(std::string_view text);

  // The low 31 bits of id × 2654435761 (mod 2^32).
  static std::uint32_t seedOf(std::uint64_t id) noexcept;
};

}  // namespace qv::chat
