/*
 * Draws the stage on the GPU. setUp compiles the programs, builds pipelines, images and buffers
 * and seeds the simulation; until it has run, update and drawOutput return at once. Each frame
 * update uploads the staged field pixels, advances chemistry and motes in fixed steps, renders
 * background and motes into sceneA_ and filters that into sceneB_. drawOutput then composites
 * sceneB_ into the host's framebuffer and lays text, smoke, sparks and rockets over it, so update
 * has to come first. Simulation textures come in pairs: a step reads index 0, writes index 1 and
 * swaps them, which leaves the newest state at index 0.
 */
#include "visualizer_plugin/gpu/gpu_stage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "visualizer_plugin/gpu/registers.h"
#include "visualizer_plugin/gpu/shader_sources.h"
#include "visualizer_plugin/stage/camera.h"

namespace qvv {

namespace gfx = qv::gfx;

namespace {

// Names here have to match the GLSL sources: the two block names are bound to uniform slots 0
// (vertex) and 1 (fragment), and a texture name is paired with the binding slot that the draw code
// fills.
struct ProgramSpec {
  const char* label;
  const char* vertex;
  const char* fragment;
  const char* vertexBlock;
  const char* fragmentBlock;
  std::vector<std::pair<std::string, int>> textures;
};

// By program number (1 to 11).
const std::vector<ProgramSpec>& programSpecs() {
  // Entry 0 is an empty placeholder so that a program's number is its index. The pipelines pick
  // programs by these numbers (1 background, 6 optical, 7 composite), so inserting or reordering
  // entries means renumbering those uses too.
  static const std::vector<ProgramSpec> specs = {
      {},
      {"bg_background_shader",
       "fullscreen.vert",
       "bg_background.frag",
       "pass_vs_params",
       "bg_params",
       {{"uFireworkSmokeTex", 0}, {"uReactionMapTex", 1}}},
      {"sim_sim_init_shader",
       "fullscreen.vert",
       "sim_init.frag",
       "pass_vs_params",
       "init_params",
       {}},
      {"sim_chemistry_shader",
       "fullscreen.vert",
       "sim_chemistry.frag",
       "pass_vs_params",
       "chemistry_params",
       {{"stateTex", 0}}},
      {"sim_velocity_shader",
       "fullscreen.vert",
       "sim_velocity.frag",
       "pass_vs_params",
       "velocity_params",
       {{"stateTex", 0}, {"velocityTex", 1}, {"uWindFieldTex", 2}}},
      {"sim_position_shader",
       "fullscreen.vert",
       "sim_position.frag",
       "pass_vs_params",
       "position_params",
       {{"stateTex", 0}, {"velocityTex", 1}}},
      {"sim_optical_shader",
       "fullscreen.vert",
       "sim_optical.frag",
       "pass_vs_params",
       "optical_params",
       {{"uSceneTex", 0}}},
      {"sim_composite_shader",
       "fullscreen.vert",
       "sim_composite.frag",
       "pass_vs_params",
       "composite_params",
       {{"uSceneTex", 0}}},
      {"pts_motes_shader",
       "pts_motes.vert",
       "pts_motes.frag",
       "motes_vs_params",
       "motes_fs_params",
       {{"stateTex", 0}, {"velocityTex", 1}}},
      {"pts_sparks_shader",
       "pts_sparks.vert",
       "pts_sparks.frag",
       "sparks_vs_params",
       "sparks_fs_params",
       {{"uFireworkSmokeTex", 0}}},
      {"pts_rocket_smoke_shader",
       "pts_rocket_smoke.vert",
       "pts_rocket_smoke.frag",
       "smoke_vs_params",
       "smoke_fs_params",
       {}},
      {"pts_text_particles_shader",
       "pts_text_particles.vert",
       "pts_text_particles.frag",
       "text_vs_params",
       "text_fs_params",
       {{"uWindFieldTex", 0}}},
  };
  return specs;
}

// Colour is weighted by source alpha over what is already there, so the result depends on draw
// order.
constexpr gfx::BlendState kAlphaBlend{true, gfx::BlendFactor::srcAlpha,
                                      gfx::BlendFactor::oneMinusSrcAlpha, gfx::BlendFactor::one,
                                      gfx::BlendFactor::oneMinusSrcAlpha};
// Adds light without dimming what lies beneath, so overlapping sprites get brighter and their
// order among themselves hardly matters.
constexpr gfx::BlendState kAdditive{true, gfx::BlendFactor::srcAlpha, gfx::BlendFactor::one,
                                    gfx::BlendFactor::srcAlpha, gfx::BlendFactor::one};

// Declares no vertex buffers: the three vertices of the draw have to come from the vertex shader
// alone.
gfx::PipelineDesc fullScreenPipeline(const gfx::Program& program, gfx::PixelFormat format,
                                     const char* label) {
  gfx::PipelineDesc d;
  d.program = &program;
  d.colorFormat = format;
  d.label = label;
  return d;
}

// One per-instance buffer of float attributes of these widths, strip of four.
gfx::PipelineDesc spritePipeline(const gfx::Program& program, gfx::PixelFormat format,
                                 std::initializer_list<int> widths, gfx::BlendState blend,
                                 const char* label) {
  gfx::PipelineDesc d;
  d.program = &program;
  d.colorFormat = format;
  d.primitive = gfx::Primitive::triangleStrip;
  d.blend = blend;
  d.label = label;
  int offset = 0;
  int location = 0;
  for (int width : widths) {
    // Attributes are packed without padding, at consecutive locations. Widths {3, 3, 4, 2} give
    // byte offsets 0, 12, 24 and 40 and a stride of 48, which is the size per spark used for the
    // stream buffer and the 12 floats written for each one.
    d.attributes.push_back({location++, 0, offset, width});
    offset += width * 4;
  }
  // After the loop offset is the whole record's size, hence the stride; true makes the buffer
  // advance per instance, so the four strip corners share one record.
  d.buffers.push_back({offset, true});
  return d;
}

// The vertex block shared by the full-screen programs: one row, with the vertical orientation in
// column 0.
Registers<1> passVs(float flip) {
  Registers<1> r;
  r.set(0, 0, flip);
  return r;
}

// Fills the block from row 0 on. The programs that take touches continue with their own values at
// row 5, so a change of kMaxTouches moves the layout in both C++ and GLSL.
template <std::size_t N>
void setTouches(Registers<N>& r, const FireworksState& f) {
  for (int i = 0; i < kMaxTouches; ++i) r.setRow(static_cast<std::size_t>(i), f.touches[i]);
}

}  // namespace

const char* GpuStage::passName(int kind) {
  // The order has to follow the values of the pass constants, since kind is used as the index.
  static const char* const names[kPassKinds] = {
      "chemistry", "mote simulation", "scene", "optical", "composite", "text", "particles"};
  return kind >= 0 && kind < kPassKinds ? names[kind] : "";
}

// Timers form a pool that grows on demand and is reused from frame to frame. The open timer is the
// one at timersUsed_, and endTimed moves past it, so timed sections must not nest and profiling_
// must not change between the two calls.
void GpuStage::beginTimed(int kind) {
  if (!profiling_) return;
  if (timersUsed_ == timers_.size()) timers_.emplace_back(kind, gfx::GpuTimer());
  timers_[timersUsed_].first = kind;
  timers_[timersUsed_].second.begin();
}

void GpuStage::endTimed() {
  if (!profiling_) return;
  timers_[timersUsed_++].second.end();
}

// Sums by kind, because a frame can time the same kind several times: two fixed steps add two
// chemistry entries. The timers stay in the pool; resetting timersUsed_ makes them available to
// the next frame.
void GpuStage::collectTimes() {
  passTimes_ = {};
  for (std::size_t i = 0; i < timersUsed_; ++i) {
    passTimes_[static_cast<std::size_t>(timers_[i].first)] += double(timers_[i].second.wait());
  }
  timersUsed_ = 0;
}

// Makes no GPU objects; that waits for setUp. The state and the device are held by reference and
// have to outlive this object, since the destructor still releases GPU resources.
GpuStage::GpuStage(StageState& state, gfx::Device& device) : state_(state), device_(device) {}

GpuStage::~GpuStage() {
  release();
}

// Number 0, the placeholder, counts as invalid like any number out of range.
bool GpuStage::programValid(int number) const {
  return number >= 1 && number <= kProgramCount &&
         programs_[static_cast<std::size_t>(number)].valid();
}

// Assigning the new image drops the previous one and its contents. Width and height are kept
// beside it so that callers can detect a size change by comparison.
void GpuStage::makeTarget(StageTarget& target, int width, int height, gfx::PixelFormat format,
                          const char* label) {
  target.image = gfx::Image(
      device_,
      {.width = width, .height = height, .format = format, .renderTarget = true, .label = label});
  target.width = width;
  target.height = height;
}

// A repeated call rebuilds nothing and gives the same answer, which reflects the background
// pipeline alone. The order matters: pipelines need their programs, and the seeding passes need
// flip_, the samplers, the simulation pipelines and the targets.
bool GpuStage::setUp() {
  if (initialised_) return background_.valid();
  // 1. GL's images start at the bottom left.
  flip_ = 1.0f;
  // 2. Programs in number order.
  const auto& specs = programSpecs();
  for (int n = 1; n <= kProgramCount; ++n) {
    const ProgramSpec& s = specs[static_cast<std::size_t>(n)];
    gfx::ProgramDesc desc;
    desc.vertexSource = shaderSource(s.vertex);
    desc.fragmentSource = shaderSource(s.fragment);
    desc.label = s.label;
    // Slots 0 and 1 are the ones applyUniforms is given for the vertex and the fragment block in
    // the draws below.
    desc.uniformBlocks = {{s.vertexBlock, 0}, {s.fragmentBlock, 1}};
    desc.textures = s.textures;
    programs_[static_cast<std::size_t>(n)] = gfx::Program(device_, desc);
  }
  // 3. Scene pipelines.
  background_ =
      gfx::Pipeline(device_, fullScreenPipeline(programs_[1], gfx::PixelFormat::rgba8, "qvv-bg"));
  optical_ = gfx::Pipeline(
      device_, fullScreenPipeline(programs_[6], gfx::PixelFormat::rgba8, "qvv-optical"));
  // 4. The GPU simulation needs a half-float format it can sample and render to.
  const gfx::FormatCaps half = device_.formatCaps(gfx::PixelFormat::rgba16f);
  simulation_ = state_.gpuSimulation && half.sampled && half.renderable;
  // Written back so that other users of the state see whether the simulation really runs here: a
  // request for it turns false when the device cannot both sample and render half floats.
  state_.gpuSimulation = simulation_;
  if (simulation_) {
    simInit_ = gfx::Pipeline(
        device_, fullScreenPipeline(programs_[2], gfx::PixelFormat::rgba16f, "qvv-sim-init"));
    chemistryPipe_ = gfx::Pipeline(
        device_, fullScreenPipeline(programs_[3], gfx::PixelFormat::rgba16f, "qvv-chemistry"));
    velocity_ = gfx::Pipeline(
        device_, fullScreenPipeline(programs_[4], gfx::PixelFormat::rgba16f, "qvv-velocity"));
    position_ = gfx::Pipeline(
        device_, fullScreenPipeline(programs_[5], gfx::PixelFormat::rgba16f, "qvv-position"));
    gfx::ProgramDesc resample;
    resample.vertexSource = shaderSource("fullscreen.vert");
    resample.fragmentSource = shaderSource("sim_resample.frag");
    resample.label = "sim_resample_shader";
    // This program has no fragment block, which is why resizeChemistry passes no uniforms for it.
    resample.uniformBlocks = {{"pass_vs_params", 0}};
    resample.textures = {{"stateTex", 0}};
    resample_ = gfx::Program(device_, resample);
    resamplePipe_ = gfx::Pipeline(
        device_, fullScreenPipeline(resample_, gfx::PixelFormat::rgba16f, "qvv-resample"));
  }
  // 5. Motes and samplers.
  motes_ = gfx::Pipeline(device_, spritePipeline(programs_[8], gfx::PixelFormat::rgba8, {3},
                                                 kAlphaBlend, "qvv-motes"));
  linear_ = gfx::Sampler(device_, gfx::Filter::linear, "qvv-linear");
  nearest_ = gfx::Sampler(device_, gfx::Filter::nearest, "qvv-nearest");
  // 6. The CPU fields' images.
  fieldWidth_ = state_.fieldWidth;
  fieldHeight_ = state_.fieldHeight;
  // Four bytes a pixel, RGBA. The staging arrays keep this size until release, and the two staging
  // calls rely on it when they copy.
  const std::size_t fieldBytes = static_cast<std::size_t>(fieldWidth_) * fieldHeight_ * 4;
  smokeStaging_.assign(fieldBytes, 0);
  windStaging_.assign(fieldBytes, 0);
  // Marks both as pending so that the first update uploads zeros, or whatever was staged by then,
  // before anything samples these images.
  smokeDirty_ = windDirty_ = true;
  smoke_ = gfx::Image(
      device_,
      {.width = fieldWidth_, .height = fieldHeight_, .updatable = true, .label = "qvv-smoke"});
  wind_ = gfx::Image(
      device_,
      {.width = fieldWidth_, .height = fieldHeight_, .updatable = true, .label = "qvv-wind"});
  // 7. Simulation targets, seeded, and the chemistry run in.
  if (simulation_) {
    const int n = chemistrySideAt(state_);
    const int m = state_.moteSide;
    makeTarget(chemistry_[0], n, n, gfx::PixelFormat::rgba16f, "qvv-chemistry-a");
    makeTarget(chemistry_[1], n, n, gfx::PixelFormat::rgba16f, "qvv-chemistry-b");
    makeTarget(moteState_[0], m, m, gfx::PixelFormat::rgba16f, "qvv-mote-state-a");
    makeTarget(moteState_[1], m, m, gfx::PixelFormat::rgba16f, "qvv-mote-state-b");
    makeTarget(moteVelocity_[0], m, m, gfx::PixelFormat::rgba16f, "qvv-mote-velocity-a");
    makeTarget(moteVelocity_[1], m, m, gfx::PixelFormat::rgba16f, "qvv-mote-velocity-b");
    // The number is the mode handed to the init shader: 0 for chemistry, 1 for mote state, 2 for
    // mote velocity. Both halves of each pair are seeded, so neither starts with undefined
    // contents.
    const std::pair<StageTarget*, float> seeds[] = {
        {&chemistry_[0], 0.0f}, {&chemistry_[1], 0.0f},    {&moteState_[0], 1.0f},
        {&moteState_[1], 1.0f}, {&moteVelocity_[0], 2.0f}, {&moteVelocity_[1], 2.0f}};
    for (const auto& [target, mode] : seeds) {
      Registers<1> init;
      init.set(0, 0, mode);
      fullScreen(*target, simInit_, {}, init.data(), init.bytes(), gfx::LoadAction::dontCare);
    }
    // Runs the pattern in before the first frame, as many passes as 30 fixed steps make at four
    // each. They use the look and touches in the state at this moment and count in chemistrySteps.
    for (int i = 0; i < 120; ++i) chemistryStep();
    std::vector<float> vertices(static_cast<std::size_t>(m) * m * 3);
    for (int j = 0; j < m * m; ++j) {
      // One record per mote: the centre of its texel in the state textures, then its index as a
      // fraction. With m = 4, mote 5 sits in column 1, row 1 and gets 0.375, 0.375 and 5/16 =
      // 0.3125. Without the half texel the lookup would fall on a texel's edge, where nearest
      // filtering may pick the neighbour.
      vertices[static_cast<std::size_t>(j) * 3] = ((j % m) + 0.5f) / m;
      vertices[static_cast<std::size_t>(j) * 3 + 1] = (static_cast<float>(j / m) + 0.5f) / m;
      vertices[static_cast<std::size_t>(j) * 3 + 2] = static_cast<float>(j) / (m * m);
    }
    moteBuffer_ = gfx::Buffer(
        device_, {vertices.size() * 4, gfx::BufferUsage::staticDraw, vertices.data(), "qvv-motes"});
  }
  // 8. Stream buffers for what the CPU simulates.
  // The pools are sized after set-up, from the same capacities.
  const bool lite = state_.lite;
  // The sizes per element are the strides of the matching sprite pipelines: 12 floats (48 bytes)
  // for a spark or rocket, 5 floats (20) for a puff, 11 floats (44) for a text particle. They have
  // to change together with the widths and the staging code.
  sparksBuffer_ = gfx::Buffer(
      device_, {sparkCapacity(lite) * 48, gfx::BufferUsage::stream, nullptr, "qvv-sparks"});
  rocketsBuffer_ = gfx::Buffer(
      device_, {rocketCapacity(lite) * 48, gfx::BufferUsage::stream, nullptr, "qvv-rockets"});
  smokeBuffer_ = gfx::Buffer(
      device_, {puffCapacity(lite) * 20, gfx::BufferUsage::stream, nullptr, "qvv-rocket-smoke"});
  // At least one particle's room, so that a budget of 0 does not ask for an empty buffer.
  textBuffers_[0] = gfx::Buffer(device_, {std::max<std::size_t>(state_.particleBudget, 1) * 44,
                                          gfx::BufferUsage::stream, nullptr, "qvv-text-outflow"});
  textBuffers_[1] = gfx::Buffer(device_, {std::max<std::size_t>(state_.particleBudget, 1) * 44,
                                          gfx::BufferUsage::stream, nullptr, "qvv-text-inflow"});
  // 9. The scene images.
  if (sceneA_.width != state_.sceneWidth || sceneA_.height != state_.sceneHeight) {
    makeTarget(sceneA_, state_.sceneWidth, state_.sceneHeight, gfx::PixelFormat::rgba8,
               "qvv-scene-a");
    makeTarget(sceneB_, state_.sceneWidth, state_.sceneHeight, gfx::PixelFormat::rgba8,
               "qvv-scene-b");
  }
  // 10.
  initialised_ = true;
  accumulator_ = 0;
  device_.commit();
  return background_.valid();
}

// Runs one pass that covers the whole target. The target must not be among the bound textures, as
// GL leaves reading the image being drawn undefined; hence the pairs. Callers pass dontCare
// because the old contents get overwritten.
void GpuStage::fullScreen(StageTarget& target, const gfx::Pipeline& pipeline,
                          const gfx::Bindings& bindings, const void* uniforms, std::size_t size,
                          gfx::LoadAction load) {
  device_.beginPass(target.image, {load, {0, 0, 0, 0}});
  device_.applyPipeline(pipeline);
  device_.applyBindings(bindings);
  const Registers<1> vs = passVs(flip_);
  device_.applyUniforms(0, vs.data(), vs.bytes());
  device_.applyUniforms(1, uniforms, size);
  device_.draw(0, 3);
  device_.endPass();
}

void GpuStage::chemistryStep() {
  const Look& look = state_.look;
  Registers<7> p;
  setTouches(p, state_.fireworks);
  // The distance between neighbouring texels in texture coordinates: a side of 256 gives 1/256.
  // The grid is square, so both axes take the same value.
  const double texel = 1.0 / std::max(chemistry_[0].width, 1);
  p.set(5, 0, texel);
  p.set(5, 1, texel);
  p.set(5, 2, look.params[kFeed]);
  p.set(5, 3, look.params[kKill]);
  p.set(6, 0, look.params[kChemMod]);
  p.set(6, 1, look.time);
  p.set(6, 2, state_.fireworks.touchCount);
  p.set(6, 3, state_.touchEffectIndex);
  gfx::Bindings b;
  // Nearest, because source and target have the same size and a cell's value should be read
  // unblended.
  b.textures[0] = {&chemistry_[0].image, &nearest_};
  fullScreen(chemistry_[1], chemistryPipe_, b, p.data(), p.bytes(), gfx::LoadAction::dontCare);
  // From here index 0 is the new state, for the next step as well as for the background that
  // samples it.
  std::swap(chemistry_[0], chemistry_[1]);
  ++counters_.chemistrySteps;
}

// Carries the pattern over to a grid of another size instead of seeding it again, so the picture
// goes on without a restart.
void GpuStage::resizeChemistry(int side) {
  std::array<StageTarget, 2> resized;
  makeTarget(resized[0], side, side, gfx::PixelFormat::rgba16f, "qvv-chemistry-a");
  makeTarget(resized[1], side, side, gfx::PixelFormat::rgba16f, "qvv-chemistry-b");
  gfx::Bindings b;
  // Linear here, unlike in the steps, because texels of the two sizes do not coincide.
  b.textures[0] = {&chemistry_[0].image, &linear_};
  // Only index 0 needs the old pattern: index 1 is the next step's target and is written in full
  // before it is read.
  fullScreen(resized[0], resamplePipe_, b, nullptr, 0, gfx::LoadAction::dontCare);
  chemistry_ = std::move(resized);
  ++counters_.chemistryResizes;
}

// Two passes, velocity and then position. Each rewrites its own texture pair while reading both.
void GpuStage::moteStep() {
  const Look& look = state_.look;
  Registers<8> v;
  setTouches(v, state_.fireworks);
  v.set(5, 0, look.flowDirection);
  v.set(5, 2, kStep);
  v.set(5, 3, look.params[kMoteSpeed]);
  v.set(6, 0, look.params[kMoteCurl]);
  v.set(6, 1, look.params[kMoteDrag]);
  v.set(6, 2, look.time);
  v.set(6, 3, state_.fireworks.touchCount);
  v.set(7, 0, state_.touchEffectIndex);
  gfx::Bindings b;
  b.textures[0] = {&moteState_[0].image, &nearest_};
  b.textures[1] = {&moteVelocity_[0].image, &nearest_};
  // The wind field has its own resolution, independent of the mote grid, so it is interpolated.
  b.textures[2] = {&wind_, &linear_};
  fullScreen(moteVelocity_[1], velocity_, b, v.data(), v.bytes(), gfx::LoadAction::dontCare);
  // Swapped before the position pass, so that motes move by the velocity just computed and not by
  // the previous one.
  std::swap(moteVelocity_[0], moteVelocity_[1]);

  Registers<1> p;
  p.set(0, 0, kStep);
  p.set(0, 1, look.params[kMoteLife]);
  p.set(0, 2, look.time);
  gfx::Bindings pb;
  pb.textures[0] = {&moteState_[0].image, &nearest_};
  pb.textures[1] = {&moteVelocity_[0].image, &nearest_};
  fullScreen(moteState_[1], position_, pb, p.data(), p.bytes(), gfx::LoadAction::dontCare);
  std::swap(moteState_[0], moteState_[1]);
  ++counters_.moteSteps;
}

// Copies the pixels, so the caller may reuse its memory on return. The upload waits for update;
// when several pictures arrive before it, the last one wins. A null pointer, a size other than the
// one fixed in setUp, or a call before setUp is ignored and leaves the pending picture as it was.
void GpuStage::stageSmokePixels(const std::uint8_t* rgba, int width, int height) {
  if (!initialised_ || !rgba || width != fieldWidth_ || height != fieldHeight_) return;
  std::copy(rgba, rgba + smokeStaging_.size(), smokeStaging_.begin());
  smokeDirty_ = true;
}

// Works as for the smoke, with its own staging array and flag, so one field can be uploaded
// without the other.
void GpuStage::stageWindPixels(const std::uint8_t* rgba, int width, int height) {
  if (!initialised_ || !rgba || width != fieldWidth_ || height != fieldHeight_) return;
  std::copy(rgba, rgba + windStaging_.size(), windStaging_.begin());
  windDirty_ = true;
}

// Expects the state's look, fireworks and voice to be current. The order within is binding:
// uploads and the grid resize precede the steps that read them, and the steps precede the scene
// that shows their result.
void GpuStage::update(double dt) {
  if (!initialised_) return;
  const Look& look = state_.look;
  // 2. The scene follows the viewport.
  if (sceneA_.width != state_.sceneWidth || sceneA_.height != state_.sceneHeight) {
    // Both images are remade at once, as the optical pass maps one onto the other. Their contents
    // are lost, which does no harm because both are redrawn below in this same call.
    makeTarget(sceneA_, state_.sceneWidth, state_.sceneHeight, gfx::PixelFormat::rgba8,
               "qvv-scene-a");
    makeTarget(sceneB_, state_.sceneWidth, state_.sceneHeight, gfx::PixelFormat::rgba8,
               "qvv-scene-b");
  }
  // 3. Uploads.
  if (smokeDirty_) {
    smoke_.update(smokeStaging_.data());
    smokeDirty_ = false;
  }
  if (windDirty_) {
    wind_.update(windStaging_.data());
    windDirty_ = false;
  }
  // The chemistry grid follows the detail (lite's lower steps halve it).
  if (simulation_ && chemistrySideAt(state_) != chemistry_[0].width) {
    // Done before the steps, so they already run on the new grid. The new width then equals the
    // wanted side, and the resize happens once per change.
    resizeChemistry(chemistrySideAt(state_));
  }
  // 4–6. Fixed steps.
  // Below full detail (a slow device's lower steps) one fixed step a frame
  // at most: the chemistry's four passes a step are most of such a frame.
  accumulator_ = std::min(state_.camera.detail < 1 ? kStep : kMaxAccumulator, accumulator_ + dt);
  const bool touching = state_.fireworks.touchCount > 0;
  const double energy = state_.voice.energy;
  // A touch or an audible voice wakes the motes even when the look has them turned off.
  const bool motesActive = look.params[kMotes] > 0.001 || touching || energy > 0.02;
  if (simulation_) {
    // The 1e-9 keeps a step lost to rounding (0.05 is three steps).
    while (accumulator_ >= kStep - 1e-9) {
      // Touch effect 0 keeps the chemistry stepping even when the look shows no reaction.
      if (look.params[kReaction] > 0.001 || state_.touchEffectIndex == 0) {
        beginTimed(kChemistryPass);
        for (int i = 0; i < 4; ++i) chemistryStep();
        endTimed();
      }
      if (motesActive) {
        beginTimed(kMoteSimulationPass);
        moteStep();
        endTimed();
      }
      accumulator_ -= kStep;
    }
    // The tolerance in the loop can let the last subtraction end slightly below zero; this removes
    // that debt.
    accumulator_ = std::max(0.0, accumulator_);
    motesActive_ = motesActive;
    // The share of motes to draw. A touch, density 0.4 and energy 0.2 give 0.35 + 0.4 + 0.07 =
    // 0.82; with a side of 64 that is 4096 * 0.82 = 3358.72, rounded up to 3359. Rounding up keeps
    // at least one mote for any share above 0, and the clamp keeps the count within the buffer.
    const double e = (touching ? 0.35 : 0.0) + look.params[kMoteDensity] + 0.35 * energy;
    const int m2 = state_.moteSide * state_.moteSide;
    moteInstances_ = static_cast<int>(std::ceil(m2 * std::clamp(e, 0.0, 1.0)));
  }
  // 7. The background's block.
  Registers<67> bg;
  // The rows mirror bg_params in the shader: touches from row 0, four light tables of twelve rows
  // each at 5, 17, 29 and 41, single values from 53. A colour leaves column 3 of its row free, and
  // a scalar is packed there.
  setTouches(bg, state_.fireworks);
  const BurstLights& lights = state_.fireworks.lights;
  for (int k = 0; k < kMaxLights; ++k) {
    bg.setRow(5 + static_cast<std::size_t>(k), lights.warpNodes[k]);
    bg.setRow(17 + static_cast<std::size_t>(k), lights.warpStyles[k]);
    bg.setRow(29 + static_cast<std::size_t>(k), lights.burstColors[k]);
    bg.setRow(41 + static_cast<std::size_t>(k), lights.burstCenters[k]);
  }
  bg.set(53, 0, look.colorTop);
  bg.set(53, 3, look.time);
  bg.set(54, 0, look.colorBottom);
  bg.set(54, 3, look.brightness);
  bg.set(55, 0, look.mistAccent);
  bg.set(55, 3, look.swirlEnergy);
  bg.set(56, 0, look.ambient);
  bg.set(56, 3, look.spatialScale);
  bg.set(57, 0, look.flowOffset);
  bg.set(57, 2, look.stretch);
  bg.set(58, 0, look.advection);
  bg.set(58, 2, look.sceneResolution);
  bg.set(59, 0, look.shockwaveCenter);
  bg.set(59, 2, look.warpStrength);
  bg.set(59, 3, look.detail);
  bg.set(60, 0, look.contrast);
  bg.set(60, 1, look.singularityLens);
  bg.set(60, 2, look.shockwaveTime);
  bg.set(60, 3, look.engineA);
  bg.set(61, 0, look.engineB);
  bg.set(61, 1, look.crossfade);
  bg.set(61, 2, look.vocalEnergy);
  bg.set(61, 3, look.vocalHeat);
  bg.set(62, 0, look.pitchMemory);
  bg.set(62, 1, look.speechDensity);
  bg.set(62, 2, look.buoyancyBoost);
  bg.set(62, 3, look.couplingMode);
  bg.set(63, 0, state_.fireworks.touchCount);
  bg.set(63, 1, state_.touchEffectIndex);
  bg.set(63, 2, lights.count);
  // The two values belong together: how many octaves the shader sums, and the mean that stands in
  // for those left out.
  const FieldOctaves octaves = backgroundOctaves(state_);
  bg.set(63, 3, octaves.drawn);
  bg.set(64, 0, look.params[kCurlAmount]);
  bg.set(64, 1, look.params[kReaction]);
  bg.set(64, 2, look.params[kVolume]);
  bg.set(64, 3, look.params[kFogDensity]);
  bg.set(65, 0, look.params[kFogThreshold]);
  bg.set(65, 1, look.params[kFogScale]);
  bg.set(65, 2, look.params[kAbsorption]);
  bg.set(65, 3, look.params[kVeins]);
  bg.set(66, 0, look.params[kVeinThreshold]);
  bg.set(66, 1, octaves.leftOutMean);

  // 8. The scene: background, then the motes over it.
  beginTimed(kScenePass);
  device_.beginPass(sceneA_.image, {gfx::LoadAction::clear, {0, 0, 0, 0}});
  device_.applyPipeline(background_);
  gfx::Bindings b;
  b.textures[0] = {&smoke_, &linear_};
  // Without the simulation there is no chemistry image; the smoke image then fills the slot so
  // that the sampler still has a texture bound.
  b.textures[1] = {simulation_ ? &chemistry_[0].image : &smoke_, &linear_};
  device_.applyBindings(b);
  const Registers<1> vs = passVs(flip_);
  device_.applyUniforms(0, vs.data(), vs.bytes());
  device_.applyUniforms(1, bg.data(), bg.bytes());
  device_.draw(0, 3);
  counters_.motesDrawn = 0;
  // Drawn in the same pass, so the motes blend over the background without its being loaded again.
  // The count drawn is 0 when this is skipped.
  if (simulation_ && motesActive_ && moteInstances_ > 0) {
    device_.applyPipeline(motes_);
    gfx::Bindings mb;
    mb.vertexBuffers[0] = &moteBuffer_;
    // The vertex buffer holds only lookup coordinates; where a mote is and how it moves comes from
    // these textures, so the simulation never has to be read back to the CPU.
    mb.textures[0] = {&moteState_[0].image, &nearest_};
    mb.textures[1] = {&moteVelocity_[0].image, &nearest_};
    device_.applyBindings(mb);
    Registers<2> mvs;
    mvs.set(0, 0, sceneA_.width);
    mvs.set(0, 1, sceneA_.height);
    mvs.set(0, 2, flip_);
    mvs.set(0, 3, look.params[kMotes]);
    mvs.set(1, 0, look.params[kMoteDensity]);
    mvs.set(1, 1, look.params[kStreak]);
    Registers<1> mfs;
    mfs.set(0, 0, look.params[kStreak]);
    device_.applyUniforms(0, mvs.data(), mvs.bytes());
    device_.applyUniforms(1, mfs.data(), mfs.bytes());
    device_.draw(0, 4, moteInstances_);
    counters_.motesDrawn = static_cast<std::uint64_t>(moteInstances_);
  }
  device_.endPass();
  endTimed();

  // 9. The optical pass.
  Registers<3> o;
  o.set(0, 0, look.sceneResolution);
  o.set(0, 2, look.time);
  o.set(0, 3, look.params[kBloom]);
  o.set(1, 0, look.params[kAberration]);
  o.set(1, 1, look.params[kVignette]);
  o.set(1, 2, look.params[kGrain]);
  o.set(1, 3, look.params[kReadability]);
  // Lite halves this value.
  o.set(2, 0, state_.lite ? 3 : 6);
  gfx::Bindings ob;
  ob.textures[0] = {&sceneA_.image, &linear_};
  beginTimed(kOpticalPass);
  fullScreen(sceneB_, optical_, ob, o.data(), o.bytes(), gfx::LoadAction::dontCare);
  endTimed();
}

// Gives the pipelines that draw into the host's framebuffer, built on first use because its format
// is not known before. rgba8 has slot 1 and any other format slot 0, so a host that alternates
// between rgba8 and bgra8 causes no rebuilds; a different format in slot 0 replaces what was
// there.
GpuStage::OutputSlot& GpuStage::outputSlot(gfx::PixelFormat format) {
  const std::size_t index = format == gfx::PixelFormat::rgba8 ? 1 : 0;
  OutputSlot& slot = output_[index];
  if (slot.built && slot.format == format) return slot;
  slot = OutputSlot{};
  slot.format = format;
  slot.composite =
      gfx::Pipeline(device_, fullScreenPipeline(programs_[7], format, "qvv-composite"));
  slot.text = gfx::Pipeline(
      device_, spritePipeline(programs_[11], format, {3, 4, 4}, kAlphaBlend, "qvv-text"));
  slot.smoke = gfx::Pipeline(
      device_, spritePipeline(programs_[10], format, {3, 2}, kAlphaBlend, "qvv-rocket-smoke"));
  slot.sparks = gfx::Pipeline(
      device_, spritePipeline(programs_[9], format, {3, 3, 4, 2}, kAdditive, "qvv-sparks"));
  slot.built = true;
  ++counters_.outputBuilds[index];
  return slot;
}

// Index 0 is the outgoing text, 1 the incoming. Particle data goes up only when the layer is
// marked changed; the motion between uploads comes from the uniforms. Whoever alters particle data
// or the count therefore has to set changed, or the draw uses what the buffer held before.
void GpuStage::drawTextLayer(int which, const OutputPass& pass, OutputSlot& slot) {
  TextLayer& layer = which == 0 ? state_.text.outflow : state_.text.inflow;
  counters_.textDrawn[which] = 0;
  const auto count = static_cast<std::size_t>(std::max(0, layer.particleCount));
  if (!layer.active || count == 0) return;
  // The count is limited to what the layer's arrays hold, so the copy below stays within them.
  const std::size_t n = std::min(count, layer.capacity());
  gfx::Buffer& buffer = textBuffers_[static_cast<std::size_t>(which)];
  if (layer.changed) {
    // Eleven floats a particle, in the order of the attribute widths {3, 4, 4}: position; start,
    // duration, index and kind; three seeds and the size.
    staging_.resize(n * 11);
    for (std::size_t i = 0; i < n; ++i) {
      float* v = staging_.data() + i * 11;
      v[0] = layer.positions[i * 3];
      v[1] = layer.positions[i * 3 + 1];
      v[2] = layer.positions[i * 3 + 2];
      v[3] = layer.charStart[i];
      v[4] = layer.charDuration[i];
      v[5] = layer.charIndex[i];
      v[6] = layer.kind[i];
      v[7] = layer.seeds[i * 3];
      v[8] = layer.seeds[i * 3 + 1];
      v[9] = layer.seeds[i * 3 + 2];
      v[10] = layer.sizes[i];
    }
    buffer.update(staging_.data(), n * 44);
    // Cleared only after an upload. A layer that is inactive or empty returns earlier and keeps
    // its flag for the frame in which it is drawn.
    layer.changed = false;
  }
  const Look& look = state_.look;
  Registers<17> vs;
  // A matrix takes four rows, so the projection fills 0 to 3, the view 4 to 7, and single values
  // start at 8.
  vs.setMatrix(0, projectionMatrix(state_));
  vs.setMatrix(4, viewMatrix(state_));
  vs.set(8, 0, layer.uGlobalVector);
  vs.set(8, 3, layer.uTime);
  vs.set(9, 0, pass.width);
  vs.set(9, 1, pass.height);
  vs.set(9, 2, look.worldSize);
  vs.set(10, 0, layer.uProgress);
  vs.set(10, 1, layer.uTurbulenceScale);
  vs.set(10, 2, layer.uWaveFrequency);
  vs.set(10, 3, layer.uTotalChars);
  vs.set(11, 0, layer.uVortexWeight);
  vs.set(11, 1, layer.uJetWeight);
  vs.set(11, 2, layer.uThermalWeight);
  vs.set(11, 3, layer.uRadialWeight);
  vs.set(12, 0, layer.uTidalWeight);
  vs.set(12, 1, layer.uAttractorWeight);
  vs.set(12, 2, layer.uCurlScale);
  vs.set(12, 3, layer.uDistance);
  vs.set(13, 0, layer.uTurns);
  vs.set(13, 1, layer.uDepth);
  vs.set(13, 2, layer.uExpansion);
  vs.set(13, 3, layer.uMotionPower);
  vs.set(14, 0, layer.uTimeScale);
  vs.set(14, 1, layer.uPhase);
  vs.set(14, 2, layer.uIncoming);
  vs.set(14, 3, layer.uPixelRatio);
  vs.set(15, 0, layer.uSizeScale);
  vs.set(15, 1, look.vocalEnergy);
  vs.set(15, 2, look.vocalHeat);
  vs.set(15, 3, look.pitchMemory);
  vs.set(16, 0, look.speechDensity);
  vs.set(16, 1, layer.uParticleLiftGain);
  Registers<4> fs;
  fs.set(0, 0, layer.uMistColor);
  fs.set(0, 3, layer.uFade);
  fs.set(1, 0, layer.uBgBlendColor);
  fs.set(1, 3, layer.uSoftness);
  fs.set(2, 0, layer.uPaletteColor);
  fs.set(2, 3, layer.uColorVariance);
  fs.set(3, 0, layer.uAlphaScale);
  fs.set(3, 1, look.vocalHeat);
  device_.applyPipeline(slot.text);
  gfx::Bindings b;
  b.vertexBuffers[0] = &buffer;
  b.textures[0] = {&wind_, &linear_};
  device_.applyBindings(b);
  device_.applyUniforms(0, vs.data(), vs.bytes());
  device_.applyUniforms(1, fs.data(), fs.bytes());
  device_.draw(0, 4, static_cast<int>(n));
  counters_.textDrawn[which] = n;
}

// Smoke goes first with alpha blending, then sparks and rockets add their light on top; drawn the
// other way round, smoke would dim them. All three gather their live entries in staging_, so each
// has to be uploaded before the next clears it.
void GpuStage::drawParticles(const OutputPass& pass, OutputSlot& slot) {
  const FireworksState& f = state_.fireworks;
  const Look& look = state_.look;
  const auto projection = projectionMatrix(state_);
  const auto view = viewMatrix(state_);

  // Rocket smoke.
  counters_.puffsDrawn = 0;
  staging_.clear();
  for (std::size_t i = 0; i < f.puffs.capacity; ++i) {
    // Written as a negated comparison so that a NaN density is skipped as well, unlike the
    // brightness test for sparks.
    if (!(f.puffs.density[i] >= 0.0002f)) continue;
    staging_.insert(staging_.end(),
                    {f.puffs.position[i * 3], f.puffs.position[i * 3 + 1],
                     f.puffs.position[i * 3 + 2], f.puffs.size[i], f.puffs.density[i]});
  }
  // Five floats a puff, matching the widths {3, 2}. With no visible puff both the upload and the
  // draw are left out.
  const std::size_t puffs = staging_.size() / 5;
  if (puffs > 0) {
    smokeBuffer_.update(staging_.data(), staging_.size() * 4);
    Registers<10> vs;
    vs.setMatrix(0, projection);
    vs.setMatrix(4, view);
    vs.set(8, 0, pass.width);
    vs.set(8, 1, pass.height);
    vs.set(8, 2, look.worldSize);
    vs.set(9, 0, f.smokePassScale);
    Registers<25> fs;
    // The lights let the smoke be lit by bursts: centres in rows 0 to 11, colours in 12 to 23, and
    // in row 24 how many are in use.
    for (int k = 0; k < kMaxLights; ++k) {
      fs.setRow(static_cast<std::size_t>(k), f.lights.burstCenters[k]);
      fs.setRow(12 + static_cast<std::size_t>(k), f.lights.burstColors[k]);
    }
    fs.set(24, 0, f.lights.count);
    device_.applyPipeline(slot.smoke);
    gfx::Bindings b;
    b.vertexBuffers[0] = &smokeBuffer_;
    device_.applyBindings(b);
    device_.applyUniforms(0, vs.data(), vs.bytes());
    device_.applyUniforms(1, fs.data(), fs.bytes());
    device_.draw(0, 4, static_cast<int>(puffs));
    counters_.puffsDrawn = puffs;
  }

  // This block and the fragment block after it serve sparks and rockets alike, as both use the
  // same program and record layout.
  Registers<10> vs;
  vs.setMatrix(0, projection);
  vs.setMatrix(4, view);
  vs.set(8, 0, pass.width);
  vs.set(8, 1, pass.height);
  vs.set(8, 2, f.sparkTime);
  vs.set(8, 3, state_.lite ? 2.5 : 1.0);
  vs.set(9, 0, state_.lite ? 1.6 : 1.0);
  Registers<1> fs;
  fs.set(0, 0, look.mistAccent);
  fs.set(0, 3, f.sparkTime);
  // Applies everything anew on each call, because the smoke draw or the previous sprites left
  // other buffers and uniforms bound.
  const auto drawSprites = [&](gfx::Buffer& buffer, std::size_t count) {
    device_.applyPipeline(slot.sparks);
    gfx::Bindings b;
    b.vertexBuffers[0] = &buffer;
    b.textures[0] = {&smoke_, &linear_};
    device_.applyBindings(b);
    device_.applyUniforms(0, vs.data(), vs.bytes());
    device_.applyUniforms(1, fs.data(), fs.bytes());
    device_.draw(0, 4, static_cast<int>(count));
  };

  // Sparks: every one whose brightness is not 0 (NaN is not 0).
  const SparkPool& s = f.sparks;
  staging_.clear();
  for (std::size_t i = 0; i < s.capacity; ++i) {
    if (s.brightness[i] == 0.0f) continue;
    staging_.insert(staging_.end(),
                    {s.position[i * 3], s.position[i * 3 + 1], s.position[i * 3 + 2],
                     s.color[i * 3], s.color[i * 3 + 1], s.color[i * 3 + 2], s.size[i],
                     s.brightness[i], s.temperature[i], s.type[i], s.phase[i], s.strobePhase[i]});
  }
  counters_.sparksDrawn = staging_.size() / 12;
  if (counters_.sparksDrawn > 0) {
    sparksBuffer_.update(staging_.data(), staging_.size() * 4);
    drawSprites(sparksBuffer_, counters_.sparksDrawn);
  }

  // Rockets, from their render slots in flying order.
  const RocketRender& r = f.rocketRender;
  staging_.clear();
  // Slots beyond the rockets in flight may hold old values, and there may be more rockets than
  // slots, so the smaller number limits the loop.
  const std::size_t flying = std::min(f.rockets.size(), r.capacity);
  for (std::size_t i = 0; i < flying; ++i) {
    if (r.brightness[i] == 0.0f) continue;
    staging_.insert(staging_.end(),
                    {r.position[i * 3], r.position[i * 3 + 1], r.position[i * 3 + 2],
                     r.color[i * 3], r.color[i * 3 + 1], r.color[i * 3 + 2], r.size[i],
                     r.brightness[i], r.temperature[i], r.type[i], r.phase[i], r.strobePhase[i]});
  }
  counters_.rocketsDrawn = staging_.size() / 12;
  if (counters_.rocketsDrawn > 0) {
    rocketsBuffer_.update(staging_.data(), staging_.size() * 4);
    drawSprites(rocketsBuffer_, counters_.rocketsDrawn);
  }
}

// Shows what the latest update left in sceneB_. Text and particles are drawn straight into the
// host's framebuffer after the composite, so the optical pass does not affect them.
void GpuStage::drawOutput(const OutputPass& pass) {
  if (!initialised_) return;
  device_.beginPass(pass.framebuffer, pass.width, pass.height, pass.format,
                    {gfx::LoadAction::clear, {0, 0, 0, 1}});
  device_.applyViewport(0, 0, pass.width, pass.height, true);
  OutputSlot& slot = outputSlot(pass.format);
  // The composite always draws upright into the host's image.
  const Look& look = state_.look;
  Registers<1> c;
  c.set(0, 0, look.time);
  c.set(0, 1, look.params[kVignette]);
  c.set(0, 2, look.params[kGrain]);
  c.set(0, 3, look.params[kReadability]);
  device_.applyPipeline(slot.composite);
  gfx::Bindings b;
  b.textures[0] = {&sceneB_.image, &linear_};
  device_.applyBindings(b);
  const Registers<1> vs = passVs(1.0f);
  device_.applyUniforms(0, vs.data(), vs.bytes());
  device_.applyUniforms(1, c.data(), c.bytes());
  beginTimed(kCompositePass);
  device_.draw(0, 3);
  endTimed();
  beginTimed(kTextPass);
  // Outgoing text first, so the incoming text blends over it where they overlap.
  drawTextLayer(0, pass, slot);
  drawTextLayer(1, pass, slot);
  endTimed();
  beginTimed(kParticlePass);
  drawParticles(pass, slot);
  endTimed();
  device_.endPass();
  // Collected after the pass has ended, when the frame's timers are all closed. This also takes in
  // the sections timed in update.
  if (profiling_) collectTimes();
}

// Returns the object to its state before setUp, which may then be called again. A second call does
// nothing, so the destructor can follow an explicit release. The device has to be usable here, as
// GPU objects are being freed.
void GpuStage::release() {
  if (!initialised_) return;
  output_ = {};
  background_ = {};
  simInit_ = {};
  chemistryPipe_ = {};
  resamplePipe_ = {};
  resample_ = {};
  velocity_ = {};
  position_ = {};
  optical_ = {};
  motes_ = {};
  // The programs go after the pipelines built from them.
  for (auto& p : programs_) p = {};
  linear_ = {};
  nearest_ = {};
  // Resetting a target clears its stored size too, so a later setUp sees a mismatch and makes the
  // scene images again.
  sceneA_ = {};
  sceneB_ = {};
  chemistry_ = {};
  moteState_ = {};
  moteVelocity_ = {};
  smoke_ = {};
  wind_ = {};
  moteBuffer_ = {};
  sparksBuffer_ = {};
  rocketsBuffer_ = {};
  smokeBuffer_ = {};
  textBuffers_ = {};
  staging_ = {};
  smokeStaging_ = {};
  windStaging_ = {};
  timers_.clear();
  timersUsed_ = 0;
  // Closes the staging calls, update and drawOutput until the next setUp, as their images and
  // buffers are gone.
  initialised_ = false;
}

}  // namespace qvv
