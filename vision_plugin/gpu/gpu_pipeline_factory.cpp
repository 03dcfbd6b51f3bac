#include "gpu/gpu_pipeline.h"

namespace qv::vision {

// The worker's GPU pipeline: made on the worker's thread, whose context it
// then owns; the test switches come from the environment.
PipelineFactory gpuPipelineFactory() {
  return [](std::string& error) -> std::unique_ptr<Pipeline> {
    return GpuPipeline::create(error, gpuOptionsFromEnvironment());
  };
}

}  // namespace qv::vision
