// 100 secrets written and read back through the vault, per operation; beside
// it the same work on the platform secure store alone (the persistence
// plug-in: registry files and data protection), which the vault replaces.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <map>

#include "persistence/native_secure_secret_store.h"
#include "persistence/vault_secret_store.h"

#ifdef QV_BENCH_WITH_PLUGIN
#include "engine/plugin_host.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"
#endif

namespace {

using namespace qv::persistence;
constexpr int kSecrets = 100;

// The vault's own key store, in memory, so the figures are the vault's.
class MemoryStore : public ListableSecretStore {
 public:
  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override {
    auto it = values_.find(key);
    co_return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> writeSecret(std::string key, std::string value) override {
    values_[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> deleteSecret(std::string key) override {
    values_.erase(key);
    co_return;
  }

 private:
  std::map<std::string, std::string> values_;
};

std::filesystem::path benchFolder;

// A folder of its own for every run, so no run opens another's vault.
std::filesystem::path freshVaultFile() {
  static int runs = 0;
  return benchFolder / ("run" + std::to_string(++runs)) / "vault.bin";
}

// Waits for the operation; its error is thrown here (waitFor alone would
// never return for a task that failed).
struct Failure {
  std::exception_ptr error;
};
template <typename T>
QCoro::Task<Failure> failureOf(QCoro::Task<T> task) {
  Failure failure;
  try {
    co_await task;
  } catch (...) {
    failure.error = std::current_exception();
  }
  co_return failure;
}
template <typename T>
void await(QCoro::Task<T> task) {
  if (auto failure = QCoro::waitFor(failureOf(std::move(task))); failure.error) {
    std::rethrow_exception(failure.error);
  }
}

std::string key(int i) {
  return "bench.secret." + std::to_string(i);
}
std::string value(int round, int i) {
  return "value-" + std::to_string(round) + "-" + std::to_string(i) + std::string(40, 'x');
}

void perOperation(benchmark::State& state) {
  // Wall time: the vault waits for the disk on every change.
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSecrets,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void writeAll(FriendsSecretStore& store, int round) {
  for (int i = 0; i < kSecrets; ++i) await(store.writeSecret(key(i), value(round, i)));
}

void readAll(FriendsSecretStore& store) {
  for (int i = 0; i < kSecrets; ++i) await(store.readSecret(key(i)));
}

void BM_VaultWrite(benchmark::State& state) {
  auto platform = std::make_shared<MemoryStore>();
  VaultSecretStore vault(freshVaultFile(), platform, {});
  int round = 0;
  for (auto _ : state) writeAll(vault, ++round);
  perOperation(state);
}
BENCHMARK(BM_VaultWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading back after a restart: the open (decrypting the file) and 100 reads.
void BM_VaultReopenAndRead(benchmark::State& state) {
  auto platform = std::make_shared<MemoryStore>();
  const auto file = freshVaultFile();
  {
    VaultSecretStore vault(file, platform, {});
    writeAll(vault, 1);
  }
  for (auto _ : state) {
    VaultSecretStore vault(file, platform, {});
    readAll(vault);
  }
  perOperation(state);
}
BENCHMARK(BM_VaultReopenAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QV_BENCH_WITH_PLUGIN
struct PluginStore {
  PluginStore() {
    QuorvantaPersistencePluginRegisterWithRegistrar(
        host.registrarForPlugin("QuorvantaPersistencePlugin"));
  }
  std::unique_ptr<NativeSecureSecretStore> fresh() {
    return std::make_unique<NativeSecureSecretStore>(
        std::make_shared<ChannelSecretBackend>(host.appMessenger()));
  }
  qv::engine::PluginHost host;
};

void BM_PlatformStoreWrite(benchmark::State& state) {
  PluginStore plugin;
  auto store = plugin.fresh();
  int round = 0;
  for (auto _ : state) writeAll(*store, ++round);
  perOperation(state);
}
BENCHMARK(BM_PlatformStoreWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlatformStoreRead(benchmark::State& state) {
  PluginStore plugin;
  writeAll(*plugin.fresh(), 1);
  for (auto _ : state) {
    auto store = plugin.fresh();  // an empty cache: every read reaches the plug-in
    readAll(*store);
  }
  perOperation(state);
}
BENCHMARK(BM_PlatformStoreRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "vault-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  benchFolder = folder;
  setenv("XDG_CONFIG_HOME", (benchFolder / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (benchFolder / "data").c_str(), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchFolder);
  return 0;
}
