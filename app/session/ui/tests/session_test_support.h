/*
 * Drives widgets without a real window system or backend: the helpers run the event loop, look
 * widgets up by object name, click them and save pictures. The fakes hold plain values that a test
 * may set, note the commands a widget sends, and publish new values to subscribers. A value is
 * stored before it is published, so a subscriber that reads the fake back sees the same one.
 */
#pragma once
// Scripted ports of the toolbar and the listening controls, and helpers to
// host widgets offscreen.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEvent>

#include <vector>

#include "base/broadcast.h"
#include "session/ui/audio_controls.h"

namespace qv::session_ui::testing {

// Several turns are taken because handling one event may post another, such as a layout request
// after a resize. Deferred deletions are sent explicitly, since processEvents() alone leaves them
// waiting when no event loop is running.
inline void pump(int turns = 4) {
  for (int i = 0; i < turns; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Overwrites an earlier picture of the same name. A failed save is not reported, so a missing
// image does not fail the test.
inline void grabTo(QWidget* w, const char* name) {
  const QString dir = QStringLiteral(QV_SCREENS_DIR);
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Searches all descendants; null when the name is absent or belongs to another type.
template <typename T = QWidget>
T* find(const QWidget* root, const char* key) {
  return root->findChild<T*>(QString::fromUtf8(key));
}

// Does nothing for null, for a widget that is not a button, or for a disabled button, so the
// caller must check the effect.
inline void click(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
}

struct FakeAudio final : ToolbarAudio {
  audio_setup::AudioSetupState current;
  base::Broadcast<audio_setup::AudioSetupState> updates;
  // Only reported through unmuteLocked(); setLocalMuted() below does not refuse because of it.
  bool locked = false;
  std::vector<bool> mutes;
  std::vector<double> volumes;

  const audio_setup::AudioSetupState& state() const override { return current; }
  base::Subscription controlUpdates(
      std::function<void(const audio_setup::AudioSetupState&)> fn) override {
    return updates.subscribe(std::move(fn));
  }
  bool unmuteLocked() const override { return locked; }
  void setLocalMuted(bool muted) override {
    mutes.push_back(muted);
    current.localMuted = muted;
    updates.emit(current);
  }
  void setOutputVolume(double volume) override {
    volumes.push_back(volume);
    setVolume(volume);
  }
  // Changes the volume without noting a request, which lets a test play a change that came from
  // elsewhere.
  void setVolume(double volume) {
    current.preferences.outputVolume = volume;
    updates.emit(current);
  }
};

// Commands are only counted or listed and never move the playback; a test does that itself with
// hls() or room().
struct FakeTimeshift final : TimeshiftPort {
  listening::ListeningSnapshot snapshot;
  base::Broadcast<listening::ListeningSnapshot> snapshots;
  bool inUse = false;
  listening::RealtimeTimeshiftStatus status;
  base::Broadcast<listening::RealtimeTimeshiftStatus> statuses;
  int pauses = 0, toggles = 0, lives = 0;
  std::vector<long long> seeks;
  std::vector<double> scrubs;

  listening::ListeningSnapshot playback() const override { return snapshot; }
  base::Subscription playbackChanges(
      std::function<void(const listening::ListeningSnapshot&)> fn) override {
    return snapshots.subscribe(std::move(fn));
  }
  void pause() override { ++pauses; }
  void returnToLive() override { ++lives; }
  void seekBehindLive(long long seconds) override { seeks.push_back(seconds); }
  bool roomInUse() const override { return inUse; }
  listening::RealtimeTimeshiftStatus roomStatus() const override { return status; }
  base::Subscription roomStatuses(
      std::function<void(const listening::RealtimeTimeshiftStatus&)> fn) override {
    return statuses.subscribe(std::move(fn));
  }
  void togglePlayPause() override { ++toggles; }
  void scrubTo(double seconds) override { scrubs.push_back(seconds); }

  void hls(listening::PlaybackPhase phase, double liveEdge, double behind) {
    snapshot.mode = listening::ListeningMode::hls;
    snapshot.phase = phase;
    snapshot.telemetry.liveEdgeSeconds = liveEdge;
    snapshot.telemetry.behindLiveSeconds = behind;
    snapshots.emit(snapshot);
  }
  void room(listening::RealtimeTimeshiftStatus next) {
    // Stays true for later calls; a test that leaves the room must clear it by hand.
    inUse = true;
    status = next;
    statuses.emit(status);
  }
};

}  // namespace qv::session_ui::testing
