/*
 * Maps native codes to failure reasons, and reasons to a sentence for the user and a name for
 * toString. ArchiveRecordingFailed picks its sentence on construction, so message() and what()
 * read the same stored string.
 */
#include "listening/archive/archive_values.h"

namespace qv::listening {

namespace {

const char* messageFor(ArchiveFailureReason reason) {
  switch (reason) {
    case ArchiveFailureReason::tapUnavailable:
      return "Recording failed: no microphone audio reached the recorder. Nothing is being saved.";
    case ArchiveFailureReason::tapFailed:
      return "Recording failed: microphone audio was interrupted. Nothing more is being saved.";
    case ArchiveFailureReason::writeFailed:
      return "Recording failed: the take could not be written to storage.";
    case ArchiveFailureReason::finalizeFailed:
      return "Recording failed: the take could not be finalized.";
    // Falls out to the general sentence. Without a default label, a compiler that warns about
    // unhandled enumerators can point out a new reason.
    case ArchiveFailureReason::unknown:
      break;
  }
  return "Recording failed.";
}

// Spelled by hand to match the enumerators, so a renamed reason must be changed here too.
const char* nameOf(ArchiveFailureReason reason) {
  switch (reason) {
    case ArchiveFailureReason::tapUnavailable:
      return "tapUnavailable";
    case ArchiveFailureReason::tapFailed:
      return "tapFailed";
    case ArchiveFailureReason::writeFailed:
      return "writeFailed";
    case ArchiveFailureReason::finalizeFailed:
      return "finalizeFailed";
    case ArchiveFailureReason::unknown:
      break;
  }
  return "unknown";
}

}  // namespace

std::optional<ArchiveFailureReason> archiveFailureForCode(int32_t code) {
  switch (code) {
    case 0:
      return std::nullopt;
    case 1:
      return ArchiveFailureReason::tapUnavailable;
    case 2:
      return ArchiveFailureReason::tapFailed;
    case 3:
      return ArchiveFailureReason::writeFailed;
    case 4:
      return ArchiveFailureReason::finalizeFailed;
    default:
      // Codes outside 0 to 4, negative ones included, still count as failures: 7 gives unknown.
      return ArchiveFailureReason::unknown;
  }
}

ArchiveRecordingFailed::ArchiveRecordingFailed(ArchiveFailureReason reason)
    : reason_(reason), message_(messageFor(reason)) {}

std::string ArchiveRecordingFailed::toString() const {
  return std::string("ArchiveRecordingFailed(ArchiveFailureReason.") + nameOf(reason_) + ")";
}

}  // namespace qv::listening
