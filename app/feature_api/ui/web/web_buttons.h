// The buttons every screen uses instead of the toolkit's: one shell with the
// common behaviour (rounded fill, 200 ms colour changes, hover wash, a press
// action, disabled at half opacity with the forbidden cursor when there is
// none, a button to assistive technology) and seven looks over it. Sizes
// that depend on the window follow WebBreakpoints of its width.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMarginsF>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class QHBoxLayout;

namespace qv::web {

class WebBreakpoints;
class WebGlyph;

class ButtonShell : public QAbstractButton {
 public:
  struct Look {
    double radius = 6;
    QColor background;
    std::optional<QColor> border;  // a 1-pixel border; padding grows by 1
    QMarginsF padding;
    double minWidth = 0;
    double minHeight = 0;
    std::optional<double> fixedHeight;
    bool borderGrowsPadding = true;
  };

  explicit ButtonShell(QWidget* parent = nullptr);

  // Without an action the button is disabled.
  void setAction(std::function<void()> action);
  bool hasAction() const { return static_cast<bool>(action_); }
  void setSemanticLabel(const QString& label);
  void setFill(bool fill);
  const Look& look() const { return look_; }
  QColor shownBackground() const { return shown_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  // The look for the window's width; called on creation and on resizes.
  virtual Look lookFor(const WebBreakpoints& breakpoints) const = 0;
  virtual void applyMetrics(const WebBreakpoints& breakpoints) { (void)breakpoints; }
  QHBoxLayout* content() const { return content_; }
  // Re-reads the look (a state change of the subclass).
  void refresh();

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void updateEnabled();

  std::function<void()> action_;
  Look look_;
  QColor shown_;
  QVariantAnimation* fade_ = nullptr;
  QHBoxLayout* content_ = nullptr;
  QObject* watchedWindow_ = nullptr;
  bool hovered_ = false;
  bool fill_ = false;
};

// A label in the button style: "Arial", weight 500, factor 1.117.
QLabel* buttonLabel(const QString& text, double size, const QColor& color, QWidget* parent);

enum class WebBtnKind { primary, secondary, danger };

class WebBtn : public ButtonShell {
 public:
  WebBtn(QString label, WebBtnKind kind, std::function<void()> action, QWidget* parent = nullptr);

 protected:
  Look lookFor(const WebBreakpoints& b) const override;

 private:
  WebBtnKind kind_;
};

struct IconBtnOptions {
  std::optional<QString> glyph;
  std::optional<QString> label;
  std::function<void()> action;
  bool alert = false;
  bool smallCorners = false;
  std::optional<QString> tooltip;
  std::optional<QString> semanticLabel;
};

class IconBtn : public ButtonShell {
 public:
  explicit IconBtn(IconBtnOptions options, QWidget* parent = nullptr);
  void setAlert(bool alert);
  WebGlyph* glyph() const { return glyph_; }

 protected:
  Look lookFor(const WebBreakpoints& b) const override;
  void applyMetrics(const WebBreakpoints& b) override;

 private:
  IconBtnOptions options_;
  WebGlyph* glyph_ = nullptr;
  QLabel* label_ = nullptr;
};

class JoinBtn : public ButtonShell {
 public:
  JoinBtn(QString label, QString glyph, QColor accent, std::function<void()> action,
          std::optional<QString> tooltip = std::nullopt, bool fill = true,
          QWidget* parent = nullptr);
  QLabel* label() const { return label_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  Look lookFor(const WebBreakpoints& b) const override;

 private:
  QColor accent_;
  QLabel* label_ = nullptr;
};

class HangupBtn : public ButtonShell {
 public:
  // The label is accepted, but the button always reads "End Call".
  explicit HangupBtn(std::function<void()> action, QString label = QString(),
                     QWidget* parent = nullptr);

 protected:
  Look lookFor(const WebBreakpoints& b) const override;
};

class ChatToggleBtn : public ButtonShell {
 public:
  ChatToggleBtn(std::function<void()> action, bool open, bool showState, QWidget* parent = nullptr);
  void setOpen(bool open);
  bool open() const { return open_; }
  bool showsSelected() const { return open_ && showState_; }

 protected:
  Look lookFor(const WebBreakpoints& b) const override;

 private:
  bool open_;
  bool showState_;
};

class SettingsGearBtn : public ButtonShell {
 public:
  explicit SettingsGearBtn(std::function<void()> action, QWidget* parent = nullptr);

 protected:
  Look lookFor(const WebBreakpoints& b) const override;
  void applyMetrics(const WebBreakpoints& b) override;

 private:
  WebGlyph* glyph_ = nullptr;
};

class SettingsBtn : public ButtonShell {
 public:
  SettingsBtn(QString label, std::function<void()> action, bool compact = false,
              std::optional<QString> semanticLabel = std::nullopt, bool danger = false,
              QWidget* parent = nullptr);

 protected:
  Look lookFor(const WebBreakpoints& b) const override;

 private:
  bool compact_;
  bool danger_;
};

// A checkable button whose state is its caller's: a tap, or a screen
// reader's toggle (which flips the state without a click), reports the
// opposite of the shown value and changes nothing itself; the caller
// answers with setValue (or rebuilds). Without onTap it is disabled.
class TapToggle : public QAbstractButton {
 public:
  TapToggle(bool value, std::function<void(bool wanted)> onTap, QWidget* parent = nullptr);
  bool value() const { return value_; }
  // The value shown and the state read aloud, together; reports nothing.
  void setValue(bool value);

 protected:
  void nextCheckState() override {}
  // Shows a new value (after the button state took it).
  virtual void showValue(bool) {}

 private:
  std::function<void(bool)> onTap_;
  bool value_;
};

}  // namespace qv::web
