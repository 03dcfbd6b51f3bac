/*
 * Builds two small modal dialogs and waits for them to close. In the sign-in dialog a button's
 * choice travels through closeWebModal as an int inside a QVariant, and the waiting coroutine
 * turns it back into an AccountStart. The other dialog passes no value, so its coroutine simply
 * ends when the modal closes.
 */
#include "accounts/ui/login_required_modal.h"

#include <QLabel>
#include <QVBoxLayout>

#include "accounts/ui/account_kit.h"
#include "feature_api/ui/web/web_modal.h"

namespace qv::account_ui {

LoginRequiredModal::LoginRequiredModal(QWidget* parent) : QWidget(parent) {
  setObjectName("login-required-modal");
  setAccessibleName("Quorvanta Account Sign In");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Quorvanta Account Sign In", this);
  title->setObjectName("login-required-title");
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  layout->addWidget(accountText(
      "Without an account you can only watch a stream. To talk, chat, call or talk to friends, "
      "sign up or log in.",
      this));
  // Builds a click handler for one answer. The handler copies the choice, since it runs long after
  // this constructor has returned; an empty choice closes the modal without a value.
  auto closeWith = [this](std::optional<account::AccountStart> choice) {
    return [this, choice] {
      web::closeWebModal(
          this, choice ? std::optional<QVariant>(static_cast<int>(*choice)) : std::nullopt);
    };
  };
  layout->addWidget(new AccountButton("Sign up", closeWith(account::AccountStart::signUp),
                                      web::WebBtnKind::primary, "gate-signup", this));
  layout->addWidget(new AccountButton("Log in", closeWith(account::AccountStart::login),
                                      web::WebBtnKind::secondary, "gate-login", this));
  layout->addWidget(new AccountButton("Not now", closeWith(std::nullopt),
                                      web::WebBtnKind::secondary, "gate-notnow", this));
}

QCoro::Task<std::optional<account::AccountStart>> showLoginRequiredModal(QWidget* context) {
  auto showing = web::showWebModal(
      context, [](QWidget* parent) { return new LoginRequiredModal(parent); }, true, 440);
  const std::optional<QVariant> value = co_await std::move(showing);
  // No value and an invalid QVariant both count as no choice. This test must come before toInt,
  // which gives 0 for an invalid variant, and that 0 would then be cast to AccountStart as if it
  // had been picked.
  if (!value || !value->isValid()) co_return std::nullopt;
  co_return static_cast<account::AccountStart>(value->toInt());
}

QCoro::Task<> showLiveAccessDialog(QWidget* context, std::string title, std::string text) {
  auto showing = web::showWebModal(
      context,
      [title, text](QWidget* parent) -> QWidget* {
        auto* box = new QWidget(parent);
        box->setObjectName("live-access-dialog");
        box->setAccessibleName(QString::fromStdString(title));
        auto* layout = new QVBoxLayout(box);
        auto* heading = new QLabel(QString::fromStdString(title), box);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        layout->addWidget(heading);
        layout->addWidget(accountText(QString::fromStdString(text), box));
        layout->addWidget(new AccountButton(
            "OK", [box] { web::closeWebModal(box); }, web::WebBtnKind::primary, "live-access-ok",
            box));
        return box;
      },
      true, 440);
  co_await std::move(showing);
}

}  // namespace qv::account_ui
