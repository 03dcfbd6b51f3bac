#include <gtest/gtest.h>

#include "watchers/external_call_watcher.h"

namespace qv::audio {
namespace {

TEST(ExternalCallWatcher, ACallAlreadyRunningCountsFromTheStartOfOurAudio) {
  ExternalCallWatcher w;
  w.onPhoneStreams(1, 0);
  EXPECT_FALSE(w.poll(false, 5000));
  EXPECT_FALSE(w.poll(true, 6000));  // armed here
  EXPECT_FALSE(w.poll(true, 7999));
  EXPECT_TRUE(w.poll(true, 8000));
  EXPECT_FALSE(w.poll(true, 9000));
  // A call that ended before two seconds is never reported.
  EXPECT_FALSE(w.poll(false, 9100));
  w.onPhoneStreams(0, 9100);
  w.onPhoneStreams(2, 10000);
  w.onPhoneStreams(1, 10500);  // one of two ended: still the same call
  EXPECT_FALSE(w.poll(true, 11900));
  w.onPhoneStreams(0, 11950);
  EXPECT_FALSE(w.poll(true, 12100));
}

}  // namespace
}  // namespace qv::audio
