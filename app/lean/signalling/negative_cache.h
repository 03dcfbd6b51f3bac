#pragma once
// Peers and networks on which the lean transport recently failed, kept for
// a day and persisted by the transport host as one JSON object: key →
// expiry time as ISO-8601 UTC.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lean/signalling/system_clock.h"

namespace qv::lean {

class NegativeCache {
 public:
  static constexpr int64_t kLifetimeMs = 86400LL * 1000;

  explicit NegativeCache(SystemClock clock = SystemClock()) : clock_(clock) {}

  // Members whose value is a text that parses as a date and time; others
  // are skipped; expired entries are dropped.
  static NegativeCache fromJson(const nlohmann::json& object, SystemClock clock = SystemClock());
  nlohmann::json toJson();
  void purge();
  void clear(const std::string& peer, const std::string& network);
  bool contains(const std::string& peer, const std::string& network) const;
  size_t size() const noexcept { return entries_.size(); }
  // peer + "|" + network, unescaped.
  static std::string key(const std::string& peer, const std::string& network) {
    return peer + "|" + network;
  }

 private:
  SystemClock clock_;
  std::map<std::string, int64_t> entries_;
};

}  // namespace qv::lean
