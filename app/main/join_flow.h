#pragma once
// Numbered join attempts and the checks a join runs before it connects.
// A hang-up or a newer join makes every older attempt stale; each step
// re-checks its attempt after every wait and drops its result when stale.
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/attempt_counter.h"

namespace qv::app {

class JoinAttempts;

class JoinAttempt {
 public:
  std::uint64_t number() const { return number_; }
  bool current() const { return static_cast<bool>(token_); }

 private:
  friend class JoinAttempts;
  JoinAttempt(std::uint64_t number, base::LifetimeToken token)
      : number_(number), token_(std::move(token)) {}
  std::uint64_t number_;
  base::LifetimeToken token_;
};

class JoinAttempts {
 public:
  JoinAttempt begin() {
    ++counter_;
    return JoinAttempt(counter_, attempts_.begin());
  }
  // Makes every attempt issued so far stale; returns the previous counter.
  std::uint64_t cancel() {
    attempts_.cancel();
    return counter_++;
  }
  std::uint64_t counter() const { return counter_; }

 private:
  std::uint64_t counter_ = 0;
  base::AttemptCounter attempts_;
};

enum class PreJoinOutcome { proceed, cancelled, refused };
std::string_view toString(PreJoinOutcome outcome);  // "PreJoinOutcome.proceed"

// A check yields true to go on; a false check has told the user why.
using PreJoinCheck = std::function<QCoro::Task<bool>()>;

// Runs the checks in order for one attempt; a throwing check counts as a
// refusal while its attempt is current and as cancelled once stale.
QCoro::Task<PreJoinOutcome> runPreJoinChecks(JoinAttempt attempt, std::vector<PreJoinCheck> checks);

}  // namespace qv::app
