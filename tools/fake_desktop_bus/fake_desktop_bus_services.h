#pragma once

#include <QDBusContext>
#include <QObject>
#include <atomic>
#include <mutex>
#include <set>

namespace qv::testing {

class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::atomic<bool> fail{false};
  std::atomic<int> calls{0};
  int active() const {
    std::lock_guard lk(lock_);
    return static_cast<int>(cookies_.size());
  }

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason);
  void UnInhibit(uint cookie);

 private:
  mutable std::mutex lock_;
  std::set<uint> cookies_;
  uint next_ = 100;
};

class FakeNetworkManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
  Q_PROPERTY(uint Metered READ metered)
 public:
  std::atomic<uint> value{0};
  std::atomic<int> reads{0};
  uint metered() {
    reads.fetch_add(1);
    return value.load();
  }
};

}  // namespace qv::testing
