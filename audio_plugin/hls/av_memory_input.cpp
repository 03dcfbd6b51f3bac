/*
 * Feeds FFmpeg's demuxer through a custom I/O context whose read and seek callbacks walk a byte
 * range in memory. The constructor builds this step by step and sets format_ only after the stream
 * info was read, so a failure at an earlier step leaves context() null. The bytes are not copied
 * and must outlive the object.
 */
#include "hls/av_memory_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace qv::hls {

namespace {

constexpr int kIoSize = 16384;

int refuseNested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

AvMemoryInput::AvMemoryInput(std::span<const uint8_t> bytes, const char* formatWhitelist)
    : reader_{bytes.data(), static_cast<int64_t>(bytes.size())} {
  if (bytes.empty()) return;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoSize));
  if (buffer == nullptr) return;
  io_ = avio_alloc_context(
      buffer, kIoSize, 0, &reader_,
      [](void* opaque, uint8_t* out, int size) -> int {
        auto* r = static_cast<Reader*>(opaque);
        const int64_t left = r->size - r->position;
        if (left <= 0) return AVERROR_EOF;
        // With 100 bytes left and 16384 asked for, 100 are copied and the next call reports the
        // end.
        const int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(out, r->data + r->position, static_cast<size_t>(n));
        r->position += n;
        return n;
      },
      nullptr,
      [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* r = static_cast<Reader*>(opaque);
        // AVSEEK_SIZE asks for the length and must not move the position.
        if (whence & AVSEEK_SIZE) return r->size;
        const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? r->position
                             : (whence & ~AVSEEK_FORCE) == SEEK_END ? r->size
                                                                    : 0;
        const int64_t target = base + offset;
        // A target equal to the size is allowed; the next read then reports the end.
        if (target < 0 || target > r->size) return -1;
        r->position = target;
        return target;
      });
  if (io_ == nullptr) {
    av_free(buffer);
    return;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return;
  format->pb = io_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = &refuseNested;
  format->format_whitelist = av_strdup(formatWhitelist);
  format->protocol_whitelist = av_strdup("none");
  if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return;  // frees format
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return;
  }
  format_ = format;
}

AvMemoryInput::~AvMemoryInput() {
  avformat_close_input(&format_);
  // FFmpeg may have replaced the buffer since it was allocated, so the current one is freed
  // through io_, and only after the demuxer that reads from it is closed.
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

}  // namespace qv::hls
