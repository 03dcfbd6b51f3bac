// A scripted archive for the archive section: snapshots on command, every
// call recorded, export and delete that take virtual time, and a delete
// that can throw past the service's own handling.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "settings/archive_section.h"

namespace qv::settings::testing {

class ScriptedArchive final : public ArchiveControls {
 public:
  explicit ScriptedArchive(base::Scheduler& scheduler) : scheduler_(scheduler) {}

  const listening::ArchiveSnapshot& current() const override { return current_; }
  base::Subscription changes(std::function<void(const listening::ArchiveSnapshot&)> fn) override {
    return stream_.subscribe(std::move(fn));
  }
  void publish(listening::ArchiveSnapshot next) {
    current_ = std::move(next);
    stream_.emit(current_);
  }
  void publishTakes(std::vector<listening::ArchiveItem> takes, bool recording = false);

  QCoro::Task<> refresh(std::string roomId) override;
  QCoro::Task<> start(std::string roomId) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> snapshot() override;
  QCoro::Task<bool> exportAndShare(std::string takeId) override;
  QCoro::Task<> deleteTake(std::string takeId, std::string roomId) override;

  std::vector<std::string> calls;
  int exportMs = 500;
  int deleteMs = 500;
  bool deleteThrows = false;

 private:
  base::Scheduler& scheduler_;
  listening::ArchiveSnapshot current_;
  base::Broadcast<listening::ArchiveSnapshot> stream_;
};

}  // namespace qv::settings::testing
