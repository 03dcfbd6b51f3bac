#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/audio_backend.h"
#include "host/playback_pacer.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_io_event;

namespace qv::audio {

// The device layer on libpulse's asynchronous API: one threaded main loop
// and one context for the life of the backend, a record and a playback
// stream of 10 ms fragments per open stream. The blocks are cut on the
// main loop's thread as the server delivers or asks for data; a pacer keeps
// the playback side a lead ahead of the device whatever the capture's pace
// (see PlaybackPacer). Device ids are stable per (description, direction)
// like the lists the host has always shown.
class PulseBackend final : public AudioBackend, private PacedDevice {
 public:
  PulseBackend();
  ~PulseBackend() override;
  PulseBackend(const PulseBackend&) = delete;
  PulseBackend& operator=(const PulseBackend&) = delete;

  // The number and name the device ids have always carried for this API.
  static constexpr uint32_t kApiNumber = 2;

  uint32_t apiNumber() const override { return kApiNumber; }
  std::string apiName() const override { return "pulse"; }
  std::vector<uint32_t> deviceIds() override;
  AudioDeviceInfo deviceInfo(uint32_t id) override;
  uint32_t defaultInputDevice() override;
  uint32_t defaultOutputDevice() override;
  void forgetDeviceList() override { refreshedAtMs_ = -1; }
  void setCaptureQuiet(bool quiet) override;
  void restPlayback() override { restAsked_ = true; }
  void wakePlayback() override;
  bool playbackResting() const override { return resting_.load(); }
  void setErrorCallback(StreamErrorCallback fn, void* user) override;
  bool openStream(const StreamChannels* output, const StreamChannels* input, uint32_t sampleRate,
                  uint32_t* bufferFrames, StreamCallback callback, void* user,
                  std::string& error) override;
  bool startStream(std::string& error) override;
  bool stopStream(std::string& error) override;
  void closeStream() override;
  bool isStreamOpen() const override { return open_.load(); }
  bool isStreamRunning() const override { return running_.load(); }
  uint32_t streamSampleRate() const override { return open_.load() ? rate_ : 0; }

  // Main loop thread.
  void onContextState();
  void onStreamState(pa_stream* s);
  void onReadable();
  void onWritable();
  void onOverflow() { status_ = true; }
  void onCaptureFlushed();
  void onUnderflow();
  void onWake();
  void signal();

  // The lead the pacer keeps now (for the benchmark's figures).
  uint32_t playbackLeadFrames() const { return leadFrames_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    AudioDeviceInfo info;
    std::string serverName;  // what the server opens it by
  };
  // Connects unless connected; false when the server cannot be reached.
  // Under the main loop lock.
  bool ensureContext();
  void dropContext();
  // Waits under the lock until done() holds or the bound passes.
  template <typename Done>
  bool waitUntil(Done done, int timeoutMs);
  void refresh(bool force);
  const Entry* find(uint32_t id) const;
  uint32_t idFor(const std::string& name, bool input);
  void releaseStreams();
  // The record stream's fragment for the capture's quiet or not.
  void applyCaptureFragment();
  // PacedDevice, on the main loop thread: input_ holds a whole block when
  // withInput; the output goes to the playback stream.
  uint64_t queuedFrames() override;
  bool runBlock(bool withInput, bool withOutput) override;
  void stopAfterCallback();
  // After a block the callback asked to rest in, unless a wake came since
  // it began.
  void startRest(uint64_t wakesBefore);
  void fail(uint32_t code);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::map<std::pair<std::string, bool>, uint32_t> ids_;
  uint32_t nextId_ = 1;
  std::vector<Entry> entries_;
  int64_t refreshedAtMs_ = -1;
  StreamErrorCallback errorFn_ = nullptr;
  void* errorUser_ = nullptr;

  // The open stream. Set on the platform thread under the lock, used on the
  // main loop thread.
  pa_stream* record_ = nullptr;
  pa_stream* playback_ = nullptr;
  StreamCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
  uint32_t rate_ = 0;
  uint32_t frames_ = 0;
  uint32_t inChannels_ = 0;
  uint32_t outChannels_ = 0;
  std::vector<float> input_;    // one block being gathered
  size_t inputFill_ = 0;        // floats gathered
  std::vector<float> output_;   // one block when the server gives no buffer
  uint32_t playbackBytes_ = 0;  // the playback buffer the server granted
  bool status_ = false;
  bool captureQuiet_ = false;
  // Capture from before the end of a quiet stretch is dropped until the
  // server confirms its flush.
  pa_operation* captureFlush_ = nullptr;
  PlaybackPacer pacer_;
  // Resting playback: the callback asks on the loop thread; wakes come from
  // any thread, counted, and reach a resting loop through wakeFd_.
  bool restAsked_ = false;
  std::atomic<bool> resting_{false};
  std::atomic<uint64_t> wakes_{0};
  int wakeFd_ = -1;
  pa_io_event* wakeEvent_ = nullptr;
  uint64_t writtenBytes_ = 0;     // the playback stream's write index
  uint64_t restEndedAtByte_ = 0;  // where the last rest ended
  std::atomic<uint32_t> leadFrames_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> running_{false};
};

}  // namespace qv::audio
