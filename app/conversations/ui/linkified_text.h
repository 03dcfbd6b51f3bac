// A chat text with its web links drawn as links: tapping one opens it in
// the browser, and the selection menu opens or copies the first three.
// The text is always shown as plain text; only the links are marked up.
#pragma once

#include <QColor>
#include <QString>
#include <QTextBrowser>

#include <vector>

#include "conversations/chat_links.h"

class QMenu;

namespace qv::conv::ui {

// Drawn after the text, such as an "edited" mark.
struct TrailingSpan {
  QString text;
  QColor color;
};

class LinkifiedText : public QTextBrowser {
 public:
  static constexpr int kMenuLinks = 3;

  explicit LinkifiedText(QWidget* parent = nullptr);
  ~LinkifiedText() override;

  void setContent(const QString& text, const QColor& linkColor, bool selectable,
                  std::vector<TrailingSpan> trailing = {});
  // Default: the desktop's URL opener.
  void setLauncher(ChatLinkLauncher launcher) { launcher_ = std::move(launcher); }

  const QString& text() const { return text_; }
  const std::vector<ChatTextPart>& parts() const { return parts_; }
  std::vector<QUrl> links() const;
  // The selection menu: the usual items, then open and copy for the first
  // three links. Null when the text is not selectable. The caller owns it.
  QMenu* createLinkMenu(const QPoint& position);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void releaseAccessibleLinks();

  QString text_;
  QColor linkColor_;
  bool selectable_ = true;
  std::vector<TrailingSpan> trailing_;
  std::vector<ChatTextPart> parts_;
  ChatLinkLauncher launcher_;
  std::vector<unsigned> accessibleLinks_;  // ids of the links' accessible children

  friend class LinkifiedTextAccessible;
};

}  // namespace qv::conv::ui
