#include "tracker/autotune.h"

namespace qv::vision {

// The analysis proper arrives with the GPU pipeline; until then a finished
// recording yields a report that proposes nothing.
std::string analyseCapture(const AutotuneCapture& /*capture*/) {
  return writeReport(false, {"Auto-tune analysis is not available in this build."}, {});
}

}  // namespace qv::vision
