// hls_listen ROOT_URL [--query Q] [--seconds N] [--seek-back S] [--pause S]
//            [--ca PEM] --wav OUT
// Runs the audio plug-in's HLS session (rules, scheduler, decoder, pump)
// against a root playlist URL and writes the pumped audio to a 48 kHz
// stereo WAV. A pause of S seconds, then a seek S seconds behind live, are
// made one second after the first audio. Prints one JSON line with the
// time from start to first audio, the session's stage, its error text and
// the segments it skipped;
// exits 1 when the session failed, 2 on bad usage.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hls/hls_decoder.h"

namespace {

std::mutex gLock;
std::vector<int16_t> gPcm;
std::atomic<int64_t> gFirstAudioNs{-1};
QElapsedTimer gClock;

int submit(uint64_t, const int16_t* frames, uint32_t count) {
  if (frames == nullptr || count == 0 || count > 2048) return 0;
  int64_t expected = -1;
  gFirstAudioNs.compare_exchange_strong(expected, gClock.nsecsElapsed());
  std::lock_guard lk(gLock);
  gPcm.insert(gPcm.end(), frames, frames + 2 * count);
  return 1;
}

bool writeWav(const std::string& path, const std::vector<int16_t>& pcm) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
  return static_cast<bool>(out);
}

int usage() {
  std::fprintf(stderr,
               "usage: hls_listen ROOT_URL [--query Q] [--seconds N] [--seek-back S] [--pause S] "
               "[--ca PEM] --wav OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string url, query, wav;
  double seconds = 10, seekBack = -1, pause = 0;
  qv::hls::HlsFetcher::Options fetch;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--query" && (v = value())) {
      query = v;
    } else if (a == "--seconds" && (v = value())) {
      seconds = std::atof(v);
    } else if (a == "--seek-back" && (v = value())) {
      seekBack = std::atof(v);
    } else if (a == "--pause" && (v = value())) {
      pause = std::atof(v);
    } else if (a == "--ca" && (v = value())) {
      fetch.extraAnchors = QSslCertificate::fromPath(QString::fromLocal8Bit(v));
    } else if (a == "--wav" && (v = value())) {
      wav = v;
    } else if (!a.empty() && a[0] != '-' && url.empty()) {
      url = a;
    } else {
      return usage();
    }
  }
  if (url.empty() || wav.empty() || !(seconds > 0)) return usage();

  qv::hls::HlsDecoder decoder(fetch);
  int result = -1;
  gClock.start();
  decoder.start(url, query, 1, &submit, [&](int r) { result = r; });
  std::memset(query.data(), 0, query.size());
  while (result < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  QElapsedTimer listened;
  listened.start();
  bool steered = false;
  while (result == 0 && listened.elapsed() < seconds * 1000 && !decoder.failed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const int64_t first = gFirstAudioNs.load();
    if (!steered && first >= 0 && gClock.nsecsElapsed() - first > 1000000000) {
      steered = true;
      if (pause > 0) {
        decoder.setPaused(true);
        QElapsedTimer p;
        p.start();
        while (p.elapsed() < pause * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        decoder.setPaused(false);
      }
      if (seekBack >= 0) decoder.seekBehindLive(seekBack);
    }
  }
  const bool failed = result != 0 || decoder.failed();
  const std::string stage = decoder.stage();
  const std::string error = decoder.lastError();
  decoder.stop();
  std::vector<int16_t> pcm;
  {
    std::lock_guard lk(gLock);
    pcm = gPcm;
  }
  const bool written = writeWav(wav, pcm);
  nlohmann::json line = {
      {"firstAudioMs", gFirstAudioNs.load() < 0 ? nlohmann::json(nullptr)
                                                : nlohmann::json(gFirstAudioNs.load() / 1e6)},
      {"stage", stage},
      {"error", error},
      {"frames", pcm.size() / 2},
      {"skippedSegments", decoder.skippedSegments()},
      {"windowSeconds", decoder.windowSeconds()}};
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return failed || !written ? 1 : 0;
}
