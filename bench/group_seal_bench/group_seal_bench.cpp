// Sealing and opening one 160-byte group audio frame with the keyring, beside
// bare OpenSSL ChaCha20-Poly1305 on the same bytes (one context, key set per
// frame, the header as associated data). Ends with the share of one core
// that a group of 31 other senders at 50 frames/s each (and our own 50
// seals/s) costs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "room_lean/group/group_keyring.h"

namespace {

using qv::group::GroupKeyring;
using Bytes = std::vector<uint8_t>;

// Compares the cost of protecting group audio frames through the keyring with the bare cipher
// underneath. sealedFrames() prepares one sender's frames once, and both the open benchmark and
// the closing estimate replay them. The bare cipher benchmarks use the same media size and a
// single reused context, so the gap between the pairs is what the keyring adds. main() runs the
// registered benchmarks first and then printCoreShare(), which turns the cost into a share of one
// core.
constexpr size_t kMedia = 160;
constexpr size_t kFrames = 4096;
// ChaCha20-Poly1305 takes a 32-byte key. Sender and receiver keyrings install this same key under
// epoch 1, so one can open what the other sealed.
const Bytes kGroupKey(32, 0x3C);

// Frames of slot 1 with ticks 1..kFrames.
const std::vector<Bytes>& sealedFrames() {
  // Built on the first call and kept, so later callers get the same frames without sealing them
  // again. Both callers fetch them before their timing starts.
  static const std::vector<Bytes> frames = [] {
    GroupKeyring s(1);
    s.install(1, kGroupKey);
    s.setSendEpoch(1);
    std::vector<Bytes> out;
    const Bytes media(kMedia, 0x55);
    for (size_t i = 0; i < kFrames; ++i) {
      out.push_back(s.seal(0x90, false, media, true, static_cast<int64_t>(i + 1)));
    }
    return out;
  }();
  return frames;
}

void BM_GroupSeal(benchmark::State& state) {
  GroupKeyring k(1);
  k.install(1, kGroupKey);
  k.setSendEpoch(1);
  const Bytes media(kMedia, 0x55);
  Bytes out;
  int64_t tick = 0;
  for (auto _ : state) {
    // The tick rises with each frame, and out is reused so that its storage can serve again.
    k.sealInto(0x90, false, media, true, ++tick, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GroupSeal);

void BM_GroupOpen(benchmark::State& state) {
  const auto& frames = sealedFrames();
  // The receiver sits in slot 2 and opens frames from slot 1. It seals nothing, so no send epoch
  // is set.
  GroupKeyring k(2);
  k.install(1, kGroupKey);
  Bytes out;
  size_t i = 0;
  for (auto _ : state) {
    // Starting over repeats ticks this receiver has already seen, so the state kept for slot 1 has
    // to be cleared first.
    if (i == frames.size()) {
      i = 0;
      k.resetSender(1);  // a fresh window, once per 4,096 frames
    }
    auto h = k.openInto(frames[i++], out);
    if (!h) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GroupOpen);

// Holds the context and the fetched cipher for a whole benchmark, so allocation and algorithm
// lookup stay out of the time per frame. The destructor frees both.
struct BareCipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  uint8_t key[32] = {};
  uint8_t nonce[12] = {};
  uint8_t aad[8] = {0x82, 1, 1, 0x90, 0, 0, 0, 0};
  ~BareCipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
};

void BM_OpenSslSeal(benchmark::State& state) {
  BareCipher c;
  const Bytes media(kMedia, 0x55);
  Bytes out(kMedia + 16);
  int n = 0;
  for (auto _ : state) {
    ++c.nonce[4];
    EVP_EncryptInit_ex2(c.ctx, c.cipher, c.key, c.nonce, nullptr);
    // A null output buffer marks the bytes as associated data: they are authenticated but not
    // encrypted. This has to come before the media.
    EVP_EncryptUpdate(c.ctx, nullptr, &n, c.aad, 8);
    EVP_EncryptUpdate(c.ctx, out.data(), &n, media.data(), kMedia);
    // Adds no ciphertext for this cipher, but it completes the tag, which can be read only
    // afterwards. The 16 bytes go right behind the 160 of media, filling the 176-byte buffer.
    EVP_EncryptFinal_ex(c.ctx, out.data() + kMedia, &n);
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kMedia);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OpenSslSeal);

void BM_OpenSslOpen(benchmark::State& state) {
  BareCipher c;
  Bytes sealed(kMedia + 16);
  int n = 0;
  const Bytes media(kMedia, 0x55);
  // Sealed once before the loop. Key, nonce and header stay unchanged, so the same frame can be
  // opened in each iteration.
  EVP_EncryptInit_ex2(c.ctx, c.cipher, c.key, c.nonce, nullptr);
  EVP_EncryptUpdate(c.ctx, nullptr, &n, c.aad, 8);
  EVP_EncryptUpdate(c.ctx, sealed.data(), &n, media.data(), kMedia);
  EVP_EncryptFinal_ex(c.ctx, sealed.data() + kMedia, &n);
  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + kMedia);
  Bytes out(kMedia);
  for (auto _ : state) {
    EVP_DecryptInit_ex2(c.ctx, c.cipher, c.key, c.nonce, nullptr);
    EVP_DecryptUpdate(c.ctx, nullptr, &n, c.aad, 8);
    EVP_DecryptUpdate(c.ctx, out.data(), &n, sealed.data(), kMedia);
    // The expected tag must be set before the final call, which compares it and returns 1 only on
    // a match.
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + kMedia);
    if (EVP_DecryptFinal_ex(c.ctx, out.data() + kMedia, &n) != 1) state.SkipWithError("tag");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OpenSslOpen);

// One second of a 32-member group: 31 x 50 opens and 50 seals.
void printCoreShare() {
  const auto& frames = sealedFrames();
  GroupKeyring rx(2);
  rx.install(1, kGroupKey);
  GroupKeyring tx(2);
  tx.install(1, kGroupKey);
  tx.setSendEpoch(1);
  const Bytes media(kMedia, 0x55);
  Bytes out;
  constexpr int kSeconds = 20;
  int64_t tick = 0;
  size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSeconds; ++s) {
    // 31 x 50 makes 1,550 opens per simulated second, or 31,000 over the 20 seconds. They all come
    // from the one prepared sender, and nothing is paced, so the loop runs as fast as it can.
    for (int i = 0; i < 31 * 50; ++i) {
      if (at == frames.size()) {
        at = 0;
        rx.resetSender(1);
      }
      if (!rx.openInto(frames[at++], out)) std::printf("open failed\n");
    }
    for (int i = 0; i < 50; ++i) tx.sealInto(0x90, false, media, true, ++tick, out);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Time spent divided by time simulated: 0.1 s of work for 20 s of audio would print 0.500 %.
  std::printf("31 senders at 50 frames/s and 50 own seals/s: %.3f %% of one core\n",
              100.0 * seconds / kSeconds);
}

}  // namespace

// Written out in place of BENCHMARK_MAIN() so that the core share can be printed after the
// results. An unrecognized argument ends the program with 1 before anything runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printCoreShare();
  return 0;
}
