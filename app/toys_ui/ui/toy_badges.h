// The small toy elements other screens place: the Stop All icon button, a
// participant's toy status badge, and the badge it draws from a status
// list.
#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "base/subscription.h"
#include "feature_api/call_types.h"
#include "feature_api/ui/web/web_buttons.h"
#include "toys/core/toy_status.h"

class QLabel;
class QHBoxLayout;

namespace qv::web {
class WebGlyph;
}

namespace qv::toys_ui {

class ToyController;

// Always enabled; its texts follow the controller's stop state.
class ToyStopAllButton : public web::IconBtn {
 public:
  static constexpr const char* kIcon = "M6 6h12v12H6z";
  explicit ToyStopAllButton(ToyController& controller, QWidget* parent = nullptr);
  const QString& label() const { return label_; }

 private:
  void refresh();
  ToyController& controller_;
  QString label_;
  base::Subscription sub_;
};

// Empty for an empty list.
class ToyStatusBadge : public QWidget {
 public:
  explicit ToyStatusBadge(QWidget* parent = nullptr);
  void setEntries(const std::vector<toys::ToyStatusEntry>& entries);
  // What it shows, for tests and assistive technology.
  const QString& statusWord() const { return word_; }
  const QColor& statusColor() const { return color_; }
  QString batteryText() const;
  QString countText() const;

 private:
  QHBoxLayout* row_;
  web::WebGlyph* icon_;
  web::WebGlyph* batteryIcon_;
  QLabel* battery_;
  QLabel* count_;
  QString word_;
  QColor color_;
};

// The local participant's own status, or the list a peer sent.
class ParticipantToyBadge : public QWidget {
 public:
  ParticipantToyBadge(ToyController& controller, feature::ParticipantRef participant,
                      QWidget* parent = nullptr);
  ToyStatusBadge* badge() const { return badge_; }

 private:
  void refresh();
  ToyController& controller_;
  feature::ParticipantRef participant_;
  ToyStatusBadge* badge_;
  base::Subscription sub_;
};

}  // namespace qv::toys_ui
