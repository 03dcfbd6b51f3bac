#pragma once

#include <cstdint>
#include <span>

struct AVFormatContext;
struct AVIOContext;

namespace qv::hls {

// An FFmpeg demuxer over bytes in memory: only the formats named in the
// whitelist are probed, and any attempt of a demuxer to open a further
// resource (a nested playlist, a file) is refused.
class AvMemoryInput {
 public:
  AvMemoryInput(std::span<const uint8_t> bytes, const char* formatWhitelist);
  ~AvMemoryInput();
  AvMemoryInput(const AvMemoryInput&) = delete;
  AvMemoryInput& operator=(const AvMemoryInput&) = delete;

  // Null when the bytes are no stream of an allowed format.
  AVFormatContext* context() const { return format_; }

 private:
  struct Reader {
    const uint8_t* data;
    int64_t size;
    int64_t position = 0;
  };
  Reader reader_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace qv::hls
