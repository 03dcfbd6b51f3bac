/*
 * Builds a centred row of underlined link buttons with a drawn dot between neighbours. Each button
 * starts its action on a click, and the two document pages run as detached tasks because a click
 * handler cannot wait for them. The row keeps no state beyond what the click handlers capture.
 */
#include "moderation_ui/ui/legal_links_row.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/ui/moderation_widgets.h"
#include "terms/ui/terms_ui.h"

namespace qv::moderation_ui {

namespace {

// The id becomes the object name by which the button can be found. The parent owns the button, so
// callers need not delete it.
QPushButton* link(const QString& text, const char* id, const QColor& color, double size,
                  QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromUtf8(id));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(text);
  QFont font = web::WebFonts::font(size);
  font.setUnderline(true);
  button->setFont(font);
  // 8 pixels of tappable space above and below the text.
  button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:none;"
                                       "padding:8px 0px;}")
                            .arg(web::css(color)));
  return button;
}

// The dot between two links is drawn, not a label: it says nothing a
// screen reader should read out between them.
class Separator final : public QWidget {
 public:
  Separator(const QColor& color, double size, QWidget* parent)
      : QWidget(parent), color_(color), font_(web::WebFonts::font(size)) {
    setObjectName(QStringLiteral("legal-separator"));
    const QFontMetrics metrics(font_);
    // The 16 extra pixels leave 8 on each side of the dot, since it is painted centred. The size
    // is fixed once from the font given here, so a later change of font would not be followed.
    setFixedSize(metrics.horizontalAdvance(kDot) + 16, metrics.height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignCenter, kDot);
  }

 private:
  static inline const QString kDot = QStringLiteral("\u00B7");
  QColor color_;
  QFont font_;
};

QWidget* separator(const QColor& color, double size, QWidget* parent) {
  return new Separator(color, size, parent);
}

}  // namespace

LegalLinksRow::LegalLinksRow(const terms::TermsStore* store, std::function<void()> licences,
                             const QString& licencesLabel, QColor linkColor, QColor separatorColor,
                             double fontSize, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("legal-links"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // This stretch and the equal one at the end share the spare width, which keeps the links in the
  // middle.
  row->addStretch(1);
  QPushButton* terms =
      link(QStringLiteral("Terms of Use"), "legal-terms-link", linkColor, fontSize, this);
  // The store is captured as a plain pointer, so it must outlive the row. Having the row as
  // context ends the connection when the row is destroyed.
  connect(terms, &QPushButton::clicked, this, [this, store] {
    base::runDetached(terms::showTermsReadOnly(this, store), "terms of use");
  });
  row->addWidget(terms, 0, Qt::AlignVCenter);
  row->addWidget(separator(separatorColor, fontSize, this), 0, Qt::AlignVCenter);
  QPushButton* privacy =
      link(QStringLiteral("Privacy Policy"), "legal-privacy-link", linkColor, fontSize, this);
  connect(privacy, &QPushButton::clicked, this,
          [this] { base::runDetached(terms::showPrivacyPolicy(this), "privacy policy"); });
  row->addWidget(privacy, 0, Qt::AlignVCenter);
  // An empty function means there is no licences action, and then both the link and the dot before
  // it are left out, so the row never ends in a dot.
  if (licences) {
    row->addWidget(separator(separatorColor, fontSize, this), 0, Qt::AlignVCenter);
    QPushButton* licencesLink =
        link(licencesLabel, "legal-licenses-link", linkColor, fontSize, this);
    // The function is copied into the handler, because the constructor's parameter is gone by the
    // time of a click.
    connect(licencesLink, &QPushButton::clicked, this, [licences] { licences(); });
    row->addWidget(licencesLink, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
}

}  // namespace qv::moderation_ui
