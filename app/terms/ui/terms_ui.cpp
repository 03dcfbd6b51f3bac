/*
 * Builds the terms widgets and decides which of them stands in front of the application. A gate
 * listens to the store and, on each notification, picks a blank surface, the terms screen or the
 * child. Accept on the screen calls back into the store, whose notification returns to the gate
 * and swaps the page; the scroll position governs whether that click counts. The two read-only
 * documents share one dialog builder, which pushes a route on the nearest navigator and waits for
 * it to end.
 */
#include "terms/ui/terms_ui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "terms/iso_time.h"
#include "terms/terms_store.h"

namespace qv::terms {

namespace {

using web::colors::accent;
using web::colors::divider;
using web::colors::mainText;
using web::colors::secondaryText;
using web::colors::surface;

// Plain text format keeps characters such as < or & from being read as markup. The label may start
// without a parent: the layout it is added to gives it one, and with that its owner.
QLabel* text(const QString& t, double size, int weight, const char* id = nullptr,
             QWidget* parent = nullptr) {
  auto* label = new QLabel(t, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(web::WebFonts::font(size, weight));
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(mainText)));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (id) label->setObjectName(QString::fromUtf8(id));
  return label;
}

QLabel* heading(const QString& t, double size) {
  QLabel* label = text(t, size, QFont::Bold);
  label->setAccessibleDescription(QStringLiteral("heading"));
  return label;
}

enum class Kind { plain, outlined, filled };

// The id becomes the object name and the label doubles as the accessible name. Only the filled
// kind styles a disabled state, so a button that gets disabled needs that kind to look it.
QPushButton* button(const QString& label, Kind kind, const char* id) {
  auto* b = new QPushButton(label);
  b->setObjectName(QString::fromUtf8(id));
  b->setAccessibleName(label);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(web::WebFonts::font(14.4, QFont::Medium));
  const QString base = QStringLiteral("padding:8px 18px;border-radius:18px;");
  switch (kind) {
    case Kind::plain:
      b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:0;"
                                      "padding:6px 4px;text-align:left;}")
                           .arg(web::css(accent)));
      break;
    case Kind::outlined:
      b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;"
                                      "border:1px solid %2;%3}")
                           .arg(web::css(accent), web::css(web::colors::controlBorder), base));
      break;
    case Kind::filled:
      b->setStyleSheet(
          QStringLiteral("QPushButton{color:black;background:%1;border:0;%2}"
                         "QPushButton:disabled{background:%3;color:%4;}")
              .arg(web::css(accent), base, web::css(divider), web::css(secondaryText)));
      break;
  }
  return b;
}

QWidget* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  for (auto* b : buttons) layout->addWidget(b);
  return row;
}

// The documents' dialog: title, information line, sections, "Close".
QCoro::Task<> showDocument(QWidget* context, const char* dialogId, const char* closeId,
                           QString information, const char* lineId,
                           std::span<const TermsSection> sections, QString title) {
  // The context is used only here, before the first suspension, so it may go away while the dialog
  // is open. Without a navigator there is nowhere to show the document, and the task ends at once.
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) co_return;
  // The builder copies what it uses. For the sections that is just the view, and for the ids just
  // the pointers, so both must point to static data; the callers pass literals and the static
  // tables.
  auto route = std::make_unique<ui::Route>(
      QString::fromUtf8(dialogId), ui::Route::Kind::dialog, [=](QWidget* parent) -> QWidget* {
        auto* dialog = new QWidget(parent);
        dialog->setObjectName(QString::fromUtf8(dialogId));
        dialog->setAccessibleName(title);
        dialog->setAttribute(Qt::WA_StyledBackground);
        // The id selector limits border and background to the dialog itself; a bare declaration
        // would spread to its child widgets.
        dialog->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;"
                                             "border-radius:12px;}")
                                  .arg(QString::fromUtf8(dialogId), web::css(surface),
                                       web::css(web::colors::modalBorder)));
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(24, 20, 24, 16);
        layout->addWidget(heading(title, 20));
        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
        auto* body = new QWidget();
        auto* bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(0, 0, 8, 0);
        QLabel* line = text(information, 12, QFont::Normal, lineId);
        bodyLayout->addWidget(line);
        bodyLayout->addWidget(sectionsBody(sections));
        scroll->setWidget(body);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
        // setWidget turns the auto-fill of its widget on, so clearing it has to come afterwards,
        // or the body would cover the dialog's surface colour.
        body->setAutoFillBackground(false);
        scroll->setFixedWidth(560);
        layout->addWidget(scroll, 1);
        QPushButton* close = button(QStringLiteral("Close"), Kind::plain, closeId);
        QObject::connect(close, &QPushButton::clicked, dialog, [dialog] {
          if (auto* nav = ui::Navigator::of(dialog)) nav->pop();
        });
        layout->addWidget(buttonRow({close}));
        // Leaves 48 pixels free, then holds the height between 240 and 640: a parent 600 high
        // gives 552, one of 900 gives 640 and one of 200 gives 240.
        const int h = parent ? std::max(240, std::min(640, parent->height() - 48)) : 480;
        dialog->setFixedHeight(h);
        return dialog;
      });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  co_await std::move(waiting);
}

}  // namespace

QWidget* sectionsBody(std::span<const TermsSection> sections, QWidget* parent) {
  auto* body = new QWidget(parent);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (const auto& section : sections) {
    layout->addSpacing(8);
    layout->addWidget(heading(QString::fromUtf8(section.title), 16));
    for (const char* paragraph : section.paragraphs) {
      layout->addWidget(text(QString::fromUtf8(paragraph), 14, QFont::Normal));
    }
  }
  return body;
}

TermsOfUseScreen::TermsOfUseScreen(std::function<void()> accept, std::function<void()> quit,
                                   QWidget* parent)
    : QWidget(parent), accept_(std::move(accept)), quit_(std::move(quit)) {
  setObjectName(QStringLiteral("terms-gate"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#terms-gate{background:%1;}").arg(web::css(surface)));
  auto* outer = new QHBoxLayout(this);
  auto* column = new QWidget(this);
  column->setMaximumWidth(720);
  outer->addWidget(column);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(16, 16, 16, 16);

  // The document view.
  document_ = new QWidget(column);
  auto* doc = new QVBoxLayout(document_);
  doc->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(document_);
  scroll_->setObjectName(QStringLiteral("terms-scroll"));
  scroll_->setWidgetResizable(true);
  // A bar that is always there keeps the text width constant. If it came and went, the text would
  // wrap anew and the end would move.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea#terms-scroll{border:1px solid %1;"
                                        "background:transparent;}")
                             .arg(web::css(divider)));
  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  auto* c = new QVBoxLayout(content);
  c->setContentsMargins(16, 16, 16, 16);
  c->addWidget(heading(QStringLiteral("Terms of Use"), 24));
  c->addWidget(text(QStringLiteral("Please read these terms to the end. They cover the whole app, "
                                   "so you are asked only once."),
                    14, QFont::Normal));
  QPushButton* privacy =
      button(QStringLiteral("Read the Privacy Policy"), Kind::plain, "terms-privacy-link");
  // The screen is the context, so the policy opens in the navigator that holds the terms. The task
  // is detached because this click handler cannot await it.
  connect(privacy, &QPushButton::clicked, this,
          [this] { base::runDetached(showPrivacyPolicy(this), "privacy policy"); });
  c->addWidget(privacy, 0, Qt::AlignLeft);
  c->addWidget(sectionsBody(termsOfUse()));
  c->addSpacing(8);
  c->addWidget(text(QStringLiteral("Terms version ") + QString::fromUtf8(kTermsVersion), 12,
                    QFont::Normal, "terms-version"));
  c->addStretch(1);
  scroll_->setWidget(content);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
  doc->addWidget(scroll_, 1);
  hint_ = text(QString(), 12, QFont::Normal, "terms-hint");
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setMinimumHeight(hint_->fontMetrics().lineSpacing() + 8);  // always reserved
  doc->addWidget(hint_);
  QPushButton* decline = button(QStringLiteral("Decline"), Kind::outlined, "terms-decline");
  acceptButton_ = button(QStringLiteral("Accept"), Kind::filled, "terms-accept");
  connect(decline, &QPushButton::clicked, this, [this] { setDeclined(true); });
  // The click tests reachedEnd_ itself, so acceptance is reported only while that flag is set. The
  // screen does not close itself; its owner takes it away.
  connect(acceptButton_, &QPushButton::clicked, this, [this] {
    if (reachedEnd_ && accept_) accept_();
  });
  doc->addWidget(buttonRow({decline, acceptButton_}));
  stack->addWidget(document_);

  // The declined view.
  declinedPanel_ = new QWidget(column);
  declinedPanel_->setObjectName(QStringLiteral("terms-declined-panel"));
  auto* d = new QVBoxLayout(declinedPanel_);
  d->addStretch(1);
  d->addWidget(heading(QStringLiteral("Terms not accepted"), 24));
  d->addWidget(text(QStringLiteral("You need to accept the Terms of Use to use this app. Nothing "
                                   "has been started and nothing was sent. You can read the terms "
                                   "again and accept them, or close the app."),
                    14, QFont::Normal, "terms-declined-text"));
  QPushButton* quitButton = button(QStringLiteral("Quit"), Kind::outlined, "terms-quit");
  QPushButton* again = button(QStringLiteral("Read the terms"), Kind::filled, "terms-read-again");
  connect(quitButton, &QPushButton::clicked, this, [this] {
    if (quit_) quit_();
  });
  connect(again, &QPushButton::clicked, this, [this] { setDeclined(false); });
  d->addWidget(buttonRow({quitButton, again}));
  d->addStretch(1);
  stack->addWidget(declinedPanel_);
  declinedPanel_->hide();

  // The end is re-measured on every scroll and every change of extent.
  QScrollBar* bar = scroll_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { measure(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { measure(); });
  measure();
}

// Two pixels of slack count as the end: with a maximum of 1000, a value of 998 passes and 997 does
// not. Text that fits has a maximum of 0 and passes at once. The result is not latched, so
// scrolling back up disables Accept again.
void TermsOfUseScreen::measure() {
  const QScrollBar* bar = scroll_->verticalScrollBar();
  const bool atEnd = bar->maximum() - bar->value() <= 2;
  // The empty hint forces the first update, because reachedEnd_ starts false and a first result of
  // false would otherwise change nothing.
  if (atEnd != reachedEnd_ || hint_->text().isEmpty()) {
    reachedEnd_ = atEnd;
    acceptButton_->setEnabled(reachedEnd_);
    hint_->setText(reachedEnd_ ? QStringLiteral("You have read to the end. You can accept now.")
                               : QStringLiteral("Scroll to the end to continue"));
  }
}

void TermsOfUseScreen::setDeclined(bool declined) {
  declined_ = declined;
  document_->setVisible(!declined);
  declinedPanel_->setVisible(declined);
  if (!declined) {
    // Back to the top: Accept waits for the end again.
    reachedEnd_ = false;
    scroll_->verticalScrollBar()->setValue(0);
    measure();
  }
}

TermsGate::TermsGate(TermsStore& store, QWidget* child, bool required, std::function<void()> quit,
                     QWidget* parent)
    : QWidget(parent), store_(store), child_(child), required_(required), quit_(std::move(quit)) {
  setObjectName(QStringLiteral("terms-gate-host"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  loading_ = new QWidget(this);
  loading_->setObjectName(QStringLiteral("terms-loading"));
  loading_->setProperty("qv.loading", true);  // a screenshot waits for it to go
  loading_->setAttribute(Qt::WA_StyledBackground);
  loading_->setStyleSheet(QStringLiteral("#terms-loading{background:%1;}").arg(web::css(surface)));
  stack_->addWidget(loading_);
  if (child_) {
    child_->hide();
    stack_->addWidget(child_);
  }
  // Subscribing and then rebuilding once covers a store that loaded before the gate existed as
  // well as one that loads later. The subscription is the last member, so it is destroyed first
  // and no notification reaches a half-destroyed gate. The store must outlive the gate.
  changes_ = store_.changes().subscribe([this] { rebuild(); });
  rebuild();
}

// This test comes before the loading one, so a gate that is not required shows the application at
// once, without waiting for the store.
void TermsGate::rebuild() {
  if (store_.accepted() || !required_) {
    showing_ = Showing::application;
    if (navigator_) {
      // The terms go; their screen is not kept.
      stack_->removeWidget(navigator_);
      // This can run inside the click on Accept, with that button's handler still on the stack.
      // Deleting the navigator right away would destroy the button under it, so deletion waits for
      // the event loop.
      navigator_->deleteLater();
      navigator_ = nullptr;
    }
    if (child_) stack_->setCurrentWidget(child_);
    return;
  }
  // Until the read ends, a missing acceptance means unknown rather than none; showing the terms
  // here would flash them at users who have accepted.
  if (!store_.loaded()) {
    showing_ = Showing::loading;
    stack_->setCurrentWidget(loading_);
    return;
  }
  showing_ = Showing::terms;
  // A navigator that exists is kept, so a further notification leaves the scroll position and an
  // open dialog alone.
  if (!navigator_) {
    navigator_ = new ui::Navigator(this);
    // The builder gets the store pointer and a copy of quit, not the gate, so it depends only on
    // the store staying alive.
    TermsStore* store = &store_;
    std::function<void()> quit = quit_;
    navigator_->push(std::make_unique<ui::Route>(
        QStringLiteral("terms"), ui::Route::Kind::page, [store, quit](QWidget* parent) {
          return new TermsOfUseScreen(
              [store] { base::runDetached(store->accept(), "terms acceptance"); }, quit, parent);
        }));
    stack_->addWidget(navigator_);
  }
  stack_->setCurrentWidget(navigator_);
}

// A null store or one without a record gives the version alone. The stored instant is shown as a
// local date: 23:30Z on 4 March 2026 reads 2026-03-05 in Berlin.
QString termsInformationLine(const TermsStore* store) {
  const QString version = QString::fromUtf8(kTermsVersion);
  if (store == nullptr || !store->acceptance()) return QStringLiteral("Terms version ") + version;
  return QStringLiteral("Terms version ") + version +
         QStringLiteral(". Accepted on this device on ") +
         QString::fromStdString(localDate(store->acceptance()->acceptedAtUs)) + QStringLiteral(".");
}

// The line is composed before the dialog opens and the store is not used after that, so a later
// acceptance does not change an open dialog.
QCoro::Task<> showTermsReadOnly(QWidget* context, const TermsStore* store) {
  QCoro::Task<> shown =
      showDocument(context, "terms-readonly", "terms-readonly-close", termsInformationLine(store),
                   "terms-accepted-on", termsOfUse(), QStringLiteral("Terms of Use"));
  co_await std::move(shown);
}

// kTermsVersion serves as the effective date of the policy too, so raising it for the terms also
// redates this line.
QCoro::Task<> showPrivacyPolicy(QWidget* context) {
  QCoro::Task<> shown =
      showDocument(context, "privacy-readonly", "privacy-readonly-close",
                   QStringLiteral("Effective ") + QString::fromUtf8(kTermsVersion),
                   "privacy-effective", privacyPolicy(), QStringLiteral("Privacy Policy"));
  co_await std::move(shown);
}

}  // namespace qv::terms
