#pragma once
#include <QCoroTask>
#include <QUrl>

#include <string>
#include <vector>

#include "listening/archive/archive_values.h"

namespace qv::listening {

// Where the room archive's takes live.
class ArchiveRepository {
 public:
  virtual ~ArchiveRepository() = default;
  virtual QCoro::Task<std::vector<ArchiveItem>> list(std::string roomId) = 0;
  virtual QCoro::Task<> startRecording(std::string roomId) = 0;
  virtual QCoro::Task<> snapshotRecording() = 0;
  virtual QCoro::Task<> stopRecording(bool interrupted) = 0;
  // The file of the exported AAC take.
  virtual QCoro::Task<QUrl> exportRecording(std::string recordingId) = 0;
  virtual QCoro::Task<> deleteRecording(std::string recordingId) = 0;
  virtual QCoro::Task<> dispose() = 0;
};

// The repository when the media library cannot be bound: everything fails
// with the sentence the user sees.
class UnavailableArchiveRepository final : public ArchiveRepository {
 public:
  QCoro::Task<std::vector<ArchiveItem>> list(std::string) override {
    throw unavailable();
    co_return {};
  }
  QCoro::Task<> startRecording(std::string) override {
    throw unavailable();
    co_return;
  }
  QCoro::Task<> snapshotRecording() override {
    throw unavailable();
    co_return;
  }
  QCoro::Task<> stopRecording(bool) override { co_return; }
  QCoro::Task<QUrl> exportRecording(std::string) override {
    throw unavailable();
    co_return {};
  }
  QCoro::Task<> deleteRecording(std::string) override {
    throw unavailable();
    co_return;
  }
  QCoro::Task<> dispose() override { co_return; }

 private:
  static ArchiveServiceUnavailable unavailable() {
    return ArchiveServiceUnavailable(ArchiveServiceUnavailable::kUnavailableOnThisBuild);
  }
};

}  // namespace qv::listening
