// The values of recording notices: what is recorded, who records, and the
// failure of an own announcement.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qv::safety {

enum class RecordingKind { audio, video, screen };

inline constexpr std::array<RecordingKind, 3> kRecordingKinds = {
    RecordingKind::audio, RecordingKind::video, RecordingKind::screen};

// "audio", "video", "screen": the names used in keys, records and texts.
std::string_view kindName(RecordingKind kind) noexcept;
std::optional<RecordingKind> recordingKindNamed(std::string_view name) noexcept;

// by + "|" + the kind's name.
std::string recordingKey(std::string_view by, RecordingKind kind);

// A recording another participant announced.
struct RemoteRecording {
  std::string by;
  RecordingKind kind = RecordingKind::audio;
  std::string displayName;

  std::string key() const { return recordingKey(by, kind); }
  // "<name> is recording <kind>", the screen as "the screen".
  std::string label() const;
  bool operator==(const RemoteRecording&) const = default;
};

// The badge of one of the user's own recordings, by the kind's name:
// "You are recording " + "the screen", "audio", "video" or "this call".
std::string ownRecordingText(std::string_view kindName);

// One recording state as the room, the call or the listened room reports
// it. `by` is none when the report carried no text there.
struct RecordingState {
  std::optional<std::string> by;
  std::string kind;
  bool active = false;
  std::optional<std::string> displayName;
  std::optional<std::int64_t> startedAt;  // ms since the epoch; not used here
};

// An own announcement that did not stand: "not_connected", "not_delivered",
// "timeout", "withdrawn" (stopped while it waited) or the refusal's text.
class RecordingNotAcknowledged : public std::exception {
 public:
  explicit RecordingNotAcknowledged(std::string reason);
  const std::string& reason() const noexcept { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string reason_;
  std::string what_;
};

}  // namespace qv::safety
