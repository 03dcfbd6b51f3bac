#pragma once
// What the screens ask of the account rule for live interaction on the
// built-in server: whether the user is a locked guest, a prompt to log in or
// sign up, and the server's refusals. `AccountLiveAccess` is the product's;
// tests and neighbours may give their own.
#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/broadcast.h"
#include "v2_client/v2_state.h"

class QWidget;

namespace qv::account {

// How the account screens open: by the state, or at log-in or sign-up.
enum class AccountStart { automatic, login, signUp };

class LiveAccess {
 public:
  virtual ~LiveAccess() = default;
  virtual bool guestLocked() const = 0;
  // False (after prompting) for a locked guest; true otherwise.
  virtual QCoro::Task<bool> ensureAccount(QWidget* context) = 0;
  virtual QCoro::Task<> prompt(QWidget* context) = 0;
  // The server said the action needs an account.
  virtual QCoro::Task<> serverRequiresAccount(QWidget* context) = 0;
  virtual QCoro::Task<> showRefusal(QWidget* context, v2::V2Refusal refusal) = 0;
  // After every change of `guestLocked`'s inputs.
  virtual base::Broadcast<>& changes() = 0;
};

// A chat message refused by the server with a live refusal code.
class LiveRefusedException : public std::runtime_error {
 public:
  LiveRefusedException(std::string message, bool accountRequired)
      : std::runtime_error(message),
        message_(std::move(message)),
        accountRequired_(accountRequired) {}
  const std::string& message() const { return message_; }
  bool accountRequired() const { return accountRequired_; }

 private:
  std::string message_;
  bool accountRequired_;
};

}  // namespace qv::account
