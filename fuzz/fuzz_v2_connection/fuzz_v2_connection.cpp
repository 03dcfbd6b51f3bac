// Whatever a server sends, a welcomed connection neither crashes nor leaks,
// and it can still be closed. The input is pieces, each one length byte and
// that many bytes, handed to the carrier as one message; virtual time moves
// on between pieces so timers (acks, pongs, drains, retries) fire too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/sys.h"
#include "v2_client/testing/memory_carrier.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/v2_connection.h"

using namespace qv;
using v2::testing::CarrierState;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::VirtualScheduler scheduler;
  app::testing::FakeCredentials credentials;
  credentials.token = "member";
  std::vector<std::shared_ptr<CarrierState>> carriers;

  v2::V2ConnectionConfig config =
      v2::testing::memoryConnectionConfig(scheduler, credentials, carriers);
  auto conn = std::make_unique<v2::V2Connection>(std::move(config));

  auto connected = v2::testing::capture(conn->connect());
  scheduler.advance(base::Millis(0));
  proto::SysWelcome welcome;
  welcome.resumeToken = proto::Bytes::copyOf(std::string_view("t"));
  welcome.keepAliveMs = 1000;
  carriers.back()->events.message(v2::testing::frameBytes(proto::encodeFrame(welcome, 0)));
  scheduler.advance(base::Millis(0));
  // A request in flight, so answers can match it.
  auto request = v2::testing::capture(conn->call([](uint32_t rid) {
    proto::CtlGetRoster m;
    m.rid = rid;
    return proto::AnyMessage(m);
  }));

  size_t i = 0;
  while (i < size) {
    size_t length = data[i++];
    if (length > size - i) length = size - i;
    const auto& carrier = carriers.back();
    if (carrier->events.message && !carrier->ended) {
      carrier->events.message(
          QByteArray(reinterpret_cast<const char*>(data + i), static_cast<qsizetype>(length)));
    }
    i += length;
    scheduler.advance(base::Millis(length % 64));
  }
  scheduler.advance(base::Millis(30000));
  auto closed = v2::testing::capture(conn->close());
  scheduler.advance(base::Millis(0));
  if (!closed->done || !request->done) __builtin_trap();
  conn.reset();
  scheduler.advance(base::Millis(0));
  return 0;
}
