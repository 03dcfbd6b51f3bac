/*
 * Forwards each call to a fake origin and the session endpoints built on it. Both live in Impl, so
 * the header needs neither type.
 */
#include "v2cli/tests/session_origin_peer.h"

#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_session_endpoints.h"

namespace qv::v2cli::testing {

struct SessionOriginPeer::Impl {
  // Declared first because the endpoints are constructed with it and must be destroyed before it.
  tools::FakeOrigin origin;
  tools::FakeSessionEndpoints endpoints{origin};
};

SessionOriginPeer::SessionOriginPeer() : impl_(std::make_unique<Impl>()) {
  impl_->endpoints.setDifficulty(2);
}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
SessionOriginPeer::~SessionOriginPeer() = default;

bool SessionOriginPeer::start() {
  return impl_->origin.start();
}

QUrl SessionOriginPeer::httpUrl() const {
  return impl_->origin.httpUrl();
}

bool SessionOriginPeer::issued(const QByteArray& token) const {
  return impl_->endpoints.valid(token);
}

}  // namespace qv::v2cli::testing
