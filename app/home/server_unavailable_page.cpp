/*
 * Builds a fixed page from a server entry, a reason and two callbacks. The reason selects the
 * explanation and the advice, and the presence of a remove callback decides between a remove
 * button and a note about the built-in server. Nothing here updates the page after construction,
 * and it has no timer or subscription of its own, so a changed reason needs a new page.
 */
#include "home/server_unavailable_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::home {
namespace {

// Makes one centred, wrapping line of the page. The id becomes the object name for lookups, and
// the parent owns the label.
QLabel* text(const std::string& value, const char* id, int size, bool bold, const QColor& color,
             QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(value), parent);
  label->setObjectName(QString::fromLatin1(id));
  label->setAccessibleName(label->text());
  label->setTextFormat(Qt::PlainText);  // server names come from the server
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  QFont font = label->font();
  font.setPixelSize(size);
  font.setBold(bold);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

std::string unavailableReasonText(servers::UnavailableReason reason) {
  using R = servers::UnavailableReason;
  // There is no default case, so compilers that check enum switches can point out a reason without
  // a text. A value outside the cases falls through to the empty string.
  switch (reason) {
    case R::unreachable:
      return "The app cannot reach this server. It may be offline, or your connection may be "
             "down.";
    case R::timeout:
      return "The server is taking too long to answer. It may be busy or offline.";
    case R::serverError:
      return "The server reported an error. It may be restarting.";
    case R::accessExpired:
      return "Your access to this server expired. Ask the host for a new invite.";
    case R::removed:
      return "You were removed from this server.";
  }
  return {};
}

std::string unavailableAdvice(servers::UnavailableReason reason) {
  using R = servers::UnavailableReason;
  // For these two reasons waiting does not help, so the advice is to add the server again; a
  // timeout, for example, gets the waiting text instead.
  if (reason == R::accessExpired || reason == R::removed)
    return "Remove this server, then open the new invite link to add it again.";
  return "This page opens by itself when the server is back.";
}

ServerUnavailablePage::ServerUnavailablePage(const servers::ServerEntry& entry,
                                             servers::UnavailableReason reason,
                                             std::function<void()> retry,
                                             std::function<void()> remove, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("server-unavailable-page"));
  // Needed for the palette's window colour to be painted, so the page hides what lies beneath it.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, web::colors::pageBackground);
  setPalette(palette);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The body follows the viewport's size, so the labels wrap to the width and the stretches have
  // spare height to share; scrolling starts when the content no longer fits.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* centre = new QHBoxLayout(body);
  auto* column = new QWidget(body);
  column->setMaximumWidth(440);
  centre->addStretch();
  // The column takes the width first, up to its 440 limit, and the stretches share the rest: in
  // 1000 px, margins aside, about 280 remain on each side. A narrower window gives the column
  // everything.
  centre->addWidget(column, 1);
  centre->addStretch();
  auto* list = new QVBoxLayout(column);
  list->setSpacing(12);
  list->addStretch();
  list->addWidget(text(entry.displayName(), "server-unavailable-name", 22, true,
                       web::colors::mainText, column));
  list->addWidget(text("This server is currently unavailable", "server-unavailable-title", 15,
                       false, web::colors::mainText, column));
  list->addWidget(text(unavailableReasonText(reason), "server-unavailable-reason", 14, false,
                       web::colors::secondaryText, column));
  list->addWidget(text(unavailableAdvice(reason), "server-unavailable-advice", 14, false,
                       web::colors::secondaryText, column));

  // Read before the callback is moved into the button; afterwards `remove` no longer tells whether
  // one was given, and the answer is needed again for the note below.
  const bool removable = static_cast<bool>(remove);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* retryButton = new web::SettingsBtn(QStringLiteral("Retry now"), std::move(retry));
  retryButton->setObjectName(QStringLiteral("server-unavailable-retry"));
  buttons->addWidget(retryButton);
  if (removable) {
    auto* removeButton = new web::SettingsBtn(QStringLiteral("Remove server"), std::move(remove),
                                              false, std::nullopt, true);
    removeButton->setObjectName(QStringLiteral("server-unavailable-remove"));
    buttons->addWidget(removeButton);
  }
  buttons->addStretch();
  list->addLayout(buttons);
  // Takes the place of the remove button, so the user learns why there is none.
  if (!removable) {
    list->addWidget(text("This is the built-in server. It cannot be removed.",
                         "server-unavailable-builtin", 13, false, web::colors::secondaryText,
                         column));
  }
  // Pairs with the stretch above the name to keep the column's content centred vertically.
  list->addStretch();
  // Comes after the body's layout is in place, as QScrollArea requires, and gives the scroll area
  // ownership of the body, which was created without a parent.
  scroll->setWidget(body);
}

}  // namespace qv::home
