/*
 * Records calls to the native library and to the plug-in as text lines in one log, and answers
 * them from plain fields that a test sets beforehand. The bindings and the attachment each hold a
 * reference to the same log, so the test must create it first and keep it alive longer than both.
 * Little is simulated: state codes, sample positions and the seekable window stay as the test left
 * them, whatever calls arrive. Commands are logged before their result or error is decided, so a
 * refused call still appears in the list.
 */
#pragma once
// Scripted stand-ins for the media library's listening functions and the
// audio plug-in's HLS side. Both write what they are asked into one log, so
// the order of native and plug-in calls can be compared as one list.
#include <QCoroTask>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "listening/playback/listening_engine.h"
#include "listening/playback/native_listening_bindings.h"

namespace qv::listening::testing {

using CallLog = std::vector<std::string>;

// The handle passed in is ignored throughout, so a wrong handle would go unnoticed here; only the
// handle returned by create is fixed. The getters leave no log line, so polling them does not
// disturb a comparison of the log.
struct FakeBindings final : NativeListeningBindings {
  explicit FakeBindings(CallLog& log) : calls(log) {}

  int64_t create(const std::string& folder, uint32_t minutes, uint64_t budget) override {
    calls.push_back("create " + folder + " " + std::to_string(minutes) + " " +
                    std::to_string(budget));
    return handle;
  }
  void destroy(int64_t) override { calls.push_back("destroy"); }
  bool startHls(int64_t, const std::string& url, const std::string& query) override {
    calls.push_back("startHls " + url + " " + query);
    return startOk;
  }
  int64_t hlsInputToken(int64_t) override { return inputToken; }
  // Stopping also drops the external output, without an "external off" line. A test that reads the
  // flag after a stop sees false even if nobody switched it off.
  void stop(int64_t) override {
    calls.push_back("stop");
    external = false;
  }
  bool setPaused(int64_t, bool paused) override {
    calls.push_back(paused ? "pause" : "resume");
    return pauseOk;
  }
  bool seekBehindLive(int64_t, uint32_t ms) override {
    calls.push_back("seek " + std::to_string(ms));
    return seekOk;
  }
  bool setDvrWindowMinutes(int64_t, uint32_t minutes) override {
    calls.push_back("window " + std::to_string(minutes));
    return true;
  }
  bool returnToLive(int64_t) override {
    calls.push_back("live");
    return returnOk;
  }
  bool setArchiveIngest(int64_t, bool on) override {
    calls.push_back(on ? "ingest on" : "ingest off");
    ingest = on;
    return true;
  }
  bool setExternalOutput(int64_t, bool on) override {
    calls.push_back(on ? "external on" : "external off");
    // A refused switch is in the log but leaves the flag as it was.
    if (!externalOk) return false;
    external = on;
    return true;
  }
  int64_t outputToken(int64_t) override { return outToken; }
  // The log shows the token that was passed in, and the current one moves on only on success.
  // After "detach 21" outputToken returns 22; with detachOk false it stays 21.
  bool detachExternalOutput(int64_t token) override {
    calls.push_back("detach " + std::to_string(token));
    if (!detachOk) return false;
    ++outToken;  // the library hands out a fresh token
    return true;
  }
  int32_t state(int64_t) override { return stateCode; }
  int64_t dvrDurationSamples(int64_t) override { return dvr; }
  int64_t liveEdgeSample(int64_t) override { return liveEdge; }
  int64_t playoutSample(int64_t) override { return playout; }
  int64_t outputUnderrunFrames(int64_t) override { return underruns; }
  int64_t liveOverruns(int64_t) override { return 0; }
  int64_t archiveOverruns(int64_t) override { return 0; }
  int64_t dvrOutputOverruns(int64_t) override { return 0; }

  CallLog& calls;
  int64_t handle = 7;
  int64_t inputToken = 11;
  int64_t outToken = 21;
  bool startOk = true, pauseOk = true, seekOk = true, returnOk = true, externalOk = true,
       detachOk = true;
  bool ingest = true, external = false;
  int32_t stateCode = 3;
  int64_t dvr = 0, liveEdge = 0, playout = 0, underruns = 0;
};

// QCoro tasks start running when they are called, so the log line is written at the call itself.
// An error thrown in the body reaches the caller only when the task is awaited.
struct FakeAttachment final : ProgramOutputAttachmentPort {
  explicit FakeAttachment(CallLog& log) : calls(log) {}

  QCoro::Task<bool> attachProgramOutputSource(ProgramAudioOutputFormat, int64_t token) override {
    calls.push_back("plugin attach " + std::to_string(token));
    co_return attachOk;
  }
  QCoro::Task<> detachProgramOutputSource(int64_t token) override {
    calls.push_back("plugin detach " + std::to_string(token));
    if (detachThrows) throw std::runtime_error("program_output_detach_failed");
    co_return;
  }
  QCoro::Task<bool> startHlsDecoder(int64_t input, std::string url, std::string query,
                                    std::optional<std::string> title) override {
    // The title is appended only if there is one, so a start without a title leaves no trailing
    // space in the expected line.
    calls.push_back("plugin start " + std::to_string(input) + " " + url + " " + query +
                    (title ? " " + *title : ""));
    if (startThrows) throw std::runtime_error("hls_unsupported_os");
    co_return startOk;
  }
  QCoro::Task<> stopHlsDecoder() override {
    calls.push_back("plugin stop");
    co_return;
  }
  QCoro::Task<bool> seekHlsBehindLive(std::chrono::microseconds offset) override {
    // Whole seconds only: an offset of 1,500,000 us is logged as "plugin seek 1".
    calls.push_back("plugin seek " + std::to_string(offset.count() / 1'000'000));
    co_return seekOk;
  }
  QCoro::Task<bool> returnHlsToLive() override {
    calls.push_back("plugin live");
    co_return true;
  }
  // Leaves no trace in the log, so a test cannot see from it whether the decoder was paused.
  QCoro::Task<> setHlsDecoderPaused(bool) override { co_return; }
  QCoro::Task<HlsSeekableWindow> getHlsSeekableWindow() override {
    // Counted before the possible throw, so failed requests are included.
    ++windowRequests;
    if (windowThrows) throw std::runtime_error("not started");
    co_return window;
  }

  CallLog& calls;
  bool attachOk = true, startOk = true, seekOk = true;
  bool startThrows = false, detachThrows = false, windowThrows = false;
  HlsSeekableWindow window{false, true, 0.0};
  int windowRequests = 0;
};

}  // namespace qv::listening::testing
