#pragma once
// A join failure whose text is already the sentence for the user.
#include <stdexcept>
#include <string>

namespace qv::session {

class MurmurlinkSessionFailure : public std::runtime_error {
 public:
  explicit MurmurlinkSessionFailure(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace qv::session
