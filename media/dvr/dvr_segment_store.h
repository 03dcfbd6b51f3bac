#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "dvr/dvr_files.h"

namespace quorvanta::media {

// Where DVR playback starts: one ring entry and the first sample to deliver.
struct SeekPoint {
  uint64_t id = 0;
  uint64_t startSample = 0;
  uint64_t endSample = 0;
  uint64_t byteSize = 0;
  uint32_t preSkip = 0;
  uint64_t targetSample = 0;
};

struct DvrStoreConfig {
  std::filesystem::path directory;
  uint64_t windowSamples = 0;
  uint64_t byteBudget = 0;
  uint64_t segmentDuration = 240000;
  uint32_t preSkip = 3840;
  // Finished segments kept at most; the engine keeps the full ring.
  uint32_t ringCapacity = 4096;
};

// The DVR directory of one engine: a ring of finished segments bounded by a
// window and a byte budget, the segment being written, and the lookups that
// turn a distance behind live into a place to read from.
class DvrSegmentStore {
 public:
  static constexpr uint32_t kRingSlots = 4096;
  static constexpr uint64_t kMaxWindowSamples = 518400000;
  static constexpr uint64_t kMaxByteBudget = 2147483648ull;
  static constexpr uint64_t kMaxSegmentDuration = 1440000;

  explicit DvrSegmentStore(DvrStoreConfig config);
  ~DvrSegmentStore();
  DvrSegmentStore(const DvrSegmentStore&) = delete;
  DvrSegmentStore& operator=(const DvrSegmentStore&) = delete;

  bool setPreSkip(uint32_t preSkip);
  bool open();
  // An advance of 65,535 stands for an advance equal to frameSize.
  bool appendPacket(uint64_t position, uint32_t frameSize, const uint8_t* packet, uint32_t length,
                    uint32_t advance);
  bool finishSegmentLocked();
  bool close();

  bool seekBehind(uint64_t liveEdge, uint64_t behindSamples, SeekPoint& out);
  bool nextSegmentFrom(uint64_t sample, SeekPoint& out);
  bool readSegment(const SeekPoint& point, std::vector<uint8_t>& bytes);

  bool setWindow(uint64_t samples);
  // Removes every file of the store from a closed store's directory, so a new
  // timeline can begin.
  bool clearFiles();

  uint64_t liveEdgeSample() const { return liveEdge_.load(std::memory_order_acquire); }
  uint64_t durationSamples() const { return duration_.load(std::memory_order_acquire); }
  uint64_t totalBytes() const { return publishedBytes_.load(std::memory_order_acquire); }
  uint64_t windowSamples() const { return activeWindow_.load(std::memory_order_acquire); }
  bool isOpen() const;

 private:
  struct OpenSegment {
    std::FILE* file = nullptr;
    std::filesystem::path tempPath;
    std::filesystem::path finalPath;
    uint64_t startSample = 0;
    uint64_t nextSample = 0;
    uint32_t packets = 0;
    uint64_t byteSize = 0;
  };

  SegmentRingView view() const { return {ring_, capacity_, head_, count_}; }
  DvrSegmentEntry& entryAt(uint32_t i) { return ring_[(head_ + i) % capacity_]; }
  void evictOldest(std::vector<DvrSegmentEntry>* evicted);
  void pushNewest(const DvrSegmentEntry& entry, std::vector<DvrSegmentEntry>* evicted);
  void trim(std::vector<DvrSegmentEntry>* evicted);
  void publish();
  bool openSegment(uint64_t position);
  void abandonSegment();
  bool finishSegment();

  const DvrStoreConfig config_;
  const uint32_t capacity_;
  std::atomic<uint64_t> activeWindow_;
  std::atomic<uint64_t> duration_{0};
  std::atomic<uint64_t> liveEdge_{0};
  std::atomic<uint64_t> publishedBytes_{0};

  mutable std::mutex lock_;
  uint32_t preSkip_;
  bool open_ = false;
  uint64_t nextId_ = 1;
  uint64_t totalBytes_ = 0;
  uint64_t newestEnd_ = 0;
  OpenSegment segment_;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  DvrSegmentEntry ring_[kRingSlots];
};

}  // namespace quorvanta::media
