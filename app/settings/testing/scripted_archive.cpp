/*
 * Stands in for the archive in tests: each operation first adds a line to calls, and export and
 * delete then wait on the scheduler. No operation changes the snapshot, so after a start or a
 * delete the test itself must publish the new state.
 */
#include "settings/testing/scripted_archive.h"

#include <stdexcept>

namespace qv::settings::testing {

void ScriptedArchive::publishTakes(std::vector<listening::ArchiveItem> takes, bool recording) {
  listening::ArchiveSnapshot s;
  s.phase = recording ? listening::ArchivePhase::recording : listening::ArchivePhase::ready;
  s.items = std::make_shared<const std::vector<listening::ArchiveItem>>(std::move(takes));
  s.recording = recording;
  publish(std::move(s));
}

QCoro::Task<> ScriptedArchive::refresh(std::string roomId) {
  calls.push_back("refresh " + roomId);
  co_return;
}

QCoro::Task<> ScriptedArchive::start(std::string roomId) {
  calls.push_back("start " + roomId);
  co_return;
}

QCoro::Task<> ScriptedArchive::stop() {
  calls.push_back("stop");
  co_return;
}

QCoro::Task<> ScriptedArchive::snapshot() {
  calls.push_back("snapshot");
  co_return;
}

QCoro::Task<bool> ScriptedArchive::exportAndShare(std::string takeId) {
  calls.push_back("export " + takeId);
  co_await scheduler_.delay(base::Millis(exportMs));
  co_return true;
}

QCoro::Task<> ScriptedArchive::deleteTake(std::string takeId, std::string roomId) {
  calls.push_back("delete " + takeId + " " + roomId);
  co_await scheduler_.delay(base::Millis(deleteMs));
  // Thrown only after the delay, so the call is already recorded and the caller sees the failure
  // while awaiting, not at the call.
  if (deleteThrows) throw std::runtime_error("disk gone");
}

}  // namespace qv::settings::testing
