// The peer wire of the transport library: the input as a STUN message (what
// parses must check without reading past it), as the first handshake message
// to a responder, and as datagrams to an established session.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "peer_session.h"
#include "stun.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto m = stun::parse(in)) {
    const uint8_t key[] = {'k'};
    (void)stun::checkIntegrity(in, key);
    (void)stun::checkFingerprint(in);
    for (const auto& a : m->attributes) {
      if (a.type == stun::kXorMappedAddress) (void)stun::readXorAddress(a.value, m->transaction);
    }
  }
  // A fresh responder each time: the bytes as handshake or transport.
  peer::Session responder(peer::SessionConfig{false, {}, {}, {}, {}, {}}, 0);
  for (uint8_t first : {peer::kHandshake1, peer::kTransport}) {
    std::vector<uint8_t> d(in.begin(), in.end());
    if (!d.empty()) d[0] = first;
    (void)responder.handleDatagram(1, d);
    while (responder.pollTransmit()) {
    }
  }
  // An initiator and responder that completed the Noise part, then the
  // bytes as a transport datagram to the initiator.
  peer::Session a(peer::SessionConfig{true, {}, {}, {}, {}, {}}, 0);
  peer::Session b(peer::SessionConfig{false, {}, {}, {}, {}, {}}, 0);
  if (auto m1 = a.pollTransmit()) (void)b.handleDatagram(1, *m1);
  if (auto m2 = b.pollTransmit()) (void)a.handleDatagram(2, *m2);
  std::vector<uint8_t> d(in.begin(), in.end());
  if (!d.empty()) d[0] = peer::kTransport;
  (void)a.handleDatagram(3, d);
  // The bytes as one frame sealed by the peer: every frame parser behind
  // the AEAD (reliable messages, tactile items, reports, audio).
  if (!in.empty()) {
    (void)a.handleDatagram(3, b.sealFrame(in));
    while (a.pollIncoming()) {
    }
  }
  (void)peer::decodeTactile(in);
  a.handleTimeout(4);
  while (a.pollTransmit()) {
  }
  while (a.pollEvent()) {
  }
  return 0;
}
