// The package check before an install: Ed25519 over a mapped 100 MB file
// on one core. Target: at most 0.5 s per 100 MB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "updater_plugin/update_core.h"

namespace {

// Makes a key, signs the data and writes the file before the timed loop, which then holds nothing
// but the verification.
void BM_VerifyPackage(benchmark::State& state) {
  // The argument is in MiB: 100 gives 104,857,600 bytes.
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::string data(bytes, '\0');
  // The cast keeps the low byte: i = 2 gives 269, stored as 13.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + 7);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  std::vector<std::uint8_t> publicKey(32), signature(64);
  std::size_t n = 32;
  EVP_PKEY_get_raw_public_key(key, publicKey.data(), &n);
  // `n` is buffer size going in and length coming out, so it is set again for the 64-byte
  // signature.
  n = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, signature.data(), &n, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  auto file = std::filesystem::temp_directory_path() /
              ("update-verify-bench-" + std::to_string(::getpid()) + ".tar");
  // The temporary stream closes at the end of this statement, so the data is flushed before
  // verification opens the file.
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
  for (auto _ : state) {
    if (!quorvanta_updater::verifyFileEd25519(publicKey, file, signature)) {
      state.SkipWithError("signature did not verify");
      // Leaves the loop but still reaches the file removal below.
      break;
    }
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_VerifyPackage)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
