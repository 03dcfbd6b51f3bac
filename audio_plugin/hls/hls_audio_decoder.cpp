/*
 * Turns a block of container bytes into stereo float samples in four steps: demux, decode,
 * resample, append. Each run opens a fresh demuxer over its bytes, while codec_ and swr_ persist
 * between runs and are rebuilt only when the stream's parameters change. decode() leaves delayed
 * samples inside them for the next segment; decodeWhole() flushes them and then resets. frame_ and
 * packet_ are reused scratch objects, so one instance must not run on two threads at once.
 */
#include "hls/hls_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <mutex>

#include "hls/av_memory_input.h"

namespace qv::hls {

HlsAudioDecoder::HlsAudioDecoder(int outputRate, const char* formats)
    : frame_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      outputRate_(outputRate),
      formats_(formats) {
  // Damaged segments are expected from the network and skipped; FFmpeg's
  // complaints about them would only fill standard error.
  static std::once_flag quiet;
  // The log level is global to the process, so setting it once is enough, and it applies to other
  // users of the same FFmpeg library too.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
}

HlsAudioDecoder::~HlsAudioDecoder() {
  reset();
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

void HlsAudioDecoder::reset() {
  avcodec_free_context(&codec_);
  swr_free(&swr_);
  codecId_ = sampleRate_ = channels_ = 0;
}

bool HlsAudioDecoder::ensureCodec(const void* p) {
  const auto* par = static_cast<const AVCodecParameters*>(p);
  // Codec, sample rate and channel count must all match for the decoder to be kept. A change from
  // 44100 to 48000 Hz, for instance, rebuilds both decoder and resampler and drops what they held
  // back.
  if (codec_ != nullptr && par->codec_id == codecId_ && par->sample_rate == sampleRate_ &&
      par->ch_layout.nb_channels == channels_)
    return true;
  reset();
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) {
    error_ = "no decoder for the audio codec";
    return false;
  }
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr || avcodec_parameters_to_context(codec_, par) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0) {
    error_ = "audio decoder failed";
    reset();
    return false;
  }
  // The resampler needs an input layout, so a stream that names no channels is taken as stereo.
  if (codec_->ch_layout.nb_channels <= 0) av_channel_layout_default(&codec_->ch_layout, 2);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, outputRate_, &codec_->ch_layout,
                          codec_->sample_fmt, codec_->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr_) < 0) {
    error_ = "audio conversion failed";
    reset();
    return false;
  }
  // Recorded only after full success; the failure paths above go through reset(), so the next call
  // starts over.
  codecId_ = par->codec_id;
  sampleRate_ = par->sample_rate;
  channels_ = par->ch_layout.nb_channels;
  return true;
}

bool HlsAudioDecoder::decode(std::span<const uint8_t> init, std::span<const uint8_t> segment,
                             std::vector<float>& out) {
  // Without an init section the segment is read in place. Otherwise both parts are joined, since
  // the demuxer reads one contiguous range.
  if (init.empty()) return run(segment, out, false, SIZE_MAX);
  std::vector<uint8_t> joined;
  joined.reserve(init.size() + segment.size());
  joined.insert(joined.end(), init.begin(), init.end());
  joined.insert(joined.end(), segment.begin(), segment.end());
  return run(joined, out, false, SIZE_MAX);
}

bool HlsAudioDecoder::decodeWhole(std::span<const uint8_t> file, std::vector<float>& out,
                                  size_t maxSamples) {
  return run(file, out, true, maxSamples);
}

bool HlsAudioDecoder::run(std::span<const uint8_t> bytes, std::vector<float>& out, bool drainAll,
                          size_t maxSamples) {
  AvMemoryInput input(bytes, formats_);
  AVFormatContext* format = input.context();
  if (format == nullptr) {
    error_ = "unrecognised segment";
    return false;
  }
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0 || !ensureCodec(format->streams[stream]->codecpar)) {
    if (stream < 0) error_ = "no audio in the segment";
    return false;
  }
  const size_t before = out.size();
  // frame null: what the resampler still holds.
  auto convert = [&](const AVFrame* frame) {
    const int samples = frame ? frame->nb_samples : 0;
    // This is an upper bound, so out is grown to it and then cut to what was really made. 1024
    // frames at 44100 Hz become about 1115 at 48000 Hz, or 2230 floats. maxSamples counts floats
    // over the whole of out and is compared with the bound.
    const int room = swr_get_out_samples(swr_, samples);
    if (room <= 0) return true;
    const size_t at = out.size();
    if (at + 2 * size_t(room) > maxSamples) {
      error_ = "audio too long";
      return false;
    }
    out.resize(at + 2 * size_t(room));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int made =
        swr_convert(swr_, &dst, room,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, samples);
    out.resize(at + 2 * size_t(made > 0 ? made : 0));
    return true;
  };
  auto drain = [&] {
    bool ok = true;
    while (ok && avcodec_receive_frame(codec_, frame_) == 0) {
      ok = convert(frame_);
      av_frame_unref(frame_);
    }
    return ok;
  };
  bool ok = true;
  while (ok && av_read_frame(format, packet_) >= 0) {
    // Packets of other streams, and those the decoder refuses, are dropped and reading goes on.
    // Frames are drained after each accepted packet so that the decoder has room for the next one.
    if (packet_->stream_index == stream && avcodec_send_packet(codec_, packet_) == 0) ok = drain();
    av_packet_unref(packet_);
  }
  if (ok && drainAll) {
    // The null packet tells the decoder that the input has ended. Its last frames must pass
    // through the resampler before convert(nullptr) empties that too.
    avcodec_send_packet(codec_, nullptr);
    ok = drain() && convert(nullptr);
    reset();  // a drained decoder takes no more packets
  }
  if (!ok) return false;
  if (out.size() == before) {
    error_ = "no audio decoded";
    return false;
  }
  return true;
}

}  // namespace qv::hls
