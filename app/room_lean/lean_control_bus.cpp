/*
 * Fans outgoing control messages out to the links of one peer or of all peers, and passes incoming
 * items on to subscribers. The send methods share toReadyLinks, which looks the links up anew for
 * each message and skips those not ready; nothing is queued for them.
 */
#include "room_lean/lean_control_bus.h"

#include "conversations/text_codec.h"
#include "room_lean/lean_pair_link.h"

namespace qv::room_lean {

LeanControlBusImpl::LeanControlBusImpl(LeanPairHost& host, LinksOf links)
    : host_(host), links_(std::move(links)) {}

bool LeanControlBusImpl::toReadyLinks(const std::optional<std::string>& peer,
                                      const std::function<bool(LeanPairLink&)>& send) {
  if (!links_) return false;
  bool taken = false;
  for (LeanPairLink* link : links_(peer)) {
    if (!link || !link->ready()) continue;
    // Every ready link gets the message, even after one took it.
    if (send(*link)) taken = true;
  }
  return taken;
}

QCoro::Task<bool> LeanControlBusImpl::sendReliableText(std::optional<std::string> peer,
                                                       std::string text) {
  // The lambda may borrow text because toReadyLinks finishes before this coroutine's frame, which
  // owns text, goes away.
  co_return toReadyLinks(peer, [&text](LeanPairLink& link) { return link.sendControlText(text); });
}

bool LeanControlBusImpl::sendLossy(const std::optional<std::string>& peer,
                                   std::span<const std::uint8_t> bytes) {
  // Lossy bytes travel as text, so input that is not strict UTF-8 is refused before any link is
  // asked.
  if (!conv::isStrictUtf8(bytes)) return false;
  const std::string text(bytes.begin(), bytes.end());
  return toReadyLinks(peer, [&text](LeanPairLink& link) { return link.sendLossyText(text); });
}

bool LeanControlBusImpl::sendTactile(const std::optional<std::string>& peer,
                                     const nlohmann::json& message) {
  return toReadyLinks(peer,
                      [&message](LeanPairLink& link) { return link.sendTactileWire(message); });
}

void LeanControlBusImpl::emergencyStop() {
  host_.emergencyStopAll();
}

void LeanControlBusImpl::deliver(const ControlIn& item) {
  if (!closed_) incoming_.emit(item);
}

QCoro::Task<void> LeanControlBusImpl::close() {
  // From here on deliver drops incoming items; the send methods do not test this flag.
  closed_ = true;
  co_return;
}

}  // namespace qv::room_lean
