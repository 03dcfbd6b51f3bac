#pragma once
// The small dialog that asks a guest to sign up or log in before something
// that needs an account; a tap outside answers no choice.
#include <QCoroTask>
#include <QWidget>

#include <optional>

#include "main/features/account/live_access.h"

namespace qv::account_ui {

class LoginRequiredModal : public QWidget {
 public:
  explicit LoginRequiredModal(QWidget* parent = nullptr);
};

// log-in, sign-up, or none ("Not now", or dismissed).
QCoro::Task<std::optional<account::AccountStart>> showLoginRequiredModal(QWidget* context);

}  // namespace qv::account_ui
