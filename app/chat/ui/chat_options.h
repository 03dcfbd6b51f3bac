#pragma once
// The chat options behind the gear beside the composer: removing all of
// the user's lines in the room; and the line that tells when lines were
// last removed.
#include <QCoroTask>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPushButton;

namespace qv::web {
class WebBtn;
}

namespace qv::chat_ui {

using RemoveMine = std::function<QCoro::Task<>()>;

class ChatOptionsModal : public QWidget {
 public:
  explicit ChatOptionsModal(RemoveMine onRemove, QWidget* parent = nullptr);
  bool busy() const { return busy_; }
  bool done() const { return done_; }

 private:
  QCoro::Task<> yes();
  void refresh();

  RemoveMine onRemove_;
  bool busy_ = false;
  bool done_ = false;
  QLabel* doneLine_ = nullptr;
  web::WebBtn* yes_ = nullptr;
  web::WebBtn* no_ = nullptr;
};

// Completes when the dialog closes.
QCoro::Task<> showChatOptions(QWidget* context, RemoveMine onRemove);

class ChatGearMenu : public QWidget {
 public:
  explicit ChatGearMenu(RemoveMine onRemove, QWidget* parent = nullptr);
};

class ChatLastRemovedLine : public QLabel {
 public:
  explicit ChatLastRemovedLine(std::int64_t atMs, QWidget* parent = nullptr);
};

}  // namespace qv::chat_ui
