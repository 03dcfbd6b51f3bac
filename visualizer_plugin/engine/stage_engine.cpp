/*
 * Runs a stage on a borrowed GL device, turning queued commands and room audio into frames and
 * outgoing worker events. Creation claims a process-wide flag, hooks the device's log and builds
 * the flat program; destruction undoes all of it. The stage itself is built lazily by the first
 * render without a debug colour, so configuration has to arrive before that. Each such render then
 * takes the commands, dispatches them, feeds the voice analyser, runs the stage and flushes its
 * events, in that order. A paused stage can be advanced without a target through rest.
 */
#include "visualizer_plugin/engine/stage_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "visualizer_plugin/gpu/shader_sources.h"
#include "visualizer_plugin/stage/camera.h"

namespace qvv {

namespace gfx = qv::gfx;

namespace {

// Claimed in create and released by the destructor, or by hand on the paths that fail before an
// engine exists.
std::atomic<bool> gEngineAlive{false};

// In the unit of render's time argument: this long without new samples switches the analyser off.
constexpr double kAudioSilence = 0.5;

void writeKitLog(gfx::LogLevel level, std::string_view message) {
  // A string_view need not end in a zero byte, so it is copied before being passed on as a C
  // string.
  const std::string text(message);
  if (auto line = engineLogLine("gfx", static_cast<std::uint32_t>(level), 0, 0, "", text.c_str())) {
    std::fputs(line->c_str(), stderr);
  }
}

}  // namespace

std::optional<std::string> engineLogLine(const char* tag, std::uint32_t level, std::uint32_t item,
                                         std::uint32_t line, const char* file,
                                         const char* message) {
  if (level > 1) return std::nullopt;
  const int n = std::snprintf(nullptr, 0, "[%s] level=%u item=%u line=%u %s %s\n", tag ? tag : "",
                              level, item, line, file ? file : "", message ? message : "");
  // The first snprintf only measures. The second may write size() + 1 bytes because a string's
  // storage ends in a zero byte, which the terminator overwrites with the same value.
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, "[%s] level=%u item=%u line=%u %s %s\n", tag ? tag : "",
                level, item, line, file ? file : "", message ? message : "");
  return out;
}

std::uint32_t workerEventType(const std::string& label) {
  static const std::pair<const char*, std::uint32_t> table[] = {
      {"fps", kWorkerFps},
      {"background-label", kWorkerBackgroundLabel},
      {"click-fx-label", kWorkerClickFxLabel},
      {"touch-fx-label", kWorkerTouchFxLabel},
      {"slide-committed", kWorkerSlideCommitted},
      {"layer-schedule", kWorkerLayerSchedule},
      {"char-opacity", kWorkerCharOpacity},
      {"fireworks-show-status", kWorkerShowStatus},
  };
  for (const auto& [name, type] : table) {
    if (label == name) return type;
  }
  return 0;
}

StageEngine::StageEngine(Renderer* renderer, gfx::Device& device)
    : renderer_(renderer), device_(device) {}

StageEngine* StageEngine::create(Renderer* renderer, const qvv_engine_desc* desc) {
  if (!desc || desc->size < sizeof(qvv_engine_desc) || !desc->device) return nullptr;
  bool expected = false;
  // The exchange makes check and claim one step, so of two simultaneous creates at most one goes
  // on.
  if (!gEngineAlive.compare_exchange_strong(expected, true)) return nullptr;
  auto* device = static_cast<gfx::Device*>(desc->device);
  if (device->lost()) {
    gEngineAlive.store(false);
    return nullptr;
  }
  auto* engine = new (std::nothrow) StageEngine(renderer, *device);
  if (!engine) {
    gEngineAlive.store(false);
    return nullptr;
  }
  // The kit's errors and warnings go to standard error while the engine
  // lives, and still reach whoever listened before.
  engine->previousLog_ = device->setLog([engine](gfx::LogLevel level, std::string_view message) {
    // The callback holds the raw engine pointer, so it must be taken off the device before the
    // engine goes away.
    writeKitLog(level, message);
    if (engine->previousLog_) engine->previousLog_(level, message);
  });
  engine->analyser_.resetAnalyser(false);
  gfx::ProgramDesc flat;
  flat.vertexSource = shaderSource("flat.vert");
  flat.fragmentSource = shaderSource("clear.frag");
  flat.label = "clear_shader";
  flat.uniformBlocks = {{"clear_params", 0}};
  engine->flat_ = gfx::Program(*device, flat);
  if (!engine->flat_.valid()) {
    delete engine;  // clears the flag
    return nullptr;
  }
  return engine;
}

StageEngine::~StageEngine() {
  // Stage, pipelines and program go first, while the device's log still leads here; pipelines
  // precede the program they were built from. The flag is cleared last, so no new engine can hook
  // the log before the old callback is back.
  stage_.reset();
  for (FlatSlot& slot : flatPipelines_) slot = FlatSlot{};
  flat_ = gfx::Program();
  device_.setLog(std::move(previousLog_));
  gEngineAlive.store(false);
}

std::int32_t StageEngine::configure(const qvv_engine_config& config) {
  // The config is read only while the stage is being built, so a later change would have no effect
  // and is refused.
  if (config.size < sizeof(qvv_engine_config) || stage_) return -1;
  config_ = config;
  return 0;
}

const gfx::Pipeline& StageEngine::flatPipeline(gfx::PixelFormat format) {
  // One slot per format render can ask for, so alternating targets don't rebuild the pipeline each
  // time.
  FlatSlot& slot = flatPipelines_[format == gfx::PixelFormat::rgba8 ? 1 : 0];
  if (!slot.built || slot.format != format) {
    gfx::PipelineDesc d;
    d.program = &flat_;
    d.colorFormat = format;
    d.label = "qvv-clear";
    slot.pipeline = gfx::Pipeline(device_, d);
    slot.format = format;
    slot.built = true;
  }
  return slot.pipeline;
}

void StageEngine::analyseRoomAudio(double time) {
  Renderer* r = renderer_.get();
  if (!r || !stage_ || stage_->state().paused) {
    // Moving the mark during a pause keeps the paused time out of the first step after it.
    lastAnalysis_ = time;
    return;
  }
  const std::uint64_t counter = r->pcmWriteCounter();
  if (counter != lastPcmCounter_) {
    lastPcmCounter_ = counter;
    lastPcmArrival_ = time;
    analysing_ = true;
    if (!analyser_.enabled()) analyser_.resetAnalyser(true);
  } else if (analyser_.enabled() && time - lastPcmArrival_ > kAudioSilence) {
    analyser_.resetAnalyser(false);
  }
  // Set by the first samples and never cleared: after silence the analyser still runs, with null
  // input, so its features keep being updated.
  if (!analysing_) return;
  // The step is capped: from 11.98 to 12.0 it is 0.02, but from 5.0 to 12.0 it is 0.1. The very
  // first is 0.
  const double dt = lastAnalysis_ < 0 ? 0.0 : std::min(time - lastAnalysis_, 0.1);
  lastAnalysis_ = time;
  r->newestSamples(scratch_, VoiceAnalyser::kBlock);
  analyser_.analyse(dt, analyser_.enabled() ? scratch_ : nullptr, r->sampleRate(),
                    stage_->tuning());
  stage_->setVoiceFeatures(analyser_.features());
}

void StageEngine::flushWorkerEvents() {
  std::vector<PendingWorkerEvent>& pending = stage_->state().pendingWorkerEvents;
  Renderer* r = renderer_.get();
  if (r) {
    for (PendingWorkerEvent& e : pending) {
      const std::uint32_t type = workerEventType(e.label);
      // Labels outside the table are dropped here and vanish with the clear below.
      if (type == 0) continue;
      WorkerEvent w;
      w.header.size = kWorkerHeaderSize;
      w.header.type = type;
      w.header.first = e.integer;
      w.header.second = type == kWorkerShowStatus ? (e.flag ? 1 : 0) : e.integerFlag;
      w.header.value = e.value;
      w.header.second_value = e.value64;
      if (!e.floats.empty()) {
        w.header.payload_kind = kPayloadFloats;
        w.payload.resize(e.floats.size() * 4);
        std::memcpy(w.payload.data(), e.floats.data(), w.payload.size());
      } else if (!e.text.empty()) {
        w.header.payload_kind = kPayloadText;
        w.payload.assign(e.text.begin(), e.text.end());
      } else {
        // An empty payload still carries the kind its type implies, with length 0.
        w.header.payload_kind = type == kWorkerCharOpacity  ? kPayloadFloats
                                : type == kWorkerShowStatus ? kPayloadText
                                                            : kPayloadNone;
      }
      w.header.payload_length = static_cast<std::uint32_t>(w.payload.size());
      r->queueWorkerEvent(std::move(w));
    }
  }
  // Cleared even without a renderer, otherwise the list would grow with every frame.
  pending.clear();
}

void StageEngine::setDetail(double detail) {
  detail_ = detail;
  if (stage_) qvv::setDetail(stage_->state(), detail);
}

bool StageEngine::rest(double time) {
  // A debug colour also refuses, since render must then draw it.
  if (!stage_ || debug_[3] > 0 || !stage_->state().paused) return false;
  analyseRoomAudio(time);
  const OutputPass none;
  stage_->runFrame(time, none);
  flushWorkerEvents();
  Renderer* r = renderer_.get();
  // Commands are only looked at, not taken; a queued one needs a render to be dispatched.
  return stage_->state().timelines.empty() && !(r && r->commandsQueued());
}

std::int32_t StageEngine::render(const qvv_engine_target& target, double time) {
  if (target.size < sizeof(qvv_engine_target)) return -1;
  // 2. The output pass.
  if (target.width <= 0 || target.height <= 0 || target.framebuffer == 0) return -1;
  OutputPass pass;
  pass.framebuffer = target.framebuffer;
  pass.width = target.width;
  pass.height = target.height;
  pass.format = target.color_format == 2 ? gfx::PixelFormat::rgba8 : gfx::PixelFormat::bgra8;

  // 3. The debug colour freezes everything else.
  if (debug_[3] > 0) {
    // Returning from this branch before takeCommands leaves the queue untouched, and the stage's
    // time does not advance.
    const gfx::Pipeline& pipeline = flatPipeline(pass.format);
    device_.beginPass(pass.framebuffer, pass.width, pass.height, pass.format,
                      {gfx::LoadAction::clear, {0, 0, 0, 1}});
    device_.applyPipeline(pipeline);
    device_.applyUniforms(0, debug_.data(), sizeof(float) * 4);
    device_.draw(0, 3);
    device_.endPass();
    device_.commit();
    return 1;
  }

  // 4. Every queued command, in queue order.
  batch_.clear();
  if (Renderer* r = renderer_.get()) r->takeCommands(batch_);

  // 5. The stage, on the first frame, at the last queued resize if any.
  if (!stage_) {
    StageOptions options;
    options.width = target.width;
    options.height = target.height;
    options.pixelRatio = 1.0;
    for (const CommandBytes& c : batch_) {
      const CommandView v(c.data());
      // Later resizes overwrite earlier ones: 1280x720 followed by 1920x1080 builds at 1920x1080.
      // The same commands are still dispatched below.
      if (v.type() == kResize) {
        options.width = v.f32(8);
        options.height = v.f32(12);
        options.pixelRatio = v.f32(16);
      }
    }
    options.mobile = config_.mobile_profile != 0;
    options.fixedSeed = config_.fixed_seed != 0;
    options.seed = config_.seed;
    auto stage = std::make_unique<Visualizer>(device_);
    qvv::setDetail(stage->state(), detail_);
    if (!stage->initialise(options)) {
      // stage_ stays null, so the next render tries again, but the commands already taken are
      // lost.
      batch_.clear();
      return -1;
    }
    stage_ = std::move(stage);
  }

  // 6. Commands.
  for (const CommandBytes& c : batch_) stage_->dispatch(c.data(), renderer_.get(), time);

  // 7. Room audio.
  analyseRoomAudio(time);

  // 8. One stage frame, 9. its worker events, then the frame goes out.
  const int drawn = stage_->runFrame(time, pass);
  flushWorkerEvents();
  device_.commit();
  batch_.clear();
  return drawn;
}

}  // namespace qvv
