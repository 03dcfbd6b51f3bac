// toyctl: runs the application's toy stack headless. The engine library
// is the one beside this program (or QUORVANTA_HAPTICORE_LIB); without it
// the faulted stand-in takes its place under the demo toy, as in the
// product. Every line on stdout is one JSON object:
//   {"type":"device","id":…,"name":…,"features":[…]}   a toy found
//   {"type":"event","text":…}                          a back-end event
//   {"type":"level","level":x}                         the demo toy's level
//   {"type":"outputLevel","level":x}                   the highest toy level
//   {"type":"log","line":…}                            a line of the library's log
//   {"type":"driven","id":…,"level":x}                 a toy driven at the level
//   {"type":"stopAll","latencyMs":x}                   stop all to the first toy's stop
//                                                      (simulated toys log theirs; else null)
//   {"type":"error","message":…}                       and the exit status is 1
//   {"type":"done","ok":true|false}
// With --ble at least one Bluetooth toy must turn up, connect and take its
// levels without a fault; otherwise the run fails.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "toys/engine/hapticore.h"
#include "toys/native/demo_device_backend.h"
#include "toys/native/faulted_toy_backend.h"
#include "toys/native/native_toy_backend.h"

namespace {

using namespace std::chrono_literals;
using qv::toys::DemoDeviceBackend;

struct Options {
  std::vector<std::string> simulated;
  bool ble = false;
  double level = 1.0;
  int seconds = 1;
};

// The library's log, as its threads hand it over.
struct LogLine {
  std::string text;
  std::chrono::steady_clock::time_point at;
};
std::mutex gLogMutex;
std::vector<LogLine> gLog;
extern "C" void collectLog(std::uint32_t, const char* line) {
  std::lock_guard lock(gLogMutex);
  gLog.push_back({line, std::chrono::steady_clock::now()});
}
std::vector<LogLine> takeLog() {
  std::lock_guard lock(gLogMutex);
  return std::exchange(gLog, {});
}
void installLogSink() {
  try {
    void* lib = qv::toys::openHapticoreLibrary();
    if (auto set = reinterpret_cast<decltype(&::toy_set_log_sink)>(dlsym(lib, "toy_set_log_sink")))
      set(&collectLog);
  } catch (const qv::toys::HapticoreException&) {
    // No library: the faulted stand-in reports why.
  }
}

void print(const nlohmann::json& line) {
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void usage() {
  std::cerr << "usage: toyctl [--simulated NAME,NAME…] [--ble] [--level X] [--seconds N]\n";
}

std::optional<Options> parse(const QStringList& args) {
  Options o;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    bool ok = true;
    if (a == "--ble") {
      o.ble = true;
    } else if (a == "--simulated" && hasValue) {
      for (const QString& name : args[++i].split(',', Qt::SkipEmptyParts))
        o.simulated.push_back(name.trimmed().toStdString());
    } else if (a == "--level" && hasValue) {
      o.level = args[++i].toDouble(&ok);
    } else if (a == "--seconds" && hasValue) {
      o.seconds = args[++i].toInt(&ok);
      ok = ok && o.seconds >= 0 && o.seconds <= 3600;
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

// The stack as the toy controller builds it: demo over native, or over
// the faulted stand-in when the library cannot be used.
std::unique_ptr<DemoDeviceBackend> buildStack(qv::base::Scheduler& scheduler, const Options& o) {
  std::unique_ptr<qv::toys::ToyBackend> inner;
  try {
    inner = qv::toys::NativeToyBackend::create(scheduler, {.ble = o.ble, .simulated = o.simulated});
  } catch (const qv::toys::HapticoreException& e) {
    print({{"type", "error"}, {"message", e.message()}});
    inner = std::make_unique<qv::toys::FaultedToyBackend>(e.error(), scheduler);
  }
  return std::make_unique<DemoDeviceBackend>(std::move(inner));
}

class Run {
 public:
  Run(Options options, qv::base::Scheduler& scheduler)
      : options_(std::move(options)), scheduler_(scheduler) {
    auto stack = buildStack(scheduler, options_);
    demo_ = stack.get();
    core_ = std::make_unique<qv::toys::Hapticore>(std::move(stack), qv::toys::stopwatchClock(),
                                                  qv::toys::ToyReconnectPolicy{}, scheduler);
    levelSub_ = demo_->levels().subscribe([](double v) {
      print({{"type", "level"}, {"level", v}});
    });
    outputSub_ = demo_->outputLevels().subscribe([](double v) {
      print({{"type", "outputLevel"}, {"level", v}});
    });
    eventSub_ = demo_->events().listen([this](const qv::toys::ToyBackendEvent& e) {
      print({{"type", "event"}, {"text", qv::toys::toString(e)}});
      // A toy that cannot take its levels was not driven.
      if (const auto* f = std::get_if<qv::toys::ToyFault>(&e); f && f->deviceId)
        faults_[*f->deviceId] = f->error.toString();
    });
    tick_ = scheduler.every(16ms, [this] { core_->tick(); });
    logs_ = scheduler.every(10ms, [this] { drainLog(); });
  }

  void drainLog() {
    for (const LogLine& l : takeLog()) {
      print({{"type", "log"}, {"line", l.text}});
      if (stopAt_ && l.at >= *stopAt_ && l.text.ends_with(": stop")) {
        const auto took = l.at - *stopAt_;
        stopAt_.reset();
        print({{"type", "stopAll"},
               {"latencyMs", std::chrono::duration<double, std::milli>(took).count()}});
      }
    }
  }

  QCoro::Task<int> go() {
    int status = 0;
    try {
      co_await core_->backend().startScan();
    } catch (const std::exception& e) {
      print({{"type", "error"}, {"message", std::string("scan: ") + e.what()}});
      status = 1;
    }
    // The demo toy, every simulated one and with --ble a Bluetooth toy, or
    // what turned up in 30 s (the engine alone may take 10 s to start).
    const std::size_t wanted = 1 + options_.simulated.size() + (options_.ble ? 1 : 0);
    for (int i = 0; i < 3000 && core_->registry().devices().size() < wanted; ++i)
      co_await scheduler_.delay(10ms);
    if (core_->registry().devices().size() < wanted) {
      print({{"type", "error"},
             {"message",
              options_.ble && core_->registry().devices().size() == 1 + options_.simulated.size()
                  ? "no Bluetooth toy was found"
                  : "not every toy was found"}});
      status = 1;
    }
    auto manual = std::make_shared<qv::toys::ManualSource>(core_->clock());
    core_->mixer().addSource(manual);
    core_->safety().authorizeLocal();
    for (const qv::toys::ToyDevice& d : core_->registry().devices()) {
      nlohmann::json features = nlohmann::json::array();
      for (const auto& f : d.features) features.push_back(f.toString());
      print({{"type", "device"}, {"id", d.id}, {"name", d.name}, {"features", features}});
      try {
        co_await core_->backend().connect(d.id);
      } catch (const std::exception& e) {
        print({{"type", "error"}, {"message", "connect " + d.id + ": " + e.what()}});
        status = 1;
        continue;
      }
      core_->enableDevice(d.id);
      bool driven = false;
      for (const auto& f : d.features) {
        if (qv::toys::isScalarKind(f.kind) || f.kind == qv::toys::ToyFeatureKind::rotate) {
          manual->setActuator({d.id, f.index, f.kind}, options_.level);
          driven = true;
        }
      }
      if (driven) drivenIds_.push_back(d.id);
    }
    core_->remapAuto();
    co_await scheduler_.delay(std::chrono::seconds(options_.seconds));
    // Driven means still connected and no fault: say so per toy, or fail.
    for (const std::string& id : drivenIds_) {
      const qv::toys::ToyDevice* d = core_->registry().find(id);
      if (auto f = faults_.find(id); f != faults_.end()) {
        print({{"type", "error"}, {"message", "drive " + id + ": " + f->second}});
        status = 1;
      } else if (d == nullptr || !d->connected()) {
        print({{"type", "error"}, {"message", "drive " + id + ": the toy went away"}});
        status = 1;
      } else {
        print({{"type", "driven"}, {"id", id}, {"level", options_.level}});
      }
    }
    stopAt_ = std::chrono::steady_clock::now();
    core_->safety().stopAll();
    for (int i = 0; i < 1000 && stopAt_; ++i) co_await scheduler_.delay(10ms);
    if (stopAt_) {
      print({{"type", "stopAll"}, {"latencyMs", nullptr}});
      stopAt_.reset();
    }
    tick_.cancel();
    co_await core_->dispose();
    drainLog();
    logs_.cancel();
    co_return status;
  }

 private:
  Options options_;
  qv::base::Scheduler& scheduler_;
  DemoDeviceBackend* demo_ = nullptr;
  std::unique_ptr<qv::toys::Hapticore> core_;
  qv::base::Subscription levelSub_, outputSub_, eventSub_;
  qv::base::TimerHandle tick_, logs_;
  std::optional<std::chrono::steady_clock::time_point> stopAt_;
  std::vector<std::string> drivenIds_;
  std::map<std::string, std::string> faults_;
};

QCoro::Task<> runAndQuit(Run& run) {
  int status = 1;
  try {
    status = co_await run.go();
  } catch (const std::exception& e) {
    print({{"type", "error"}, {"message", e.what()}});
  }
  print({{"type", "done"}, {"ok", status == 0}});
  QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto options = parse(QCoreApplication::arguments());
  if (!options) {
    usage();
    return 2;
  }
  installLogSink();
  qv::base::QtScheduler scheduler;
  Run run(*options, scheduler);
  QTimer::singleShot(0, [&run] { qv::base::runDetached(runAndQuit(run), "toyctl"); });
  return QCoreApplication::exec();
}
