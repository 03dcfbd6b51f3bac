/*
 * Makes a known audio signal, pushes and pulls audio through caller-supplied callbacks on
 * background threads, and turns the resulting bytes back into numbers a test can judge. The chirp
 * is the shared reference: ChirpProducer submits it block by block, and a test can recompute the
 * same frames later to compare them. Decoded samples go on to correlation or dominantFrequency,
 * while segment files are listed, read whole and parsed field by field. Pacing and frequency
 * calculations assume 48 kHz throughout. The callbacks run on the helper threads, so whatever they
 * touch must outlive join() or stop().
 */
#include "tests/media_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace quorvanta::media::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp, so the folder never depends on the working
  // directory.
  std::string pattern =
      std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/qv-media-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner access again in case a test made the folder read-only, which would block the
  // removal. Only the top folder is changed. The error_code overloads keep failures from throwing
  // out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// The phase is the integral of a frequency rising linearly. At frame 48000, t is 1 s, the phase is
// 1150 whole turns and the momentary frequency 2100 Hz. At 2 s the phase reaches 4200 whole turns,
// so the wrap at frame 96000 restarts at a zero crossing without a step.
int16_t chirpSample(uint64_t frame) {
  constexpr double kPeriod = 2.0, kF0 = 200.0, kF1 = 4000.0;
  const double t = static_cast<double>(frame % 96000) / 48000.0;
  const double phase = 2.0 * M_PI * (kF0 * t + (kF1 - kF0) * t * t / (2.0 * kPeriod));
  return static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
}

void fillChirp(int16_t* stereo, uint64_t firstFrame, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = chirpSample(firstFrame + i);
    stereo[2 * i] = v;
    stereo[2 * i + 1] = v;
  }
}

// Normalised by both energies, so a change of volume does not matter and an inverted copy gives
// -1. The mean is not subtracted. Surplus samples of the longer input are ignored, and a silent or
// empty input gives 0 instead of dividing by zero.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The parser cuts the byte stream into packets and the decoder turns these into frames. If the
// decoder does not open, the result stays empty.
DecodedAudio decodeAdts(const std::vector<uint8_t>& bytes) {
  DecodedAudio d;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        d.samples += static_cast<uint64_t>(frame->nb_samples);
        // Reads the first plane as float, which relies on planar float output. For stereo, pcm
        // therefore holds the first channel alone, and samples counts per channel.
        const auto* s = reinterpret_cast<const float*>(frame->data[0]);
        d.pcm.insert(d.pcm.end(), s, s + frame->nb_samples);
      }
    };
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    for (bool last = false; !last;) {
      // Once the input is used up, one more round passes null to the parser so that it releases
      // the packet it was still holding back.
      last = left == 0;
      const int used =
          av_parser_parse2(parser, ctx, &packet->data, &packet->size, last ? nullptr : data,
                           static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= static_cast<size_t>(used);
      if (packet->size > 0 && avcodec_send_packet(ctx, packet) == 0) drain();
    }
    // A null packet puts the decoder into draining mode; frames it still holds come out in the
    // last drain().
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return d;
}

// Averaging many whole-sample periods gives a finer result than one period could: a 440 Hz tone
// shows periods of 109 and 110 samples, whose mean approaches 109.09. Returns 0 when fewer than
// ten periods are found.
double dominantFrequency(const std::vector<float>& pcm) {
  // Periods between rising crossings (with hysteresis) over the middle half,
  // only within 10 ms blocks that carry sound: a feed starved on a loaded
  // machine leaves silent gaps in a real-time take, which say nothing about
  // its pitch. Periods far from the median (codec restarts) are left out.
  constexpr size_t kBlock = 480;
  const size_t from = pcm.size() / 4, to = 3 * pcm.size() / 4;
  std::vector<double> periods;
  std::optional<size_t> lastRise;
  bool low = true;
  for (size_t block = from; block + kBlock <= to; block += kBlock) {
    double energy = 0;
    for (size_t i = block; i < block + kBlock; ++i) energy += double(pcm[i]) * pcm[i];
    // Compares mean square with the square of 0.05, so a block counts as sounding from an RMS of
    // 0.05.
    if (energy / kBlock < 0.05 * 0.05) {
      // Forgetting the last rise keeps a silent gap from being measured as one long period.
      lastRise.reset();
      low = true;
      continue;
    }
    for (size_t i = block; i < block + kBlock; ++i) {
      // A rise counts above 0.05 only after the signal has been below -0.05, so small wiggles
      // around zero add no periods.
      if (low && pcm[i] > 0.05f) {
        if (lastRise) periods.push_back(static_cast<double>(i - *lastRise));
        lastRise = i;
        low = false;
      } else if (!low && pcm[i] < -0.05f) {
        low = true;
      }
    }
  }
  if (periods.size() < 10) return 0;
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0;
  size_t kept = 0;
  for (double p : periods) {
    // With a median of 100 samples, periods from 80 to 120 are kept. The median is itself one of
    // the periods, so at least one is kept and the sum cannot be zero.
    if (std::abs(p - median) > 0.2 * median) continue;
    sum += p;
    ++kept;
  }
  return 48000.0 * static_cast<double>(kept) / sum;
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Reads n bytes, lowest first: 0x34 0x12 gives 0x1234. The caller must have checked that they lie
// within b. Widening before the shift is needed for shifts of 32 and more.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

// The header takes 30 bytes, and each record is a 14-byte head followed by its packet. A header
// plus one 100-byte packet makes 144 bytes; cut to 143, the file yields no record and valid stays
// false. Complete records before a cut are still returned, so check valid first.
SegmentContents readSegmentContents(const fs::path& file) {
  SegmentContents c;
  const auto b = readBytes(file);
  // Comparing eight bytes includes the literal's terminating NUL.
  if (b.size() < 30 || std::memcmp(b.data(), "QVOPUS2", 8) != 0) return c;
  c.preSkip = static_cast<uint32_t>(le(b, 18, 4));
  c.startSample = le(b, 22, 8);
  size_t at = 30;
  while (at + 14 <= b.size()) {
    SegmentRecord r;
    r.position = le(b, at, 8);
    r.frameSize = static_cast<uint16_t>(le(b, at + 8, 2));
    r.advance = static_cast<uint16_t>(le(b, at + 10, 2));
    const size_t length = le(b, at + 12, 2);
    if (at + 14 + length > b.size()) return c;
    r.packet.assign(b.begin() + static_cast<long>(at + 14),
                    b.begin() + static_cast<long>(at + 14 + length));
    c.records.push_back(std::move(r));
    at += 14 + length;
  }
  // One to thirteen stray bytes end the loop too, so only an exact fit counts as valid.
  c.valid = at == b.size();
  return c;
}

std::vector<fs::path> segmentFiles(const fs::path& directory) {
  std::vector<std::pair<uint64_t, fs::path>> found;
  for (const auto& e : fs::directory_iterator(directory)) {
    const std::string name = e.path().filename().string();
    // The prefix has 8 characters and the suffix 7, so 16 is the shortest name with a digit
    // between them.
    if (name.rfind("segment-", 0) != 0 || name.size() < 16 ||
        name.compare(name.size() - 7, 7, ".qvopus") != 0) {
      continue;
    }
    // Sorting on the parsed number puts segment 10 after segment 9, which sorting by name would
    // not.
    found.emplace_back(std::stoull(name.substr(8, name.size() - 15)), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

ChirpProducer::ChirpProducer(Submit submit, uint64_t token, uint64_t firstFrame, uint64_t frames,
                             double speed, uint32_t blockFrames, std::function<bool()> mayPush) {
  // The thread starts in the body because refused_ is declared after thread_ and must exist before
  // the thread uses it. The arguments are captured by copy, but this is captured as a pointer, so
  // the object must stay in place until the join.
  thread_ = std::thread([=, this] {
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * 2);
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < frames;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(blockFrames, frames - done));
      fillChirp(block.data(), firstFrame + done, n);
      while (mayPush && !mayPush()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A refused block is counted once and not retried; the timeline moves on and leaves a gap.
      if (submit(token, block.data(), n) != 1) refused_.fetch_add(1);
      done += n;
      // Due times are measured from the start, so sleep errors do not add up and a held-back
      // producer catches up without sleeping. At speed 4, a block of 2048 frames lasts about 10.7
      // ms.
      const auto due =
          begin + std::chrono::duration<double>(static_cast<double>(done) / 48000.0 / speed);
      std::this_thread::sleep_until(due);
    }
  });
}

ChirpProducer::~ChirpProducer() {
  join();
}

// Waits until all frames have been submitted, as there is no early stop; a mayPush that stays
// false blocks it forever. Calling it again is harmless, and refused() is final only afterwards.
void ChirpProducer::join() {
  if (thread_.joinable()) thread_.join();
}

MixingDevice::MixingDevice(Mix mix, uint64_t token, double speed, Observe observe) {
  thread_ = std::thread([=, this] {
    int16_t buffer[480];
    auto due = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(0.010 / speed);
    while (!stop_.load()) {
      // Cleared every round so that a mix which adds to the buffer starts from silence, not from
      // the previous round.
      std::memset(buffer, 0, sizeof buffer);
      const int32_t result = mix(token, buffer, 480);
      if (observe) observe(buffer, 480, result);
      // Advancing a fixed schedule lets late rounds follow at once until they have caught up.
      // Speed 4 gives 2.5 ms per round.
      due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(due);
    }
  });
}

MixingDevice::~MixingDevice() {
  stop();
}

// Lets the current round finish, so neither callback runs after this returns.
void MixingDevice::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvanta::media::testing
