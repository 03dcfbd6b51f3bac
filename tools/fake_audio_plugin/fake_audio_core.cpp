/*
 * Loads an audio library at run time and drives it through C function pointers, feeding it
 * generated 16-bit samples in place of a microphone. open() resolves the functions, startCapture()
 * starts the host and a Qt timer, and the timer calls pump(), which has pushFrame() synthesise
 * samples and hand them over. beginTake() only changes which signal the next ticks push and how
 * fast, so takes advance only while capture runs and the thread's Qt event loop turns.
 */
#include "fake_audio_plugin/fake_audio_core.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::tools {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// 960 samples at 48000 a second last 20 ms, the timer interval set in the constructor, so one
// frame a tick is real time. Change the three together.
constexpr int kRate = 48000;
constexpr int kFrame = 960;
// Frames of a take pushed per 20 ms tick: a take runs 25 times faster than
// real time, room noise between takes in real time.
constexpr int kBurst = 25;

// A missing symbol gives null, which open() checks for. Nothing checks Fn against the library's
// real signature, so the two must be kept equal by hand.
template <typename Fn>
Fn* symbolOf(void* handle, const char* name) {
  return reinterpret_cast<Fn*>(dlsym(handle, name));
}

// Gives an empty vector when the key is missing or holds no list. Items that are neither double
// nor int32 are dropped, and later ones move up.
std::vector<float> floatsOf(const EncodableMap& args, const char* key) {
  std::vector<float> out;
  const EncodableValue* v = engine::findKey(args, key);
  const auto* list = v ? v->get<EncodableList>() : nullptr;
  if (list == nullptr) return out;
  for (const auto& item : *list) {
    if (const auto* d = item.get<double>()) out.push_back(static_cast<float>(*d));
    if (const auto* i = item.get<std::int32_t>()) out.push_back(static_cast<float>(*i));
  }
  return out;
}

// A missing key or another type reads as 0, so setProfile() passes 0 on for it.
double numberOf(const EncodableMap& args, const char* key) {
  const EncodableValue* v = engine::findKey(args, key);
  if (v == nullptr) return 0;
  if (const auto* d = v->get<double>()) return *d;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  return 0;
}

}  // namespace

// open() returns no object unless every pointer is set, so the methods call them without null
// checks.
struct FakeAudioCore::Exports {
  std::int32_t (*ensureCore)();
  std::int32_t (*hostStart)();
  std::int32_t (*hostStop)();
  std::int32_t (*hostSetMuted)(std::int32_t);
  std::int32_t (*capture)(const std::int16_t*, std::uint32_t);
  std::int32_t (*beginRoomTone)();
  std::int32_t (*commitRoomTone)();
  void (*discardRoomTone)();
  std::int32_t (*beginTake)(std::uint32_t);
  std::uint32_t (*takeFrames)();
  std::int32_t (*startFit)();
  std::int32_t (*fitStatus)();
  std::int32_t (*profile)(float*, std::int32_t, float*, std::int32_t, float*, float*);
  std::int32_t (*setRefine)(float, float, float, float, float);
  std::int32_t (*setProfile)(std::uint32_t, const float*, std::uint32_t, const float*,
                             std::uint32_t, float, float);
};

std::unique_ptr<FakeAudioCore> FakeAudioCore::open(const std::string& path) {
  // Never closed: the voice core's threads run library code until exit.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  auto x = std::make_unique<Exports>();
  x->ensureCore = symbolOf<std::int32_t()>(h, "quorvanta_audio_host_ensure_core");
  x->hostStart = symbolOf<std::int32_t()>(h, "quorvanta_audio_host_start");
  x->hostStop = symbolOf<std::int32_t()>(h, "quorvanta_audio_host_stop");
  x->hostSetMuted = symbolOf<std::int32_t(std::int32_t)>(h, "quorvanta_audio_host_set_muted");
  x->capture =
      symbolOf<std::int32_t(const std::int16_t*, std::uint32_t)>(h, "quorvanta_audio_capture_pcm");
  x->beginRoomTone =
      symbolOf<std::int32_t()>(h, "quorvanta_audio_voice_dsp_begin_calibration_room_tone");
  x->commitRoomTone =
      symbolOf<std::int32_t()>(h, "quorvanta_audio_voice_dsp_commit_calibration_room_tone");
  x->discardRoomTone =
      symbolOf<void()>(h, "quorvanta_audio_voice_dsp_discard_calibration_room_tone");
  x->beginTake =
      symbolOf<std::int32_t(std::uint32_t)>(h, "quorvanta_audio_voice_dsp_begin_calibration_take");
  x->takeFrames = symbolOf<std::uint32_t()>(h, "quorvanta_audio_voice_dsp_calibration_take_frames");
  x->startFit = symbolOf<std::int32_t()>(h, "quorvanta_audio_voice_dsp_start_calibration_fit");
  x->fitStatus = symbolOf<std::int32_t()>(h, "quorvanta_audio_voice_dsp_calibration_fit_status");
  x->profile = symbolOf<std::int32_t(float*, std::int32_t, float*, std::int32_t, float*, float*)>(
      h, "quorvanta_audio_voice_dsp_get_calibration_profile");
  x->setRefine = symbolOf<std::int32_t(float, float, float, float, float)>(
      h, "quorvanta_audio_voice_dsp_set_refine");
  x->setProfile =
      symbolOf<std::int32_t(std::uint32_t, const float*, std::uint32_t, const float*, std::uint32_t,
                            float, float)>(h, "quorvanta_audio_voice_dsp_set_profile");
  // ensureCore is called last: the short-circuit has by then shown that the pointers, its own
  // included, are set.
  if (!x->ensureCore || !x->hostStart || !x->hostStop || !x->hostSetMuted || !x->capture ||
      !x->beginRoomTone || !x->commitRoomTone || !x->discardRoomTone || !x->beginTake ||
      !x->takeFrames || !x->startFit || !x->fitStatus || !x->profile || !x->setRefine ||
      !x->setProfile || x->ensureCore() != 1) {
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<FakeAudioCore>(new FakeAudioCore(std::move(x)));
}

FakeAudioCore::FakeAudioCore(std::unique_ptr<Exports> exports)
    : x_(std::move(exports)), frame_(kFrame) {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { pump(); });
}

FakeAudioCore::~FakeAudioCore() {
  stopCapture();
}

EncodableMap FakeAudioCore::sampleProfile() {
  EncodableList values(70, EncodableValue(0.0));
  values[48] = EncodableValue(4.0);  // lift
  values[52] = EncodableValue(2.5);  // output gain
  EncodableList noise(257, EncodableValue(-80.0));
  return EncodableMap{{"version", std::int32_t{1}},
                      {"values", values},
                      {"noise", noise},
                      {"loudBaselineThreshold", -30.0},
                      {"loudBaselineRatio", 2.0}};
}

// A call while already running returns true and leaves the mute state alone; use setMuted() to
// change it. The state is set before the timer starts, so it is in place before the first frame.
bool FakeAudioCore::startCapture(bool muted) {
  if (running_) return true;
  if (x_->hostStart() != 1) return false;
  x_->hostSetMuted(muted ? 1 : 0);
  running_ = true;
  timer_.start();
  return true;
}

// The timer stops before the host, so no tick pushes into a stopped host. An unfinished take is
// dropped, but the sample clock and noise seed carry on into the next start.
void FakeAudioCore::stopCapture() {
  if (!running_) return;
  timer_.stop();
  x_->hostStop();
  running_ = false;
  take_ = -1;
  takeRemaining_ = 0;
}

void FakeAudioCore::setMuted(bool muted) {
  x_->hostSetMuted(muted ? 1 : 0);
}

// Pushes nothing itself: what the library hears until the commit is what pump() sends meanwhile,
// which is plain room noise once no take frames remain.
bool FakeAudioCore::beginRoomTone() {
  return x_->beginRoomTone() == 1;
}
bool FakeAudioCore::commitRoomTone() {
  return x_->commitRoomTone() == 1;
}
void FakeAudioCore::discardRoomTone() {
  x_->discardRoomTone();
}

// State changes only if the library accepts the take. Index 0 gets 4 * 48000 / 960 + 1 = 201
// frames, the others 401; at 25 a tick that is 9 and 17 ticks.
bool FakeAudioCore::beginTake(int index) {
  if (x_->beginTake(static_cast<std::uint32_t>(index)) != 1) return false;
  take_ = index;
  // A frame more than the take, for the frames the pipeline holds back.
  takeRemaining_ = (index == 0 ? 4 : 8) * kRate / kFrame + 1;
  return true;
}

std::uint32_t FakeAudioCore::takeFrames() {
  return x_->takeFrames();
}
bool FakeAudioCore::startFit() {
  return x_->startFit() == 1;
}
std::int32_t FakeAudioCore::fitStatus() {
  return x_->fitStatus();
}

// The buffer sizes match the counts passed to the library. Floats are widened to double because
// floatsOf() and numberOf() read no float, so the map can go back through setProfile().
std::optional<EncodableMap> FakeAudioCore::profile() {
  std::vector<float> values(70), noise(257);
  float threshold = 0, ratio = 0;
  if (x_->profile(values.data(), 70, noise.data(), 257, &threshold, &ratio) != 1) {
    return std::nullopt;
  }
  EncodableList v, n;
  for (const float f : values) v.emplace_back(static_cast<double>(f));
  for (const float f : noise) n.emplace_back(static_cast<double>(f));
  return EncodableMap{{"version", std::int32_t{1}},
                      {"values", v},
                      {"noise", n},
                      {"loudBaselineThreshold", static_cast<double>(threshold)},
                      {"loudBaselineRatio", static_cast<double>(ratio)}};
}

bool FakeAudioCore::setRefine(double trim, double assist, double loud, double clarity,
                              double noise) {
  return x_->setRefine(static_cast<float>(trim), static_cast<float>(assist),
                       static_cast<float>(loud), static_cast<float>(clarity),
                       static_cast<float>(noise)) == 1;
}

// List lengths are not checked here; they are passed as found, and the library's answer decides
// the result.
bool FakeAudioCore::setProfile(const EncodableMap& args) {
  const auto values = floatsOf(args, "values");
  const auto noise = floatsOf(args, "noise");
  return x_->setProfile(static_cast<std::uint32_t>(numberOf(args, "version")), values.data(),
                        static_cast<std::uint32_t>(values.size()), noise.data(),
                        static_cast<std::uint32_t>(noise.size()),
                        static_cast<float>(numberOf(args, "loudBaselineThreshold")),
                        static_cast<float>(numberOf(args, "loudBaselineRatio"))) == 1;
}

// The last burst may be short: 201 frames go as eight of 25 and one of 1. take_ stays set
// afterwards, and the zero count is what returns later ticks to room noise.
void FakeAudioCore::pump() {
  if (take_ >= 0 && takeRemaining_ > 0) {
    const std::int64_t n = std::min<std::int64_t>(kBurst, takeRemaining_);
    for (std::int64_t i = 0; i < n; ++i) pushFrame(take_);
    takeRemaining_ -= n;
    return;
  }
  pushFrame(0);  // the room between takes
}

// Room noise under every take; speech as a 140 Hz buzz with harmonics in
// 4 Hz syllables; whisper as shaped noise; sibilants as high-passed noise
// bursts; loud speech as louder buzz.
void FakeAudioCore::pushFrame(int take) {
  // Time comes from the count of samples, not the clock, so bursts sound the same as real-time
  // pushes and waves run unbroken across frames.
  for (int i = 0; i < kFrame; ++i, ++position_) {
    const double t = static_cast<double>(position_) / kRate;
    // Unsigned wrap-around is intended; the fixed starting seed makes the noise repeat from run to
    // run.
    seed_ = seed_ * 1664525u + 1013904223u;
    // The upper 24 bits, scaled to the range from -1 up to but not including 1.
    const double white = (seed_ >> 8) / static_cast<double>(1 << 24) * 2.0 - 1.0;
    // The difference between neighbouring samples weakens low frequencies. hissState_ is updated
    // in every take so that it always holds the previous sample.
    const double high = white - hissState_;
    hissState_ = white;
    const double room = 0.0008 * white;
    const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
    // True for the first 150 ms of each half second.
    const bool burst = std::fmod(t, 0.5) < 0.15;
    double voiced = 0;
    for (int h = 1; h <= 6; ++h) voiced += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
    double v = room;
    // Take 0 has no case and stays room noise. In takes 3 and 4 a burst replaces the speech rather
    // than adding to it.
    switch (take) {
      case 1:
        v += 0.08 * syllable * voiced;
        break;
      case 2:
        v += 0.01 * syllable * white;
        break;
      case 3:
        v += burst ? 0.1 * high : 0.05 * syllable * voiced;
        break;
      case 4:
        v += burst ? 0.02 * high : 0.006 * syllable * white;
        break;
      case 5:
        v += 0.3 * syllable * voiced;
        break;
      default:
        break;
    }
    // The loudest take peaks below 0.3 * 2.45 + 0.0008, about 0.74, so the clamp matters only if
    // levels are raised; there it keeps the cast in range.
    frame_[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::clamp(v * 32768.0, -32768.0, 32767.0));
  }
  x_->capture(frame_.data(), kFrame);
}

}  // namespace qv::tools
