/*
 * Turns a camera frame into four-channel colour or motion sums through a chain of GL passes:
 * upload, downscale to the tracking size, optional background fade, mask, then repeated reduction
 * to one texel. init builds what depends on no size; makeResources builds the rest, again whenever
 * frame size, format or tracking size changes. process starts a read-back only when none is
 * pending, takeResult polls it and frees the slot for the next, and readSmall serves the last
 * small image delivered. Once failed_ is set, process does nothing more.
 */
#include "gpu/gpu_pipeline.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qv::vision {

namespace {

using gpu::TrackerProgram;

constexpr std::size_t kSumsBytes = 48;  // three RGBA float texels

// Colour format and targets of each pass's pipeline, in program order.
struct PassShape {
  gfx::PixelFormat format;
  int targets;
};
// Row i belongs to program i, so the rows must keep the order of TrackerProgram. The rgba16f row
// writes the background images; the two rows with three targets are the reductions, which fill
// mass, x and y of a Level together.
constexpr PassShape kShapes[gpu::kTrackerProgramCount] = {
    {gfx::PixelFormat::rgba8, 1},   {gfx::PixelFormat::rgba8, 1}, {gfx::PixelFormat::rgba8, 1},
    {gfx::PixelFormat::rgba16f, 1}, {gfx::PixelFormat::rgba8, 1}, {gfx::PixelFormat::rgba32f, 3},
    {gfx::PixelFormat::rgba32f, 3},
};

// Whether the existing resources still fit the frame. The stride is not compared, because process
// packs padded rows before the upload.
bool sameMeta(const FrameView& frame, TrackSize track, int w, int h, int format, TrackSize t) {
  return frame.width == w && frame.height == h && frame.format == format &&
         track.width == t.width && track.height == t.height;
}

float f(double v) {
  return static_cast<float>(v);
}

}  // namespace

// Made once by init and kept for the life of the device; nothing here depends on a frame size.
struct GpuPipeline::Gl {
  gfx::Program programs[gpu::kTrackerProgramCount];
  gfx::Pipeline pipelines[gpu::kTrackerProgramCount];
  gfx::Sampler linear;
  gfx::Sampler nearest;
};

// One reduction step: three float images written by a single pass. Channel k of each belongs to
// element k of the sums, so takeResult can copy the last texels straight out.
struct GpuPipeline::Level {
  gfx::Image mass;
  gfx::Image x;
  gfx::Image y;
  gfx::Attachments targets;
  int width = 0;
  int height = 0;
};

struct GpuPipeline::Resources {
  int frameWidth = 0;
  int frameHeight = 0;
  int format = 0;
  TrackSize track;
  gfx::Image frame;
  gfx::Image down;
  gfx::Image fade;
  gfx::Image mask;
  gfx::Image background[2];
  // Each Level sits on the heap so that its images keep their addresses when the vector grows.
  std::vector<std::unique_ptr<Level>> levels;  // attachment sets point at their images
  gfx::RegionReadback readback;
  std::vector<uint8_t> buffer;  // sums, then the small image
};

GpuPipelineOptions gpuOptionsFromEnvironment() {
  GpuPipelineOptions options;
  if (const char* s = std::getenv("QUORVANTA_VISION_GL_SOFTWARE"))
    options.allowSoftware = std::strcmp(s, "1") == 0;
  if (const char* s = std::getenv("QUORVANTA_VISION_GL_LOSE_AFTER")) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    // The number must fill the string and lie in 0 to 999999; an empty value, "12x" or "-3" leaves
    // the switch off. With "0" the first process call already reports the loss.
    if (end != s && *end == '\0' && n >= 0 && n < 1000000) options.loseAfterReadbacks = int(n);
  }
  return options;
}

GpuPipeline::GpuPipeline() = default;

GpuPipeline::~GpuPipeline() {
  // Without a device init stopped at its first step, so there are no GL objects to release.
  if (!device_) return;
  // Every GL object goes before its context, with the context current.
  current();
  res_.reset();
  gl_.reset();
  device_.reset();
}

// init fills error on each failure path; the half-built pipeline is then destroyed here together
// with whatever it had already made.
std::unique_ptr<GpuPipeline> GpuPipeline::create(std::string& error, GpuPipelineOptions options) {
  std::unique_ptr<GpuPipeline> p(new GpuPipeline());
  if (!p->init(error, std::move(options))) return nullptr;
  return p;
}

bool GpuPipeline::init(std::string& error, GpuPipelineOptions options) {
  options_ = std::move(options);
  gfx::DeviceOptions desc;
  desc.log = options_.log;
  desc.debugOutput = false;  // synchronous driver messages cost every call
  device_ = gfx::Device::create(std::move(desc));
  if (!device_ || (device_->software() && !options_.allowSoftware)) {
    error = "no hardware GL device";
    return false;
  }
  if (!device_->makeCurrent() || device_->lost()) {
    error = "graphics kit setup failed";
    return false;
  }
  // Both float formats must be readable as well as writable: the background (rgba16f) and the
  // reduction levels (rgba32f) are drawn in one pass and sampled in a later one.
  for (gfx::PixelFormat format : {gfx::PixelFormat::rgba16f, gfx::PixelFormat::rgba32f}) {
    const gfx::FormatCaps caps = device_->formatCaps(format);
    if (!caps.sampled || !caps.renderable) {
      error = "float render targets unsupported";
      return false;
    }
  }
  gl_ = std::make_unique<Gl>();
  bool ok = true;
  for (int i = 0; i < gpu::kTrackerProgramCount; ++i) {
    const auto id = static_cast<TrackerProgram>(i);
    const gpu::TrackerProgramSource& src = gpu::trackerProgram(id);
    const std::string fragment = gpu::trackerFragmentProgram(id);
    gfx::ProgramDesc pd;
    pd.vertexSource = gpu::trackerVertexProgram();
    pd.fragmentSource = fragment;
    pd.label = src.name;
    // Binding 0 is where pass and reduce put their uniforms, and the texture units follow the
    // order in which they list their images.
    pd.uniformBlocks = {{src.block, 0}};
    for (int unit = 0; unit < 3; ++unit)
      if (src.textures[unit]) pd.textures.emplace_back(src.textures[unit], unit);
    gl_->programs[i] = gfx::Program(*device_, pd);
    // The block layout is part of the contract with the host's records.
    ok = ok && gl_->programs[i].valid() &&
         gl_->programs[i].blockSize(src.block) == static_cast<int>(src.blockBytes);
    gfx::PipelineDesc pipe;
    pipe.program = &gl_->programs[i];
    pipe.colorFormat = kShapes[i].format;
    pipe.colorTargets = kShapes[i].targets;
    pipe.label = src.name;
    gl_->pipelines[i] = gfx::Pipeline(*device_, pipe);
    ok = ok && gl_->pipelines[i].valid();
  }
  gl_->linear = gfx::Sampler(*device_, gfx::Filter::linear, "trk-linear");
  gl_->nearest = gfx::Sampler(*device_, gfx::Filter::nearest, "trk-nearest");
  if (!ok || !gl_->linear.valid() || !gl_->nearest.valid()) {
    error = "tracker pipeline creation failed";
    return false;
  }
  return true;
}

// Switches only when our context is not the current one, for example after another pipeline has
// worked on this thread.
bool GpuPipeline::current() {
  return device_->current() || device_->makeCurrent();
}

// Drops the old set before building the new one, so the two never exist side by side. On failure
// res_ stays empty and process marks the pipeline as failed.
bool GpuPipeline::makeResources(const FrameView& frame, TrackSize track) {
  // A read-back in flight belongs to the old Resources and goes with them, so its result is given
  // up.
  pending_ = false;
  res_.reset();
  ++resourceBuilds_;
  auto r = std::make_unique<Resources>();
  r->frameWidth = frame.width;
  r->frameHeight = frame.height;
  r->format = frame.format;
  r->track = track;
  const int tw = track.width;
  const int th = track.height;
  auto target = [&](int w, int h, gfx::PixelFormat format, const char* label) {
    return gfx::Image(
        *device_,
        {.width = w, .height = h, .format = format, .renderTarget = true, .label = label});
  };
  r->frame =
      gfx::Image(*device_, {.width = frame.width,
                            .height = frame.height,
                            .format = frame.format == QVVIS_FORMAT_BGRA ? gfx::PixelFormat::bgra8
                                                                        : gfx::PixelFormat::rgba8,
                            .updatable = true,
                            .label = "trk-frame"});
  r->down = target(tw, th, gfx::PixelFormat::rgba8, "trk-down");
  r->fade = target(tw, th, gfx::PixelFormat::rgba8, "trk-fade");
  r->mask = target(tw, th, gfx::PixelFormat::rgba8, "trk-mask");
  r->background[0] = target(tw, th, gfx::PixelFormat::rgba16f, "trk-background-0");
  r->background[1] = target(tw, th, gfx::PixelFormat::rgba16f, "trk-background-1");
  bool ok = r->frame.valid() && r->down.valid() && r->fade.valid() && r->mask.valid() &&
            r->background[0].valid() && r->background[1].valid();
  int w = tw;
  int h = th;
  // Dividing by four rounds up, so a partial block at the edge still gets a texel: 112 x 63
  // becomes 28 x 16, 7 x 4, 2 x 1 and 1 x 1.
  while (ok && (w > 1 || h > 1)) {
    w = (w + 3) / 4;
    h = (h + 3) / 4;
    auto level = std::make_unique<Level>();
    level->width = w;
    level->height = h;
    level->mass = target(w, h, gfx::PixelFormat::rgba32f, "trk-level-mass");
    level->x = target(w, h, gfx::PixelFormat::rgba32f, "trk-level-x");
    level->y = target(w, h, gfx::PixelFormat::rgba32f, "trk-level-y");
    ok = level->mass.valid() && level->x.valid() && level->y.valid();
    if (ok) {
      level->targets =
          gfx::Attachments(*device_, {&level->mass, &level->x, &level->y}, "trk-level");
      ok = level->targets.valid();
    }
    r->levels.push_back(std::move(level));
  }
  if (!ok) return false;  // r and all it made go here
  // Sized for the larger of the two read-backs, sums plus RGBA image: 112 x 63 needs 28224 + 48 =
  // 28272 bytes.
  r->buffer.assign(static_cast<size_t>(tw) * static_cast<size_t>(th) * 4 + kSumsBytes, 0);
  res_ = std::move(r);
  backgroundIndex_ = 0;
  // The new background images hold no model yet, so the next update must seed them instead of
  // blending.
  backgroundReset_ = true;
  // An image of the old size must not be served any longer; readSmall returns false until a new
  // one is delivered.
  small_.clear();
  smallWidth_ = 0;
  smallHeight_ = 0;
  return true;
}

std::vector<TrackSize> GpuPipeline::levelSizes() const {
  std::vector<TrackSize> sizes;
  if (res_)
    for (const auto& level : res_->levels) sizes.push_back({level->width, level->height});
  return sizes;
}

// Draws one pass into the whole target. The images go to units 0, 1, ... in list order, which must
// match the texture order of the program's source; all share one sampler.
void GpuPipeline::pass(gfx::Image& target, TrackerProgram program, const void* uniforms,
                       std::size_t bytes, std::initializer_list<const gfx::Image*> textures,
                       const gfx::Sampler& sampler) {
  // The target's old contents are not kept, so a pass that needs them must read them from another
  // image, as the background update does.
  device_->beginPass(target, {gfx::LoadAction::dontCare});
  device_->applyPipeline(gl_->pipelines[static_cast<int>(program)]);
  gfx::Bindings b;
  int unit = 0;
  for (const gfx::Image* image : textures) b.textures[unit++] = {image, &sampler};
  device_->applyBindings(b);
  device_->applyUniforms(0, uniforms, bytes);
  device_->draw(0, 3);
  device_->endPass();
}

// Shrinks the mask level by level until one texel holds the totals. The uniform carries the size
// of the input, not of the target: for a 112 x 63 mask the first pass gets 112, 63 and writes 28 x
// 16, the second gets 28, 16.
void GpuPipeline::reduce() {
  Resources& r = *res_;
  float size[4] = {f(r.track.width), f(r.track.height), 0, 0};
  for (size_t i = 0; i < r.levels.size(); ++i) {
    Level& level = *r.levels[i];
    device_->beginPass(level.targets, {gfx::LoadAction::dontCare});
    gfx::Bindings b;
    if (i == 0) {
      device_->applyPipeline(gl_->pipelines[static_cast<int>(TrackerProgram::reduce0)]);
      b.textures[0] = {&r.mask, &gl_->nearest};
    } else {
      device_->applyPipeline(gl_->pipelines[static_cast<int>(TrackerProgram::reducen)]);
      const Level& in = *r.levels[i - 1];
      b.textures[0] = {&in.mass, &gl_->nearest};
      b.textures[1] = {&in.x, &gl_->nearest};
      b.textures[2] = {&in.y, &gl_->nearest};
    }
    device_->applyBindings(b);
    device_->applyUniforms(0, size, sizeof size);
    device_->draw(0, 3);
    device_->endPass();
    size[0] = f(level.width);
    size[1] = f(level.height);
  }
}

// Draws one frame and may start its read-back; the sums come later through takeResult. timeMs also
// sets the background's time step, while frameTimeMs is only passed along with the sums.
void GpuPipeline::process(const FrameView& frame, const QvvisParams& params,
                          const BalanceGains& gains, double timeMs, double frameTimeMs) {
  if (failed_ || !current()) {
    failed_ = true;
    return;
  }
  // Counts delivered results, not frames: with 1, the first process call after a successful
  // takeResult sees the loss.
  if (options_.loseAfterReadbacks >= 0 && delivered_ >= options_.loseAfterReadbacks)
    device_->fakeLoss();
  if (device_->lost()) {
    failed_ = true;  // the worker goes on with the processor pipeline
    return;
  }

  // 1. Sizes and the resources for them.
  const TrackSize track = trackingSize(params.width, frame.width, frame.height);
  if (!res_ ||
      !sameMeta(frame, track, res_->frameWidth, res_->frameHeight, res_->format, res_->track)) {
    if (!makeResources(frame, track)) {
      failed_ = true;
      return;
    }
  }
  Resources& r = *res_;

  // 2. Crop; a new key restarts the background.
  const CropWindow crop = cropWindow(params.zoom, params.panX, params.panY);
  char key[kCropKeyCapacity];
  const size_t keyLength = formatCropKey(crop, key);
  // The background model is stored in cropped coordinates, so after a zoom or pan it would be
  // compared with a different part of the scene. Only a change that alters the formatted key
  // counts.
  if (keyLength != cropKeyLength_ || std::memcmp(key, cropKey_.data(), keyLength) != 0) {
    std::memcpy(cropKey_.data(), key, keyLength);
    cropKeyLength_ = keyLength;
    backgroundReset_ = true;
  }

  // 3. Upload.
  const size_t row = static_cast<size_t>(frame.width) * 4;
  // update is given no stride, so it needs rows without padding. A 320 pixel row must take exactly
  // 1280 bytes; otherwise the rows are packed into tight_ first.
  if (static_cast<size_t>(frame.stride) == row) {
    r.frame.update(frame.pixels);
  } else {
    tight_.resize(row * static_cast<size_t>(frame.height));
    for (int32_t y = 0; y < frame.height; ++y)
      std::memcpy(tight_.data() + row * static_cast<size_t>(y),
                  frame.pixels + static_cast<size_t>(frame.stride) * static_cast<size_t>(y), row);
    r.frame.update(tight_.data());
  }

  // 4. Down pass.
  const bool isolate = params.iso != 0 && params.slots[0].on != 0;
  const QvvisSlot& s0 = params.slots[0];
  // The order is that of the down program's uniform block; init compares only the block's size, so
  // a swapped pair would go unnoticed. Hue and tolerance change from degrees to turns: 352 becomes
  // about 0.978.
  const float down[20] = {
      f(crop.left),
      f(crop.top),
      f(crop.size),
      f(samplesPerSide(frame.width, crop.size, track.width)),
      f(track.width),
      f(track.height),
      1.0f / f(track.width),
      1.0f / f(track.height),
      gains.gain,
      gains.r,
      gains.g,
      gains.b,
      params.contrast,
      params.skin,
      isolate ? params.isoMargin : -1.0f,
      params.satMin,
      s0.hue / 360.0f,
      s0.tol / 360.0f,
      s0.lmin,
      s0.lmax,
  };
  pass(r.down, TrackerProgram::down, down, sizeof down, {&r.frame}, gl_->linear);

  // 5. Background model.
  const bool motion = isMotionMode(params.mode);
  // The image that is classified and read back as the small image: the faded one when stable is
  // positive, else the plain down image.
  const gfx::Image* source = &r.down;
  if (motion || params.stable > 0) {
    gfx::Image& bg = r.background[backgroundIndex_];
    // Fade and motion both compare with the model as it was before this frame. Updating it first
    // would blend in the very content they are meant to detect.
    if (params.stable > 0) {
      const float fg[4] = {params.motionThresh, params.stable, backgroundReset_ ? 1.0f : 0.0f, 0};
      pass(r.fade, TrackerProgram::fg, fg, sizeof fg, {&r.down, &bg}, gl_->nearest);
      source = &r.fade;
    }
    if (motion) {
      // After a restart there is nothing to compare with, so the frame counts as having no motion.
      if (backgroundReset_) {
        const float zero[4] = {0, 0, 0, 0};
        device_->clearPass(r.mask, zero);
      } else {
        const float mot[4] = {params.motionThresh, 0, 0, 0};
        pass(r.mask, TrackerProgram::motion, mot, sizeof mot, {&r.down, &bg}, gl_->nearest);
      }
    }
    const double dt = lastUpdateMs_ != 0 ? (timeMs - lastUpdateMs_) / 1000.0 : 0.0;
    // The weight follows elapsed time, not the frame count: dt = 0.033 s with tau = 0.5 s gives 1
    // - exp(-0.066), about 0.064. The floor of 0.05 s keeps the division defined when bgTau is
    // zero, negative or NaN.
    const double tau = params.bgTau >= 0.05f ? static_cast<double>(params.bgTau) : 0.05;
    const float upd[4] = {backgroundReset_ ? 1.0f : f(1.0 - std::exp(-dt / tau)), 0, 0, 0};
    // A pass cannot sample the image it draws into, so the update reads one background and writes
    // the other; the swap below makes the new one current.
    pass(r.background[1 - backgroundIndex_], TrackerProgram::bgupd, upd, sizeof upd, {&r.down, &bg},
         gl_->nearest);
    backgroundIndex_ = 1 - backgroundIndex_;
    lastUpdateMs_ = timeMs;
    backgroundReset_ = false;
  } else {
    // Nothing maintains the model while neither motion nor stable needs it, so the next use starts
    // afresh instead of comparing with a stale scene.
    backgroundReset_ = true;
    lastUpdateMs_ = 0;
  }

  // 6. Classification.
  if (!motion) {
    // Four floats for each slot, then satMin at index 16; the last three stay zero and fill up the
    // final group of four.
    float classify[20] = {};
    for (int k = 0; k < 4; ++k) {
      const QvvisSlot& s = params.slots[k];
      classify[k * 4 + 0] = s.hue / 360.0f;
      // A slot that is off gets tolerance -1, which keeps it distinct from a slot that is on with
      // tolerance 0.
      classify[k * 4 + 1] = s.on ? s.tol / 360.0f : -1.0f;
      classify[k * 4 + 2] = s.lmin;
      classify[k * 4 + 3] = s.lmax;
    }
    classify[16] = params.satMin;
    pass(r.mask, TrackerProgram::classify, classify, sizeof classify, {source}, gl_->nearest);
  }

  // 7.-8. Reduction, then the frame goes to the driver.
  reduce();
  device_->commit();

  // 9. One read-back at a time: a frame drawn meanwhile is never read.
  if (!pending_) {
    PipelineSums meta;
    meta.timeMs = timeMs;
    meta.frameTimeMs = frameTimeMs;
    meta.frameWidth = frame.width;
    meta.frameHeight = frame.height;
    meta.trackWidth = track.width;
    meta.trackHeight = track.height;
    meta.mode = motion ? QVVIS_MODE_MOTION : QVVIS_MODE_COLOR;
    meta.crop = crop;
    startReadback(meta, *source, params.keepSmall != 0);
  }
}

// Queues the three final texels at byte offsets 0, 16 and 32 and, if wanted, the small image from
// 48 on. Any failure cancels the whole read-back and leaves pending_ false, so the next frame can
// try again.
void GpuPipeline::startReadback(const PipelineSums& meta, const gfx::Image& source,
                                bool keepSmall) {
  Resources& r = *res_;
  const Level& last = *r.levels.back();
  const size_t bytes = kSumsBytes + (keepSmall ? r.buffer.size() - kSumsBytes : 0);
  bool ok = r.readback.begin(bytes) && r.readback.copy(last.mass, 0, 0, 1, 1, 0) &&
            r.readback.copy(last.x, 0, 0, 1, 1, 16) && r.readback.copy(last.y, 0, 0, 1, 1, 32);
  if (ok && keepSmall)
    ok = r.readback.copy(source, 0, 0, r.track.width, r.track.height, kSumsBytes);
  if (!ok || !r.readback.finish()) {
    r.readback.cancel();  // no sums for this frame
    return;
  }
  pending_ = true;
  // Kept with the read-back, since frames processed before it arrives may have another time, crop
  // or mode.
  pendingMeta_ = meta;
  pendingSmall_ = keepSmall;
  pendingSize_ = r.track;
}

// Returns false on a timeout as well as on a failure, but only a timeout leaves the read-back
// pending for another call.
bool GpuPipeline::takeResult(PipelineSums& out, double timeoutMs) {
  if (!pending_ || !res_ || !current()) return false;
  Resources& r = *res_;
  const auto start = std::chrono::steady_clock::now();
  // The limit is in whole microseconds, so 2.5 ms becomes 2500; zero or less means a single check
  // without waiting.
  const auto limit = std::chrono::microseconds(
      static_cast<int64_t>(timeoutMs > 0 ? std::floor(timeoutMs * 1000.0) : 0.0));
  while (!r.readback.ready()) {
    if (std::chrono::steady_clock::now() - start >= limit) return false;  // still pending
    std::this_thread::yield();
  }
  const size_t bytes = pendingSmall_ ? r.buffer.size() : kSumsBytes;
  // Cleared before the data is taken, so a failed read-back is not polled again and the next
  // process call can start a new one.
  pending_ = false;
  if (!r.readback.take(r.buffer.data(), bytes)) return false;  // the map failed: lost
  out = pendingMeta_;
  std::memcpy(out.mass, r.buffer.data(), 16);
  std::memcpy(out.massX, r.buffer.data() + 16, 16);
  std::memcpy(out.massY, r.buffer.data() + 32, 16);
  if (pendingSmall_) {
    // Replaced only when this read-back carried an image; otherwise the previous one stays and may
    // be older than the sums.
    small_.assign(r.buffer.begin() + static_cast<std::ptrdiff_t>(kSumsBytes), r.buffer.end());
    smallWidth_ = pendingSize_.width;
    smallHeight_ = pendingSize_.height;
  }
  ++delivered_;
  return true;
}

bool GpuPipeline::readSmall(std::vector<uint8_t>& out, int32_t& width, int32_t& height) {
  if (small_.empty()) return false;
  out = small_;
  width = smallWidth_;
  height = smallHeight_;
  return true;
}

}  // namespace qv::vision
