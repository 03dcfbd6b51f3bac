// The pair relay's wire on both sides: the client's parsers of answers and
// relayed data, and the server half fed the bytes from two addresses of an
// allocation whose legs are bound.
#include <cstdint>
#include <cstring>
#include <span>

#include "relay_server.h"
#include "relay_wire.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  (void)relay::parseBind(in);
  (void)relay::parseBound(in);
  (void)relay::parseData(in);

  size_t sent = 0;
  relay::RelayServer server(
      [&sent](const relay::Address&, std::span<const uint8_t> b) { sent += b.size(); });
  const relay::Token t0 = {1}, t1 = {2};
  server.addAllocation(7, t0, t1);
  relay::Address a, b;
  a.length = b.length = sizeof(sockaddr_storage);
  a.storage.ss_family = b.storage.ss_family = AF_INET;
  std::memset(reinterpret_cast<uint8_t*>(&b.storage) + 2, 9, 4);
  server.onDatagram(a, relay::encodeBind({7, 0, t0, 1}));
  server.onDatagram(b, relay::encodeBind({7, 1, t1, 2}));
  server.onDatagram(a, in);
  server.onDatagram(b, in);
  if (size > 1) {
    server.expire(7);
    server.onDatagram(a, in.subspan(1));
  }
  return 0;
}
