#pragma once
// Where the user chooses a room and joins it: the expired-invite notice,
// the room selector, the status line, the headphone advice and the "Live"
// and "Stream" buttons; in a session the status line alone. Every join goes
// through the main screen's join entry (its double-tap latch).
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

#include "base/subscription.h"
#include "shell/session_controls.h"
#include "shell/shell_state.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::room {
class RoomCatalogService;
}

namespace qv::session_ui {

using JoinEntry = std::function<void(shell::ShellIntentKind)>;

// The amber advice line; a constant element.
class HeadphoneNotice : public QWidget {
 public:
  explicit HeadphoneNotice(QWidget* parent = nullptr);
};

// The status text, with the friend-call countdown heard in 30 s steps.
class StatusLine : public QWidget {
 public:
  explicit StatusLine(QWidget* parent = nullptr);
  void setText(const std::string& text);
  QLabel* label() const { return label_; }
  // What a screen reader hears; none when the text is read as shown.
  const std::optional<std::string>& announced() const { return announced_; }

 private:
  QLabel* label_;
  std::optional<std::string> announced_;
};

class SessionSection : public QWidget {
 public:
  // The catalogue, when given, outlives the section.
  SessionSection(shell::ShellState state, JoinEntry join, room::RoomCatalogService* catalogue,
                 QWidget* parent = nullptr);
  ~SessionSection() override;

  void setState(shell::ShellState state);
  void setBottomInset(double inset);
  // Rebuilds for the available height and answers the height to give it.
  int heightFor(double availableHeight);
  // Lays the section out again for the window's current width.
  void rebuild();
  const shell::ShellState& state() const { return state_; }
  // Shows nothing and takes no room (in a session without rows).
  bool empty() const { return rows_.empty(); }
  StatusLine* statusLine() const { return status_; }

  // The live choice: account check, dialog, then the join entry.
  QCoro::Task<> chooseLive();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildRow(shell::SectionRow row, QWidget* parent);
  QWidget* buildRoomSelect(QWidget* parent);
  QWidget* buildJoinButtons(QWidget* parent);
  double windowWidth() const;
  // The named control of the shown rows that has the keyboard, if any.
  QString focusedRowControl() const;

  shell::ShellState state_;
  JoinEntry join_;
  room::RoomCatalogService* catalogue_;
  double bottomInset_ = 0;
  double availableHeight_ = 0;
  std::vector<shell::SectionRowSpec> rows_;
  shell::SectionPlacement placement_;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  StatusLine* status_ = nullptr;
  std::string shapeKey_;
  base::Subscription catalogueSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the "Join live" dialog: true (microphone on), false (off), none
// (cancelled or dismissed).
QCoro::Task<std::optional<bool>> showLiveJoinModal(QWidget* context);

// The dialog's content.
class LiveJoinModal : public QWidget {
 public:
  explicit LiveJoinModal(QWidget* parent = nullptr);
};

}  // namespace qv::session_ui
