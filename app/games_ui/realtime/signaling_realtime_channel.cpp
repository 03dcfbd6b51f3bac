/*
 * Carries the realtime link's frames over the signalling service as base64 text. Outgoing frames
 * reach sendFrame through the callback given to the link, and its result tells the link whether
 * the frame counts as sent. Incoming signals must pass the checks in onSignal before their decoded
 * bytes are handed to the link.
 */
#include "games_ui/realtime/signaling_realtime_channel.h"

#include <QByteArray>

#include "feature_api/signaling_service.h"

namespace qv::games {

SignalingRealtimeChannel::SignalingRealtimeChannel(Gate gate, std::string peerId,
                                                   feature::SignalingService& signaling,
                                                   const base::Clock& clock)
    : gate_(std::move(gate)),
      peer_(std::move(peerId)),
      signaling_(signaling),
      link_([this](std::span<const std::uint8_t> frame) { return sendFrame(frame); }, clock) {
  // Subscribed last, when the gate, peer and link that onSignal uses are already built.
  inbound_ =
      signaling_.incoming().subscribe([this](const feature::InboundSignal& s) { onSignal(s); });
}

SignalingRealtimeChannel::~SignalingRealtimeChannel() {
  dispose();
}

void SignalingRealtimeChannel::dispose() {
  inbound_ = {};
  link_.dispose();
}

bool SignalingRealtimeChannel::sendFrame(std::span<const std::uint8_t> frame) {
  if (!signaling_.ready()) return false;
  const QByteArray text =
      QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()))
          .toBase64();
  // The link counts a frame as sent only when the service admitted it, so
  // refusals are not mistaken for loss on the way.
  return signaling_.offer("GAME_RT", feature::Json{{"d", text.toStdString()}}, peer_);
}

void SignalingRealtimeChannel::onSignal(const feature::InboundSignal& s) {
  if (link_.disposed() || s.moduleId != "games" || s.type != "GAME_RT") return;
  // An empty gate counts as closed; calling an empty std::function would throw.
  if (s.from != peer_ || !gate_ || !gate_()) return;
  if (!s.payload.is_object()) return;
  const auto d = s.payload.find("d");
  if (d == s.payload.end() || !d->is_string()) return;
  const auto& text = d->get_ref<const std::string&>();
  // Checked before decoding. A 700-byte payload with its 3-byte frame header needs 940 characters.
  if (text.size() > kMaxText) return;
  // Without the abort flag Qt skips invalid characters and decodes the rest.
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(text),
      QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return;
  link_.receiveRaw(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(decoded.decoded.constData()),
      static_cast<std::size_t>(decoded.decoded.size())));
}

}  // namespace qv::games
