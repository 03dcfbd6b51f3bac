// A card over the main page while a server's membership has a problem,
// with its one action ("Add invite", "Retry", or none after a removal).
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "servers/server_auth_problem.h"

class QLabel;
class QPushButton;

namespace qv::home {

class ServerAuthBanner : public QWidget {
 public:
  ServerAuthBanner(std::function<void()> action, QWidget* child, QWidget* parent = nullptr);
  void setProblem(std::optional<servers::ServerAuthProblem> problem);
  const std::optional<servers::ServerAuthProblem>& problem() const { return problem_; }
  QWidget* child() const { return child_; }
  QWidget* card() const { return card_; }

  // The card's text and its action's label (none for a removal).
  static std::string textOf(const servers::ServerAuthProblem& problem);
  static std::optional<std::string> actionOf(servers::MemberAuthPhase phase);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeCard();

  std::function<void()> action_;
  QWidget* child_;
  QWidget* card_;
  QLabel* text_;
  QPushButton* button_;
  std::optional<servers::ServerAuthProblem> problem_;
};

}  // namespace qv::home
