#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "net/diagnostic_entry.h"

namespace qv::app {

// Replaces credentials in a line before it is kept anywhere: the values of
// credential-like parameters (key=..., token=..., and the stream, invite,
// code and account-link parameters of a URL query) and bearer values.
std::string maskCredentials(std::string_view line);

// The short history of what happened between the application and its
// servers, shown newest first. Lines are masked before they are stored; the
// newest kCapacity entries are kept, in memory only.
class ConnectionLog {
 public:
  static constexpr std::size_t kCapacity = 150;
  // Oldest first; every change stores a new list.
  using Entries = std::shared_ptr<const std::vector<DiagnosticEntry>>;

  explicit ConnectionLog(const base::Clock& clock);
  ConnectionLog(const ConnectionLog&) = delete;
  ConnectionLog& operator=(const ConnectionLog&) = delete;

  // Masks and appends one line; ignored after dispose().
  void add(std::string_view line);
  // Newest first, each "[HH:MM:SS] " (local time, 24-hour clock) + the line.
  std::vector<std::string> lines() const;
  void clear();
  // Drops the listeners; later calls change nothing.
  void dispose();
  bool disposed() const { return disposed_; }

  const Entries& entries() const { return entries_; }
  // Called with the new list after every add and clear.
  base::Subscription listen(std::function<void(const Entries&)> listener);

 private:
  void store(Entries next);

  const base::Clock& clock_;
  Entries entries_;
  std::optional<base::Broadcast<Entries>> changes_;
  bool disposed_ = false;
};

}  // namespace qv::app
