#pragma once
// A client endpoint and the server half joined by the test itself: each
// side's packets are kept for the test to hand over, so what goes on the
// wire is counted exactly and no socket or thread is involved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quic_server.h"
#include "test_identity.h"

namespace corvel::testing {

// 127.0.0.1 at a port; the client is at 1, the server at 2.
quic::Address loopback(uint16_t port);

struct MemoryLink {
  using Packets = std::vector<std::vector<uint8_t>>;
  // Starts the client's handshake; nothing is handed over yet.
  MemoryLink(quic::QuicServer::Handler& server, quic::QuicEndpoint::Handler& client);
  // Queues the introduction on a stream of its own; the stream or -1.
  int64_t introduce(const std::string& credential);

  Identity identity = makeIdentity();
  quic::Credentials creds;
  quic::PeerCheck check;
  std::unique_ptr<quic::QuicServer> server;
  std::unique_ptr<quic::QuicEndpoint> client;
  Packets toServer, toClient;  // written, not handed over yet
};

}  // namespace corvel::testing
