#pragma once
// The small dialog that asks a guest to sign up or log in before something
// that needs an account; a tap outside answers no choice.
#include <QCoroTask>
#include <QWidget>

#include <optional>
#include <string>

#include "accounts/live_access.h"

namespace qv::account_ui {

class LoginRequiredModal : public QWidget {
 public:
  explicit LoginRequiredModal(QWidget* parent = nullptr);
};

// log-in, sign-up, or none ("Not now", or dismissed).
QCoro::Task<std::optional<account::AccountStart>> showLoginRequiredModal(QWidget* context);

// A modal dialog with a title, a text and "OK" (the refusals of live access).
QCoro::Task<> showLiveAccessDialog(QWidget* context, std::string title, std::string text);

}  // namespace qv::account_ui
