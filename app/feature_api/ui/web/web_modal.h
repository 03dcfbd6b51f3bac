// The modal dialog of the web-style screens: the window blurred and
// darkened behind a framed panel, answering the value the content closes
// it with (none when dismissed).
#pragma once

#include <QCoroTask>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace qv::web {

// The framed panel: width w − 38 up to maxWidth, height up to h − 32,
// padding 24 above 600 wide (else 16), centred.
class WebModal : public QWidget {
 public:
  WebModal(QWidget* content, double maxWidth, bool scrollable, QWidget* parent = nullptr);
  // Sizes itself for a window of w × h.
  void fitTo(QSize window);
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* content_;
  QScrollArea* scroll_ = nullptr;
  double maxWidth_;
};

using ModalBuilder = std::function<QWidget*(QWidget* parent)>;

// Shows the content above everything in the navigator of `context`.
QCoro::Task<std::optional<QVariant>> showWebModal(QWidget* context, ModalBuilder builder,
                                                  bool barrierDismissible = true,
                                                  double maxWidth = 900, bool scrollable = true);
// Closes the modal that holds `inside` with a value.
void closeWebModal(QWidget* inside, std::optional<QVariant> value = std::nullopt);

}  // namespace qv::web
