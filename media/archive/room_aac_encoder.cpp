/*
 * Encodes mono 48 kHz 16-bit samples to AAC with FFmpeg and passes each packet to a handler
 * together with the number of real samples it stands for. After open, encode sends samples through
 * feed, which fills a fixed-size frame; submitFrame converts a full frame and sends it, and drain
 * delivers what the codec has ready. flush pads and drains the rest, then sets up a fresh codec,
 * and close flushes before releasing it. All steps share one AacEncoderState.
 */
#include "archive/room_aac_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvanta::media {

struct AacEncoderState {
  AVCodecContext* codec = nullptr;
  AVFrame* input = nullptr;
  AVPacket* packet = nullptr;
  bool primingPending = false;
  // Timestamps count from each codec instance's first frame, so its priming
  // packet is the one with a negative timestamp.
  bool codecStarted = false;
  // Position of the current codec's first frame, renewed after a flush, while originPosition stays
  // at the first position encoded since open.
  uint64_t codecOrigin = 0;
  AacFrameHandler frameHandler = nullptr;
  void* context = nullptr;
  // Real samples sent to the codec for which no packet has been delivered yet; samples still
  // waiting in frame are not included.
  uint64_t pendingSamples = 0;
  uint64_t nextPosition = 0;
  uint64_t originPosition = 0;
  int16_t frame[PlatformRoomAacEncoder::kFrameSamples] = {};
  uint64_t framePosition = 0;
  uint32_t frameFill = 0;
  uint32_t frameAdded = 0;
  uint32_t bitrate = 128000;
  bool isOpen = false;
  bool positioned = false;
};

namespace {

constexpr uint32_t kFrame = PlatformRoomAacEncoder::kFrameSamples;
constexpr uint64_t kMaxSampleOffset = 1844674407370ull;

// FFmpeg's free functions accept null and reset the pointer, so this may run on a half-built or
// already released state.
void releaseCodec(AacEncoderState& s) {
  av_packet_free(&s.packet);
  av_frame_free(&s.input);
  avcodec_free_context(&s.codec);
}

bool createCodec(AacEncoderState& s) {
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (aac == nullptr) return false;
  s.codec = avcodec_alloc_context3(aac);
  s.input = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.codec == nullptr || s.input == nullptr || s.packet == nullptr) {
    releaseCodec(s);
    return false;
  }
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.codec->sample_rate = 48000;
  s.codec->bit_rate = s.bitrate;
  s.codec->time_base = AVRational{1, 48000};
  av_channel_layout_default(&s.codec->ch_layout, 1);
  // feed collects exactly kFrame samples per frame, so a codec wanting another size is refused.
  if (avcodec_open2(s.codec, aac, nullptr) < 0 || s.codec->frame_size != static_cast<int>(kFrame)) {
    releaseCodec(s);
    return false;
  }
  s.input->format = AV_SAMPLE_FMT_FLTP;
  // Format, sample count and channel layout must be set before av_frame_get_buffer, which sizes
  // the buffer from them.
  s.input->nb_samples = kFrame;
  s.input->sample_rate = 48000;
  if (av_channel_layout_copy(&s.input->ch_layout, &s.codec->ch_layout) < 0 ||
      av_frame_get_buffer(s.input, 0) < 0) {
    releaseCodec(s);
    return false;
  }
  s.primingPending = true;
  s.codecStarted = false;
  return true;
}

// Hands every packet the codec has ready to the frame handler.
bool drain(AacEncoderState& s) {
  for (;;) {
    const int r = avcodec_receive_packet(s.codec, s.packet);
    // The codec wants more input, or it is fully drained after a flush; both are normal ends.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    const bool priming = s.primingPending && s.packet->pts < 0;
    s.primingPending = false;
    if (priming) {
      av_packet_unref(s.packet);
      continue;
    }
    // The last packet after padding reports fewer samples: with kFrame + 100 pending, the packets
    // report kFrame and then 100.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(s.pendingSamples, kFrame));
    const bool ok =
        s.packet->size > 0 && n > 0 && s.frameHandler != nullptr &&
        s.frameHandler(s.context, s.packet->data, static_cast<uint32_t>(s.packet->size), n);
    // Releases the packet's data, so the handler must use or copy it before returning.
    av_packet_unref(s.packet);
    if (!ok) return false;
    s.pendingSamples -= n;
  }
}

bool submitFrame(AacEncoderState& s) {
  if (s.codec == nullptr) return false;
  if (s.framePosition < s.originPosition || s.framePosition - s.originPosition > kMaxSampleOffset) {
    return false;
  }
  // The codec may still hold a reference to the buffer of the previous frame.
  if (av_frame_make_writable(s.input) < 0) return false;
  auto* out = reinterpret_cast<float*>(s.input->data[0]);
  // Scales to the float range: -32768 becomes -1.0 and 16384 becomes 0.5.
  for (uint32_t i = 0; i < kFrame; ++i) out[i] = static_cast<float>(s.frame[i]) / 32768.0f;
  if (!s.codecStarted) {
    s.codecOrigin = s.framePosition;
    s.codecStarted = true;
  }
  s.input->pts = static_cast<int64_t>(s.framePosition - s.codecOrigin);
  int r = avcodec_send_frame(s.codec, s.input);
  // The codec takes no input until its output is read, so the same frame is sent again after
  // draining.
  if (r == AVERROR(EAGAIN)) {
    if (!drain(s)) return false;
    r = avcodec_send_frame(s.codec, s.input);
  }
  return r >= 0 && drain(s);
}

// Null samples stand for silence. If 10 places are free and 30 samples come, 10 complete the frame
// and 20 start the next, whose framePosition is position + 10.
bool feed(AacEncoderState& s, const int16_t* samples, uint32_t count, uint64_t position) {
  for (uint32_t done = 0; done < count;) {
    if (s.frameFill == 0) s.framePosition = position + done;
    const uint32_t n = std::min(kFrame - s.frameFill, count - done);
    if (samples != nullptr) {
      std::memcpy(s.frame + s.frameFill, samples + done, static_cast<size_t>(n) * 2);
    } else {
      std::memset(s.frame + s.frameFill, 0, static_cast<size_t>(n) * 2);
    }
    s.frameFill += n;
    s.frameAdded += n;
    done += n;
    if (s.frameFill == kFrame) {
      // Counted before submitFrame, because drain may deliver this frame's packet within that
      // call.
      s.pendingSamples += s.frameAdded;
      s.frameFill = 0;
      s.frameAdded = 0;
      if (!submitFrame(s)) return false;
    }
  }
  return true;
}

}  // namespace

PlatformRoomAacEncoder::PlatformRoomAacEncoder() : state_(std::make_unique<AacEncoderState>()) {}

PlatformRoomAacEncoder::~PlatformRoomAacEncoder() {
  // close may still call the handler, so its context must outlive the encoder unless close was
  // called earlier.
  if (state_->isOpen) close();
  releaseCodec(*state_);
}

uint64_t PlatformRoomAacEncoder::pendingSamples() const {
  return state_->pendingSamples;
}

bool PlatformRoomAacEncoder::open(uint32_t sampleRate, uint32_t channelCount, uint32_t bitrate,
                                  AacFrameHandler frameHandler, void* context) {
  AacEncoderState& s = *state_;
  if (s.isOpen || sampleRate != 48000 || channelCount != 1 || bitrate == 0 ||
      frameHandler == nullptr) {
    return false;
  }
  s.bitrate = bitrate;
  s.frameHandler = frameHandler;
  s.context = context;
  s.pendingSamples = 0;
  s.nextPosition = 0;
  s.frameFill = 0;
  s.frameAdded = 0;
  s.positioned = false;
  if (!createCodec(s)) return false;
  // Set last, so open can be tried again after the codec could not be created.
  s.isOpen = true;
  return true;
}

bool PlatformRoomAacEncoder::encode(const int16_t* samples, uint32_t count, uint64_t position) {
  AacEncoderState& s = *state_;
  if (!s.isOpen || (samples == nullptr && count > 0)) return false;
  if (s.positioned && position < s.nextPosition) return false;
  if (position > std::numeric_limits<uint64_t>::max() - count) return false;
  // The first position becomes the origin, so starting at 96000 adds no silence before it.
  if (!s.positioned) {
    s.originPosition = position;
    s.nextPosition = position;
    s.positioned = true;
  }
  // A gap in the positions is recorded as silence, so the timing holds.
  while (s.nextPosition < position) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(position - s.nextPosition, kFrame));
    if (!feed(s, nullptr, n, s.nextPosition)) return false;
    s.nextPosition += n;
  }
  if (!feed(s, samples, count, position)) return false;
  s.nextPosition = position + count;
  return true;
}

bool PlatformRoomAacEncoder::flush() {
  AacEncoderState& s = *state_;
  if (!s.isOpen || s.codec == nullptr) return false;
  if (s.frameFill > 0) {
    // The padding is not added to frameAdded, so it is never reported as recorded samples.
    std::fill(s.frame + s.frameFill, s.frame + kFrame, int16_t{0});
    s.pendingSamples += s.frameAdded;
    s.frameFill = 0;
    s.frameAdded = 0;
    if (!submitFrame(s)) return false;
  }
  // A null frame tells the codec to give up everything it holds. Samples still pending afterwards
  // never got a packet, which counts as failure.
  if (avcodec_send_frame(s.codec, nullptr) < 0 || !drain(s) || s.pendingSamples != 0) {
    return false;
  }
  // A drained codec accepts no more frames, so it is replaced. The positions are kept, and encode
  // can go on from there.
  releaseCodec(s);
  return createCodec(s);
}

bool PlatformRoomAacEncoder::close() {
  AacEncoderState& s = *state_;
  if (!s.isOpen) return true;
  // The codec is released and the handler dropped even if the flush fails; the result just reports
  // it.
  const bool flushed = flush();
  releaseCodec(s);
  s.isOpen = false;
  s.frameHandler = nullptr;
  s.context = nullptr;
  return flushed;
}

}  // namespace quorvanta::media
