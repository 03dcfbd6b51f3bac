#pragma once
#include <QCoroTask>
#include <QString>

namespace qv::app {

// The member credentials of one server, as the member authority keeps them.
class MemberCredentials {
 public:
  virtual ~MemberCredentials() = default;
  // Completes when no member join or refresh is in flight for the server.
  virtual QCoro::Task<> whenSettled() = 0;
  // The server's member token; throws MissingMemberTokenError without one.
  virtual QString requireToken() = 0;
  // After a 401: tries to renew the token; true only when a new one is there.
  virtual QCoro::Task<bool> handleUnauthorized() = 0;
};

}  // namespace qv::app
