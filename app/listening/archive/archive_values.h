#pragma once
// The room archive's values and its own errors, whose messages reach the
// user unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::listening {

struct ArchiveItem {
  std::string id;
  int64_t startedAtMs = 0;  // shown in local time
  int64_t durationMs = 0;
  std::optional<std::string> peerName;

  bool operator==(const ArchiveItem&) const = default;
};

enum class ArchiveFailureReason { tapUnavailable, tapFailed, writeFailed, finalizeFailed, unknown };

// The failure a native error code stands for; none for 0.
std::optional<ArchiveFailureReason> archiveFailureForCode(int32_t code);

class ArchiveRecordingFailed : public std::exception {
 public:
  explicit ArchiveRecordingFailed(ArchiveFailureReason reason);
  ArchiveFailureReason reason() const { return reason_; }
  const std::string& message() const { return message_; }
  // "ArchiveRecordingFailed(ArchiveFailureReason.writeFailed)"
  std::string toString() const;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ArchiveFailureReason reason_;
  std::string message_;
};

class ArchiveServiceUnavailable : public std::exception {
 public:
  static constexpr const char* kJoinRoomFirst =
      "Join the selected room before recording room audio.";
  static constexpr const char* kUnavailableOnThisBuild =
      "Room audio archive service is unavailable on this build.";

  explicit ArchiveServiceUnavailable(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The repository's own refusals; not shown to the user as they are.
class ArchiveStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A listing that is not what the media library writes.
class ArchiveFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ArchivePhase { idle, loading, ready, recording, failed };

struct ArchiveSnapshot {
  ArchivePhase phase = ArchivePhase::idle;
  std::shared_ptr<const std::vector<ArchiveItem>> items =
      std::make_shared<const std::vector<ArchiveItem>>();
  std::optional<std::string> error;  // only in failed snapshots
  bool recording = false;
};

}  // namespace qv::listening
