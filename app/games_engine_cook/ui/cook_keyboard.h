#pragma once
// The cook screens' keyboard layer: the logical key of a key event (the
// X keysym when the platform gives one, so Left and Right Shift differ and
// keypad keys are their own, else the toolkit's key code), its label, and
// the set of keys held now. A key is released by the physical key that
// pressed it, so a Shift let go first does not leave a letter held. The
// held set empties when the screen loses focus, its window is deactivated
// or the application leaves the foreground: a key released elsewhere never
// reaches us.
#include <QObject>
#include <QString>

#include <map>

#include "games_engine_cook/controls/cook_keys.h"

class QKeyEvent;
class QWidget;

namespace qv::games::cook {

class CookKeyboard final : public QObject {
 public:
  // Watches `screen` (and its window) for keys and focus.
  explicit CookKeyboard(QWidget* screen);
  ~CookKeyboard() override;

  const HeldKeys& held() const noexcept { return held_; }
  void clear() noexcept;

  static LogicalKey logicalKey(const QKeyEvent& event);
  // Our label, else the toolkit's name of the key; may be empty.
  static QString label(LogicalKey key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void press(const QKeyEvent& event);
  void release(const QKeyEvent& event);

  QWidget* screen_;
  HeldKeys held_;
  // Physical key (scan code) to the logical key it pressed.
  std::map<quint32, LogicalKey> byScanCode_;
};

}  // namespace qv::games::cook
