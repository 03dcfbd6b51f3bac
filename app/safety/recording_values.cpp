/*
 * Turns recording kinds into names, keys and user-visible texts, and names back into kinds.
 * kindName is the single source of the spelling, so parsing and keys cannot drift apart.
 */
#include "safety/recording_values.h"

#include <utility>

namespace qv::safety {

std::string_view kindName(RecordingKind kind) noexcept {
  switch (kind) {
    case RecordingKind::audio:
      return "audio";
    case RecordingKind::video:
      return "video";
    case RecordingKind::screen:
      return "screen";
  }
  return "audio";
}

std::optional<RecordingKind> recordingKindNamed(std::string_view name) noexcept {
  for (RecordingKind kind : kRecordingKinds) {
    // Exact match: "Audio" or an empty name gives none.
    if (kindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string recordingKey(std::string_view by, RecordingKind kind) {
  // For example, "p7" and screen give "p7|screen".
  std::string key(by);
  key += '|';
  key += kindName(kind);
  return key;
}

std::string RemoteRecording::label() const {
  std::string text = displayName + " is recording ";
  text += kind == RecordingKind::screen ? std::string_view("the screen") : kindName(kind);
  return text;
}

std::string ownRecordingText(std::string_view kindName) {
  std::string_view what = "this call";
  if (kindName == "screen") {
    what = "the screen";
  } else if (kindName == "audio" || kindName == "video") {
    what = kindName;
  }
  return "You are recording " + std::string(what);
}

// what_ reads the member reason_, which is declared and so initialised first; the parameter has
// been moved from by then.
RecordingNotAcknowledged::RecordingNotAcknowledged(std::string reason)
    : reason_(std::move(reason)), what_("RecordingNotAcknowledged(" + reason_ + ")") {}

}  // namespace qv::safety
