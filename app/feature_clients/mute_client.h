// Tells the server which conversations the user has muted, and until when.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "v2_client/v2_port.h"

namespace qv::v2 {

struct MuteFlag {
  std::string convId;
  bool muted = false;
  std::optional<std::int64_t> until;  // none: muted without end
  bool operator==(const MuteFlag&) const = default;
};

inline constexpr size_t kMuteChunk = 100;

class MuteClient {
 public:
  explicit MuteClient(V2Port& connection) : port_(connection) {}

  // In chunks of 100, one after the other; a failure stops the sequence and
  // is the connection's V2RequestError, unchanged.
  QCoro::Task<> send(std::vector<MuteFlag> flags);

 private:
  V2Port& port_;
};

}  // namespace qv::v2
