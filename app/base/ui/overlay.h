// The layer above a view's pages: modals, menus and transient messages sit
// in it, and it lets the pointer through wherever it shows nothing.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPainter;
class QTimer;

namespace qv::ui {

class OverlayLayer : public QWidget {
 public:
  // Covers `host` and follows its size.
  explicit OverlayLayer(QWidget* host);
  // Covers another host from now on, with what it holds.
  void setHost(QWidget* host);

  // Adds an entry above the others; the layer takes it.
  void insert(QWidget* entry);
  void remove(QWidget* entry);
  // Shows or hides an entry the layer holds (a dialog under a page pushed
  // over it); a hidden entry neither draws nor takes the pointer.
  void setEntryShown(QWidget* entry, bool shown);
  int entryCount() const;
  // A short message at the bottom ("snack bar"), replaced by the next one;
  // `identifier` names it for as long as it shows.
  void showMessage(const QString& text, int milliseconds = 4000,
                   const QString& identifier = QStringLiteral("overlay-message"));
  QLabel* message() const { return message_; }
  // Takes the message away at once (it belonged to a state that ended).
  void clearMessages();
  // Paints what lies under `inside` (a widget in one of the entries) as it
  // is now: the host's shown pages, then the entries below that one. `area`
  // is in the coordinates of `inside`, and lands at the painter's origin.
  // A modal's backdrop draws from this; a picture taken at opening goes
  // stale, and one of the whole window puts the window into the layer.
  void renderBelow(const QWidget* inside, QPainter& painter, const QRect& area) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateTransparency();
  void placeMessage();

  QLabel* message_ = nullptr;
  QTimer* messageTimer_ = nullptr;
};

}  // namespace qv::ui
