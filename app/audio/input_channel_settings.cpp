/*
 * Remembers, for each input device name, which of two inputs to process and whether they form a
 * stereo pair, and keeps the plug-in in step. refresh sets the device that the getters and setters
 * then work on. A setter edits that device's entry, then notifies, pushes and saves the whole
 * table as JSON, which load reads back.
 */
#include "audio/input_channel_settings.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "audio/encodable_read.h"
#include "base/bounded_json.h"
#include "base/detached_task.h"

namespace qv::audio {

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// The count may arrive as a 32-bit integer, a 64-bit integer or a double, so 2 and 2.0 both give
// 2. A missing key, another type or a non-finite double counts as one channel.
int channelCount(const EncodableMap& map) {
  const EncodableValue* v = engine::findKey(map, "inputChannels");
  if (v == nullptr) return 1;
  if (const auto* i = v->get<std::int32_t>()) return *i;
  if (const auto* l = v->get<std::int64_t>()) return static_cast<int>(*l);
  if (const auto* d = v->get<double>()) return std::isfinite(*d) ? static_cast<int>(*d) : 1;
  return 1;
}

// Swallows a failed push: the plug-in keeps what it had.
QCoro::Task<void> pushQuietly(InputChannelSettings::PushHook hook, int mask, bool stereo) {
  try {
    co_await hook(mask, stereo);
  } catch (...) {
  }
}

}  // namespace

InputChannelSettings& InputChannelSettings::instance() {
  static InputChannelSettings settings;
  return settings;
}

// A device without an entry gets the defaults, and the lookup stores nothing.
InputChannelSettings::Entry InputChannelSettings::current() const {
  const auto it = entries_.find(inputName_);
  return it == entries_.end() ? Entry{} : it->second;
}

int InputChannelSettings::mask() const {
  if (inputChannels_ < 2) return 3;
  // With input 1 off and input 2 on this gives 0 | 2 = 2.
  const Entry e = current();
  return (e.p1 ? 1 : 0) | (e.p2 ? 2 : 0);
}

void InputChannelSettings::setInput1Processed(bool on) {
  change([on](Entry& e) { e.p1 = on; });
}

void InputChannelSettings::setInput2Processed(bool on) {
  change([on](Entry& e) { e.p2 = on; });
}

void InputChannelSettings::setStereoMic(bool on) {
  change([on](Entry& e) { e.stereo = on; });
}

void InputChannelSettings::change(const std::function<void(Entry&)>& edit) {
  if (inputName_.empty()) return;
  Entry next = current();
  edit(next);
  entries_[inputName_] = next;
  notify();
  push();
  if (!save_) return;
  try {
    save_(toJson());
  } catch (...) {
  }
}

void InputChannelSettings::push() {
  if (!push_) return;
  // The mask and stereo flag are computed now and the hook is copied into the task, so later edits
  // do not alter a push under way.
  base::runDetached(pushQuietly(push_, mask(), stereoSelected()), "input channel push");
}

QCoro::Task<void> InputChannelSettings::refresh() {
  if (!status_) co_return;
  auto alive = alive_.token();
  // The copy keeps the callable alive while suspended, even if setStatusHook replaces the member.
  StatusHook hook = status_;
  std::optional<EncodableMap> status;
  try {
    status = co_await hook();
  } catch (...) {
    co_return;
  }
  if (!alive || !status) co_return;
  const EncodableValue* nameValue = engine::findKey(*status, "inputName");
  const auto* nameText = nameValue ? nameValue->get<std::string>() : nullptr;
  const std::string name = nameText ? *nameText : std::string();
  const int channels = channelCount(*status);
  const bool stereoActive = isTrueAt(*status, "stereoActive");
  const bool guarded = isTrueAt(*status, "guarded");
  const bool inputChanged = name != inputName_ || channels != inputChannels_;
  const bool statusChanged = inputChanged || stereoActive != stereoActive_ || guarded != guarded_;
  // Stored before push, which derives its mask from the name and channel count.
  inputName_ = name;
  inputChannels_ = channels;
  stereoActive_ = stereoActive;
  guarded_ = guarded;
  if (inputChanged) push();
  if (statusChanged) notify();
}

std::string InputChannelSettings::toJson() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [name, e] : entries_) {
    doc[name] = {{"p1", e.p1}, {"p2", e.p2}, {"stereo", e.stereo}};
  }
  // The replace handler substitutes invalid UTF-8 in a device name, where the default one would
  // throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void InputChannelSettings::load(const std::optional<std::string>& text) {
  entries_.clear();
  if (!text || text->empty()) return;
  const auto doc = app::parseJsonBounded(*text);
  if (doc && doc->is_object()) {
    for (const auto& item : doc->items()) {
      const auto& value = item.value();
      if (!value.is_object()) continue;
      // A missing key or a value other than false leaves processing on, while stereo needs an
      // explicit true.
      auto notFalse = [&](const char* key) {
        const auto it = value.find(key);
        return !(it != value.end() && *it == false);
      };
      const auto stereo = value.find("stereo");
      entries_[item.key()] =
          Entry{notFalse("p1"), notFalse("p2"), stereo != value.end() && *stereo == true};
    }
  }
  notify();
}

}  // namespace qv::audio
