// Persistent text slots: the plain store the host is built with, and one
// module's slot in it.
#pragma once

#include <QCoroTask>

#include <optional>
#include <string>

namespace qv::feature {

// The plain key/value store (the composition root adapts the application's).
class AppPersistence {
 public:
  virtual ~AppPersistence() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<> write(std::string key, std::string text) = 0;
};

// One module's slot of persistent state.
class ModuleStorage {
 public:
  virtual ~ModuleStorage() = default;
  // None when the slot is empty.
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string text) = 0;
};

}  // namespace qv::feature
