// The reports the user filed that no server has accepted yet: retried,
// discarded, or (saved without a server by an earlier version) sent to the
// current server.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "base/broadcast.h"
#include "moderation_ui/ui/moderation_palette.h"
#include "safety/report_draft.h"

class QVBoxLayout;

namespace qv::v2 {
class ReportService;
}

namespace qv::moderation_ui {

// "3/5/2026 14:07" in English: the locale's numeric date with a four-digit
// year and the 24-hour time, in local time; English when the locale has no
// date format of its own.
QString filedTimeText(v2::ReportTime time);

// The describing lines of one report; ids end with the line id.
class ReportLines : public QWidget {
 public:
  ReportLines(const QString& lineId, const v2::ReportDraft& draft,
              std::optional<QString> serverLine, std::optional<QString> refusedLine,
              const ModerationPalette& palette, QWidget* parent = nullptr);
};

class ReportCard : public QWidget {
 public:
  ReportCard(const QString& lineId, const v2::ReportDraft& draft, QString serverLine,
             std::optional<QString> refusedLine, const ModerationPalette& palette,
             std::function<void()> retry, std::function<void()> discard, QWidget* parent = nullptr);
};

// Asks before discarding: true only for "Discard".
QCoro::Task<bool> confirmDiscard(QWidget* context, bool several);

class ReportQueueSection : public QWidget {
 public:
  using ServerNameOf = std::function<QString(const std::string& serverId)>;

  ReportQueueSection(v2::ReportService& reports, QString serverName, ServerNameOf serverNameOf,
                     ModerationPalette palette = ModerationPalette::reportQueue(),
                     QWidget* parent = nullptr);

 private:
  void rebuild();
  QString serverLineOf(const v2::ReportDraft& draft) const;
  void discardOne(v2::ReportDraft draft);

  v2::ReportService& reports_;
  QString serverName_;
  ServerNameOf serverNameOf_;
  ModerationPalette palette_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  base::Subscription changes_;
};

}  // namespace qv::moderation_ui
