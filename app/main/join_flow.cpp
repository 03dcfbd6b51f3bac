/*
 * Runs a join's checks one at a time and reduces them to one outcome, testing the attempt around
 * each wait.
 */
#include "main/join_flow.h"

namespace qv::app {

std::string_view toString(PreJoinOutcome outcome) {
  switch (outcome) {
    case PreJoinOutcome::proceed:
      return "PreJoinOutcome.proceed";
    case PreJoinOutcome::cancelled:
      return "PreJoinOutcome.cancelled";
    case PreJoinOutcome::refused:
      return "PreJoinOutcome.refused";
  }
  // Reached only by a value outside the enum, which then reads as refused.
  return "PreJoinOutcome.refused";
}

QCoro::Task<PreJoinOutcome> runPreJoinChecks(JoinAttempt attempt,
                                             std::vector<PreJoinCheck> checks) {
  for (const PreJoinCheck& check : checks) {
    if (!attempt.current()) co_return PreJoinOutcome::cancelled;
    bool ok = false;
    bool threw = false;
    try {
      ok = co_await check();
    } catch (...) {
      threw = true;
    }
    if (!attempt.current()) co_return PreJoinOutcome::cancelled;
    if (threw || !ok) co_return PreJoinOutcome::refused;
  }
  // With an empty list the loop tests nothing, so this is the only test.
  co_return attempt.current() ? PreJoinOutcome::proceed : PreJoinOutcome::cancelled;
}

}  // namespace qv::app
