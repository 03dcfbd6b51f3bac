#pragma once
// The app session endpoints on a FakeOrigin: "/api/auth/session/challenge"
// issues a nonce, "/api/auth/session/verify" checks the proof of work for
// real and issues a token. Faults: challenge 404, 429 with retry-after,
// verification refused with 403 a number of times, oversized bodies.
#include <QByteArray>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "fake_origin/fake_origin.h"

namespace qv::tools {

class FakeSessionEndpoints {
 public:
  enum class Challenge { normal, notFound, rateLimited, oversized };

  // Installs the two routes on the origin, which must outlive this object's
  // routes (they hold a pointer to it).
  explicit FakeSessionEndpoints(FakeOrigin& origin);

  void setDifficulty(int d) { difficulty_ = d; }
  void setChallenge(Challenge mode) { challenge_ = mode; }
  void setRetryAfterSeconds(int s) { retryAfter_ = s; }
  // The next n verifications answer 403 whatever they carry.
  void refuseVerifications(int n) { refusals_ = n; }
  void setExpiresIn(std::optional<std::int64_t> s) { expiresIn_ = s; }

  // Tokens issued so far, and whether a token is one of them.
  const std::set<QByteArray>& issued() const { return issued_; }
  bool valid(const QByteArray& token) const { return issued_.count(token) > 0; }
  // Drops every issued token: later requests with them are unauthorized.
  void revokeAll() { issued_.clear(); }
  int badProofs() const { return badProofs_; }

 private:
  FakeResponse challenge();
  FakeResponse verify(const FakeHttpRequest& request);

  int difficulty_ = 2;
  Challenge challenge_ = Challenge::normal;
  int retryAfter_ = 30;
  int refusals_ = 0;
  std::optional<std::int64_t> expiresIn_ = 600;
  std::uint64_t counter_ = 0;
  std::map<QByteArray, QByteArray> nonces_;  // challenge token -> nonce
  std::set<QByteArray> issued_;
  int badProofs_ = 0;
};

}  // namespace qv::tools
