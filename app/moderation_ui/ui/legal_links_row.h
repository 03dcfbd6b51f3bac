// The links at the foot of the settings: the terms of use, the privacy
// policy and, when there is an action for it, the software licences.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

namespace qv::terms {
class TermsStore;
}

namespace qv::moderation_ui {

class LegalLinksRow : public QWidget {
 public:
  LegalLinksRow(const terms::TermsStore* store, std::function<void()> licences,
                const QString& licencesLabel = QStringLiteral("Software Licenses"),
                QColor linkColor = QColor(0x9C, 0xC9, 0xEF),
                QColor separatorColor = QColor(0x9A, 0xA4, 0xAE), double fontSize = 13,
                QWidget* parent = nullptr);
};

}  // namespace qv::moderation_ui
