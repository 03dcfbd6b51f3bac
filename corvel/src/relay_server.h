#pragma once
// The server half of the pair relay, without I/O: datagrams in (with the
// sender's address), datagrams out. Test peers run it over their own
// sockets; never part of the library. It forwards data between the two
// bound legs of an allocation and only from the address a leg bound from;
// a bind with the right token from a new address moves the leg there.
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "relay_wire.h"

namespace corvel::relay {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool operator==(const Address& o) const;
};

struct ServerFaults {
  bool refuseTokens = false;    // every bind: wrong token
  bool ignoreBinds = false;     // binds get no answer
  bool stopForwarding = false;  // data and keep-alives go unanswered
  bool refuseMoves = false;     // a bind from a new address of a bound leg is refused
};

class RelayServer {
 public:
  using Send = std::function<void(const Address& to, std::span<const uint8_t> bytes)>;
  explicit RelayServer(Send send) : send_(std::move(send)) {}

  void addAllocation(uint32_t id, const Token& leg0, const Token& leg1);
  // Later binds and data of the allocation are answered "expired".
  void expire(uint32_t id);
  void onDatagram(const Address& from, std::span<const uint8_t> d);

  ServerFaults faults;
  int binds = 0, forwarded = 0;
  bool bound(uint32_t id, uint8_t leg) const;

 private:
  struct Allocation {
    Token tokens[2];
    bool bound[2] = {false, false};
    Address at[2];
    bool expired = false;
  };
  void answer(const Address& to, const Bind& b, Status s);
  Send send_;
  std::map<uint32_t, Allocation> allocations_;
};

}  // namespace corvel::relay
