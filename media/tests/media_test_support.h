#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvanta::media::testing {

// A private folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Polls `pred` every 2 ms until it holds or `limit` has passed.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// The test signal: a sweep from 200 Hz to 4 kHz every two seconds, a pure
// function of the timeline frame so any stretch can be compared later.
int16_t chirpSample(uint64_t frame);
void fillChirp(int16_t* stereo, uint64_t firstFrame, uint32_t frames);

// Correlation of two equally long signals (1 for identical shape).
double correlation(const std::vector<float>& a, const std::vector<float>& b);

// What a segment file holds, read back independently of the library.
struct SegmentRecord {
  uint64_t position = 0;
  uint16_t frameSize = 0;
  uint16_t advance = 0;
  std::vector<uint8_t> packet;
};
struct SegmentContents {
  bool valid = false;
  uint32_t preSkip = 0;
  uint64_t startSample = 0;
  std::vector<SegmentRecord> records;
};
SegmentContents readSegmentContents(const std::filesystem::path& file);
// The segment files of a folder, ordered by their number.
std::vector<std::filesystem::path> segmentFiles(const std::filesystem::path& directory);

// An ADTS stream decoded with libavcodec: the samples it decodes to.
struct DecodedAudio {
  uint64_t samples = 0;
  std::vector<float> pcm;
};
DecodedAudio decodeAdts(const std::vector<uint8_t>& bytes);
// A tone's frequency from the periods of its rising crossings in the
// sounding stretches of the middle half.
double dominantFrequency(const std::vector<float>& pcm);

std::vector<uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

// The audio plug-in's HLS client, played by a thread: submits the chirp as
// stereo s16 under the input token, `speed` times faster than real time.
class ChirpProducer {
 public:
  using Submit = std::function<int32_t(uint64_t token, const int16_t*, uint32_t)>;

  // `mayPush`, when given, holds each block back until it answers true.
  ChirpProducer(Submit submit, uint64_t token, uint64_t firstFrame, uint64_t frames, double speed,
                uint32_t blockFrames = 2048, std::function<bool()> mayPush = {});
  ~ChirpProducer();
  void join();
  uint64_t refused() const { return refused_.load(); }

 private:
  std::thread thread_;
  std::atomic<uint64_t> refused_{0};
};

// The audio plug-in's device thread: mixes 480 mono frames every 10 ms (or
// faster) under the output token and keeps what it heard.
class MixingDevice {
 public:
  using Mix = std::function<int32_t(uint64_t token, int16_t*, uint32_t)>;
  using Observe = std::function<void(const int16_t* mono, uint32_t frames, int32_t result)>;

  MixingDevice(Mix mix, uint64_t token, double speed, Observe observe);
  ~MixingDevice();
  void stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvanta::media::testing
