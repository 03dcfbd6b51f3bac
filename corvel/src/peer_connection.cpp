/*
 * Carries one session's datagrams between two peers over UDP, finding a direct path with STUN
 * checks and falling back to a relay leg. open() makes the sockets and starts the reads and a 20
 * ms tick on the I/O thread; remoteSignal() supplies the candidates to check. An arriving datagram
 * goes to the relay code, to STUN or to the session, and the session's output goes through
 * flushSession() to transmit(), which picks the relay or the selected pair, or holds the datagram
 * until there is a path. Events and received items queue up until the caller polls them, and
 * mutex_ guards the state that both threads share.
 */
#include "peer_connection.h"

#include <openssl/rand.h>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvel::peer {
namespace {

// Every deadline below is checked from this tick, so it is noticed up to about 20 ms late.
constexpr uint64_t kTickUs = 20'000;
constexpr uint64_t kCheckResendUs = 100'000;
// With 100 ms between checks, 50 tries give a pair about 5 seconds. After that tick() leaves the
// pair alone until resetPaths() and pairUp() build it anew.
constexpr int kCheckTries = 50;
constexpr uint64_t kConsentEveryUs = 5'000'000;
// At one request every 5 seconds, about six have to go unanswered before consent counts as lost.
constexpr uint64_t kConsentLostUs = 30'000'000;
constexpr uint64_t kGatherResendUs = 500'000;
constexpr int kGatherTries = 5;
constexpr size_t kMaxStunServers = 8;
constexpr uint64_t kRelayBindResendUs = 200'000;
constexpr uint64_t kRelayKeepAliveUs = 1'000'000;
// A bound leg is probed once a second, so this is about four missed answers; an unbound one,
// retried every 200 ms, gets about twenty tries.
constexpr uint64_t kRelayLostUs = 4'000'000;
constexpr uint64_t kDirectGraceUs = 1'000'000;

// These kinds share one queue with the events of the session itself: announce() and pollEvent()
// move the session's into events_ behind the ones already there.
enum : uint32_t {
  kEvIceState = 32,
  kEvPairSelected = 33,
  kEvIceRestarted = 34,
  kEvGatheringDone = 35,
  kEvGatherFailed = 36,
  kEvConsentLost = 37,
  kEvConsentRestored = 38,
  kEvLocalSignal = 39,
};

// n may be at most 64, the size of the byte buffer. The alphabet has 64 characters and 256 is a
// multiple of 64, so the remainder favours no character.
std::string randomText(size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
  uint8_t bytes[64];
  RAND_bytes(bytes, static_cast<int>(n));
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[bytes[i] % 64];
  return out;
}

std::span<const uint8_t> textSpan(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

sockaddr_storage storageOf(const asio::ip::udp::endpoint& ep) {
  sockaddr_storage s{};
  std::memcpy(&s, ep.data(), ep.size());
  return s;
}

// The copy also brings the address family, from which the endpoint tells whether it is IPv4 or
// IPv6. Other families give none.
std::optional<asio::ip::udp::endpoint> endpointOf(const sockaddr_storage& s) {
  asio::ip::udp::endpoint ep;
  if (s.ss_family == AF_INET) {
    std::memcpy(ep.data(), &s, sizeof(sockaddr_in));
  } else if (s.ss_family == AF_INET6) {
    std::memcpy(ep.data(), &s, sizeof(sockaddr_in6));
  } else {
    return std::nullopt;
  }
  return ep;
}

// "host:port" or "[v6]:port"; none when malformed.
std::optional<std::pair<std::string, uint16_t>> splitHostPort(const std::string& s) {
  std::string host, port;
  // For "[::1]:3478" the bracket closes at index 4, so the host is the 3 characters from index 1,
  // "::1", and the port starts at index 6.
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    const size_t colon = s.rfind(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the last group.
    if (colon == std::string::npos || s.find(':') != colon) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  // At most five digits, all decimal, keeps std::stoul from throwing. A value such as 99999 still
  // passes here and is turned down by the range check below.
  if (host.empty() || host.size() > 253 || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  const unsigned long p = std::stoul(port);
  if (p == 0 || p > 65535) return std::nullopt;
  return std::make_pair(host, static_cast<uint16_t>(p));
}

// The addresses a wildcard socket answers on: the interfaces' IPv4
// addresses, loopback last.
std::vector<asio::ip::address> interfaceAddresses() {
  std::vector<asio::ip::address> out, loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {asio::ip::make_address("127.0.0.1")};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    const asio::ip::address_v4 a(b);
    (a.is_loopback() ? loopback : out).push_back(a);
  }
  freeifaddrs(list);
  // With loopback at the end, the cut to 8 entries drops loopback addresses before those a remote
  // peer could reach.
  out.insert(out.end(), loopback.begin(), loopback.end());
  if (out.size() > 8) out.resize(8);
  return out;
}

}  // namespace

}  // namespace corvel::peer

namespace corvel {
int32_t readSessionConfig(const LeanSessionConfigNative* c, peer::SessionConfig& out);
}

namespace corvel::peer {

// Checks and copies the caller's native record. The record's size must match exactly, and out may
// be partly filled when an error comes back, so use it only after CORVEL_OK.
int32_t readConnectionConfig(const LeanConnConfigNative* n, ConnectionConfig& out) {
  if (!n) return CORVEL_NULL_ARGUMENT;
  if (n->size != sizeof(LeanConnConfigNative)) return CORVEL_INVALID_ARGUMENT;
  const int32_t rv = corvel::readSessionConfig(n->session, out.session);
  if (rv != CORVEL_OK) return rv;
  // With flag 4 the address list is not even read. localAddresses then stays as it was, and an
  // empty list makes openSockets() bind the IPv4 wildcard.
  if (!(n->flags & 4)) {
    if (n->local_address_count > 16 || (n->local_address_count && !n->local_addresses))
      return CORVEL_INVALID_ARGUMENT;
    for (uint64_t i = 0; i < n->local_address_count; ++i) {
      if (!n->local_addresses[i]) return CORVEL_NULL_ARGUMENT;
      out.localAddresses.emplace_back(n->local_addresses[i]);
    }
  }
  if (n->stun_server_count > kMaxStunServers || (n->stun_server_count && !n->stun_servers))
    return CORVEL_INVALID_ARGUMENT;
  for (uint64_t i = 0; i < n->stun_server_count; ++i) {
    if (!n->stun_servers[i]) return CORVEL_NULL_ARGUMENT;
    // The text is only validated here and kept as it is; startGathering() splits it again and
    // relies on this check when it uses the result without testing it.
    if (!splitHostPort(n->stun_servers[i])) return CORVEL_INVALID_ARGUMENT;
    out.stunServers.emplace_back(n->stun_servers[i]);
  }
  out.killSwitch =
      Runtime::get().findAs<KillSwitch>(n->session->kill_switch, Object::Kind::killSwitch);
  // Set after readSessionConfig() so that it holds whatever that call wrote.
  out.session.autoRefresh = true;
  return CORVEL_OK;
}

// The parameter is moved into config_ first, so the other members are built from config_ and not
// from config. The session's initiator becomes the controlling side, the one that nominates a
// pair.
Connection::Connection(ConnectionConfig config)
    : Object(Kind::connection),
      config_(std::move(config)),
      session_(config_.session, nowUs()),
      controlling_(config_.session.initiator),
      rng_(std::random_device{}()) {
  sessionId_ = config_.session.sessionId;
  ufrag_ = randomText(8);
  pwd_ = randomText(24);
  RAND_bytes(reinterpret_cast<uint8_t*>(&tieBreaker_), sizeof tieBreaker_);
  impairStats_.size = sizeof impairStats_;
}

Connection::~Connection() = default;

// The steady clock never goes back, so a change of the wall clock cannot trigger or stall the
// timeouts that are computed from it.
uint64_t Connection::nowUs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Opens one non-blocking socket per address on a port the system picks. An address that does not
// parse or bind is skipped, and the call fails only when sockets_ ends up empty. All sockets are
// added before reading starts, because readLoop() hands references into these elements to the
// pending receive.
int32_t Connection::openSockets(const std::vector<std::string>& wanted) {
  asio::io_context& io = Runtime::get().io();
  std::vector<std::string> addresses = wanted;
  if (addresses.empty()) addresses.push_back("0.0.0.0");
  for (const std::string& a : addresses) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(a, ec);
    if (ec) continue;
    Socket s;
    s.socket = std::make_unique<asio::ip::udp::socket>(io);
    s.socket->open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec) s.socket->bind(asio::ip::udp::endpoint(address, 0), ec);
    if (!ec) s.socket->non_blocking(true, ec);
    if (ec) continue;
    s.local = s.socket->local_endpoint(ec);
    sockets_.push_back(std::move(s));
  }
  return sockets_.empty() ? CORVEL_IO : CORVEL_OK;
}

// The first signal is built before the I/O thread gets any work, so its event is already queued
// when announce() runs. The object must be owned by a shared_ptr by now, because the posted
// handler keeps it alive through shared_from_this().
int32_t Connection::open() {
  asio::io_context& io = Runtime::get().io();
  if (openSockets(config_.localAddresses) != CORVEL_OK) return CORVEL_IO;
  makeLocalSignal();
  // Without servers there is nothing to wait for: gathering is reported at once, and the flag
  // keeps gatherTick() from reporting it again.
  if (config_.stunServers.empty()) {
    gatheringReported_ = true;
    pushEvent(kEvGatheringDone);
  }
  timer_ = std::make_unique<asio::steady_timer>(io);
  asio::post(io, [self = shared_from_this()] {
    for (size_t i = 0; i < self->sockets_.size(); ++i) self->readLoop(i, 0);
    self->startGathering();
    self->arm();
    self->announce();
  });
  return CORVEL_OK;
}

// Only registers the requests; gatherTick() sends them. A literal address is added directly, while
// a name goes through the resolver first.
void Connection::startGathering() {
  for (const std::string& server : config_.stunServers) {
    const auto hp = splitHostPort(server);
    asio::error_code ec;
    const auto address = asio::ip::make_address(hp->first, ec);
    if (!ec) {
      std::lock_guard lock(mutex_);
      addGathers({asio::ip::udp::endpoint(address, hp->second)});
      continue;
    }
    // A name: resolved here, on the I/O thread, without blocking it.
    auto resolver = std::make_shared<asio::ip::udp::resolver>(Runtime::get().io());
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup starts, so gatherTick() does not take an empty gathers_ for
      // finished while a name is still being resolved.
      ++pendingResolves_;
    }
    resolver->async_resolve(
        hp->first, std::to_string(hp->second),
        [self = shared_from_this(), resolver](const asio::error_code& rec,
                                              asio::ip::udp::resolver::results_type results) {
          std::lock_guard lock(self->mutex_);
          --self->pendingResolves_;
          // A failed lookup adds no requests, but the count has already gone down, so gathering
          // can still come to its end.
          if (rec || self->stopped_) return;
          std::vector<asio::ip::udp::endpoint> endpoints;
          for (const auto& r : results) endpoints.push_back(r.endpoint());
          self->addGathers(endpoints);
        });
  }
}

// One request per server and per socket of the same address family, since each socket may get its
// own mapping from a NAT. Two IPv4 sockets and one IPv4 server make two requests.
void Connection::addGathers(const std::vector<asio::ip::udp::endpoint>& servers) {
  for (const auto& server : servers) {
    for (size_t s = 0; s < sockets_.size(); ++s) {
      if (sockets_[s].local.address().is_v4() != server.address().is_v4()) continue;
      Gather g;
      g.socket = s;
      g.server = server;
      RAND_bytes(g.transaction.data(), 12);
      gathers_.push_back(g);
    }
  }
}

// Sends what is due, gives up what has had its tries, and reports the end once when neither a
// request nor a lookup is left.
void Connection::gatherTick(uint64_t now) {
  bool pending = pendingResolves_ > 0;
  for (Gather& g : gathers_) {
    if (g.done) continue;
    // The wait is tested before the number of tries, so the last request gets its full 500 ms too.
    // The sends go out at about 0, 0.5, 1, 1.5 and 2 seconds, and the request is given up at 2.5.
    if (g.tries && now < g.sentAt + kGatherResendUs) {
      pending = true;
      continue;
    }
    if (g.tries >= kGatherTries) {
      g.done = true;
      continue;
    }
    // Retransmissions keep the transaction (RFC 8489).
    stun::Message m;
    m.type = stun::kBindingRequest;
    m.transaction = g.transaction;
    ++g.tries;
    g.sentAt = now;
    rawSend(g.socket, g.server, stun::encode(m, {}, true));
    pending = true;
  }
  if (pending || gatheringReported_) return;
  gatheringReported_ = true;
  // Finding no reflexive address counts as failure even when a server answered, for example when
  // the mapped address was already one of our own.
  pushEvent(reflexive_.empty() ? kEvGatherFailed : kEvGatheringDone);
}

// Matches an answer to its request by transaction alone. True means the message belonged to a
// request here, even if its address was unusable, so onStun() must not look at it further.
bool Connection::onGatherAnswer(const stun::Message& m) {
  for (Gather& g : gathers_) {
    if (g.done || g.transaction != m.transaction) continue;
    g.done = true;
    const stun::Attribute* a = m.find(stun::kXorMappedAddress);
    const auto mapped = a ? stun::readXorAddress(a->value, m.transaction) : std::nullopt;
    const auto ep = mapped ? endpointOf(*mapped) : std::nullopt;
    if (!ep) return true;
    // A mapped address equal to a socket's own means there was no NAT on that way, and one already
    // listed adds nothing for the peer to try.
    const bool known = std::any_of(sockets_.begin(), sockets_.end(),
                                   [&](const Socket& s) { return s.local == *ep; }) ||
                       std::any_of(reflexive_.begin(), reflexive_.end(),
                                   [&](const Reflexive& r) { return r.mapped == *ep; });
    if (!known && reflexive_.size() < 8) {
      reflexive_.push_back({g.socket, *ep});
      makeLocalSignal();  // the peer gets the new candidate with the next signal
    }
    return true;
  }
  return false;
}

// Rebuilds the JSON text for the peer from the current credentials, sockets and reflexive
// addresses, and queues it as an event too. Call it after any change to these, under mutex_ once
// the I/O thread is running.
void Connection::makeLocalSignal() {
  nlohmann::json candidates = nlohmann::json::array();
  // RFC 8445 priorities: type preference 126 for host, 100 for reflexive.
  uint32_t local = 65535;
  for (const Socket& s : sockets_) {
    const std::vector<asio::ip::address> addresses =
        s.local.address().is_unspecified() ? interfaceAddresses()
                                           : std::vector<asio::ip::address>{s.local.address()};
    for (const auto& a : addresses) {
      // The local preference counts down across the whole list, so no two priorities are equal.
      // The first host candidate gets 126 * 2^24 + 65535 * 256 + 255 = 2130706431, and each later
      // host 256 less.
      candidates.push_back({{"ip", a.to_string()},
                            {"port", s.local.port()},
                            {"type", "host"},
                            {"prio", (126u << 24) | (local-- << 8) | 255u}});
    }
  }
  for (const Reflexive& r : reflexive_) {
    candidates.push_back({{"ip", r.mapped.address().to_string()},
                          {"port", r.mapped.port()},
                          {"type", "srflx"},
                          {"prio", (100u << 24) | (local-- << 8) | 255u}});
  }
  const nlohmann::json signal = {
      {"v", 1}, {"gen", generation_}, {"ufrag", ufrag_}, {"pwd", pwd_}, {"candidates", candidates}};
  localSignal_ = signal.dump();
  Event e;
  e.kind = kEvLocalSignal;
  e.payload.assign(localSignal_.begin(), localSignal_.end());
  events_.push_back(std::move(e));
}

// Once set() returns, no callback is running and none will follow, so the caller can release its
// user pointer. The rest happens on the I/O thread, where the captured pointer keeps the object
// alive until it is done.
void Connection::shutdown() noexcept {
  notifier_.set(nullptr, nullptr);
  try {
    asio::post(Runtime::get().io(), [self = shared_from_this()] {
      // Under the lock: the caller's thread sends audio on these sockets.
      std::lock_guard lock(self->mutex_);
      // The close message has to be flushed before stopped_ is set, because rawSend() sends
      // nothing afterwards.
      if (!self->closed_) self->session_.close(0);
      self->flushSession();
      self->stopped_ = true;
      asio::error_code ec;
      if (self->timer_) self->timer_->cancel();
      for (auto& s : self->sockets_) s.socket->close(ec);
    });
  } catch (...) {
  }
}

void Connection::pushEvent(uint32_t kind, uint32_t number, uint32_t flag) {
  Event e;
  e.kind = kind;
  e.number = number;
  e.flag = flag;
  events_.push_back(std::move(e));
}

// Collects the session's events and wakes the caller if anything waits, including an event that a
// failed poll left in nextEvent_. The callback fires after the lock is released, since it may call
// straight back into a poll method that takes mutex_.
void Connection::announce() {
  bool any;
  {
    std::lock_guard lock(mutex_);
    while (auto e = session_.pollEvent()) events_.push_back(std::move(*e));
    any = !events_.empty() || nextEvent_ || !incoming_.empty();
  }
  if (any) notifier_.fire();
}

// Keeps one receive pending per socket and starts the next from its handler. The epoch ties the
// chain to one set of sockets: after a network change the same index names another socket, and a
// handler of the old chain must stop instead of reading from it.
void Connection::readLoop(size_t index, uint64_t epoch) {
  if (stopped_ || epoch != epoch_ || sockets_[index].dead) return;
  Socket& s = sockets_[index];
  s.socket->async_receive_from(
      asio::buffer(s.rx), s.from,
      [self = shared_from_this(), index, epoch](const asio::error_code& ec, size_t n) {
        // A network change or a dropped interface replaced this socket.
        if (self->stopped_ || ec == asio::error::operation_aborted || epoch != self->epoch_ ||
            self->sockets_[index].dead)
          return;
        if (!ec) {
          Socket& sock = self->sockets_[index];
          self->onDatagram(index, sock.from, std::span<const uint8_t>(sock.rx.data(), n));
          self->announce();
        }
        // A receive error other than an abort ends up here as well, so one bad receive does not
        // stop the reading.
        self->readLoop(index, epoch);
      });
}

// Bit 1 of the impairment simulates a network without direct paths. The outgoing half of this is
// in transmit() and sendStunRequest().
bool Connection::blockedFrom(const asio::ip::udp::endpoint& from) const {
  if (!(impair_.reserved & 1)) return false;
  // Blocked direct paths: only the relays and the STUN servers get through.
  if ((relay_ && relay_->relay == from) || (moving_ && moving_->relay == from)) return false;
  return std::none_of(gathers_.begin(), gathers_.end(),
                      [&](const Gather& g) { return g.server == from; });
}

void Connection::onDatagram(size_t index, const asio::ip::udp::endpoint& from,
                            std::span<const uint8_t> d) {
  if (d.empty()) return;
  {
    // The lock covers only this block because onStun() takes it itself.
    std::lock_guard lock(mutex_);
    if (blockedFrom(from)) return;
    if (d[0] == relay::kBound || d[0] == relay::kData) {
      onRelay(from, d);
      return;
    }
  }
  // RFC 7983: 0–3 is STUN; our session datagrams begin 0xD0–0xD3.
  if (d[0] <= 3) {
    onStun(index, from, d);
    return;
  }
  std::lock_guard lock(mutex_);
  // Session datagrams count only from a pair that has passed a check, so a stranger's datagram
  // never reaches the session by this way.
  const bool onPair = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
    return p.valid && p.socket == index && p.remote == from;
  });
  if (!onPair || closed_) return;
  if (auto in = session_.handleDatagram(nowUs(), d)) incoming_.push_back(std::move(*in));
  drainSession();
  flushSession();
}

// ---- Relay legs ----

std::optional<size_t> Connection::socketFor(const asio::ip::udp::endpoint& to) const {
  for (size_t i = 0; i < sockets_.size(); ++i)
    if (!sockets_[i].dead && sockets_[i].local.address().is_v4() == to.address().is_v4()) return i;
  return std::nullopt;
}

// Every bind carries a fresh nonce, and onRelay() accepts only an answer that repeats the latest
// one. since is left alone, so the loss timers keep counting from when the leg was set up or
// bound.
void Connection::sendBind(RelayLeg& leg, uint64_t now) {
  RAND_bytes(reinterpret_cast<uint8_t*>(&leg.nonce), sizeof leg.nonce);
  leg.sentAt = now;
  rawSend(leg.socket, leg.relay,
          relay::encodeBind({leg.allocation, leg.leg, leg.token, leg.nonce}));
}

void Connection::onRelay(const asio::ip::udp::endpoint& from, std::span<const uint8_t> d) {
  const uint64_t now = nowUs();
  if (d[0] == relay::kData) {
    // Data is taken only from the current relay, for our allocation, and from the other leg; our
    // own leg number would mean our own data came back.
    const auto p = relay::parseData(d);
    if (!p || !relay_ || relay_->relay != from || p->first.allocation != relay_->allocation ||
        p->first.leg == relay_->leg || closed_)
      return;
    // The peer sends through the relay: so do we from now on.
    if (!onRelayPath_ && relay_->bound) useRelayPath();
    if (auto in = session_.handleDatagram(now, p->second)) incoming_.push_back(std::move(*in));
    drainSession();
    flushSession();
    return;
  }
  const auto a = relay::parseBound(d);
  if (!a) return;
  RelayLeg* leg = nullptr;
  // The old and the new leg can have the same relay address, as after moveRelay() without an
  // address, so the nonce decides which of them is being answered.
  if (moving_ && moving_->relay == from && moving_->nonce == a->nonce) {
    leg = &*moving_;
  } else if (relay_ && relay_->relay == from && relay_->nonce == a->nonce) {
    leg = &*relay_;
  }
  if (!leg || a->allocation != leg->allocation || a->leg != leg->leg) return;
  const bool isMove = leg == &*moving_ && moving_;
  switch (a->status) {
    case relay::Status::ok:
      leg->answeredAt = now;
      // The new leg replaces the old one only now that it is bound, so traffic on the relay path
      // has no gap. Setting since restarts its loss timer and the grace period for a direct path.
      if (isMove) {
        moving_->bound = true;
        moving_->since = now;
        relay_ = moving_;
        moving_.reset();
        ++pathChanges_;
        pushEvent(41);
      } else if (!leg->bound) {
        leg->bound = true;
        leg->since = now;
        pushEvent(41);
      }
      break;
    case relay::Status::refused:
      if (isMove) {
        moving_.reset();
        pushEvent(44);  // the old leg still holds
      } else {
        dropRelay(42);
      }
      break;
    case relay::Status::expired:
      // Expiry ends both legs, unlike a refused move, which leaves the old leg in use.
      if (isMove) moving_.reset();
      dropRelay(45);
      break;
    default:
      if (isMove) {
        moving_.reset();
        pushEvent(42);
      } else {
        dropRelay(42);
      }
      break;
  }
}

// Gives up both legs. If a direct pair is selected, traffic goes back to it and the event says so
// with flag 0; otherwise transmit() holds datagrams until a new path appears.
void Connection::dropRelay(uint32_t event) {
  relay_.reset();
  moving_.reset();
  relayExpiresAt_ = 0;
  if (onRelayPath_) {
    onRelayPath_ = false;
    ++pathChanges_;
    if (selected_) pushEvent(kEvPairSelected, 0, 0);
  }
  pushEvent(event);
}

// Call it only with a bound relay_, as both callers check. Otherwise transmit() would find no path
// and put each held datagram back into the queue this loop is emptying.
void Connection::useRelayPath() {
  onRelayPath_ = true;
  ++pathChanges_;
  pushEvent(kEvIceState, 2);
  pushEvent(kEvPairSelected, 0, 1);
  while (!heldForPath_.empty()) {
    transmit(heldForPath_.front());
    heldForPath_.pop_front();
  }
}

// Runs expiry, then binds and keep-alives, then loss, and last the choice of path, so the choice
// is made only for a leg that has survived this tick.
void Connection::relayTick(uint64_t now) {
  if (relay_ && relayExpiresAt_ && now >= relayExpiresAt_) {
    dropRelay(45);
    return;
  }
  for (RelayLeg* leg : {relay_ ? &*relay_ : nullptr, moving_ ? &*moving_ : nullptr}) {
    if (!leg) continue;
    // The same bind serves as request and as keep-alive: every 200 ms until the relay answers,
    // then once a second.
    const uint64_t every = leg->bound ? kRelayKeepAliveUs : kRelayBindResendUs;
    if (now >= leg->sentAt + every) {
      // Each try gets a new nonce: a late answer to an old one is ignored.
      const uint64_t answered = leg->answeredAt;
      sendBind(*leg, now);
      leg->answeredAt = answered;
    }
  }
  // since counts as an answer too, so a leg that was never answered gets its 4 seconds from the
  // moment it was set up.
  const uint64_t lastAnswer = relay_ ? std::max(relay_->answeredAt, relay_->since) : 0;
  if (moving_ && now >= moving_->since + kRelayLostUs) {
    moving_.reset();
    pushEvent(44);  // the new relay never answered; the old leg holds
  }
  if (relay_ && now >= std::max(lastAnswer, relay_->since) + kRelayLostUs) {
    dropRelay(43);
    return;
  }
  // Path choice: direct first; the relay when the checks found nothing in
  // a while, or the direct path died.
  if (relay_ && relay_->bound && !onRelayPath_) {
    // A selected pair is left only when the session calls the path dead or consent is lost. With
    // no pair at all, the checks get 1 second from the binding of the leg before the relay takes
    // over.
    const bool directDead = selected_ && (session_.pathDead() || consentLost_);
    const bool noDirect = !selected_ && now >= relay_->since + kDirectGraceUs;
    if (directDead || noDirect) useRelayPath();
  }
}

void Connection::onStun(size_t index, const asio::ip::udp::endpoint& from,
                        std::span<const uint8_t> d) {
  const auto m = stun::parse(d);
  if (!m) return;
  std::lock_guard lock(mutex_);
  // A STUN server's answer has no credentials, and may lack FINGERPRINT.
  if (m->type == stun::kBindingSuccess && onGatherAnswer(*m)) return;
  if (!stun::checkFingerprint(d)) return;
  if (m->type == stun::kBindingRequest) {
    const stun::Attribute* user = m->find(stun::kUsername);
    // Each side puts the receiver's fragment first. If ours is "aaaa" and the peer's is "bbbb",
    // its requests carry "aaaa:bbbb" and ours, from sendStunRequest(), "bbbb:aaaa". A request is
    // keyed with the receiver's password, and so is the reply to it.
    const std::string expected = ufrag_ + ":" + remoteUfrag_;
    if (remoteUfrag_.empty() || !user ||
        std::string(user->value.begin(), user->value.end()) != expected ||
        !stun::checkIntegrity(d, textSpan(pwd_)))
      return;  // not for us, or not from our peer
    stun::Message reply;
    reply.type = stun::kBindingSuccess;
    reply.transaction = m->transaction;
    reply.add(stun::kXorMappedAddress, stun::xorAddress(storageOf(from), m->transaction));
    rawSend(index, from, stun::encode(reply, textSpan(pwd_), true));
    // The peer has nominated this pair. Its address may be missing from the candidates, for
    // instance when a NAT gave it another port, and then the pair is added here. A later
    // nomination does not move an existing selection.
    if (m->find(stun::kUseCandidate) && !selected_) {
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].socket == index && pairs_[i].remote == from) {
          pairs_[i].valid = true;
          select(i);
          return;
        }
      }
      pairs_.push_back(Pair{index, from, {}, 0, 0, true});
      select(pairs_.size() - 1);
    }
    return;
  }
  if (m->type == stun::kBindingSuccess) {
    if (!stun::checkIntegrity(d, textSpan(remotePwd_))) return;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      Pair& p = pairs_[i];
      // pending holds only the latest request of the pair, so an answer to an earlier try is
      // ignored and the next try has to bring the proof.
      if (p.pending != m->transaction) continue;
      p.valid = true;
      p.pending = {};
      if (selected_ && *selected_ == i) {
        lastConsentOk_ = nowUs();
        if (consentLost_) {
          consentLost_ = false;
          pushEvent(kEvConsentRestored);
        }
      } else if (controlling_ && !selected_) {
        // The controlling side takes the first pair that answers. The other side only marks the
        // pair valid here and waits for the nomination in a request.
        select(i);
      }
      return;
    }
  }
}

// selected_ must be set before the held datagrams are sent, or transmit() would put them back into
// the same queue.
void Connection::select(size_t i) {
  selected_ = i;
  if (onRelayPath_) {
    // A working direct pair wins over the relay.
    onRelayPath_ = false;
    ++pathChanges_;
  }
  lastConsentOk_ = nowUs();
  pushEvent(kEvIceState, 2);
  pushEvent(kEvPairSelected, 0, 0);
  while (!heldForPath_.empty()) {
    transmit(heldForPath_.front());
    heldForPath_.pop_front();
  }
  flushSession();
}

// Each try makes a new transaction, unlike the gathering requests. With direct paths blocked, the
// try and its time still count, so the checks run out as they would on a dead network.
void Connection::sendStunRequest(Pair& p, bool nominate) {
  stun::Message m;
  m.type = stun::kBindingRequest;
  RAND_bytes(m.transaction.data(), 12);
  const std::string user = remoteUfrag_ + ":" + ufrag_;
  m.add(stun::kUsername, stun::Bytes(user.begin(), user.end()));
  m.addU32(stun::kPriority, 1853824767);
  m.addU64(controlling_ ? stun::kIceControlling : stun::kIceControlled, tieBreaker_);
  if (nominate) m.add(stun::kUseCandidate, {});
  p.pending = m.transaction;
  p.sentAt = nowUs();
  ++p.tries;
  if (impair_.reserved & 1) return;  // direct paths blocked for a test
  rawSend(p.socket, p.remote, stun::encode(m, textSpan(remotePwd_), true));
}

// Under mutex_, from either thread: a plain sendto on the socket, which
// the I/O thread only closes under the same lock.
void Connection::rawSend(size_t socket, const asio::ip::udp::endpoint& to,
                         std::span<const uint8_t> d) {
  // The index may come from before a network change, hence the range check. The result of the send
  // is ignored and the call does not block: a failed send is like a lost datagram.
  if (stopped_ || socket >= sockets_.size()) return;
  (void)::sendto(sockets_[socket].socket->native_handle(), d.data(), d.size(), MSG_DONTWAIT,
                 to.data(), static_cast<socklen_t>(to.size()));
}

// Session datagrams on the selected pair, through the test impairment.
void Connection::sendPath(std::span<const uint8_t> d, bool relayed, const Pair& p) {
  if (!relayed) {
    rawSend(p.socket, p.remote, d);
    return;
  }
  // A delayed datagram can arrive here after the relay was dropped, and is then discarded.
  // relayOut_ has to take the header and the datagram, hence the size limit; it is one shared
  // buffer, used under mutex_.
  if (!relay_ || d.size() > kMaxDatagram) return;
  relay::writeDataHeader({relay_->allocation, relay_->leg}, relayOut_.data());
  std::memcpy(relayOut_.data() + relay::kDataHeader, d.data(), d.size());
  rawSend(relay_->socket, relay_->relay,
          std::span<const uint8_t>(relayOut_.data(), relay::kDataHeader + d.size()));
}

// A bound relay in use comes before the selected pair. Up to 512 datagrams are held while there is
// neither; beyond that they are discarded.
void Connection::transmit(std::span<const uint8_t> d) {
  const bool relayed = onRelayPath_ && relay_ && relay_->bound;
  if (!relayed && !selected_) {
    // Nowhere to go yet; the session retransmits what matters.
    if (heldForPath_.size() < 512) heldForPath_.emplace_back(d.begin(), d.end());
    return;
  }
  // A copy, because a delayed send uses it after pairs_ may have changed.
  const Pair p = relayed ? Pair{} : pairs_[*selected_];
  ++impairStats_.seen;
  if (!relayed && (impair_.reserved & 1)) {
    ++impairStats_.dropped;
    return;
  }
  std::uniform_int_distribution<int> pct(0, 99);
  // pct yields 0 to 99, so a setting of 30 drops on 0 to 29, which is 30 percent, and 100 drops
  // everything. A setting of 0 skips the draw.
  if (impair_.loss_pct && pct(rng_) < impair_.loss_pct) {
    ++impairStats_.dropped;
    return;
  }
  int copies = 1;
  if (impair_.duplicate_pct && pct(rng_) < impair_.duplicate_pct) {
    ++copies;
    ++impairStats_.duplicated;
  }
  uint64_t delayMs = impair_.delay_ms;
  if (impair_.jitter_ms) delayMs += std::uniform_int_distribution<int>(0, impair_.jitter_ms)(rng_);
  if (impair_.reorder_pct && pct(rng_) < impair_.reorder_pct) {
    // The extra 20 ms let datagrams sent shortly after overtake this one. With a 30 ms delay and
    // up to 10 ms of jitter it leaves after 50 to 60 ms.
    delayMs += 20;
    ++impairStats_.reordered;
  }
  for (int i = 0; i < copies; ++i) {
    // Counted per copy and before the delay has passed: one duplicated datagram adds 1 to seen, 1
    // to duplicated and 2 to delivered.
    ++impairStats_.delivered;
    if (delayMs == 0) {
      sendPath(d, relayed, p);
      continue;
    }
    ++impairStats_.delayed;
    // The handler owns the timer and a copy of the bytes, since d points into a buffer that is
    // reused or freed once this call returns.
    auto timer = std::make_shared<asio::steady_timer>(Runtime::get().io());
    timer->expires_after(std::chrono::milliseconds(delayMs));
    timer->async_wait([self = shared_from_this(), timer, bytes = Bytes(d.begin(), d.end()), p,
                       relayed](const asio::error_code& ec) {
      if (ec) return;
      std::lock_guard lock(self->mutex_);
      self->sendPath(bytes, relayed, p);
    });
  }
}

// Empties the session's output even without a path, because transmit() then holds the datagrams.
// Call it under mutex_ after anything that may make the session produce output.
void Connection::flushSession() {
  while (auto d = session_.pollTransmit()) transmit(*d);
}

void Connection::drainSession() {
  while (auto in = session_.pollIncoming()) incoming_.push_back(std::move(*in));
}

// Lets a caller's method get its output sent at once instead of with the next tick. It is posted
// so that announce(), and with it the callback, runs on the I/O thread.
void Connection::kick() {
  asio::post(Runtime::get().io(), [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->flushSession();
    }
    self->announce();
  });
}

// The next wait starts only after the tick has finished, so ticks never overlap and a slow one
// just moves the following ones. A cancelled timer ends the chain.
void Connection::arm() {
  if (stopped_) return;
  timer_->expires_after(std::chrono::microseconds(kTickUs));
  timer_->async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->stopped_) return;
    self->tick();
    self->announce();
    self->arm();
  });
}

// The periodic work in one place, under one lock; arm() calls announce() after the lock is
// released.
void Connection::tick() {
  std::lock_guard lock(mutex_);
  const uint64_t now = nowUs();
  if (!selected_ && !remoteUfrag_.empty()) {
    for (Pair& p : pairs_) {
      if (p.tries >= kCheckTries || (p.tries && now < p.sentAt + kCheckResendUs)) continue;
      // The controlling side nominates in every check, so the first pair that gets through is
      // settled without a second round.
      sendStunRequest(p, controlling_);
    }
  }
  if (selected_) {
    Pair& p = pairs_[*selected_];
    // Requests continue after consent is lost, because only an answer to one of them can restore
    // it.
    if (now >= lastConsentSent_ + kConsentEveryUs) {
      lastConsentSent_ = now;
      sendStunRequest(p, false);
    }
    if (!consentLost_ && now > lastConsentOk_ + kConsentLostUs) {
      consentLost_ = true;
      pushEvent(kEvConsentLost);
    }
  }
  gatherTick(now);
  relayTick(now);
  // The session's timeouts are driven from here, so they run up to a tick late. The drain and
  // flush below then pick up what the timeout produced.
  if (auto at = session_.pollTimeout(); at && *at <= now) session_.handleTimeout(now);
  drainSession();
  flushSession();
}

// ---- The caller's thread ----

int32_t Connection::setNotify(lean_notify_fn fn, void* user) {
  notifier_.set(fn, user);
  // Events may have been queued before there was a callback, and this announces them, again from
  // the I/O thread.
  if (fn) asio::post(Runtime::get().io(), [self = shared_from_this()] { self->announce(); });
  return CORVEL_OK;
}

int32_t Connection::pollEvent(LeanEventNative* ev, uint8_t* payload, size_t capacity) {
  if (!ev) return CORVEL_NULL_ARGUMENT;
  if (ev->size != sizeof(LeanEventNative)) return CORVEL_INVALID_ARGUMENT;
  // Armed before the queue is looked at. An event that arrives just after the queue was found
  // empty can then still fire; the other order would lose that wake-up.
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  while (auto e = session_.pollEvent()) events_.push_back(std::move(*e));
  if (!nextEvent_) {
    if (events_.empty()) return CORVEL_EMPTY;
    nextEvent_ = std::move(events_.front());
    events_.pop_front();
  }
  const Event& e = *nextEvent_;
  // On failure, such as a payload buffer that is too small, the event stays in nextEvent_ and the
  // next call tries the same one again.
  const int32_t rv = writeEvent(e, ev, payload, capacity);
  if (rv != CORVEL_OK) return rv;
  // closed_ changes when the caller takes the event, not when the session queues it. From then on
  // session datagrams are ignored and calls such as restart() and remoteSignal() return
  // CORVEL_CLOSED.
  if (e.kind == 2 || e.kind == 3 || e.kind == 4) closed_ = true;
  nextEvent_.reset();
  return CORVEL_OK;
}

int32_t Connection::pollIncoming(LeanIncomingNative* item, uint8_t* media, size_t capacity) {
  if (!item) return CORVEL_NULL_ARGUMENT;
  if (item->size != sizeof(LeanIncomingNative)) return CORVEL_INVALID_ARGUMENT;
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  if (incoming_.empty()) return CORVEL_EMPTY;
  // The item leaves the queue only after it was written out, so a call that failed can be repeated
  // with a larger buffer.
  const int32_t rv = writeIncoming(incoming_.front(), item, media, capacity);
  if (rv != CORVEL_OK) return rv;
  incoming_.pop_front();
  return CORVEL_OK;
}

int32_t Connection::localSignal(uint8_t* buffer, size_t capacity, size_t* outLen) {
  if (!outLen) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  *outLen = localSignal_.size();
  // The length has already been written, so a call with a null buffer serves to ask for the size.
  if (localSignal_.size() > capacity || !buffer) return CORVEL_BUFFER_TOO_SMALL;
  std::memcpy(buffer, localSignal_.data(), localSignal_.size());
  return CORVEL_OK;
}

// The whole text is checked before the lock is taken, so a malformed signal changes nothing.
// Signals may come repeatedly: with the same ufrag the existing pairs and the selection stay and
// only new candidates are added.
int32_t Connection::remoteSignal(const uint8_t* text, size_t len) {
  if (!text) return CORVEL_NULL_ARGUMENT;
  if (len > 12000) return CORVEL_TOO_LARGE;
  // Parsing is told not to throw; bad text gives a discarded value, which is not an object and
  // fails the next test.
  nlohmann::json j = nlohmann::json::parse(text, text + len, nullptr, false);
  if (!j.is_object() || !j.contains("ufrag") || !j["ufrag"].is_string() || !j.contains("pwd") ||
      !j["pwd"].is_string() || !j.contains("candidates") || !j["candidates"].is_array())
    return CORVEL_WIRE;
  std::vector<Candidate> candidates;
  for (const auto& c : j["candidates"]) {
    if (!c.is_object() || !c.contains("ip") || !c["ip"].is_string() || !c.contains("port") ||
        !c["port"].is_number_unsigned())
      return CORVEL_WIRE;
    asio::error_code ec;
    const auto address = asio::ip::make_address(c["ip"].get<std::string>(), ec);
    const auto port = c["port"].get<uint64_t>();
    if (ec || port == 0 || port > 65535) return CORVEL_WIRE;
    // Candidates past the sixteenth are not kept but are still validated, so a bad one at the end
    // rejects the signal as well.
    if (candidates.size() < 16) candidates.push_back({{address, static_cast<uint16_t>(port)}, 0});
  }
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  // New credentials: the peer restarted or its network changed.
  if (!remoteUfrag_.empty() && j["ufrag"].get<std::string>() != remoteUfrag_) resetPaths();
  remoteUfrag_ = j["ufrag"].get<std::string>();
  remotePwd_ = j["pwd"].get<std::string>();
  remoteCandidates_ = candidates;
  pairUp();
  pushEvent(kEvIceState, 1);  // checking
  return CORVEL_OK;
}

// Changes only our own credentials; pairs and selection stay. The peer sees the new ufrag in the
// next signal and resets its paths. Until it has that signal, its checks name the old ufrag and
// onStun() ignores them.
int32_t Connection::restart() {
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  ++generation_;
  ufrag_ = randomText(8);
  pwd_ = randomText(24);
  makeLocalSignal();
  pushEvent(kEvGatheringDone);
  pushEvent(kEvIceRestarted);
  return CORVEL_OK;
}

int32_t Connection::sendAudio(uint64_t tick, uint8_t flags, const uint8_t* frame, size_t len,
                              size_t* out) {
  if (!frame && len) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  // audioOut_ is one buffer reused by every call, so the lock is held from filling it until
  // transmit() returns.
  size_t n = 0;
  const int32_t rv =
      session_.sendAudio(tick, flags, std::span<const uint8_t>(frame, len), audioOut_, n);
  if (rv != CORVEL_OK) return rv;
  if (out) *out = n;
  // Straight out on this thread: no copy, no allocation, no hop.
  transmit(std::span<const uint8_t>(audioOut_.data(), n));
  return CORVEL_OK;
}

int32_t Connection::sendControl(const uint8_t* bytes, size_t len) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  // There is no kick here: what the session has to send leaves with the next flush, at the latest
  // on the following tick.
  return session_.sendControl(std::span<const uint8_t>(bytes, len));
}

int32_t Connection::sendLossy(const uint8_t* bytes, size_t len, uint8_t* outSent) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  bool sent = false;
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.sendLossy(std::span<const uint8_t>(bytes, len), sent);
  }
  if (outSent) *outSent = sent ? 1 : 0;
  if (rv == CORVEL_OK) kick();
  return rv;
}

int32_t Connection::provideSignature(const uint8_t* sig, size_t len) {
  if (!sig) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  return session_.provideSignature(nowUs(), std::span<const uint8_t>(sig, len));
}

int32_t Connection::signatureFailed() {
  std::lock_guard lock(mutex_);
  return session_.signatureFailed();
}

int32_t Connection::emergencyStop() {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.emergencyStop();
  }
  // The stop goes out at once rather than waiting up to 20 ms for the tick.
  if (rv == CORVEL_OK) kick();
  return rv;
}

int32_t Connection::sendTactile(const LeanTactileMsgNative* msg, size_t* out) {
  TactileItem item;
  // The record is converted before the lock is taken, so a bad one is turned down without touching
  // the session.
  int32_t rv = tactileFromRecord(msg, item);
  if (rv != CORVEL_OK) return rv;
  size_t len = 0;
  {
    std::lock_guard lock(mutex_);
    rv = session_.sendTactile(nowUs(), item, len);
  }
  if (rv != CORVEL_OK) return rv;
  if (out) *out = len;
  kick();
  return CORVEL_OK;
}

int32_t Connection::tactileMute(bool muted) {
  std::lock_guard lock(mutex_);
  session_.setTactileMuted(muted);
  return CORVEL_OK;
}

int32_t Connection::takeStale(LeanChannelNative* out, size_t capacity, size_t* count,
                              uint8_t* all) {
  if (!count) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  bool everything = false;
  std::vector<LeanChannelNative> stale = session_.takeStale(everything);
  // What does not fit is lost: the caller stops everything when told so.
  const size_t n = std::min(stale.size(), out ? capacity : 0);
  if (n) std::memcpy(out, stale.data(), n * sizeof(LeanChannelNative));
  *count = n;
  if (all) *all = everything || n < stale.size() ? 1 : 0;
  return CORVEL_OK;
}

int32_t Connection::beginRecording(uint32_t id, uint8_t kindMask) {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.beginRecording(nowUs(), id, kindMask);
  }
  if (rv == CORVEL_OK) kick();
  return rv;
}

int32_t Connection::endRecording(uint32_t id) {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.endRecording(id);
  }
  if (rv == CORVEL_OK) kick();
  return rv;
}

int32_t Connection::recordingPermitted(uint32_t id, uint8_t* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  bool permitted = false;
  const int32_t rv = session_.recordingPermitted(id, permitted);
  *out = permitted ? 1 : 0;
  return rv;
}

int32_t Connection::peerRecordings(LeanCaptureNative* out, size_t capacity, size_t* count) {
  if (!count) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  return writeRecordings(session_.peerRecordings(), out, capacity, count);
}

// An engaged kill switch is no error: the call returns CORVEL_OK with allowed at 0, so the caller
// has to look at both.
int32_t Connection::captureStarted(uint32_t id, uint8_t kind, uint8_t* allowed) {
  if (!allowed) return CORVEL_NULL_ARGUMENT;
  *allowed = 0;
  if (!config_.killSwitch) return CORVEL_INVALID_HANDLE;
  KillSwitch& k = *config_.killSwitch;
  std::lock_guard lock(k.mutex);
  // The test and the insertion share one lock, so no other holder of it can act between them and
  // miss this capture.
  if (k.engaged.load()) return CORVEL_OK;
  (void)kind;
  k.captures.insert(id);
  *allowed = 1;
  return CORVEL_OK;
}

int32_t Connection::captureStopped(uint32_t id) {
  if (!config_.killSwitch) return CORVEL_INVALID_HANDLE;
  KillSwitch& k = *config_.killSwitch;
  std::lock_guard lock(k.mutex);
  k.captures.erase(id);
  return CORVEL_OK;
}

int32_t Connection::requestRekey() {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.requestRekey(nowUs());
  }
  if (rv == CORVEL_OK) kick();
  return rv;
}

int32_t Connection::block() {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.block();
  }
  // Posted whatever rv says, unlike kick() elsewhere, which follows only a success.
  asio::post(Runtime::get().io(), [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->flushSession();
    }
    self->announce();
  });
  return rv;
}

int32_t Connection::info(LeanInfoNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  if (out->size != sizeof(LeanInfoNative)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  // This must come before peerKey() is dereferenced below.
  if (session_.phase() != Session::Phase::established) return CORVEL_NOT_ESTABLISHED;
  // Leaves the first four bytes as the caller set them and clears the rest, so fields not filled
  // below read as zero.
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->flags = (session_.tactileMuted() ? 8u : 0u) | 32u | 64u;
  std::memcpy(out->session_id, sessionId_.data(), 16);
  std::memcpy(out->local_key, config_.session.localKey.data(), 32);
  std::memcpy(out->peer_key, session_.peerKey()->data(), 32);
  return CORVEL_OK;
}

int32_t Connection::stats(LeanConnStatsNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  if (out->size != sizeof(LeanConnStatsNative)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  const SessionStats& s = session_.stats();
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->flags = onRelayPath_ ? 1u : 0u;
  out->rtt_us = s.rttLatestUs;
  out->rtt_preferred_us = s.rttUs;
  out->loss_ppm = s.lossPpm;
  out->datagrams_sent = s.datagramsSent;
  out->datagrams_received = s.datagramsReceived;
  out->bytes_sent = s.bytesSent;
  out->bytes_received = s.bytesReceived;
  out->reliable_sent = s.reliableSent;
  out->reliable_received = s.reliableReceived;
  out->retransmissions = s.retransmissions;
  out->frames_sent = s.framesSent;
  out->frames_received = s.framesReceived;
  out->frames_lost = s.framesLost;
  out->lossy_sent = s.lossySent;
  out->counters[0] = s.replaysDropped;
  out->counters[1] = s.authFailures;
  out->counters[2] = s.rekeys;
  // The path changes are counted by the connection; the other counters come from the session.
  out->counters[3] = pathChanges_;
  return CORVEL_OK;
}

int32_t Connection::decision(LeanDecisionNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  *out = session_.decision();
  return CORVEL_OK;
}

int32_t Connection::setLink(uint32_t linkClass, bool expensive, bool constrained) {
  if (linkClass > 3) return CORVEL_INVALID_ARGUMENT;
  {
    std::lock_guard lock(mutex_);
    session_.setLink(linkClass, expensive, constrained);
  }
  kick();
  return CORVEL_OK;
}

int32_t Connection::setEncoderFec(uint32_t mode) {
  if (mode > 2) return CORVEL_INVALID_ARGUMENT;
  {
    std::lock_guard lock(mutex_);
    session_.setFecMode(mode);
  }
  kick();
  return CORVEL_OK;
}

int32_t Connection::setRedMode(uint32_t mode) {
  if (mode > 2) return CORVEL_INVALID_ARGUMENT;
  {
    std::lock_guard lock(mutex_);
    session_.setRedMode(mode);
  }
  kick();
  return CORVEL_OK;
}

// Sets up a relay leg and sends its first bind; relayTick() repeats it until the relay answers.
// The address must be a literal one.
int32_t Connection::setRelayGrant(const char* address, uint32_t allocation, const uint8_t* tokens) {
  if (!address || !tokens) return CORVEL_NULL_ARGUMENT;
  const auto hp = splitHostPort(address);
  if (!hp) return CORVEL_INVALID_ARGUMENT;
  asio::error_code ec;
  const auto ip = asio::ip::make_address(hp->first, ec);
  if (ec) return CORVEL_INVALID_ARGUMENT;  // the application resolves the relay
  RelayLeg leg;
  leg.relay = asio::ip::udp::endpoint(ip, hp->second);
  leg.allocation = allocation;
  leg.leg = config_.session.initiator ? 0 : 1;
  // tokens holds 32 bytes, 16 for each leg: the initiator is leg 0 and uses bytes 0 to 15, the
  // other side bytes 16 to 31.
  std::memcpy(leg.token.data(), tokens + 16 * leg.leg, 16);
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  const auto s = socketFor(leg.relay);
  if (!s) return CORVEL_NO_PATH;
  leg.socket = *s;
  leg.since = nowUs();
  // When no traffic depends on the old leg, it is replaced at once and a move in progress is
  // dropped.
  if (relay_ && onRelayPath_) {
    // A new grant while relayed: the old leg carries on until this binds.
    moving_ = leg;
    sendBind(*moving_, leg.since);
  } else {
    moving_.reset();
    relay_ = leg;
    sendBind(*relay_, leg.since);
  }
  relayExpiresAt_ = relayExpiryMs_ ? leg.since + relayExpiryMs_ * 1000 : 0;
  return CORVEL_OK;
}

// The time is remembered for later grants and also restarts the clock of the present leg from now:
// 60000 ms gives a deadline 60000000 microseconds ahead. Zero turns expiry off.
int32_t Connection::setRelayExpiry(uint64_t ms) {
  std::lock_guard lock(mutex_);
  relayExpiryMs_ = ms;
  relayExpiresAt_ = ms && relay_ ? nowUs() + ms * 1000 : 0;
  return CORVEL_OK;
}

// Moves to another relay with the same allocation and token, or binds again at the same one when
// address is null. relay_ keeps working until onRelay() sees the new leg bound.
int32_t Connection::moveRelay(const char* address) {
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  if (!relay_) return CORVEL_NO_PATH;
  RelayLeg leg = *relay_;
  if (address) {
    const auto hp = splitHostPort(address);
    asio::error_code ec;
    const auto ip = hp ? asio::ip::make_address(hp->first, ec) : asio::ip::address();
    if (!hp || ec) return CORVEL_INVALID_ARGUMENT;
    leg.relay = asio::ip::udp::endpoint(ip, hp->second);
    const auto s = socketFor(leg.relay);
    if (!s) return CORVEL_NO_PATH;
    leg.socket = *s;
  }
  leg.bound = false;
  leg.since = nowUs();
  leg.answeredAt = 0;
  moving_ = leg;
  sendBind(*moving_, leg.since);
  return CORVEL_OK;
}

// Pairs each socket in use with each remote candidate of its address family. Known pairs are
// skipped, so repeated signals do not reset their tries or their validity.
void Connection::pairUp() {
  for (const Candidate& c : remoteCandidates_) {
    for (size_t s = 0; s < sockets_.size(); ++s) {
      if (sockets_[s].dead || sockets_[s].local.address().is_v4() != c.endpoint.address().is_v4())
        continue;
      bool known = false;
      for (const Pair& p : pairs_) known = known || (p.socket == s && p.remote == c.endpoint);
      if (!known) pairs_.push_back(Pair{s, c.endpoint});
    }
  }
}

// Forgets the candidate pairs: checks start again with the next signals.
void Connection::resetPaths() {
  // The relay legs are left alone, so relayed traffic goes on while the direct checks start again.
  pairs_.clear();
  if (selected_) ++pathChanges_;
  selected_.reset();
  consentLost_ = false;
}

// Only the address and the closed state are checked on the caller's thread. The change itself
// happens later, and a failure to open sockets is reported as an event. The new address is used
// for this change only and is not stored in config_.
int32_t Connection::networkChanged(const char* newLocalAddress) {
  std::vector<std::string> addresses = config_.localAddresses;
  if (newLocalAddress) {
    asio::error_code ec;
    asio::ip::make_address(newLocalAddress, ec);
    if (ec) return CORVEL_INVALID_ARGUMENT;
    addresses = {newLocalAddress};
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return CORVEL_CLOSED;
  }
  // Sockets belong to the I/O thread: reopened there.
  asio::post(Runtime::get().io(), [self = shared_from_this(), addresses] {
    {
      std::lock_guard lock(self->mutex_);
      if (self->stopped_ || self->closed_) return;
      // Raised before the old sockets are closed, so their read handlers recognise themselves as
      // outdated.
      ++self->epoch_;
      asio::error_code ec;
      for (auto& s : self->sockets_) s.socket->close(ec);
      // The old sockets are kept instead of freed, because their aborted receives still refer to
      // the buffer and the sender address inside them.
      self->retired_.push_back(std::move(self->sockets_));
      self->sockets_.clear();
      if (self->openSockets(addresses) != CORVEL_OK) {
        self->pushEvent(40);  // I/O failed: no address to work from
      } else {
        self->resetPaths();
        self->pairUp();  // the peer's candidates from our new sockets
        // Cleared before makeLocalSignal(), so the new signal does not offer addresses that were
        // mapped to the closed sockets.
        self->reflexive_.clear();
        self->gathers_.clear();
        self->gatheringReported_ = self->config_.stunServers.empty();
        ++self->generation_;
        self->ufrag_ = randomText(8);
        self->pwd_ = randomText(24);
        self->makeLocalSignal();
        self->pushEvent(kEvIceRestarted);
        // The relay learns the leg's new address from a bind with its token.
        for (RelayLeg* leg :
             {self->relay_ ? &*self->relay_ : nullptr, self->moving_ ? &*self->moving_ : nullptr}) {
          if (!leg) continue;
          // The stored index belonged to the old set of sockets, so it is looked up again before
          // the bind goes out.
          if (const auto s = self->socketFor(leg->relay)) {
            leg->socket = *s;
            self->sendBind(*leg, self->nowUs());
          }
        }
      }
    }
    for (size_t i = 0; i < self->sockets_.size(); ++i) self->readLoop(i, self->epoch_);
    // Runs in the same handler that cleared gathers_, so no tick comes in between and reports that
    // gathering failed.
    self->startGathering();
    self->announce();
  });
  return CORVEL_OK;
}

// Closes the sockets bound to exactly this address; if none is, nothing changes. A socket bound to
// the wildcard matches only the wildcard address itself.
int32_t Connection::dropInterface(const char* address) {
  if (!address) return CORVEL_NULL_ARGUMENT;
  asio::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return CORVEL_INVALID_ARGUMENT;
  asio::post(Runtime::get().io(), [self = shared_from_this(), ip] {
    {
      std::lock_guard lock(self->mutex_);
      for (size_t i = 0; i < self->sockets_.size(); ++i) {
        Socket& s = self->sockets_[i];
        if (s.dead || s.local.address() != ip) continue;
        // The entry is marked and stays in place, because pairs, gathering requests and relay legs
        // refer to sockets by index.
        s.dead = true;
        asio::error_code cec;
        s.socket->close(cec);
        if (self->selected_ && self->pairs_[*self->selected_].socket == i) {
          self->selected_.reset();
          ++self->pathChanges_;
        }
        std::erase_if(self->pairs_, [i](const Pair& p) { return p.socket == i; });
        for (RelayLeg* leg :
             {self->relay_ ? &*self->relay_ : nullptr, self->moving_ ? &*self->moving_ : nullptr}) {
          if (!leg || leg->socket != i) continue;
          // A relay leg moves to another live socket of the same family and binds again, so that
          // the relay learns its new source address.
          if (const auto other = self->socketFor(leg->relay)) {
            leg->socket = *other;
            self->sendBind(*leg, self->nowUs());
          }
        }
      }
    }
    self->announce();
  });
  return CORVEL_OK;
}

int32_t Connection::setImpair(const LeanImpairNative* impair) {
  std::lock_guard lock(mutex_);
  // Null turns the impairment off. The counters in impairStats_ keep running across changes.
  impair_ = impair ? *impair : LeanImpairNative{};
  return CORVEL_OK;
}

int32_t Connection::impairStats(LeanImpairStatsNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  *out = impairStats_;
  return CORVEL_OK;
}

}  // namespace corvel::peer
