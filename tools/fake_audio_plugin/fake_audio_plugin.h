#pragma once
// The platform side of "quorvanta_audio/control" and "quorvanta_audio/status"
// for tests, on the platform side of an in-process messenger. Every method
// of the audio plug-in answers as the plug-in does (argument checks with
// their codes and messages, status pushes after stream changes); scripts
// replace an answer with a refusal, not-implemented, a given value, a
// delay or a hold until released. Status, device, link, route and run-state
// maps are pushed on demand. The calibration methods keep the plug-in's
// rules (takes in order, the fit only after six, the profile only after
// the fit); in core mode they drive the real voice core instead.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/encodable_value.h"

namespace qv::engine {
class BinaryMessenger;
class EventSink;
class MethodResult;
struct MethodCall;
}  // namespace qv::engine

namespace qv::tools {

class FakeAudioCore;

class FakeAudioPlugin {
 public:
  struct Call {
    std::string method;
    engine::EncodableValue arguments;
  };
  struct Device {
    std::string id;
    std::string name;
    bool input = true;
    bool output = false;
  };

  explicit FakeAudioPlugin(engine::BinaryMessenger& platformSide);
  // Removes both handlers.
  ~FakeAudioPlugin();
  FakeAudioPlugin(const FakeAudioPlugin&) = delete;
  FakeAudioPlugin& operator=(const FakeAudioPlugin&) = delete;

  // Every call received, in order.
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  // The arguments of the last call of `method`, or none.
  std::optional<engine::EncodableMap> lastArguments(const std::string& method) const;
  int count(const std::string& method) const;
  void clearCalls() { calls_.clear(); }

  // Scripts: they apply to every later call of the method until reset.
  void refuse(const std::string& method, std::string code, std::string message);
  void notImplemented(const std::string& method);
  void answer(const std::string& method, engine::EncodableValue value);
  void delay(const std::string& method, std::chrono::milliseconds by);
  // Answers of the method wait until release (in call order).
  void hold(const std::string& method);
  void release(const std::string& method);
  int held(const std::string& method) const;
  void reset(const std::string& method);

  // What the default answers use.
  struct State {
    bool capture = false;
    bool playback = false;
    bool muted = false;
    bool monitor = false;
    bool linkMonitor = false;
    bool hlsStarted = false;
    bool microphoneAllowed = true;
    bool loudspeaker = false;
    int formFactor = -1;
    int mask = 3;
    bool stereo = false;
    std::string inputName = "Built-in Microphone";
    int inputChannels = 1;
    bool stereoActive = false;
    bool guarded = false;
    std::vector<Device> devices = {{"0", "Built-in Microphone", true, false},
                                   {"1", "Speakers", false, true}};
    double inputGain = 1.0;
    double outputGain = 1.0;
    // Status maps carry this level ("inputLevel", linear peak).
    std::optional<double> inputLevel;
    // Calibration without the core: every frames read advances the take
    // by framesPerRead (100 ms at 48 kHz); the fit answers fitResult after
    // fitReads status reads (1 keeps it running).
    std::int64_t framesPerRead = 4800;
    int fitReads = 3;
    int fitResult = 2;
    // Replaces the fitted profile map when set.
    std::optional<engine::EncodableMap> profile;
    // What the fake's calibration went through.
    int take = -1;  // the take recording, -1 for none
    std::int64_t takeFrames = 0;
    int takesDone = 0;  // takes completed in order
    bool roomToneStaged = false;
    bool roomToneCommitted = false;
    int fitStatusReads = 0;
    bool fitStarted = false;
    // The engine's own feedback guard, as every status map reports it.
    bool feedbackGuard = false;
  };
  State& state() { return state_; }

  // The HLS side over the media library. Given its functions,
  // "startHlsDecoder" starts a thread that submits a 440 Hz tone under the
  // input token (speed × 480 stereo frames every 10 ms), and an attached
  // program output is mixed by a thread, 480 frames every 10 ms, as the
  // plug-in's device does; "detachProgramOutputSource" stops that thread
  // and detaches the token in the library. Without them the methods only
  // answer.
  struct MediaFunctions {
    int32_t (*submit)(uint64_t inputToken, const int16_t* frames, uint32_t count) = nullptr;
    int32_t (*mixS16)(uint64_t outputToken, int16_t* buffer, uint32_t frames,
                      int32_t rate) = nullptr;
    int32_t (*detach)(uint64_t outputToken) = nullptr;
  };
  void setMediaFunctions(MediaFunctions functions) { media_ = functions; }
  // A real decoder in place of the tone: "startHlsDecoder" hands it the
  // playlist, the query and the input token (answering false when `start`
  // does), "stopHlsDecoder" stops it. Set before the first start.
  struct HlsDecoderHooks {
    std::function<bool(const std::string& playlistUrl, const std::string& query,
                       uint64_t inputToken)>
        start;
    std::function<void()> stop;
  };
  void setHlsDecoderHooks(HlsDecoderHooks hooks) { decoderHooks_ = std::move(hooks); }
  // Sees every mixed block on the mixer thread. Set before mixing starts.
  void setMixObserver(std::function<void(const int16_t* block, uint32_t frames)> observer) {
    mixObserver_ = std::move(observer);
  }
  // A held feed delivers nothing: the stream stalls.
  void holdHlsFeed(bool held) { feedHeld_.store(held); }
  void setHlsFeedSpeed(int speed) { feedSpeed_.store(speed); }
  uint64_t submittedFrames() const { return submitted_.load(); }
  uint64_t mixedBlocks() const { return mixed_.load(); }
  bool feeding() const { return feedThread_.joinable(); }
  bool mixing() const { return mixThread_.joinable(); }

  // The status channel.
  bool listening() const { return sink_ != nullptr; }
  int listens() const { return listens_; }
  // The plug-in's status map with the message (the host's default keys).
  engine::EncodableMap statusMap(std::optional<std::string> message = std::nullopt) const;
  // Pushed only while listened to; answer whether it was.
  bool pushStatus(std::optional<std::string> message = std::nullopt);
  bool push(engine::EncodableValue value);
  bool pushDevicesChanged();
  bool pushLink(const std::string& linkClass, bool expensive = false, bool constrained = false);
  bool pushRouteChanged(bool loudspeaker);
  bool pushError(const std::string& code, const std::string& message);
  // A status map whose "state" is `state` ("interrupted", "failed", ...);
  // `message` lets a test tell its own push from the others.
  bool pushRunState(const std::string& state, std::optional<std::string> message = {});
  // The device goes from the list and the device event is pushed.
  bool removeDevice(const std::string& id);

  // Core mode: the real voice core of the plug-in library at `path`, run
  // by the in-process host. Capture pushes generated room noise in real
  // time and each take's generated voice (room tone, speech, whisper,
  // sibilants spoken and whispered, loud speech) faster than real time;
  // calibration and DSP calls go to the voice DSP's exports. False when
  // the library or its exports are missing.
  bool enableCoreMode(const std::string& path);
  bool coreMode() const { return core_ != nullptr; }

 private:
  struct Script {
    enum class Kind { none, refuse, notImplemented, answer } kind = Kind::none;
    std::string code;
    std::string message;
    engine::EncodableValue value;
    std::chrono::milliseconds delay{0};
    bool hold = false;
  };
  struct Answer;

  void handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
  void startFeed(uint64_t inputToken);
  void stopFeed();
  bool startMix(uint64_t outputToken);
  void stopMix();
  Answer defaultAnswer(const std::string& method, const engine::EncodableMap& args);
  Answer calibrationAnswer(const std::string& method, const engine::EncodableMap& args);

  engine::BinaryMessenger& messenger_;
  std::vector<Call> calls_;
  std::map<std::string, Script> scripts_;
  State state_;
  std::unique_ptr<engine::EventSink> sink_;
  int listens_ = 0;
  std::optional<engine::EncodableMap> lastLink_;
  std::map<std::string, std::vector<std::function<void()>>> heldAnswers_;
  std::unique_ptr<FakeAudioCore> core_;
  MediaFunctions media_;
  HlsDecoderHooks decoderHooks_;
  std::function<void(const int16_t*, uint32_t)> mixObserver_;
  std::atomic<bool> feedHeld_{false};
  std::atomic<int> feedSpeed_{1};
  std::atomic<uint64_t> submitted_{0};
  std::atomic<uint64_t> mixed_{0};
  std::atomic<bool> feedRunning_{false};
  std::atomic<bool> mixRunning_{false};
  std::thread feedThread_;
  std::thread mixThread_;
  uint64_t attachedToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::tools
