#pragma once
// Refusals of live interaction by the server, as the user reads them.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::chat {

// "account_required", "banned", "kicked", "revoked", "private_room"; none
// for any other key.
std::optional<std::string> liveRefusalText(std::string_view key);

class LiveRefusedException : public std::runtime_error {
 public:
  LiveRefusedException(std::string text, bool accountRequired)
      : std::runtime_error(text), text_(std::move(text)), accountRequired_(accountRequired) {}
  const std::string& text() const noexcept { return text_; }
  bool accountRequired() const noexcept { return accountRequired_; }

 private:
  std::string text_;
  bool accountRequired_;
};

}  // namespace qv::chat
