/*
 * Makes AAC segments of a steady sine tone with FFmpeg and encrypts data with OpenSSL. The
 * constructor sets up the encoder and, for fMP4, a muxer that writes into a memory buffer, from
 * which it takes the init section. Each nextSegment() call then encodes a fixed number of frames
 * and returns them as one fMP4 fragment or as ADTS frames. Encoder, muxer and sample position
 * carry over between calls, so segments follow each other in time and must be used in the order
 * they are made.
 */
#include "fake_hls_origin/hls_media_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <openssl/evp.h>

#include <cmath>

namespace qv::tools {

struct HlsMediaMaker::Impl {
  Container container;
  double toneHz;
  float level;
  AVCodecContext* codec = nullptr;
  AVFormatContext* mux = nullptr;
  AVIOContext* io = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<uint8_t> written;
  int64_t sample = 0;

  ~Impl() {
    if (mux) {
      // The trailer still goes out through io into written, so the muxer is finished before the
      // I/O context is freed.
      av_write_trailer(mux);
      avformat_free_context(mux);
    }
    if (io) {
      // avio_context_free does not free the buffer, and libavformat may have replaced the one
      // passed in, so the current one is freed through io.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  static int write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<Impl*>(opaque);
    self->written.insert(self->written.end(), data, data + size);
    return size;
  }

  // The frame length counts the 7 header bytes and is split over bytes 3 to 5 as 2, 8 and 3 bits.
  // A 334-byte packet has length 341: 0 in byte 3, 42 in byte 4, and 5 in the top bits of byte 5,
  // giving 0xBF.
  void adts(std::vector<uint8_t>& out, const AVPacket* p) const {
    const int length = p->size + 7;
    // MPEG-4 AAC LC, 48 kHz (index 3), two channels, no CRC.
    const uint8_t header[7] = {0xFF,
                               0xF1,
                               static_cast<uint8_t>((1 << 6) | (3 << 2)),
                               static_cast<uint8_t>((2 << 6) | (length >> 11)),
                               static_cast<uint8_t>((length >> 3) & 0xFF),
                               static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                               0xFC};
    out.insert(out.end(), header, header + 7);
    out.insert(out.end(), p->data, p->data + p->size);
  }

  // Encodes one AAC frame of the tone and hands out its packets.
  template <typename F>
  bool encodeFrame(F&& onPacket) {
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // fresh one in that case.
    if (av_frame_make_writable(frame) < 0) return false;
    auto* l = reinterpret_cast<float*>(frame->data[0]);
    auto* r = reinterpret_cast<float*>(frame->data[1]);
    for (int i = 0; i < frame->nb_samples; ++i) {
      // Time runs from the first sample ever made, so the sine goes on without a jump across
      // frames and segments.
      const double t = static_cast<double>(sample + i) / kRate;
      l[i] = r[i] = static_cast<float>(level * std::sin(2 * M_PI * toneHz * t));
    }
    frame->pts = sample;
    sample += frame->nb_samples;
    if (avcodec_send_frame(codec, frame) < 0) return false;
    // One frame in does not mean one packet out: the encoder looks ahead and may give none at
    // first. What it holds back comes out in a later call.
    while (avcodec_receive_packet(codec, packet) == 0) {
      onPacket(packet);
      av_packet_unref(packet);
    }
    return true;
  }
};

// ok_ is set on the last line only, so each early return leaves the maker not ok; the Impl
// destructor copes with the parts not yet made.
HlsMediaMaker::HlsMediaMaker(Container container, double toneHz, float level)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.container = container;
  m.toneHz = toneHz;
  m.level = level;
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) return;
  m.codec = avcodec_alloc_context3(aac);
  m.codec->sample_rate = kRate;
  m.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m.codec->bit_rate = 128000;
  m.codec->time_base = AVRational{1, kRate};
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&m.codec->ch_layout, &stereo);
  // In fMP4 the codec setup belongs in the init section, so the encoder must provide it as
  // extradata. ADTS repeats the setup in each frame header.
  if (container == Container::fmp4) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(m.codec, aac, nullptr) < 0) return;
  m.frame = av_frame_alloc();
  m.packet = av_packet_alloc();
  // frame_size is known only after avcodec_open2, so the frame is sized here.
  m.frame->nb_samples = m.codec->frame_size;
  m.frame->format = m.codec->sample_fmt;
  av_channel_layout_copy(&m.frame->ch_layout, &m.codec->ch_layout);
  if (av_frame_get_buffer(m.frame, 0) < 0) return;

  if (container == Container::fmp4) {
    if (avformat_alloc_output_context2(&m.mux, nullptr, "mp4", nullptr) < 0) return;
    auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
    m.io = avio_alloc_context(buffer, 4096, 1, &m, nullptr, &Impl::write, nullptr);
    m.mux->pb = m.io;
    m.mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    m.stream = avformat_new_stream(m.mux, nullptr);
    avcodec_parameters_from_context(m.stream->codecpar, m.codec);
    m.stream->time_base = AVRational{1, kRate};
    AVDictionary* options = nullptr;
    // empty_moov writes the header at once without samples, which makes it usable as the init
    // section. frag_custom ends a fragment only on request, so nextSegment() decides where
    // segments end.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    const int rc = avformat_write_header(m.mux, &options);
    av_dict_free(&options);
    if (rc < 0) return;
    // Pushes out what is left in the 4096-byte buffer; without it the init section could lose its
    // end to the first segment.
    avio_flush(m.io);
    init_ = std::move(m.written);
    m.written.clear();
  }
  ok_ = true;
}

HlsMediaMaker::~HlsMediaMaker() = default;

std::vector<uint8_t> HlsMediaMaker::nextSegment() {
  Impl& m = *impl_;
  std::vector<uint8_t> out;
  for (int f = 0; f < kFramesPerSegment; ++f) {
    m.encodeFrame([&](AVPacket* p) {
      if (m.container == Container::adts) {
        m.adts(out, p);
      } else {
        // Writing the header may have changed the stream's time base, so the timestamps are
        // converted from the encoder's.
        av_packet_rescale_ts(p, m.codec->time_base, m.stream->time_base);
        p->stream_index = m.stream->index;
        av_write_frame(m.mux, p);
      }
    });
  }
  if (m.container == Container::fmp4) {
    av_write_frame(m.mux, nullptr);  // closes the fragment
    avio_flush(m.io);
    out = std::move(m.written);
    m.written.clear();
  }
  return out;
}

// Each call starts again from the given IV, so segments decrypt independently. OpenSSL pads by 1
// to 16 bytes, hence the 16 spare bytes: 100 bytes become 112, 96 from the update and 16 from the
// final step, and 32 become 48.
std::vector<uint8_t> encryptAes128Cbc(const std::vector<uint8_t>& plain,
                                      const std::array<uint8_t, 16>& key,
                                      const std::array<uint8_t, 16>& iv) {
  std::vector<uint8_t> out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace qv::tools
