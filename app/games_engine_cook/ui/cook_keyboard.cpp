/*
 * Turns the key events of one watched widget into the set of logical keys held at this moment. The
 * event filter sorts events into press, release and clear, then lets them go on, so the widget's
 * own handlers still run. A press notes which logical key its scan code gave, and the matching
 * release looks that note up before it falls back on translating the event. held_ and byScanCode_
 * belong together, so clear empties both.
 */
#include "games_engine_cook/ui/cook_keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace qv::games::cook {

namespace {

// Toolkit keys that have a keysym of their own: the same ids as the
// keysyms, so bindings hold whichever way a platform reports keys.
std::optional<LogicalKey> keysymOfToolkitKey(int key, bool keypad) {
  // Qt gives a keypad digit the same key code as the main-row digit, so keypad keys are refused
  // here and logicalKey marks them with a flag instead.
  if (keypad) return std::nullopt;
  // Letters become lower case: Key_C is 0x43 and gives 'c', 0x63. This has to precede the next
  // range, which contains A to Z and would keep them upper case.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<LogicalKey>(key - Qt::Key_A + 'a');
  if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return static_cast<LogicalKey>(key);
  switch (key) {
    case Qt::Key_Escape:
      return keys::kEscape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return keys::kTab;
    case Qt::Key_Return:
      return keys::kReturn;
    case Qt::Key_Left:
      return keys::kLeft;
    case Qt::Key_Up:
      return keys::kUp;
    case Qt::Key_Right:
      return keys::kRight;
    case Qt::Key_Down:
      return keys::kDown;
    case Qt::Key_Shift:
      // Without a keysym the two Shifts cannot be told apart.
      return keys::kShiftL;
    default:
      return std::nullopt;
  }
}

}  // namespace

CookKeyboard::CookKeyboard(QWidget* screen) : QObject(screen), screen_(screen) {
  screen->installEventFilter(this);
  // Passing this as the context ends the connection when the keyboard is destroyed, so the lambda
  // cannot run on a dead object.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) clear();
          });
}

CookKeyboard::~CookKeyboard() = default;

void CookKeyboard::clear() noexcept {
  held_.clear();
  byScanCode_.clear();
}

LogicalKey CookKeyboard::logicalKey(const QKeyEvent& e) {
  if (const quint32 sym = e.nativeVirtualKey(); sym != 0) return keys::fromKeysym(sym);
  const bool keypad = e.modifiers() & Qt::KeypadModifier;
  if (const auto mapped = keysymOfToolkitKey(e.key(), keypad)) return *mapped;
  // The marker bit lets label recognise a toolkit code and turn it back into a Qt key.
  return keys::kToolkitKey | static_cast<std::uint32_t>(e.key()) | (keypad ? keys::kKeypad : 0);
}

QString CookKeyboard::label(LogicalKey key) {
  const std::string ours = keys::label(key);
  if (!ours.empty()) return QString::fromStdString(ours);
  if (key & keys::kToolkitKey) {
    int code = static_cast<int>(key & 0xFFFFFFFFu);
    if (key & keys::kKeypad) code |= Qt::KeypadModifier;
    return QKeySequence(code).toString(QKeySequence::NativeText);
  }
  // Latin-1 and Unicode keysyms name their character.
  if (key >= 0xa0 && key <= 0xff) return QString(QChar(static_cast<char16_t>(key))).toUpper();
  // Unicode keysyms are 0x1000000 plus the code point, so 0x10020ac gives U+20AC, the euro sign.
  if (key >= 0x1000100 && key <= 0x110ffff) {
    const char32_t c = static_cast<char32_t>(key - 0x1000000);
    return QString::fromUcs4(&c, 1).toUpper();
  }
  return {};
}

void CookKeyboard::press(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return;
  const LogicalKey key = logicalKey(e);
  if (const quint32 scan = e.nativeScanCode(); scan != 0) {
    // A key pressed again without its release in between replaces itself.
    if (const auto it = byScanCode_.find(scan); it != byScanCode_.end()) held_.release(it->second);
    byScanCode_[scan] = key;
  }
  held_.press(key);
}

void CookKeyboard::release(const QKeyEvent& e) {
  // Auto-repeat can arrive as release and press pairs while the key is still down; taking them
  // would make a held key flicker.
  if (e.isAutoRepeat()) return;
  if (const quint32 scan = e.nativeScanCode(); scan != 0) {
    if (const auto it = byScanCode_.find(scan); it != byScanCode_.end()) {
      held_.release(it->second);
      byScanCode_.erase(it);
      return;
    }
  }
  // Reached without a scan code, or when clear dropped the note between press and release.
  held_.release(logicalKey(e));
}

bool CookKeyboard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      press(static_cast<const QKeyEvent&>(*event));
      break;
    case QEvent::KeyRelease:
      release(static_cast<const QKeyEvent&>(*event));
      break;
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
      clear();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qv::games::cook
