// The verifier with its real worker thread, on the Qt loop.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "engine/tests/test_support.h"
#include "friends/friends_crypto.h"
#include "friends/signature_verifier.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::friends {
namespace {

// The requests are made before the loop runs, so they queue up and leave in batches.
TEST(VerifierThreadTest, BatchesGoToTheWorkerThread) {
  base::QtScheduler scheduler;
  base::RealClock clock;
  SignatureVerifier verifier(scheduler, clock, threadWorkerLauncher());
  const SigningKeyPair pair = FriendsCrypto::keyPairFromSeed(Bytes(32, 7));
  std::vector<std::shared_ptr<v2::testing::Outcome<bool>>> outcomes;
  for (int i = 0; i < 150; ++i) {
    const std::string text = "message " + std::to_string(i);
    const Bytes message(text.begin(), text.end());
    Bytes signature = FriendsCrypto::signNow(pair, message);
    // Spoils every third signature, starting with message 0, so good and bad ones are mixed within
    // the batches.
    if (i % 3 == 0) signature[5] ^= 0x80;
    outcomes.push_back(
        v2::testing::capture(verifier.verifyEd25519(pair.publicKeyBytes(), message, signature)));
  }
  ASSERT_TRUE(engine::testing::spinUntil(
      [&] {
        // Waits for `done` and not for a value, so a request that failed ends the wait too.
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done; });
      },
      10000));
  // Results must return to their own requests; a shift by one would break the pattern of threes.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(outcomes[i]->value, std::optional(i % 3 != 0)) << i;
  EXPECT_EQ(verifier.stats().workerBatches, 3);
  // No inline work means that the worker thread checked the 150 signatures, in three batches.
  EXPECT_EQ(verifier.stats().inlineVerifications, 0);
}

}  // namespace
}  // namespace qv::friends
