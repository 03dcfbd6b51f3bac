#pragma once
// The QUIC policy of a transport host: made at the first request from the
// host's runtime, link class and plain store and the installed session
// token service, its stored state loaded among the host's start tasks.
// The composition root keeps it beside the host, so the policy lives as
// long as the host does and a host never has two.
#include <memory>

namespace qv::base {
class ThreadSafePoster;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::room_media {
class LeanTransportHost;
}
namespace qv::v2 {
class V2QuicPolicy;
}

namespace qv::room_lean {

class LeanHostV2Quic {
 public:
  // store: the plain store the host uses (none: nothing persisted); poster:
  // where the library's QUIC clients post their notifications.
  LeanHostV2Quic(room_media::LeanTransportHost& host,
                 std::shared_ptr<persistence::AppPersistence> store,
                 base::ThreadSafePoster& poster);
  ~LeanHostV2Quic();
  LeanHostV2Quic(const LeanHostV2Quic&) = delete;
  LeanHostV2Quic& operator=(const LeanHostV2Quic&) = delete;

  v2::V2QuicPolicy& v2Quic();
  // The same policy, for connections that keep a share of it.
  std::shared_ptr<v2::V2QuicPolicy> shared();

 private:
  room_media::LeanTransportHost& host_;
  std::shared_ptr<persistence::AppPersistence> store_;
  base::ThreadSafePoster& poster_;
  std::shared_ptr<v2::V2QuicPolicy> policy_;
};

}  // namespace qv::room_lean
