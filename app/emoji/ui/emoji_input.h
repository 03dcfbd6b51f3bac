// An emoji button on a text field: it opens the panel above the field, and
// a pick goes in at the caret within the field's limits. Enter submits
// (without modifiers or a composition), Escape closes the panel, a tap
// outside closes it too.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QToolButton;
class QHBoxLayout;
class QLabel;

namespace qv::emoji {

struct EmojiRecord;
enum class EmojiCategory : std::uint8_t;

class EmojiPanel : public QWidget {
 public:
  EmojiPanel(std::function<void(const QString&)> pick, std::function<void()> close,
             bool focusSearch, QWidget* parent = nullptr);
  // What the grid shows now.
  const std::vector<const EmojiRecord*>& shown() const { return shown_; }
  QLineEdit* search() const { return search_; }
  void rebuild();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void select(std::optional<EmojiCategory> category);
  void layoutGrid();
  void pickAt(std::size_t index);

  std::function<void(const QString&)> pick_;
  std::function<void()> close_;
  QLineEdit* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  QToolButton* recentTab_ = nullptr;
  std::vector<QToolButton*> tabs_;
  QScrollArea* gridArea_ = nullptr;
  QWidget* grid_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<QToolButton*> cells_;  // kept across rebuilds
  std::vector<const EmojiRecord*> shown_;
  std::optional<EmojiCategory> category_;
  bool hadRecents_ = false;
};

struct EmojiInputOptions {
  // Builds the field (a QLineEdit or QPlainTextEdit/QTextEdit) with room at
  // its end for the button.
  std::function<QWidget*(QWidget* parent, double endInset)> field;
  std::optional<int> maxChars;
  std::optional<int> maxBytes;
  bool enabled = true;
  bool focusAtStart = false;
  std::function<void()> toggle;  // run instead of opening the panel
  QWidget* trailing = nullptr;
  double endInset = 0;
  QString buttonId = QStringLiteral("emoji-button");
  std::function<void()> inserted;
  std::function<void()> submit;
};

class EmojiInput : public QWidget {
 public:
  explicit EmojiInput(EmojiInputOptions options, QWidget* parent = nullptr);
  ~EmojiInput() override;

  QWidget* field() const { return field_; }
  QToolButton* button() const { return button_; }
  EmojiPanel* panel() const { return panel_; }
  bool open() const { return panel_ != nullptr; }
  void toggle();
  void close(bool refocus = true);
  // What a pick in the panel does.
  void pick(const QString& emoji);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setOpen(bool open);

  EmojiInputOptions options_;
  QWidget* field_ = nullptr;
  QToolButton* button_ = nullptr;
  QPointer<EmojiPanel> panel_;
  bool composing_ = false;
};

}  // namespace qv::emoji
