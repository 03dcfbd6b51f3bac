/*
 * Plays the plug-in's side of a channel for the store tests. The handler turns each incoming call
 * into a Call, records it, and either answers at once or queues it with its result object for
 * answerNext. Both paths end in answer, which consults failure first and then works on values.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/method_channel.h"

namespace qv::persistence::testing {

// A stand-in for the persistence plug-in on one channel: records every call
// and answers from a map, with failures on demand; with hold set it keeps
// the answers back until answerNext().
class FakePlugin {
 public:
  struct Call {
    std::string method;
    std::string key;
    std::optional<std::string> value;
  };

  FakePlugin(engine::BinaryMessenger& messenger, const char* channel)
      : channel_(messenger, channel) {
    channel_.setMethodCallHandler([this](const engine::MethodCall& call,
                                         std::unique_ptr<engine::MethodResult> result) {
      // A missing key is recorded as "", while a missing value stays nullopt, so tests can tell an
      // omitted value from an empty one.
      Call c{call.method, text(call.arguments, "key").value_or(""), text(call.arguments, "value")};
      calls.push_back(c);
      if (hold) {
        held_.emplace_back(std::move(c), std::move(result));
      } else {
        answer(c, *result);
      }
    });
  }
  // The handler captures this, so it is removed before the members go away.
  ~FakePlugin() { channel_.setMethodCallHandler({}); }

  // Needs at least one held call. Failure and values are consulted now, not when the call arrived,
  // so a test can change them in between.
  void answerNext() {
    auto [call, result] = std::move(held_.front());
    held_.pop_front();
    answer(call, *result);
  }
  size_t heldCount() const { return held_.size(); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }

  std::vector<Call> calls;
  std::map<std::string, std::string> values;
  // An error answer (code, message) for a call, or none to succeed.
  std::function<std::optional<std::pair<std::string, std::string>>(const Call&)> failure;
  bool hold = false;

 private:
  // Gives nullopt when the arguments are no map, the name is absent or its value is not a string.
  static std::optional<std::string> text(const engine::EncodableValue& arguments,
                                         const char* name) {
    const auto* map = arguments.get<engine::EncodableMap>();
    const auto* value = map ? engine::findKey(*map, name) : nullptr;
    const auto* s = value ? value->get<std::string>() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }

  void answer(const Call& c, engine::MethodResult& result) {
    if (failure) {
      // Returns before values is touched, so a refused write or delete changes nothing.
      if (auto f = failure(c)) return result.error(f->first, f->second);
    }
    if (c.method == "read" || c.method == "readSecret") {
      auto it = values.find(c.key);
      // An unknown key is a success without a value, not an error.
      return it == values.end() ? result.success() : result.success(it->second);
    }
    if (c.method == "write" || c.method == "writeSecret") {
      values[c.key] = c.value.value_or("");
    } else {
      // Any method other than the reads and writes above is treated as a delete.
      values.erase(c.key);
    }
    result.success();
  }

  engine::MethodChannel channel_;
  std::deque<std::pair<Call, std::unique_ptr<engine::MethodResult>>> held_;
};

}  // namespace qv::persistence::testing
