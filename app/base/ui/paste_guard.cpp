/*
 * Handles the paste shortcut and the middle-button release for the whole application before a text
 * edit sees them, and inserts the clipboard's plain text itself. For each such event editOf
 * decides whether the target is an editable text edit, and pasteText fills it. A handled event is
 * consumed, so the edit does not paste a second time; the rest pass through.
 */
#include "base/ui/paste_guard.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace qv::ui {
namespace {

// The editable text edit that `watched` is, or whose viewport it is.
QAbstractScrollArea* editOf(QObject* watched, bool viewport) {
  // Key presses reach the edit itself, while mouse events reach its viewport, a child of the edit.
  QObject* candidate = viewport ? watched->parent() : watched;
  auto* plain = qobject_cast<QPlainTextEdit*>(candidate);
  auto* rich = qobject_cast<QTextEdit*>(candidate);
  QAbstractScrollArea* edit = plain != nullptr ? static_cast<QAbstractScrollArea*>(plain) : rich;
  // Other children have the edit as parent too, so the viewport is compared explicitly.
  if (edit == nullptr || (viewport && edit->viewport() != watched)) return nullptr;
  if (plain != nullptr ? plain->isReadOnly() : rich->isReadOnly()) return nullptr;
  return edit;
}

void pasteText(QAbstractScrollArea* edit, QClipboard::Mode mode) {
  const QString text = QGuiApplication::clipboard()->text(mode);
  // The callers consume the event even then, so a clipboard holding only an image pastes nothing.
  if (text.isEmpty()) return;
  if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) {
    plain->insertPlainText(text);
    // Inserting does not scroll, so the end of a long paste could stay out of sight.
    plain->ensureCursorVisible();
  } else if (auto* rich = qobject_cast<QTextEdit*>(edit)) {
    rich->insertPlainText(text);
    rich->ensureCursorVisible();
  }
}

class PasteGuard final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Paste)) return false;
        QAbstractScrollArea* edit = editOf(watched, false);
        if (edit == nullptr) return false;
        pasteText(edit, QClipboard::Clipboard);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // X11's selection, pasted where the middle button lets go.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton ||
            !QGuiApplication::clipboard()->supportsSelection())
          return false;
        QAbstractScrollArea* edit = editOf(watched, true);
        if (edit == nullptr) return false;
        const QPoint at = mouse->position().toPoint();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) {
          // The position is already in viewport coordinates, as cursorForPosition expects. The new
          // cursor has no selection, so the text is inserted there and replaces nothing.
          plain->setTextCursor(plain->cursorForPosition(at));
        } else if (auto* rich = qobject_cast<QTextEdit*>(edit)) {
          rich->setTextCursor(rich->cursorForPosition(at));
        }
        pasteText(edit, QClipboard::Selection);
        return true;
      }
      default:
        return false;
    }
  }
};

// A function-local static, as the wheel guard: destroyed with the library,
// and Qt drops a deleted filter by itself.
PasteGuard& pasteGuard() {
  static PasteGuard instance;
  return instance;
}

}  // namespace

void installPasteGuard(QApplication& app) {
  static QPointer<QApplication> installedOn;
  // Installing the same filter again would move it ahead of the others. The pointer clears itself
  // when the application is destroyed, so a later one gets the filter even at the same address.
  if (installedOn == &app) return;
  installedOn = &app;
  app.installEventFilter(&pasteGuard());
}

}  // namespace qv::ui
