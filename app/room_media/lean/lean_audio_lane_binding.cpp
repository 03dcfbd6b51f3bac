/*
 * Connects one lane to the rest of the audio client for as long as the binding lives. The
 * constructor picks a link source, builds the adaptation on it and then installs callbacks in the
 * lane. Through them the lane starts, stops and feeds the adaptation, while start and stop run as
 * detached coroutines. The callbacks hold the shared parts weakly, and the destructor takes them
 * out of the lane again.
 */
#include "room_media/lean/lean_audio_lane_binding.h"

#include "audio/aec_route_policy.h"
#include "audio/audio_link_source.h"
#include "audio/lean_audio_adaptation.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "base/detached_task.h"
#include "room_media/lean/lean_audio_lane.h"
#include "room_media/lean/lean_peer_link.h"

namespace qv::room_media {

// Members are destroyed in reverse order, so the adaptation goes before the source it was built
// on; keep this order.
struct LeanAudioLaneBinding::Parts {
  std::unique_ptr<audio::AudioLinkSource> fixedSource;
  std::unique_ptr<audio::LeanAudioAdaptation> adaptation;
};

namespace {

// The pointer is taken by value so that it lives in the coroutine frame. A reference would dangle
// once the callback that launched the task returns.
QCoro::Task<void> startLaneAdaptation(std::shared_ptr<LeanAudioLaneBinding::Parts> parts) {
  auto starting = parts->adaptation->start();
  co_await std::move(starting);
}

QCoro::Task<void> stopLaneAdaptation(std::shared_ptr<LeanAudioLaneBinding::Parts> parts) {
  auto stopping = parts->adaptation->stop();
  co_await std::move(stopping);
}

}  // namespace

LeanAudioLaneBinding::LeanAudioLaneBinding(LeanAudioLane& lane, audio::AudioCoreV2& core,
                                           audio::AudioLinkSource* linkSource,
                                           base::Scheduler& scheduler)
    : lane_(lane), parts_(std::make_shared<Parts>()) {
  if (!linkSource) {
    parts_->fixedSource = std::make_unique<audio::StaticAudioLinkSource>();
    linkSource = parts_->fixedSource.get();
  }
  parts_->adaptation = std::make_unique<audio::LeanAudioAdaptation>(core, *linkSource);
  // The lane outlives this object, so a shared pointer in its callbacks would keep the adaptation
  // alive. With a weak one, a late call finds nothing and does nothing.
  std::weak_ptr<Parts> weak = parts_;
  LeanAudioLane::Surroundings around;
  around.qualityPreference = [] { return audio::audioQualityPreference().value(); };
  around.activeQuality = [](const std::string& text) { audio::audioQualityActive().set(text); };
  around.speechRoute = [] { audio::AecRoutePolicy::instance().update(std::nullopt, true); };
  around.adaptationStart = [weak] {
    if (auto parts = weak.lock())
      base::runDetached(startLaneAdaptation(std::move(parts)), "lean lane adaptation start");
  };
  around.adaptationStop = [weak] {
    if (auto parts = weak.lock())
      base::runDetached(stopLaneAdaptation(std::move(parts)), "lean lane adaptation stop");
  };
  around.scheduler = &scheduler;
  lane_.setSurroundings(std::move(around));
  lane_.setFecSink([](std::uint32_t value) { LeanPeerLink::setEncoderFecAll(value); });
  lane_.setAdaptationSink([weak](const LeanAudioLane::AdaptationDecision& d) {
    if (auto parts = weak.lock())
      parts->adaptation->onTransportDecision(audio::AudioControllerDecision{
          audio::AudioFrameMs::ms20, d.kbps, false, d.lossPercent, false, d.red});
  });
}

LeanAudioLaneBinding::~LeanAudioLaneBinding() {
  // Disposal comes first, while the callbacks are still set, so a call the lane makes while
  // shutting down still arrives. Clearing them afterwards also drops the scheduler pointer.
  lane_.dispose();
  lane_.setSurroundings({});
  lane_.setAdaptationSink({});
  lane_.setFecSink({});
}

audio::LeanAudioAdaptation& LeanAudioLaneBinding::adaptation() {
  return *parts_->adaptation;
}

}  // namespace qv::room_media
