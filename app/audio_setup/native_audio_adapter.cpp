/*
 * Turns audio setup requests into calls of the channel client and spreads its status stream among
 * subscribers. One upstream subscription, statusView_, feeds the broadcast statuses_; the route,
 * level, run state and capture streams filter that broadcast, and so does the feed that tells the
 * echo-canceller policy whether capture runs. Device changes come straight from the client. Device
 * lists are fetched for both directions, then cleaned one direction at a time. The policy holds a
 * query that refers to the client from construction until the destructor clears it.
 */
#include "audio_setup/native_audio_adapter.h"

#include <QString>

#include <set>

#include "audio/aec_route_policy.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio_setup/audio_preferences.h"
#include "base/detached_task.h"

namespace qv::audio_setup {

// The match is exact and case-sensitive, so an id of "Default" passes through unchanged, unlike
// the names compared in dedupeDevices.
std::optional<std::string> normalizedDeviceId(const std::optional<std::string>& id) {
  if (!id || id->empty() || *id == "default") return std::nullopt;
  return id;
}

// The first entry with a name wins and keeps its id: ("a", "Mic") followed by ("b", "MIC") gives
// just the device "a". The key is built from the name that AudioDeviceInfo::of stored, not from
// the raw one, and lower case serves the comparison alone, so the shown name keeps its capitals.
std::vector<room_media::AudioDeviceInfo> dedupeDevices(
    const std::vector<std::pair<std::string, std::string>>& idsAndNames, bool input) {
  std::vector<room_media::AudioDeviceInfo> out;
  std::set<QString> seen;
  for (const auto& [id, name] : idsAndNames) {
    room_media::AudioDeviceInfo info = room_media::AudioDeviceInfo::of(id, name, input);
    const QString key = QString::fromStdString(info.name).toLower();
    if (key.isEmpty() || key == QLatin1String("default") ||
        key == QLatin1String("system default")) {
      continue;
    }
    // insert reports false in second when the key is already in the set.
    if (!seen.insert(key).second) continue;
    out.push_back(std::move(info));
  }
  return out;
}

// The query is set before the subscriptions, so a refresh started by a device change already finds
// it. It captures the client and not the adapter.
NativeAudioAdapter::NativeAudioAdapter(audio::MethodChannelQuorvantaAudio& client,
                                       audio::AecRoutePolicy* routePolicy)
    : client_(client),
      routePolicy_(routePolicy ? *routePolicy : audio::AecRoutePolicy::instance()) {
  // The echo-canceller route follows the same client.
  routePolicy_.setRouteQuery([&client] { return client.aecRouteInfo(); });
  // The device callback cannot wait for a task, so the refresh runs detached.
  routeDevices_ = client_.deviceChanges(
      [this] { base::runDetached(routePolicy_.refreshRoute(), "echo route refresh"); });
  ensureStatusView();
  routeStatuses_ = statuses_.subscribe(
      [this](const audio::AudioEngineStatus& status) { routePolicy_.update(status.capture); });
}

// Without the empty query the policy would keep a reference to a client that may be destroyed
// next.
NativeAudioAdapter::~NativeAudioAdapter() {
  // The policy outlives this client.
  routePolicy_.setRouteQuery({});
}

// Keeps a single upstream subscription however many streams are open. Each status stream calls
// this first, so a view that has ended is opened again by the next subscriber.
void NativeAudioAdapter::ensureStatusView() {
  if (statusView_.active()) return;
  statusView_ =
      client_.statuses([this](const audio::AudioEngineStatus& status) { statuses_.emit(status); });
}

// Like the other plain forwarders below, this is no coroutine: it returns the client's own task,
// so the result or the error goes straight to whoever awaits it.
QCoro::Task<void> NativeAudioAdapter::startCapture() {
  return client_.startCapture();
}
QCoro::Task<void> NativeAudioAdapter::stopCapture() {
  return client_.stopCapture();
}
QCoro::Task<void> NativeAudioAdapter::setMuted(bool muted) {
  return client_.setMuted(muted);
}
QCoro::Task<void> NativeAudioAdapter::setMonitoring(bool on) {
  return client_.setMonitor(on);
}
QCoro::Task<void> NativeAudioAdapter::selectInput(std::optional<std::string> id) {
  return client_.selectDevice(audio::AudioDirection::input, normalizedDeviceId(id));
}
QCoro::Task<void> NativeAudioAdapter::selectOutput(std::optional<std::string> id) {
  return client_.selectDevice(audio::AudioDirection::output, normalizedDeviceId(id));
}

QCoro::Task<std::vector<room_media::AudioDeviceInfo>> NativeAudioAdapter::enumerateDevices() {
  // Both requests leave before the first wait: the adapter may be gone by
  // the time an answer comes, and nothing after a wait may touch it.
  auto inputs = client_.enumerate(audio::AudioDirection::input);
  auto outputs = client_.enumerate(audio::AudioDirection::output);
  const std::vector<audio::AudioDevice> in = co_await std::move(inputs);
  const std::vector<audio::AudioDevice> out = co_await std::move(outputs);
  std::vector<room_media::AudioDeviceInfo> all;
  // Cleaning runs per direction, so a headset whose microphone and speaker share a name stays in
  // both lists.
  for (const auto& [devices, isInput] : {std::pair{&in, true}, std::pair{&out, false}}) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& d : *devices) pairs.emplace_back(d.id, d.name);
    auto cleaned = dedupeDevices(pairs, isInput);
    all.insert(all.end(), cleaned.begin(), cleaned.end());
  }
  co_return all;
}

QCoro::Task<void> NativeAudioAdapter::setInputGain(double gain) {
  return client_.setInputGain(gain);
}
QCoro::Task<void> NativeAudioAdapter::setOutputVolume(double volume) {
  return client_.setOutputGain(volume);
}
QCoro::Task<void> NativeAudioAdapter::setQuality(std::string storedQuality) {
  return client_.setQuality(std::move(storedQuality));
}
// The client takes the five values by position, so their order here matters.
QCoro::Task<void> NativeAudioAdapter::setVoiceDspSettings(room_media::SessionRefineSettings s) {
  return client_.setVoiceDspSettings(s.trim, s.assist, s.loud, s.clarity, s.noise);
}
QCoro::Task<void> NativeAudioAdapter::setVoiceDspProfile(NativeVoiceDspProfile profile) {
  return client_.setVoiceDspProfile(
      profile.version(), std::vector<double>(profile.values().begin(), profile.values().end()),
      std::vector<double>(profile.noise().begin(), profile.noise().end()),
      profile.loudBaselineThreshold(), profile.loudBaselineRatio());
}
QCoro::Task<void> NativeAudioAdapter::beginCalibrationRoomTone() {
  return client_.beginCalibrationRoomTone();
}
QCoro::Task<void> NativeAudioAdapter::beginCalibrationTake(int index) {
  return client_.beginCalibrationTake(index);
}
QCoro::Task<bool> NativeAudioAdapter::commitCalibrationRoomTone() {
  return client_.commitCalibrationRoomTone();
}
QCoro::Task<void> NativeAudioAdapter::discardCalibrationRoomTone() {
  return client_.discardCalibrationRoomTone();
}
QCoro::Task<void> NativeAudioAdapter::startCalibrationFit() {
  return client_.startCalibrationFit();
}
QCoro::Task<engine::EncodableMap> NativeAudioAdapter::getCalibrationProfile() {
  return client_.getCalibrationProfile();
}
// Disposes the client; the adapter's own subscriptions last until its destructor.
QCoro::Task<void> NativeAudioAdapter::dispose() {
  return client_.dispose();
}

// A status without a route is skipped; the note is passed on even when absent.
base::Subscription NativeAudioAdapter::routes(
    std::function<void(const std::string&, const std::optional<std::string>&)> fn) {
  ensureStatusView();
  return statuses_.subscribe([fn = std::move(fn)](const audio::AudioEngineStatus& s) {
    if (s.route) fn(*s.route, s.routeNote);
  });
}

base::Subscription NativeAudioAdapter::inputLevels(std::function<void(double)> fn) {
  ensureStatusView();
  return statuses_.subscribe([fn = std::move(fn)](const audio::AudioEngineStatus& s) {
    if (s.inputLevel) fn(*s.inputLevel);
  });
}

// Every status is forwarded, so fn may receive the same state several times in a row.
// captureStates works the same way.
base::Subscription NativeAudioAdapter::runStates(std::function<void(AudioRunStateEvent)> fn) {
  ensureStatusView();
  return statuses_.subscribe(
      [fn = std::move(fn)](const audio::AudioEngineStatus& s) { fn(s.state); });
}

base::Subscription NativeAudioAdapter::captureStates(std::function<void(bool)> fn) {
  ensureStatusView();
  return statuses_.subscribe(
      [fn = std::move(fn)](const audio::AudioEngineStatus& s) { fn(s.capture); });
}

base::Subscription NativeAudioAdapter::deviceChanges(std::function<void()> fn) {
  return client_.deviceChanges(std::move(fn));
}

}  // namespace qv::audio_setup
