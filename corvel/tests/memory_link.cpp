/*
 * Joins a QUIC client and server inside one object: each side's send callback appends a copy of
 * the packet to a vector, which the test empties by hand. Calling introduce needs a client that is
 * not null.
 */
#include "memory_link.h"

#include <netinet/in.h>

namespace corvel::testing {

quic::Address loopback(uint16_t port) {
  quic::Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(port);
  // The length is that of the IPv4 form, not of the whole storage.
  a.len = sizeof(sockaddr_in);
  return a;
}

MemoryLink::MemoryLink(quic::QuicServer::Handler& serverHandler,
                       quic::QuicEndpoint::Handler& clientHandler) {
  server = std::make_unique<quic::QuicServer>(
      quic::QuicServer::Options{identity.certPem, identity.keyPem}, serverHandler, loopback(2),
      [this](const quic::Address&, std::span<const uint8_t> p) {
        // The callback captures this, so a MemoryLink must stay where it was built.
        toClient.emplace_back(p.begin(), p.end());
      });
  check.pin = identity.pin;
  client = quic::QuicEndpoint::client(
      quic::makeClientSession(creds, "127.0.0.1", quic::kAlpn, check), loopback(1), loopback(2),
      clientHandler,
      [this](std::span<const uint8_t> p) { toServer.emplace_back(p.begin(), p.end()); });
  // On failure client stays null and the constructor returns normally.
  if (!client) return;
  client->setTlsOwner(&check);
  client->start();
}

int64_t MemoryLink::introduce(const std::string& credential) {
  const int64_t stream = client->openStream();
  if (stream < 0) return stream;
  quic::Introduction intro;
  intro.credential = credential;
  intro.appVersion = "1.0";
  client->queueStream(stream, quic::recordOf(quic::encodeIntroduction(intro)));
  client->flush();
  return stream;
}

}  // namespace corvel::testing
