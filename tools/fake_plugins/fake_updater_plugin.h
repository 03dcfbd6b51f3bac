#pragma once
// The platform side of "quorvanta/updater" for tests: answers "available",
// "version" and "state" as scripted (or fails them), records "check" and
// "busy", and pushes "state" maps to the application on demand.
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::tools {

class FakeUpdaterPlugin {
 public:
  enum class Answer { value, error, notImplemented };
  struct Call {
    std::string method;
    engine::EncodableValue arguments;
  };

  explicit FakeUpdaterPlugin(engine::BinaryMessenger& platformSide);
  ~FakeUpdaterPlugin();
  FakeUpdaterPlugin(const FakeUpdaterPlugin&) = delete;
  FakeUpdaterPlugin& operator=(const FakeUpdaterPlugin&) = delete;

  // How every method answers, and the values it answers with.
  void setAnswer(Answer answer) { answer_ = answer; }
  void setAvailable(engine::EncodableValue available) { available_ = std::move(available); }
  void setVersion(engine::EncodableValue version) { version_ = std::move(version); }
  void setState(engine::EncodableValue state) { state_ = std::move(state); }

  // A "state" call to the application, as the plug-in sends on a change.
  void push(engine::EncodableValue state);
  // {"phase": phase, "userInitiated": user} plus the given members.
  static engine::EncodableValue stateMap(const std::string& phase, bool userInitiated = false,
                                         engine::EncodableMap extra = {});

  const std::vector<Call>& calls() const { return calls_; }
  int count(const std::string& method) const;
  // The arguments of the last "busy", or none before any.
  std::optional<engine::EncodableValue> lastBusy() const;

 private:
  engine::BinaryMessenger& messenger_;
  Answer answer_ = Answer::value;
  engine::EncodableValue available_{true};
  engine::EncodableValue version_{std::string("1.0.1.29")};
  engine::EncodableValue state_;
  std::vector<Call> calls_;
};

}  // namespace qv::tools
