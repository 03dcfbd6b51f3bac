#pragma once

#include <cstdint>

namespace quorvanta::media::testing {

// Local playback without a sound card: a back end whose thread calls the
// device callback with 480 frames every 10 ms, or one that cannot open.
enum class FakePlayback { working, failing };
void installFakePlayback(FakePlayback mode);
void restoreRealPlayback();
uint64_t fakePlaybackCallbacks();

}  // namespace quorvanta::media::testing
