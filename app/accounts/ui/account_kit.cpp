/*
 * Builds the shared widgets of the account screens on top of the web-styled controls. Pages put
 * their content into the scaffold's list and throw it away with clear(), so rebuilding whole lists
 * is the normal way to change a page. What makes this workable is retireWidget(): it detaches a
 * widget at once but deletes it later, so a button may cause its own replacement from its click
 * handler. Optional callbacks are tested before they are connected, and an empty one leaves out or
 * disables what it would drive.
 */
#include "accounts/ui/account_kit.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "sidebar/ui/home_rail.h"

namespace qv::account_ui {

namespace {
constexpr int kMaxListWidth = 480;
}

// The title bar sits outside the scroll area and stays in place while the list scrolls. An empty
// onBack gives a page without a back button.
AccountScaffold::AccountScaffold(const QString& title, const QString& titleId,
                                 const QString& pageId, std::function<void()> onBack,
                                 QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout();
  // Back starts past the rail's collapse toggle, which overhangs the page.
  bar->setContentsMargins(8 + sidebar::kToggleOverhang, 8, 8, 8);
  if (onBack) {
    auto* back = new QToolButton(this);
    back->setObjectName("account-back");
    back->setText(QString::fromUtf8("\xE2\x86\x90"));  // the back arrow
    back->setToolTip("Back");
    back->setAccessibleName("Back");
    connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
    bar->addWidget(back);
  }
  title_ = new QLabel(title, this);
  title_->setObjectName(titleId);
  title_->setAccessibleName(title);
  QFont font = title_->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setBold(true);
  title_->setFont(font);
  bar->addWidget(title_, 1);
  outer->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(pageId);
  // The holder follows the width of the viewport, which the centring below and the wrapping of
  // long texts rely on.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* column = new QWidget(holder);
  column->setMaximumWidth(kMaxListWidth);
  list_ = new QVBoxLayout(column);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  list_->setAlignment(Qt::AlignTop);
  centre->addStretch(1);
  // The factor 100 against 1 gives the column nearly all the width until it reaches its maximum;
  // the side stretches take the rest. In a 1000 wide viewport 968 remain inside the margins, the
  // column stops at 480 and about 244 are left on each side.
  centre->addWidget(column, 100);
  centre->addStretch(1);
  scroll->setWidget(holder);
  outer->addWidget(scroll, 1);
}

void AccountScaffold::setTitle(const QString& title) {
  title_->setText(title);
  title_->setAccessibleName(title);
}

void AccountScaffold::clear() {
  // takeAt() hands over the layout item but not its widget, so the two are disposed of separately.
  // Taking index 0 until null empties the list without any index bookkeeping.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      retireWidget(w);
    }
    delete item;
  }
}

// The options are kept as a member because the connected lambdas read their callbacks through this
// later on.
AccountField::AccountField(AccountFieldOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* control = new QWidget(this);
  auto* row = new QHBoxLayout(control);
  row->setContentsMargins(0, 0, 0, 0);
  input_ = new QLineEdit(control);
  input_->setObjectName(options_.id);
  input_->setAccessibleName(options_.label);
  web::webInputDecoration(input_, options_.hint);
  row->addWidget(input_, 1);
  if (options_.password) {
    toggle_ = new QToolButton(control);
    toggle_->setObjectName(options_.id + "-toggle");
    connect(toggle_, &QToolButton::clicked, this, [this] {
      revealed_ = !revealed_;
      applyReveal();
    });
    row->addWidget(toggle_);
  }
  applyReveal();
  if (options_.onSubmitted) {
    connect(input_, &QLineEdit::returnPressed, this, [this] { options_.onSubmitted(); });
  }
  if (options_.onChanged) {
    // textEdited fires for typing but not for setText(), so an owner that restores text after a
    // rebuild gets no onChanged and must refresh dependent widgets itself.
    connect(input_, &QLineEdit::textEdited, this, [this] { options_.onChanged(); });
  }
  layout->addWidget(new web::WebLabel(options_.label, control, QString(), 0, this));
  error_ = new QLabel(this);
  error_->setObjectName(options_.id + "-error");
  error_->setWordWrap(true);
  error_->setStyleSheet("color: #E58F8F;");
  // Caps a long error at three lines of text, so it cannot push the rest of the form far down.
  error_->setMaximumHeight(error_->fontMetrics().lineSpacing() * 3);
  error_->hide();
  layout->addWidget(error_);
  layout->addSpacing(12);
  if (options_.autofocus) input_->setFocus();
}

// Works out the hints from nothing on each call, so revealing a password also drops the hidden and
// sensitive flags set before. The toggle exists only for password fields, which is why it is
// touched only inside that branch.
void AccountField::applyReveal() {
  Qt::InputMethodHints hints = Qt::ImhNone;
  if (options_.email) hints |= Qt::ImhEmailCharactersOnly;
  if (options_.password) {
    // No prediction for passwords in any case; hidden text is sensitive.
    hints |= Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (!revealed_) hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    input_->setEchoMode(revealed_ ? QLineEdit::Normal : QLineEdit::Password);
    input_->setStyleSheet(input_->styleSheet() +
                          "QLineEdit { lineedit-password-character: 8226; }");
    toggle_->setText(revealed_ ? QString::fromUtf8("\xF0\x9F\x99\x88")
                               : QString::fromUtf8("\xF0\x9F\x91\x81"));
    toggle_->setToolTip(revealed_ ? "Hide password" : "Show password");
    toggle_->setAccessibleName(toggle_->toolTip());
  }
  input_->setInputMethodHints(hints);
}

QString AccountField::text() const {
  return input_->text();
}

void AccountField::setText(const QString& text) {
  input_->setText(text);
}

// An empty optional clears the text and hides the line; a present but empty string still shows it.
void AccountField::setError(const std::optional<QString>& error) {
  error_->setText(error.value_or(QString()));
  error_->setVisible(error.has_value());
}

void AccountField::setInputEnabled(bool enabled) {
  input_->setEnabled(enabled);
  if (toggle_) toggle_->setEnabled(enabled);
}

AccountButton::AccountButton(const QString& label, std::function<void()> onPressed,
                             web::WebBtnKind kind, const QString& id, QWidget* parent)
    : QWidget(parent), kind_(kind), id_(id) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  set(label, std::move(onPressed));
}

// Label and action are fixed when a WebBtn is made, so a change builds a new one in the same place
// under the same object name. The old button is only retired, which allows set() to be called from
// that button's own action.
void AccountButton::set(const QString& label, std::function<void()> onPressed) {
  auto* next = new web::WebBtn(label, kind_, std::move(onPressed), this);
  next->setObjectName(id_);
  next->setAccessibleName(label);
  next->setFill(true);
  // Full width, its own height.
  next->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (button_) {
    layout()->replaceWidget(button_, next);
    retireWidget(button_);
  } else {
    layout()->addWidget(next);
  }
  button_ = next;
}

QWidget* accountLinkButton(const QString& label, std::function<void()> onPressed, const QString& id,
                           QWidget* parent) {
  auto* link = new QPushButton(label, parent);
  link->setObjectName(id);
  link->setAccessibleName(label);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setMinimumSize(48, 44);
  link->setStyleSheet(
      "QPushButton { color: #56A9DF; text-align: left; border: none; background: transparent; }"
      "QPushButton:disabled { color: rgba(86, 169, 223, 0.5); }");
  // A link without an action is still shown, but disabled and in the paler colour.
  link->setEnabled(static_cast<bool>(onPressed));
  if (onPressed) QObject::connect(link, &QPushButton::clicked, link, [onPressed] { onPressed(); });
  link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return link;
}

// The id goes to the element that holds the message. An information box is wrapped for its bottom
// margin, so the returned widget is the wrapper, named id + "-box": "link-result" yields
// "link-result-box" around "link-result".
QWidget* accountMessage(const QString& text, bool isError, const QString& id, QWidget* parent) {
  if (isError) {
    auto* notice = new web::Notice(text, web::NoticeKind::feedback, parent);
    notice->setObjectName(id);
    return notice;
  }
  auto* box = new QFrame(parent);
  box->setObjectName(id);
  box->setStyleSheet("QFrame { border: 1px solid #40516A; border-radius: 6px; }");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(12, 10, 12, 10);
  auto* label = new QLabel(text, box);
  label->setWordWrap(true);
  // QLabel derives from QFrame, so the frame rule of the box would otherwise draw a second border
  // around the text.
  label->setStyleSheet("border: none;");
  layout->addWidget(label);
  box->setAccessibleName(text);
  auto* outer = new QWidget(parent);
  auto* spacing = new QVBoxLayout(outer);
  spacing->setContentsMargins(0, 0, 0, 16);
  spacing->addWidget(box);
  outer->setObjectName(id.isEmpty() ? QString() : id + "-box");
  // A live region: announced when it appears.
  QAccessibleEvent shown(box, QAccessible::Alert);
  QAccessible::updateAccessibility(&shown);
  return outer;
}

// Once detached, the widget has no parent to delete it, so deleteLater() is what frees it. The
// delay lets a signal handler of the widget that is still running finish first.
void retireWidget(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

QLabel* accountText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setContentsMargins(0, 0, 0, 16);
  return label;
}

}  // namespace qv::account_ui
