/*
 * Lays a card over the bottom of a child widget and shows or hides it as setProblem() receives a
 * problem or none. The child fills the layout; the card stays outside it and is positioned by
 * placeCard(), on every resize and before every showing.
 */
#include "home/server_auth_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::home {

std::string ServerAuthBanner::textOf(const servers::ServerAuthProblem& problem) {
  // The storage text reads the same as the application's memberStorageFailed.
  return problem.message();
}

std::optional<std::string> ServerAuthBanner::actionOf(servers::MemberAuthPhase phase) {
  switch (phase) {
    case servers::MemberAuthPhase::removed:
      return std::nullopt;
    case servers::MemberAuthPhase::inviteRequired:
      return "Add invite";
    // Any phase not named above offers a retry, including one added to the enum later.
    default:
      return "Retry";
  }
}

ServerAuthBanner::ServerAuthBanner(std::function<void()> action, QWidget* child, QWidget* parent)
    : QWidget(parent), action_(std::move(action)), child_(child != nullptr ? child : new QWidget) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child_);

  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("server-auth-banner"));
  card_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the card itself, so the border and background do not spread to the label
  // and button inside it.
  card_->setStyleSheet(QStringLiteral(
      "#server-auth-banner{background:#182538;border:1px solid #40516A;border-radius:8px;}"));
  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(16, 12, 12, 12);
  text_ = new QLabel(card_);
  text_->setObjectName(QStringLiteral("server-auth-text"));
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setStyleSheet(QStringLiteral("color:#EEF5FF;"));
  row->addWidget(text_, 1);
  button_ = new QPushButton(card_);
  button_->setObjectName(QStringLiteral("server-auth-action"));
  button_->setFlat(true);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QStringLiteral("color:#56A9DF;font-weight:600;padding:6px 10px;"));
  // One callback serves both labels and is not told which was pressed; problem() still holds the
  // phase.
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    if (action_) action_();
  });
  row->addWidget(button_);
  card_->hide();
}

void ServerAuthBanner::setProblem(std::optional<servers::ServerAuthProblem> problem) {
  problem_ = std::move(problem);
  if (!problem_) {
    card_->hide();
    return;
  }
  const QString text = QString::fromStdString(textOf(*problem_));
  text_->setText(text);
  text_->setAccessibleName(text);
  const auto label = actionOf(problem_->phase);
  button_->setVisible(label.has_value());
  if (label) {
    button_->setText(QString::fromStdString(*label));
    button_->setAccessibleName(button_->text());
  }
  // Only after the text and the button's visibility are set, since the card's height depends on
  // both.
  placeCard();
  card_->show();
  // Keeps the card above the child, which fills the same area.
  card_->raise();
}

void ServerAuthBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

void ServerAuthBanner::placeCard() {
  const int width = std::max(0, this->width() - 32);
  // The wrapping text makes the height depend on the width; heightForWidth() is -1 when the layout
  // has no such dependence, and then the size hint serves.
  const int height =
      card_->heightForWidth(width) > 0 ? card_->heightForWidth(width) : card_->sizeHint().height();
  // In a 400 by 300 banner a card 60 high is 368 wide and sits at (16, 224), 16 from the left,
  // right and bottom edges.
  card_->setGeometry(16, this->height() - 16 - height, width, height);
}

}  // namespace qv::home
