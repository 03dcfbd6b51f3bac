// What the add-server dialogs exchange with their backend, and their texts.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::sidebar {

// What an invite tells before it is redeemed. Only the backend makes one;
// the dialogs hand the very object back, so the backend may key on it.
struct AddServerPreview {
  std::string name;
  std::string host;
};
using PreviewHandle = std::shared_ptr<const AddServerPreview>;

// An invite that cannot be used; the message is shown unchanged.
class AddServerFailure : public std::runtime_error {
 public:
  explicit AddServerFailure(std::string message) : std::runtime_error(std::move(message)) {}
  std::string message() const { return what(); }
};

struct AddServerStrings {
  std::string title;
  std::string instructions;
  std::string busy;
  std::string willBeAdded;
  std::string alreadyAddedTitle;
  std::string cannotAddTitle;
  std::string removeBody;
  std::string saveFailed;
  std::string unreachable;
  // Under the link field while it holds text that is no invite link.
  std::string notAnInvite;
  std::function<std::string(std::string_view name, std::string_view host)> inviteIsFor;
  std::function<std::string(std::string_view name)> confirmTitle;
  std::function<std::string(std::string_view host)> hostLine;
  std::function<std::string(std::string_view name)> alreadyInServers;
  std::function<std::string(std::string_view name)> removeTitle;

  // The application's English texts with plain formatters; the application
  // binds the five formatters to its localisations.
  static AddServerStrings english();
};

// The name used on a new server: trimmed, "Guest" when blank.
std::string nameOnServer(std::string_view typed);
// Leading and trailing white space removed.
std::string trimmed(std::string_view text);

}  // namespace qv::sidebar
