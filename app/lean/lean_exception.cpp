/*
 * Turns negative status codes of the transport library into C++ exceptions whose text is built
 * once, at construction. leanCheck is the entry point: it wraps a native call's result and throws
 * a LeanException, which adds a remedy from hintOf for statuses a caller can cause by misuse.
 */
#include "lean/lean_exception.h"

namespace qv::lean {
namespace {

const char* hintOf(LeanStatus s) {
  switch (s) {
    case LeanStatus::tickGap:
      return "the audio tick must be session-relative (20 ms units): first frame below 16384, "
             "then at most 16384 ahead; use LeanAudioSender";
    case LeanStatus::counterNotIncreasing:
      return "ticks and counters must strictly increase; use LeanAudioSender";
    case LeanStatus::sessionIdMissing:
      return "the session id (sid) is part of the Noise prologue: the initiator must carry it in "
             "its first signalling message";
    case LeanStatus::sessionIdMismatch:
      return "the session id differs between the peers (Noise prologue): both sides must use the "
             "initiator's id";
    // Null means no hint; the LeanException constructor then leaves that part of the text out.
    default:
      return nullptr;
  }
}

}  // namespace

LeanException::LeanException(LeanStatus status, std::string operation, std::optional<int32_t> code)
    : status_(status), operation_(std::move(operation)), code_(code) {
  // Reads the members, not the parameters, because operation has already been moved from. A code
  // of -3 from "sendMain" gives "LeanException(sendMain: ", the status name, then " [-3]", a hint
  // if there is one, and ")".
  text_ = "LeanException(" + operation_ + ": " + std::string(leanStatusName(status_));
  if (code_) text_ += " [" + std::to_string(*code_) + "]";
  if (const char* hint = hintOf(status_)) text_ += std::string(": ") + hint;
  text_ += ")";
}

// The base class is initialised before any member, so its text is composed while the three strings
// are still intact; the moves come after.
LeanArgumentError::LeanArgumentError(std::string name, std::string message,
                                     std::string invalidValue)
    : std::invalid_argument("Invalid argument (" + name + "): " + message +
                            (invalidValue.empty() ? std::string() : ": " + invalidValue)),
      name_(std::move(name)),
      message_(std::move(message)),
      invalid_(std::move(invalidValue)) {}

// Zero and positive results pass through unchanged, so a call that returns a count can be wrapped
// too.
int32_t leanCheck(int32_t result, const char* operation) {
  if (result < 0) throw LeanException(leanStatusFromCode(result), operation, result);
  return result;
}

}  // namespace qv::lean
