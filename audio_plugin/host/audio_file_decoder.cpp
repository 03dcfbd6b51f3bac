#include "host/audio_file_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv::audio {

namespace {

// Ten minutes of stereo audio at most: a ring sound is a few seconds.
constexpr size_t kMaxSamples = size_t{10} * 60 * 192000 * 2;

struct MemoryReader {
  const uint8_t* data;
  int64_t size;
  int64_t position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const int64_t left = r->size - r->position;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buffer, r->data + r->position, static_cast<size_t>(n));
  r->position += n;
  return n;
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(opaque);
  if (whence & AVSEEK_SIZE) return r->size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = r->position;
      break;
    case SEEK_END:
      base = r->size;
      break;
    default:
      return -1;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > r->size) return -1;
  r->position = target;
  return target;
}

struct Cleanup {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Cleanup() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

}  // namespace

bool decodeAudioFile(const std::vector<uint8_t>& bytes, uint32_t rate, std::vector<float>& out,
                     std::string& error) {
  out.clear();
  if (bytes.empty() || rate == 0) {
    error = "empty input";
    return false;
  }
  MemoryReader reader{bytes.data(), static_cast<int64_t>(bytes.size())};
  Cleanup c;
  constexpr int kIoSize = 16384;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoSize));
  if (ioBuffer == nullptr) return false;
  c.io = avio_alloc_context(ioBuffer, kIoSize, 0, &reader, &readPacket, nullptr, &seekPacket);
  if (c.io == nullptr) {
    av_free(ioBuffer);
    return false;
  }
  c.format = avformat_alloc_context();
  if (c.format == nullptr) return false;
  c.format->pb = c.io;
  c.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&c.format, nullptr, nullptr, nullptr) < 0) {
    error = "unrecognised audio data";
    return false;
  }
  if (avformat_find_stream_info(c.format, nullptr) < 0) {
    error = "unreadable audio data";
    return false;
  }
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(c.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) {
    error = "no audio stream";
    return false;
  }
  c.codec = avcodec_alloc_context3(decoder);
  if (c.codec == nullptr ||
      avcodec_parameters_to_context(c.codec, c.format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(c.codec, decoder, nullptr) < 0) {
    error = "audio decoder failed";
    return false;
  }
  if (c.codec->ch_layout.nb_channels <= 0) av_channel_layout_default(&c.codec->ch_layout, 1);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&c.swr, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(rate),
                          &c.codec->ch_layout, c.codec->sample_fmt, c.codec->sample_rate, 0,
                          nullptr) < 0 ||
      swr_init(c.swr) < 0) {
    error = "audio conversion failed";
    return false;
  }
  c.packet = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (c.packet == nullptr || c.frame == nullptr) return false;

  auto convert = [&](const AVFrame* f) -> bool {
    const int inSamples = f ? f->nb_samples : 0;
    const int room = swr_get_out_samples(c.swr, inSamples);
    if (room <= 0) return true;
    const size_t at = out.size();
    if (at + size_t(room) * 2 > kMaxSamples) {
      error = "audio too long";
      return false;
    }
    out.resize(at + size_t(room) * 2);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int made = swr_convert(
        c.swr, &dst, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, inSamples);
    if (made < 0) {
      error = "audio conversion failed";
      return false;
    }
    out.resize(at + size_t(made) * 2);
    return true;
  };
  auto drain = [&]() -> bool {
    while (avcodec_receive_frame(c.codec, c.frame) == 0) {
      const bool ok = convert(c.frame);
      av_frame_unref(c.frame);
      if (!ok) return false;
    }
    return true;
  };
  while (av_read_frame(c.format, c.packet) >= 0) {
    if (c.packet->stream_index == stream && avcodec_send_packet(c.codec, c.packet) == 0 &&
        !drain()) {
      av_packet_unref(c.packet);
      return false;
    }
    av_packet_unref(c.packet);
  }
  avcodec_send_packet(c.codec, nullptr);
  if (!drain() || !convert(nullptr)) return false;
  if (out.empty()) {
    error = "no audio decoded";
    return false;
  }
  return true;
}

}  // namespace qv::audio
