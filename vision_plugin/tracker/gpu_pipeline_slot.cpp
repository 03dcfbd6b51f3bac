#include "tracker/pipeline.h"

namespace qv::vision {

// The build's graphics-processor pipeline. None yet: trackers that ask for
// it run on the processor pipeline.
PipelineFactory gpuPipelineFactory() {
  return [](std::string& error) -> std::unique_ptr<Pipeline> {
    error = "no GPU pipeline in this build";
    return nullptr;
  };
}

}  // namespace qv::vision
