#pragma once
// The archive's neighbours in its tests: recording notices that record what
// they were told (and can refuse), and an export sink with a chosen answer.
#include <stdexcept>
#include <string>
#include <vector>

#include "listening/archive/archive_ports.h"

namespace qv::listening::testing {

// A task as one that gives a value, for awaitTask.
template <typename T>
QCoro::Task<bool> done(QCoro::Task<T> task) {
  co_await std::move(task);
  co_return true;
}

class RecordedNotices final : public RecordingNotices {
 public:
  QCoro::Task<> announceStart(RecordingKind) override {
    calls.push_back("start");
    if (refuse) throw std::runtime_error("not_delivered");
    co_return;
  }
  void announceStop(RecordingKind) override { calls.push_back("stop"); }

  std::vector<std::string> calls;
  bool refuse = false;
};

class RecordedSink final : public ArchiveExportSink {
 public:
  QCoro::Task<bool> deliver(QUrl file) override {
    delivered.push_back(file);
    if (fail) throw std::runtime_error("share failed");
    co_return answer;
  }

  std::vector<QUrl> delivered;
  bool answer = true;
  bool fail = false;
};

}  // namespace qv::listening::testing
