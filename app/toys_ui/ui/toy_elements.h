// The building blocks of the toy screens: the framed panel, the section's
// text scale, the alert box, the status colours, and small helpers for
// plain texts from outside (device and peer names) and for updating shown
// controls in place, so a rebuild keeps focus where it was.
#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;

namespace qv::web {
class SettingsBtn;
}

namespace qv::toys_ui {

namespace toy_colors {
inline const QColor green{0x62, 0xD9, 0x8B};
inline const QColor greyBlue{0xB2, 0xC4, 0xDA};
inline const QColor badgeGrey{0x9A, 0xA4, 0xB2};
inline const QColor red{0xE0, 0x5B, 0x61};
inline const QColor yellow{0xE5, 0xC4, 0x54};
inline const QColor pink{0xF4, 0x72, 0xB6};
inline const QColor panelBorder{0x2B, 0x3A, 0x4C};
inline const QColor alertFill{0x3A, 0x10, 0x14};
}  // namespace toy_colors

inline QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// What the toy screens post for after the current event waits on this
// object of the library, so work still pending at unload goes with it.
QObject& toyPostContext();

// round(100 × value) and "%", the value limited to 0..1 first when asked.
int percentOf(double value, bool clamp = true);
QString percentText(double value, bool clamp = true);

// A tooltip shown as the plain text it is.
void setPlainToolTip(QWidget* widget, const QString& text);

// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, double size, const QColor& color, bool bold = false,
                   QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);

// Text in the section's scale: normal 14.4 light, muted 12.8 grey-blue.
enum class ToyTextStyle { normal, muted };
QLabel* toyText(const QString& text, ToyTextStyle style = ToyTextStyle::normal, bool bold = false,
                QWidget* parent = nullptr);

// A framed box around one row or card: thin border, rounded corners, 8
// inside, 8 below.
class ToyPanel : public QFrame {
 public:
  explicit ToyPanel(QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }
  // Room above the frame.
  void setSpaceAbove(int above);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* body_;
  int above_ = 0;
};

// An error box: a dark red fill with a red bar on its start edge, a bold
// title, a body and an optional row of buttons. Announced whenever it is
// shown or its texts change.
class ToyAlert : public QFrame {
 public:
  ToyAlert(const QString& key, QWidget* parent = nullptr);
  // Shows the texts; the actions replace the row (none: no row).
  void setTexts(const QString& title, const QString& body);
  void setActions(std::vector<QWidget*> actions);
  QLabel* title() const { return title_; }
  QLabel* body() const { return body_; }
  QWidget* actionRow() const { return actions_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void announceNow();
  QLabel* title_;
  QLabel* body_;
  QWidget* actions_;
};

// Changes a settings button in place: its text, spoken label and action
// (none: disabled).
void updateButton(web::SettingsBtn* button, const QString& label, const QString& semantic,
                  std::function<void()> action);

// Widgets kept by key in one box layout, in the order last asked for:
// what is asked again is kept (and updated by the caller), what is not is
// removed, what is new is made.
template <class W>
class KeyedWidgets {
 public:
  // make(key) builds a new widget; the result lists the widgets in order.
  std::vector<W*> sync(QBoxLayout* layout, int at, const std::vector<std::string>& keys,
                       const std::function<W*(const std::string&)>& make);
  const std::map<std::string, W*>& byKey() const { return widgets_; }

 private:
  std::map<std::string, W*> widgets_;
};

void placeInLayout(QBoxLayout* layout, int index, QWidget* widget);

template <class W>
std::vector<W*> KeyedWidgets<W>::sync(QBoxLayout* layout, int at,
                                      const std::vector<std::string>& keys,
                                      const std::function<W*(const std::string&)>& make) {
  std::map<std::string, W*> next;
  std::vector<W*> ordered;
  for (const auto& key : keys) {
    if (next.contains(key)) continue;
    auto it = widgets_.find(key);
    W* w = nullptr;
    if (it != widgets_.end()) {
      w = it->second;
      widgets_.erase(it);
    } else {
      w = make(key);
    }
    next[key] = w;
    ordered.push_back(w);
  }
  for (auto& [key, w] : widgets_) {
    layout->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  widgets_ = std::move(next);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    placeInLayout(layout, at + static_cast<int>(i), ordered[i]);
  }
  return ordered;
}

}  // namespace qv::toys_ui
