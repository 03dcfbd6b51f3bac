/*
 * Shows a message as escaped HTML in a text browser, with its links clickable, reachable by
 * assistive technology and offered in the context menu. Setting the content splits the text into
 * parts, and the rebuild derives the HTML and the accessible children from those same parts. An
 * anchor holds only a part's index, so a click is looked up in the current parts before the
 * launcher gets the real address. The widget fixes its own height to the wrapped text whenever it
 * is resized.
 */
#include "conversations/ui/linkified_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QWindow>

namespace qv::conv::ui {

namespace {

// An anchor is this scheme and an index into parts_: qvlink:1 means parts_[1].
constexpr const char* kAnchorScheme = "qvlink";

QString escaped(const QString& text) {
  return text.toHtmlEscaped();
}

// One link for assistive technology: "Link: " and the link's text.
class LinkAccessible final : public QAccessibleInterface {
 public:
  LinkAccessible(LinkifiedText* view, QString name) : view_(view), name_(std::move(name)) {}
  // The accessibility registry can hold this object apart from the widget, so the view is a
  // QPointer that turns null once the widget is destroyed.
  bool isValid() const override { return !view_.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return view_ && view_->window() ? view_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? name_ : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return QRect(); }
  QAccessible::Role role() const override { return QAccessible::Link; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    s.linked = true;
    return s;
  }

 private:
  QPointer<LinkifiedText> view_;
  QString name_;
};

}  // namespace

// The text with its links as children after the widget's own.
class LinkifiedTextAccessible final : public QAccessibleWidget {
 public:
  explicit LinkifiedTextAccessible(LinkifiedText* view)
      : QAccessibleWidget(view, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    // Without an explicit accessible name, the message text itself is read out.
    if (t == QAccessible::Name && view()->accessibleName().isEmpty()) return view()->text();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override {
    return QAccessibleWidget::childCount() + static_cast<int>(view()->accessibleLinks_.size());
  }
  QAccessibleInterface* child(int index) const override {
    // The widget's own children come first: with two of them, index 3 is the second link.
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    const auto link = static_cast<std::size_t>(index - own);
    if (link >= view()->accessibleLinks_.size()) return nullptr;
    return QAccessible::accessibleInterface(view()->accessibleLinks_[link]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto& ids = view()->accessibleLinks_;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (QAccessible::accessibleInterface(ids[i]) == child) {
        return QAccessibleWidget::childCount() + static_cast<int>(i);
      }
    }
    return QAccessibleWidget::indexOfChild(child);
  }

 private:
  LinkifiedText* view() const { return static_cast<LinkifiedText*>(widget()); }
};

namespace {

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
  if (auto* view = dynamic_cast<LinkifiedText*>(object)) return new LinkifiedTextAccessible(view);
  return nullptr;
}

}  // namespace

LinkifiedText::LinkifiedText(QWidget* parent)
    : QTextBrowser(parent),
      launcher_([](const QUrl& uri) { return QDesktopServices::openUrl(uri); }) {
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(accessibleFactory);
  // Stops the browser from navigating to the internal anchors itself; anchorClicked is still
  // emitted and handled below.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& anchor) {
    if (anchor.scheme() != QLatin1String(kAnchorScheme)) return;
    bool ok = false;
    const int index = anchor.path().toInt(&ok);
    // Rejects a path that is not a number, an index outside the current parts, and a part that is
    // plain text.
    if (!ok || index < 0 || index >= static_cast<int>(parts_.size()) || !parts_[index].uri) return;
    openChatLink(*parts_[index].uri, launcher_);
  });
}

LinkifiedText::~LinkifiedText() {
  // The registry owns the link interfaces, so they have to be deleted by id and do not go away
  // with the vector.
  releaseAccessibleLinks();
}

void LinkifiedText::setContent(const QString& text, const QColor& linkColor, bool selectable,
                               std::vector<TrailingSpan> trailing) {
  text_ = text;
  linkColor_ = linkColor;
  selectable_ = selectable;
  trailing_ = std::move(trailing);
  rebuild();
}

std::vector<QUrl> LinkifiedText::links() const {
  std::vector<QUrl> out;
  for (const auto& p : parts_) {
    if (p.uri) out.push_back(*p.uri);
  }
  return out;
}

void LinkifiedText::releaseAccessibleLinks() {
  // The list is emptied before the first deletion, so a child lookup made meanwhile cannot meet an
  // id that is already gone.
  for (unsigned id : std::exchange(accessibleLinks_, {}))
    QAccessible::deleteAccessibleInterface(id);
}

void LinkifiedText::rebuild() {
  // The old children describe the previous parts, so they go before the new ones are registered.
  releaseAccessibleLinks();
  parts_ = splitChatLinks(text_);
  // Every piece of message text is escaped: markup in a message stays text.
  QString html = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const auto& part = parts_[i];
    if (!part.uri) {
      html += escaped(part.text);
      continue;
    }
    // Colour and text are filled in by one arg call, which does not scan the inserted text again,
    // so a link containing %20 keeps it unchanged.
    html +=
        QStringLiteral("<a href=\"%1:%2\" style=\"color: %3; text-decoration: underline;\">%4</a>")
            .arg(QLatin1String(kAnchorScheme))
            .arg(i)
            .arg(linkColor_.name(), escaped(part.text));
    auto* link = new LinkAccessible(this, QStringLiteral("Link: ") + part.text);
    accessibleLinks_.push_back(QAccessible::registerAccessibleInterface(link));
  }
  for (const auto& span : trailing_) {
    html += span.color.isValid() ? QStringLiteral("<span style=\"color: %1;\">%2</span>")
                                       .arg(span.color.name(), escaped(span.text))
                                 : escaped(span.text);
  }
  html += QStringLiteral("</div>");
  setHtml(html);
  // Links stay usable by mouse and keyboard even when the text cannot be selected.
  Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
  if (selectable_) flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  setTextInteractionFlags(flags);
  // New text can need another height, so the layout is told to ask for the size hint again.
  updateGeometry();
}

QMenu* LinkifiedText::createLinkMenu(const QPoint& position) {
  if (!selectable_) return nullptr;
  QMenu* menu = createStandardContextMenu(position);
  const auto all = links();
  const std::size_t n = std::min<std::size_t>(all.size(), kMenuLinks);
  if (n > 0) menu->addSeparator();
  for (std::size_t i = 0; i < n; ++i) {
    // The address is copied into the actions, so they do not depend on parts_, which a later
    // setContent replaces.
    const QUrl uri = all[i];
    const QString host = uri.host();
    // The menu may be deleted before an action's handler runs, so the handlers check this pointer
    // before hiding it.
    QPointer<QMenu> owner(menu);
    menu->addAction(QStringLiteral("Open link (%1)").arg(host), this, [this, uri, owner] {
      if (owner) owner->hide();
      openChatLink(uri, launcher_);
    });
    menu->addAction(QStringLiteral("Copy link (%1)").arg(host), this, [uri, owner] {
      if (owner) owner->hide();
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(uri.toString());
    });
  }
  return menu;
}

void LinkifiedText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createLinkMenu(event->pos());
  if (!menu) {
    // An ignored event passes on to the parent widget, which can show its own menu.
    event->ignore();
    return;
  }
  // popup returns at once, so nobody is left here to delete the menu; it deletes itself when
  // closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

QSize LinkifiedText::sizeHint() const {
  QTextDocument* doc = document();
  // Before the viewport has a width, 320 pixels stand in for it. The text must be wrapped to a
  // width first, as the document's height depends on it.
  const int width = viewport()->width() > 0 ? viewport()->width() : 320;
  doc->setTextWidth(width);
  // The frame and the padding a style sheet gives (the theme pads every
  // text field) sit around the viewport that shows the text.
  const QMargins around = viewportMargins();
  const QSize chrome = size() - contentsRect().size() +
                       QSize(around.left() + around.right(), around.top() + around.bottom());
  // Adding one after the cast makes up for the dropped fraction: a text 41.6 high asks for 42, so
  // its last line is not cut off.
  return QSize(static_cast<int>(doc->idealWidth()) + 1,
               static_cast<int>(doc->size().height()) + 1) +
         chrome;
}

void LinkifiedText::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  const int height = sizeHint().height();
  // Setting the height causes another resize event. The comparison ends that cycle once the height
  // fits the text at the current width.
  if (this->height() != height) setFixedHeight(height);
}

}  // namespace qv::conv::ui
