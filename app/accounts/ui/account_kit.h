#pragma once
// The blocks of every account screen: the page frame, the labelled input
// with the password toggle, full-width buttons, link buttons and message
// boxes. Each control carries its identifier as its object name.
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "feature_api/ui/web/web_buttons.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace qv::account_ui {

class AccountScaffold : public QWidget {
 public:
  AccountScaffold(const QString& title, const QString& titleId, const QString& pageId,
                  std::function<void()> onBack, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  // The content list, at most 480 wide and centred.
  QVBoxLayout* list() const { return list_; }
  // Removes every child of the list.
  void clear();

 private:
  QLabel* title_;
  QVBoxLayout* list_;
};

struct AccountFieldOptions {
  QString id;
  QString label;
  QString hint;
  bool password = false;
  bool email = false;
  std::function<void()> onSubmitted;
  std::function<void()> onChanged;
  bool autofocus = false;
};

class AccountField : public QWidget {
 public:
  explicit AccountField(AccountFieldOptions options, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  void setError(const std::optional<QString>& error);
  void setInputEnabled(bool enabled);
  QLineEdit* input() const { return input_; }
  QToolButton* toggle() const { return toggle_; }
  bool revealed() const { return revealed_; }

 private:
  void applyReveal();

  AccountFieldOptions options_;
  QLineEdit* input_;
  QToolButton* toggle_ = nullptr;
  QLabel* error_;
  bool revealed_ = false;
};

// A full-width web button; changing label or action replaces the button.
class AccountButton : public QWidget {
 public:
  AccountButton(const QString& label, std::function<void()> onPressed, web::WebBtnKind kind,
                const QString& id, QWidget* parent = nullptr);
  void set(const QString& label, std::function<void()> onPressed);
  web::WebBtn* button() const { return button_; }

 private:
  web::WebBtnKind kind_;
  QString id_;
  web::WebBtn* button_ = nullptr;
};

QWidget* accountLinkButton(const QString& label, std::function<void()> onPressed, const QString& id,
                           QWidget* parent = nullptr);
// An error box, or an information box announced as a live region.
QWidget* accountMessage(const QString& text, bool isError, const QString& id = QString(),
                        QWidget* parent = nullptr);
// Takes a widget out of its page at once (so no lookup finds it) and
// deletes it on the next turn of the loop.
void retireWidget(QWidget* widget);
// A plain paragraph of the page.
QLabel* accountText(const QString& text, QWidget* parent = nullptr);

}  // namespace qv::account_ui
