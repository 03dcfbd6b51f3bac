#pragma once
// Errors of the voice-core binding raised for the caller's own mistakes and
// for malformed native output.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv::audio {

// Native output that does not have its documented layout.
class AudioFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument outside its range, named.
class AudioRangeError : public std::out_of_range {
 public:
  // "RangeError (name): Invalid value: Not in inclusive range min..max: value"
  static AudioRangeError inclusive(std::int64_t value, std::int64_t min, std::int64_t max,
                                   std::string name) {
    std::string message = "RangeError (" + name + "): Invalid value: Not in inclusive range " +
                          std::to_string(min) + ".." + std::to_string(max) + ": " +
                          std::to_string(value);
    return AudioRangeError(message, std::move(name));
  }
  AudioRangeError(const std::string& message, std::string name = {})
      : std::out_of_range(message), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

}  // namespace qv::audio
