#pragma once
// The cook settings screen: the options of look and sound, controls and
// assists, the touch layout, the key bindings with a dialog that takes the
// next key for a slot, and the way to the game credits. Everything is read
// from the personal bests when the list is built.
#include <QLabel>
#include <QWidget>

#include <memory>

#include "base/lifetime_guard.h"
#include "games_engine_cook/controls/cook_settings.h"

class QVBoxLayout;

namespace qv::ui {
class Route;
}

namespace qv::games::cook {

inline constexpr const char* kCookSettingsNote =
    "Saved with your games data, on this device and in your account when signed in. Never "
    "sent to your friend.";

class CookSettingsPage : public QWidget {
 public:
  explicit CookSettingsPage(QWidget* parent = nullptr);
  // Builds the list again from the stored values.
  void rebuild();
  // Opens the dialog that binds the next key pressed to the slot.
  void rebind(CookAction action, int slot);
  // The label a key button shows.
  static QString keyText(CookAction action, int slot);

 private:
  QWidget* list_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  base::LifetimeGuard guard_;
};

// The dialog's content: the action's label, the message and "Cancel"; it
// keeps the keyboard and consumes every key.
class CookRebindDialog : public QWidget {
 public:
  CookRebindDialog(CookAction action, int slot, QWidget* parent = nullptr);
  QString message() const { return message_->text(); }

 protected:
  bool event(QEvent* event) override;

 private:
  CookAction action_;
  int slot_;
  QLabel* message_;
};

std::unique_ptr<ui::Route> cookSettingsRoute();

}  // namespace qv::games::cook
