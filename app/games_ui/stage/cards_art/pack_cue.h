// What a pack-styled piece stands for: whose it is, or what it does. It
// picks the piece's colour and its cue mark. The order is shared with the
// style packs.
#pragma once

namespace qv::stage {

enum class PackCue { mine, opp, good, bad, neutral };
inline constexpr int kPackCueCount = 5;

}  // namespace qv::stage
