/*
 * Collects the host's runtime, link class, clock and store into one options object, turns it into
 * a policy once and hands out shares of it. Whether the runtime is already open at that moment
 * decides if the QUIC library is fetched now or inside the callbacks. v2Quic goes through shared,
 * so either call can be the one that creates the policy and registers its load.
 */
#include "room_lean/lean_host_v2_quic.h"

#include <stdexcept>

#include "lean/lean_library.h"
#include "lean/quic/lean_quic_client.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/quic/v2_quic_policy.h"
#include "v2_client/session_scope.h"

namespace qv::room_lean {

LeanHostV2Quic::LeanHostV2Quic(room_media::LeanTransportHost& host,
                               std::shared_ptr<persistence::AppPersistence> store,
                               base::ThreadSafePoster& poster)
    : host_(host), store_(std::move(store)), poster_(poster) {}

LeanHostV2Quic::~LeanHostV2Quic() = default;

std::shared_ptr<v2::V2QuicPolicy> LeanHostV2Quic::shared() {
  if (policy_) return policy_;
  v2::V2QuicPolicy::Options options;
  const auto& runtime = host_.runtime();
  if (!runtime.isOpen()) {
    // The library opens at the first plan that would race (a copy of the
    // runtime shares its opening).
    options.quicAvailable = [runtime] { return runtime.offersQuicClient() && runtime.library(); };
    options.quicFactory = [runtime, poster = &poster_](const lean::LeanQuicConfig& config) {
      if (!runtime.offersQuicClient() || !runtime.library())
        throw std::logic_error("no QUIC library");
      return std::unique_ptr<lean::QuicClientPort>(
          std::make_unique<lean::LeanQuicClient>(runtime.library(), config, *poster));
    };
  } else if (runtime.offersQuicClient() && runtime.library()) {
    // An open runtime has its library at hand, so the factory holds it directly. If it offers no
    // QUIC client, both QUIC callbacks keep their defaults.
    options.quicFactory = [library = runtime.library(),
                           poster = &poster_](const lean::LeanQuicConfig& config) {
      return std::unique_ptr<lean::QuicClientPort>(
          std::make_unique<lean::LeanQuicClient>(library, config, *poster));
    };
  }
  options.flagSource = [] { return v2::TransportLeanFlag::automatic; };
  // Asks the host at each call, so the name follows a change of network. The callbacks hold the
  // addresses of host and poster, so both must outlive every share of the policy.
  options.networkName = [host = &host_] {
    return std::string(room_media::leanLinkClassName(host->linkClass()));
  };
  options.store = store_;
  options.tokenService = v2::SessionScope::installed();
  options.clock = &host_.clock();
  policy_ = std::make_shared<v2::V2QuicPolicy>(std::move(options));
  // The host may outlive a start that is still loading: the task keeps its
  // share of the policy.
  host_.addStartHook([policy = policy_]() -> QCoro::Task<void> {
    auto loading = policy->load();
    co_await std::move(loading);
  });
  return policy_;
}

v2::V2QuicPolicy& LeanHostV2Quic::v2Quic() {
  return *shared();
}

}  // namespace qv::room_lean
