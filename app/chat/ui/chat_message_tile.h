#pragma once
// One room chat line, and the editor shown in its place while the user
// edits one of their own lines.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "safety/ui/safety_menu.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace qv::emoji {
class EmojiInput;
}
namespace qv::web {
class IconBtn;
}

namespace qv::chat_ui {

// A chat text field of min to max lines.
QPlainTextEdit* makeChatField(QWidget* parent, const QString& name, int minLines, int maxLines);
// Holds the field to the limit in UTF-16 units, the unit lines are
// counted in when they are sent: of what is typed or pasted past it, what
// fits goes in. `told` hears the units used after each change, and whether
// the limit just cut something.
void capChatField(QPlainTextEdit* field, int maxUnits,
                  std::function<void(int used, bool cut)> told = {});

class ChatEditPanel : public QWidget {
 public:
  static constexpr int kMaxUnits = 1000;
  struct Actions {
    std::function<void()> save;
    std::function<void()> remove;
    std::function<void()> cancel;
  };
  ChatEditPanel(const QString& text, Actions actions, QWidget* parent = nullptr);

  QPlainTextEdit* input() const { return input_; }
  QString text() const;
  void setBusy(bool busy);
  void setError(const std::optional<QString>& error);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Actions actions_;
  QPlainTextEdit* input_ = nullptr;
  emoji::EmojiInput* emoji_ = nullptr;
  QPushButton* cancel_ = nullptr;
  web::IconBtn* delete_ = nullptr;
  web::IconBtn* save_ = nullptr;
  QLabel* error_ = nullptr;
};

// What a tile shows; a tile is rebuilt only when this changes.
struct ChatTileLook {
  QString id;
  QString header;
  QString text;
  bool edited = false;
  bool mine = false;
  bool editing = false;
  std::optional<safety_ui::SafetyTarget> safety;
  bool operator==(const ChatTileLook& o) const {
    return id == o.id && header == o.header && text == o.text && edited == o.edited &&
           mine == o.mine && editing == o.editing && safety.has_value() == o.safety.has_value();
  }
};

class ChatMessageTile : public QWidget {
 public:
  static constexpr int kLongPressMs = 500;
  struct Actions {
    std::function<void()> startEditing;
    std::function<void()> cancelEditing;
    std::function<QCoro::Task<>(QString)> save;
    std::function<QCoro::Task<>()> remove;
  };
  ChatMessageTile(ChatTileLook look, Actions actions, QWidget* parent = nullptr);

  const ChatTileLook& look() const { return look_; }
  ChatEditPanel* editor() const { return editor_; }
  bool busy() const { return busy_; }
  std::optional<QString> error() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void saveEdit();
  QCoro::Task<> run(std::function<QCoro::Task<>()> action);

  ChatTileLook look_;
  Actions actions_;
  ChatEditPanel* editor_ = nullptr;
  QTimer* press_ = nullptr;
  bool busy_ = false;
  std::optional<QString> error_;
};

}  // namespace qv::chat_ui
