/*
 * Tracks which kind of network link the device uses and tells listeners when it changes. The
 * platform source counts its users: the first start subscribes to the plug-in's events and
 * switches the monitor on, and the last stop undoes both. Each event is parsed, and all but the
 * first wait for a settle timer before publish compares them with the current value.
 */
#include "audio/audio_link_source.h"

#include "audio/encodable_read.h"
#include "audio/method_channel_quorvanta_audio.h"

namespace qv::audio {

namespace {

// The monitor's switch; a plug-in without one leaves the link unknown.
QCoro::Task<void> switchMonitor(MethodChannelQuorvantaAudio& client, bool enabled) {
  // A failure ends here, so start and stop still complete when the switch is refused.
  try {
    co_await client.setLinkMonitor(enabled);
  } catch (...) {
  }
}

}  // namespace

const char* linkClassName(AudioLinkClass linkClass) {
  switch (linkClass) {
    case AudioLinkClass::wired:
      return "wired";
    case AudioLinkClass::wifi:
      return "wifi";
    case AudioLinkClass::cellular:
      return "cellular";
    case AudioLinkClass::unknown:
      break;
  }
  return "unknown";
}

std::string AudioLinkInfo::toString() const {
  return std::string("AudioLinkInfo(AudioLinkClass.") + linkClassName(linkClass) +
         ", expensive: " + (expensive ? "true" : "false") +
         ", constrained: " + (constrained ? "true" : "false") + ")";
}

std::optional<AudioLinkInfo> parseAudioLinkEvent(const engine::EncodableMap& map) {
  const auto* value = engine::findKey(map, "linkClass");
  const auto* name = value ? value->get<std::string>() : nullptr;
  // Covers both a missing key and a value that is not a string.
  if (name == nullptr) return std::nullopt;
  AudioLinkInfo info;
  if (*name == "wired") {
    info.linkClass = AudioLinkClass::wired;
  } else if (*name == "wifi") {
    info.linkClass = AudioLinkClass::wifi;
  } else if (*name == "cellular") {
    info.linkClass = AudioLinkClass::cellular;
  } else if (*name == "unknown") {
    info.linkClass = AudioLinkClass::unknown;
  } else {
    // An unrecognised name rejects the event, so the previous link stands; only the literal
    // "unknown" reports an unknown link.
    return std::nullopt;
  }
  info.expensive = isTrueAt(map, "expensive");
  info.constrained = isTrueAt(map, "constrained");
  return info;
}

QCoro::Task<void> StaticAudioLinkSource::start() {
  co_return;
}

QCoro::Task<void> StaticAudioLinkSource::stop() {
  co_return;
}

PlatformAudioLinkSource::PlatformAudioLinkSource(MethodChannelQuorvantaAudio& client,
                                                 base::Scheduler& scheduler)
    : client_(client), scheduler_(scheduler) {}

QCoro::Task<void> PlatformAudioLinkSource::start() {
  // With two users, the second start only raises the count to 2, and the first stop only lowers it
  // to 1.
  if (++users_ > 1) co_return;
  // Subscribed before the monitor is switched on, so an event sent during the switch is not
  // missed.
  linkEvents_ = client_.linkEvents([this](const engine::EncodableMap& map) { onLinkEvent(map); });
  co_await switchMonitor(client_, true);
}

QCoro::Task<void> PlatformAudioLinkSource::stop() {
  // The zero test comes first, so a surplus stop cannot take the count below zero.
  if (users_ == 0 || --users_ > 0) co_return;
  settle_.cancel();
  pending_.reset();
  firstSeen_ = false;
  linkEvents_.cancel();
  // Reset without an emit: listeners hear nothing from stop, and the next start compares its first
  // event with this value.
  current_ = AudioLinkInfo::unknownInfo();
  co_await switchMonitor(client_, false);
}

void PlatformAudioLinkSource::onLinkEvent(const engine::EncodableMap& map) {
  const auto info = parseAudioLinkEvent(map);
  if (!info) return;
  // The first event after a start has nothing to settle against, so it is published without delay.
  if (!firstSeen_) {
    firstSeen_ = true;
    publish(*info);
    return;
  }
  // Overwritten by each newer event, so when wifi is followed by cellular before the timer fires,
  // only cellular is published.
  pending_ = info;
  settle_ = scheduler_.after(kSettle, [this] {
    if (!pending_) return;
    const AudioLinkInfo next = *pending_;
    pending_.reset();
    publish(next);
  });
}

void PlatformAudioLinkSource::publish(const AudioLinkInfo& info) {
  if (info == current_) return;
  // Stored before the emit, so a listener that reads the current link sees the new one.
  current_ = info;
  changes_.emit(info);
}

std::unique_ptr<PlatformAudioLinkSource> createPlatformAudioLinkSource(
    MethodChannelQuorvantaAudio& client, base::Scheduler& scheduler) {
  return std::make_unique<PlatformAudioLinkSource>(client, scheduler);
}

}  // namespace qv::audio
