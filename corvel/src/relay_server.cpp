/*
 * Answers binds and forwards data between the two legs of an allocation. A bind that passes the
 * checks stores the sender's address for its leg, and data flows only once both legs have one.
 * Data goes on unchanged or is dropped without an answer, also after expire().
 */
#include "relay_server.h"

#include <cstring>

namespace corvel::relay {

bool Address::operator==(const Address& o) const {
  // Bytes past length are not part of the address and are left out.
  return length == o.length && std::memcmp(&storage, &o.storage, length) == 0;
}

void RelayServer::addAllocation(uint32_t id, const Token& leg0, const Token& leg1) {
  Allocation a;
  a.tokens[0] = leg0;
  a.tokens[1] = leg1;
  // Adding a known id again starts it afresh: bindings and expiry are gone.
  allocations_[id] = a;
}

void RelayServer::expire(uint32_t id) {
  if (auto it = allocations_.find(id); it != allocations_.end()) it->second.expired = true;
}

bool RelayServer::bound(uint32_t id, uint8_t leg) const {
  auto it = allocations_.find(id);
  return it != allocations_.end() && leg < 2 && it->second.bound[leg];
}

void RelayServer::answer(const Address& to, const Bind& b, Status s) {
  const Bytes out = encodeBound({b.allocation, b.leg, b.nonce, s});
  send_(to, out);
}

void RelayServer::onDatagram(const Address& from, std::span<const uint8_t> d) {
  if (d.empty()) return;
  if (d[0] == kBind) {
    const auto b = parseBind(d);
    if (!b) return;
    ++binds;
    if (faults.ignoreBinds) return;
    auto it = allocations_.find(b->allocation);
    if (it == allocations_.end()) return answer(from, *b, Status::unknownAllocation);
    Allocation& a = it->second;
    if (a.expired) return answer(from, *b, Status::expired);
    if (faults.refuseTokens || a.tokens[b->leg] != b->token)
      return answer(from, *b, Status::wrongToken);
    // A repeated bind from the same address is a keep-alive and passes even with refuseMoves.
    if (a.bound[b->leg] && !(a.at[b->leg] == from)) {
      if (faults.refuseMoves) return answer(from, *b, Status::refused);
    }
    if (faults.stopForwarding && a.bound[b->leg]) return;  // keep-alives go unanswered
    a.bound[b->leg] = true;
    a.at[b->leg] = from;
    return answer(from, *b, Status::ok);
  }
  if (d[0] == kData) {
    const auto p = parseData(d);
    if (!p || faults.stopForwarding) return;
    auto it = allocations_.find(p->first.allocation);
    if (it == allocations_.end()) return;
    Allocation& a = it->second;
    // The flip turns 0 into 1 and 1 into 0, and needs leg to be one of these.
    const uint8_t leg = p->first.leg, other = leg ^ 1;
    // Only from where the leg bound: a token holder elsewhere must bind first.
    if (a.expired || !a.bound[leg] || !(a.at[leg] == from) || !a.bound[other]) return;
    ++forwarded;
    send_(a.at[other], d);
  }
}

}  // namespace corvel::relay
