// Whatever room messages a server sends, a joined room signalling port
// neither crashes nor leaks, and it can still be left. The input is pieces,
// each a 2-byte little-endian length and that many bytes of frames; the
// sequence numbers of sequenced frames are rewritten to the next ones, so
// the messages reach the port rather than the connection's gap check. The
// first byte chooses a live room (with a lean binding) or a call.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/sys.h"
#include "room_core/v2_room_signal_port.h"
#include "v2_client/testing/memory_carrier.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/v2_channels.h"
#include "v2_client/v2_connection.h"

using namespace qv;
using v2::testing::CarrierState;

namespace {

QCoro::Task<room::Signature64> fixedSignature(std::vector<uint8_t>) {
  co_return room::Signature64{};
}

QCoro::Task<> reassert(room::MeshJoinFailure) {
  co_return;
}

// Rewrites the sequence number of every sequenced frame in place.
void renumber(std::vector<uint8_t>& bytes, std::map<unsigned, uint32_t>& seqs) {
  size_t at = 0;
  while (at + 12 <= bytes.size()) {
    proto::Header h;
    try {
      h = proto::Header::decode(std::span<const uint8_t>(bytes).subspan(at));
    } catch (...) {
      return;
    }
    if (v2::v2IsSequenced(h.family, h.flags)) {
      h.seq = v2::nextSeq(seqs[h.family]);
      seqs[h.family] = h.seq;
      h.encode(std::span<uint8_t>(bytes).subspan(at));
    }
    if (h.bodyLength > bytes.size() - at - 12) return;
    at += 12 + h.bodyLength;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::VirtualScheduler scheduler;
  app::testing::FakeCredentials credentials;
  credentials.token = "member";
  std::vector<std::shared_ptr<CarrierState>> carriers;

  v2::V2ConnectionConfig config =
      v2::testing::memoryConnectionConfig(scheduler, credentials, carriers);
  std::optional<room::LiveRoomJoin> live;
  if (data[0] & 1) {
    live.emplace();
    live->key.clientId = "device";
    live->key.sign = fixedSignature;
  }
  auto port = std::make_unique<room::V2RoomSignalPort>(
      std::make_unique<v2::V2Connection>(std::move(config)), scheduler, std::move(live),
      [] { return 0.5; });
  port->onCallForgotten = reassert;
  size_t events = 0;
  auto sub = port->events().subscribe([&](const room::MeshSignalEvent&) { ++events; });

  auto joined = v2::testing::capture(port->join(data[0] & 2 ? "call-1" : "r1", "me"));
  scheduler.advance(base::Millis(0));
  proto::SysWelcome welcome;
  welcome.resumeToken = proto::Bytes::copyOf(std::string_view("t"));
  welcome.features = 4;
  carriers.back()->events.message(v2::testing::frameBytes(proto::encodeFrame(welcome, 0)));
  scheduler.advance(base::Millis(0));
  std::map<unsigned, uint32_t> seqs;
  if (!carriers.back()->sentOf<proto::CtlJoin>().empty()) {
    proto::CtlJoined notice;
    notice.roomRef = 1;
    notice.rid = carriers.back()->sentOf<proto::CtlJoin>().back().rid;
    notice.value4 = proto::Bytes::copyOf(std::span<const uint8_t>(std::array<uint8_t, 16>{}));
    seqs[1] = 1;
    carriers.back()->events.message(v2::testing::frameBytes(proto::encodeFrame(notice, 1)));
  }
  scheduler.advance(base::Millis(0));

  size_t i = 1;
  while (i + 2 <= size) {
    size_t length = data[i] | (size_t(data[i + 1]) << 8);
    i += 2;
    if (length > size - i) length = size - i;
    std::vector<uint8_t> piece(data + i, data + i + length);
    i += length;
    renumber(piece, seqs);
    const auto& carrier = carriers.back();
    if (carrier->events.message && !carrier->ended)
      carrier->events.message(v2::testing::frameBytes(piece));
    scheduler.advance(base::Millis(length % 512));
    port->sendSignal("00000000000000000000000000000001", room::MeshSignalKind::answer,
                     "LEAN1{\"op\":\"answer\"}", "peer");
  }
  scheduler.advance(base::Millis(200000));
  auto left = v2::testing::capture(port->leave());
  scheduler.advance(base::Millis(0));
  if (!left->done) __builtin_trap();
  scheduler.advance(base::Millis(30000));
  if (!joined->done) __builtin_trap();
  sub = {};
  port.reset();
  scheduler.advance(base::Millis(0));
  (void)events;
  return 0;
}
