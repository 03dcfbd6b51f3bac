#include "feature_clients/mute_client.h"

#include <algorithm>

#include "feature_clients/wire_text.h"
#include "proto_v2/families/conv.h"

namespace qv::v2 {

namespace {}  // namespace

QCoro::Task<> MuteClient::send(std::vector<MuteFlag> flags) {
  // A conversation id over the wire limit names no conversation the server
  // can have; one such entry must not hold back all the others.
  std::erase_if(flags, [](const MuteFlag& f) { return f.convId.size() > kConvIdMax; });
  V2Port& port = port_;
  for (size_t i = 0; i < flags.size(); i += kMuteChunk) {
    proto::List<proto::ConvMute> mutes;
    const size_t end = std::min(flags.size(), i + kMuteChunk);
    for (size_t k = i; k < end; ++k) {
      const MuteFlag& f = flags[k];
      std::optional<std::uint64_t> until;
      if (f.muted && f.until)
        until = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *f.until));
      mutes.push_back(proto::ConvMute{
          .convId = proto::ProtoStr::of(f.convId), .muted = f.muted, .until = until});
    }
    V2Requests::Build build = [mutes = std::move(mutes)](std::uint32_t rid) -> proto::AnyMessage {
      return proto::ConvSetMute{{.rid = rid, .mutes = mutes}};
    };
    co_await port.call(std::move(build));
  }
}

}  // namespace qv::v2
