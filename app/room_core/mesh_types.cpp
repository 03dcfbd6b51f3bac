/*
 * Turns the room enums into text and wire bytes into enums, and holds the few rules of the value
 * records. The toString overloads put the type name before what nameOf returns. Profile changes
 * return a new record, so a profile held elsewhere keeps its values.
 */
#include "room_core/mesh_types.h"

#include <utility>

namespace qv::room {

namespace {
std::string_view nameOf(MeshSignalKind kind) noexcept {
  switch (kind) {
    case MeshSignalKind::offer:
      return "offer";
    case MeshSignalKind::answer:
      return "answer";
    case MeshSignalKind::ice:
      return "ice";
    case MeshSignalKind::iceRestart:
      return "iceRestart";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The switch
  // has no default, so a compiler can warn when a new kind lacks a case.
  return "offer";
}

std::string_view nameOf(MeshCallPhase phase) noexcept {
  switch (phase) {
    case MeshCallPhase::idle:
      return "idle";
    case MeshCallPhase::joining:
      return "joining";
    case MeshCallPhase::connected:
      return "connected";
    case MeshCallPhase::ended:
      return "ended";
  }
  return "idle";
}

std::string_view nameOf(MeshEndReason reason) noexcept {
  switch (reason) {
    case MeshEndReason::left:
      return "left";
    case MeshEndReason::removed:
      return "removed";
    case MeshEndReason::replaced:
      return "replaced";
    case MeshEndReason::roomEnded:
      return "roomEnded";
    case MeshEndReason::connectionLost:
      return "connectionLost";
    case MeshEndReason::failed:
      return "failed";
  }
  return "left";
}
}  // namespace

std::string_view nameOf(MeshAudioClass audioClass) noexcept {
  return audioClass == MeshAudioClass::music ? "music" : "speech";
}

std::string_view nameOf(MeshSelection selection) noexcept {
  return selection == MeshSelection::all ? "all" : "loudest";
}

std::string toString(MeshSignalKind kind) {
  // Copied into a string first, because a string and a string_view have no common + before C++26.
  return "MeshSignalKind." + std::string(nameOf(kind));
}
std::string toString(MeshAudioClass audioClass) {
  return "MeshAudioClass." + std::string(nameOf(audioClass));
}
std::string toString(MeshSelection selection) {
  return "MeshSelection." + std::string(nameOf(selection));
}
std::string toString(MeshCallPhase phase) {
  return "MeshCallPhase." + std::string(nameOf(phase));
}
std::string toString(MeshEndReason reason) {
  return "MeshEndReason." + std::string(nameOf(reason));
}

MeshAudioClass audioClassOfWire(uint8_t byte) noexcept {
  // Unknown bytes are accepted, not reported: 0, 2 and 255 all give speech.
  return byte == 1 ? MeshAudioClass::music : MeshAudioClass::speech;
}

MeshSelection selectionOfWire(uint8_t byte) noexcept {
  return byte == 1 ? MeshSelection::all : MeshSelection::loudest;
}

bool MeshAdminState::audible(const std::string& id) const {
  // Tested first, so muting wins: an id in both sets is not audible.
  if (muted.contains(id)) return false;
  return speakers.empty() || speakers.contains(id);
}

// Changes a copy and does not compare revisions: an older newMasterRev would be taken too, so
// ordering is the caller's task.
MeshLiveProfile MeshLiveProfile::withMaster(std::string newMaster, uint32_t newMasterRev) const {
  MeshLiveProfile p = *this;
  p.master = std::move(newMaster);
  p.masterRev = newMasterRev;
  return p;
}

// Leaves the master, its revision and the room key as they were.
MeshLiveProfile MeshLiveProfile::withProfile(MeshAudioClass newClass, MeshSelection newSelection,
                                             uint32_t newProfileRev) const {
  MeshLiveProfile p = *this;
  p.audioClass = newClass;
  p.selection = newSelection;
  p.profileRev = newProfileRev;
  return p;
}

// The base class is built before the members, so its text is put together before message and
// reason are moved away. For "gone", "not_found" and 4404 it reads "MeshJoinFailure(gone,
// reason=not_found, code=4404)".
MeshJoinFailure::MeshJoinFailure(std::string message, std::string reason, int code)
    : std::runtime_error("MeshJoinFailure(" + message + ", reason=" + reason +
                         ", code=" + std::to_string(code) + ")"),
      message_(std::move(message)),
      reason_(std::move(reason)),
      code_(code) {}

std::string MeshJoinFailure::toString() const {
  return what();
}

}  // namespace qv::room
