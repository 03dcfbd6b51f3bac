// The real toy back end over the engine library. The engine is created on
// a short-lived worker; every later call only queues a command in the
// engine, and the results come back as event records that a 50 ms pump
// polls on the main loop (250 ms once the engine has crashed).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "toys/engine/toy_backend.h"
#include "toys/native/native_device.h"
#include "toys/native/native_events.h"
#include "toys/native/toy_native.h"

namespace qv::toys {

struct NativeToyOptions {
  bool ble = true;                     // use the Bluetooth LE hardware
  std::vector<std::string> simulated;  // simulated toys by archetype name
};

class NativeToyBackend final : public ToyBackend {
 public:
  static constexpr int kMaxEventsPerPump = 256;

  // Opens and binds the library, checks its version and starts creating the
  // engine; returns at once. Throws HapticoreException when the library
  // cannot be opened or speaks another version, ToyNativeSymbolError when a
  // name is missing. scheduler: the main loop's.
  static std::unique_ptr<NativeToyBackend> create(base::Scheduler& scheduler,
                                                  NativeToyOptions options = {});
  // The same over a library bound already.
  static std::unique_ptr<NativeToyBackend> create(const ToyNative& native,
                                                  base::Scheduler& scheduler,
                                                  NativeToyOptions options = {});
  ~NativeToyBackend() override;
  NativeToyBackend(const NativeToyBackend&) = delete;
  NativeToyBackend& operator=(const NativeToyBackend&) = delete;

  ToyEventStream& events() override { return events_; }
  QCoro::Task<> startScan() override;
  QCoro::Task<> stopScan() override;
  QCoro::Task<> rescan() override;
  QCoro::Task<> connect(std::string deviceId) override;
  QCoro::Task<> disconnect(std::string deviceId) override;
  void sendScalar(const std::string& deviceId, int featureIndex, double value) override;
  void sendRotate(const std::string& deviceId, int featureIndex, double speed,
                  bool clockwise) override;
  void sendLinear(const std::string& deviceId, int featureIndex, double position,
                  int durationMs) override;
  void stopDevice(const std::string& deviceId) override;
  void stopAll() override;
  void readBattery(const std::string& deviceId) override;
  void subscribeSensor(const std::string& deviceId, int sensorIndex) override;
  void unsubscribeSensor(const std::string& deviceId, int sensorIndex) override;
  // Destroys the engine on a worker and waits for it: the library waits up
  // to 2.5 s for its threads, which the main loop must not.
  QCoro::Task<> dispose() override;
  // Stops and disconnects every toy through the library (whose calls are
  // safe from any thread), then waits up to kAnyThreadWait for the toys to
  // go.
  std::function<void()> anyThreadStop() override;
  static constexpr std::chrono::milliseconds kAnyThreadWait{500};

  // One pump run, as the timer does it (benchmarks and tests).
  void pump();
  bool creating() const noexcept { return ready_.pending(); }
  bool crashed() const noexcept { return crashed_; }
  bool disposed() const noexcept { return disposed_; }
  // 50, 250 after a crash, 0 when not pumping.
  int pumpPeriodMs() const noexcept;
  HapticoreEngine engine() const noexcept { return engine_; }
  const NativeDevice* device(const std::string& id) const;

 private:
  struct CreateBlock;
  struct PendingDisconnect;
  struct AnyThread;
  void shareDevices();

  NativeToyBackend(const ToyNative& native, base::Scheduler& scheduler);
  static QCoro::Task<> runCreation(NativeToyBackend* self, base::LifetimeToken alive,
                                   std::shared_ptr<CreateBlock> block, ToyNative native);
  void created(std::int32_t status, HapticoreEngine handle, const std::string& text, bool pump);

  bool live() const noexcept { return engine_ != 0 && !disposed_; }
  QCoro::Task<> waitReady();
  void checkUsable(const char* name, bool tolerateCrash) const;
  void checkStatus(const char* name, std::int32_t status) const;
  static HapticoreException deadEngine(std::optional<std::string> deviceId = {});
  void reportStopUnconfirmed(std::optional<std::string> deviceId);
  void handle(const NativeEvent& event);
  void crash(ToyError failure);
  void failPending(const std::exception_ptr& error);
  void startPump(int periodMs);
  QCoro::Task<> scan(const char* name, std::uint32_t flags);
  NativeDevice* find(const std::string& id);
  const NativeActuator* actuatorOf(const std::string& id, int featureIndex);

  ToyNative native_;
  base::Scheduler& scheduler_;
  HapticoreEngine engine_ = 0;
  base::SharedResult<> ready_;
  std::optional<HapticoreException> createError_;
  std::unique_ptr<ToyEventStruct> record_;
  AsyncToyEventStream events_;
  std::map<std::string, std::shared_ptr<NativeDevice>> devices_;
  std::map<std::uint32_t, std::shared_ptr<PendingDisconnect>> pending_;
  std::optional<ToyError> adapterError_;  // the engine's last word on the adapter
  std::shared_ptr<AnyThread> anyThread_;
  base::TimerHandle pumpTimer_;
  int pumpPeriodMs_ = 0;
  bool disposed_ = false;
  bool pumping_ = false;
  bool crashed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys
