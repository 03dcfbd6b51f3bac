// The prompt that asks a listener, after hours of playback, whether to keep
// the stream running. It only answers; the caller acts on the answer.
#pragma once

#include <QCoroTask>
#include <QWidget>

namespace qv::settings {

inline constexpr const char* kStillListeningTitle = "Are you still listening?";

// The card: heading, text, "Keep Listening" and "Disconnect Now".
class StillListeningModal : public QWidget {
 public:
  explicit StillListeningModal(QWidget* parent = nullptr);
  // 480 wide where the window allows it.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// True for "Keep Listening"; false for "Disconnect Now" or when the prompt
// was closed without an answer. The dimmed backdrop does not close it.
QCoro::Task<bool> showStillListeningModal(QWidget* context);

}  // namespace qv::settings
