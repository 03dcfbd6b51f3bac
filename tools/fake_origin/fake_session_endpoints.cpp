/*
 * Hands out proof-of-work challenges and trades solved ones for session tokens. challenge() stores
 * a nonce under a fresh ticket in nonces_; verify() looks the ticket up, recomputes the hash
 * through solves() and puts the new token in issued_, which valid() consults. A ticket is spent by
 * a successful proof and survives a failed one. The scripted faults act before any of this state
 * is touched.
 */
#include "fake_origin/fake_session_endpoints.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <string>

namespace qv::tools {

namespace {

// The solution must be 1 to 19 decimal digits without a leading zero, though "0" itself passes.
// The SHA-256 of the nonce text followed by the solution must then begin with as many zero hex
// digits as the difficulty.
bool solves(const QByteArray& nonce, int difficulty, const std::string& solution) {
  if (solution.empty() || solution.size() > 19) return false;
  for (char c : solution) {
    if (c < '0' || c > '9') return false;
  }
  if (solution.size() > 1 && solution[0] == '0') return false;
  const QByteArray input = nonce + QByteArray::fromStdString(solution);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), static_cast<std::size_t>(input.size()), digest, &len, EVP_sha256(),
                 nullptr) != 1) {
    return false;
  }
  for (int k = 0; k < difficulty; ++k) {
    // Even k takes the high half of a byte, odd k the low half. Difficulty 3 checks both halves of
    // digest[0] and the high half of digest[1].
    const int nibble = (k % 2 == 0) ? digest[k / 2] >> 4 : digest[k / 2] & 0x0F;
    if (nibble != 0) return false;
  }
  return true;
}

}  // namespace

FakeSessionEndpoints::FakeSessionEndpoints(FakeOrigin& origin) {
  origin.setHandler("/api/auth/session/challenge",
                    [this](const FakeHttpRequest&) { return challenge(); });
  origin.setHandler("/api/auth/session/verify",
                    [this](const FakeHttpRequest& r) { return verify(r); });
}

FakeResponse FakeSessionEndpoints::challenge() {
  switch (challenge_) {
    case Challenge::notFound:
      return FakeResponse::json(404, R"({"error":"not found"})");
    case Challenge::rateLimited:
      return FakeResponse::tooManyRequests(retryAfter_);
    case Challenge::oversized:
      return FakeResponse::ofSize(8193);
    case Challenge::normal:
      break;
  }
  const QByteArray nonce = randomHex(16);
  // The running counter keeps tickets distinct whatever the random part is, so a new challenge
  // cannot replace an open one in nonces_.
  const QByteArray ticket = "ct-" + QByteArray::number(++counter_) + "-" + randomHex(8);
  nonces_[ticket] = nonce;
  const nlohmann::json body = {{"nonce", nonce.toStdString()},
                               {"ts", 1'700'000'000},
                               {"difficulty", difficulty_},
                               {"challenge_token", ticket.toStdString()}};
  return FakeResponse::json(200, QByteArray::fromStdString(body.dump()));
}

FakeResponse FakeSessionEndpoints::verify(const FakeHttpRequest& request) {
  // Comes before parsing, so a scripted refusal neither spends the ticket nor counts as a bad
  // proof, and the same proof can succeed later.
  if (refusals_ > 0) {
    --refusals_;
    return FakeResponse::json(403, R"({"error":"refused"})");
  }
  const auto j = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("challenge_token") || !j["challenge_token"].is_string() ||
      !j.contains("solution") || !j["solution"].is_string() || !j.contains("difficulty") ||
      !j["difficulty"].is_number_integer()) {
    return FakeResponse::json(400, R"({"error":"malformed"})");
  }
  const QByteArray ticket = QByteArray::fromStdString(j["challenge_token"].get<std::string>());
  const auto it = nonces_.find(ticket);
  if (it == nonces_.end() || j.value("nonce", std::string()) != it->second.toStdString() ||
      j["difficulty"].get<int>() != difficulty_ ||
      !solves(it->second, difficulty_, j["solution"].get<std::string>())) {
    ++badProofs_;
    return FakeResponse::json(403, R"({"error":"bad proof"})");
  }
  // Makes the ticket single-use: sending the same proof again lands in the bad proof branch.
  nonces_.erase(it);
  const QByteArray token = "st-" + randomHex(16);
  issued_.insert(token);
  nlohmann::json body = {{"session_token", token.toStdString()}};
  if (expiresIn_) body["expires_in"] = *expiresIn_;
  return FakeResponse::json(200, QByteArray::fromStdString(body.dump()));
}

}  // namespace qv::tools
