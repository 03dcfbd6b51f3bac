// The feature modules' call docks, drawn in a layer above every page of the
// navigator: hidden while a dialog or bottom sheet covers the pages, told
// whether the call page is on top, and kept below the main screen's header
// and recording badges.
#pragma once

#include <QWidget>

#include <vector>

#include "base/subscription.h"
#include "base/value_notifier.h"

namespace qv::feature {
class FeatureHost;
struct CallPanelContext;
}  // namespace qv::feature

namespace qv::home {

class DockArea;

class CallDockLayer : public QWidget {
 public:
  // `child` is the navigator (an empty box when null).
  CallDockLayer(feature::FeatureHost* host, base::ValueNotifier<int>& pageDepth,
                base::ValueNotifier<int>& popupCount, QWidget* child, QWidget* parent = nullptr);
  ~CallDockLayer() override;
  QWidget* child() const { return child_; }
  // Null when the host has no modules.
  DockArea* dockArea() const { return area_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update();

  feature::FeatureHost* host_;
  base::ValueNotifier<int>& pageDepth_;
  base::ValueNotifier<int>& popupCount_;
  QWidget* child_;
  DockArea* area_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

class DockArea : public QWidget {
 public:
  DockArea(feature::FeatureHost& host, QWidget* parent);
  ~DockArea() override;
  void setCallPageOnTop(bool onTop);
  bool callPageOnTop() const { return callPageOnTop_; }
  double measuredTop() const { return top_; }
  // In the slots' order.
  std::vector<QWidget*> docks() const;
  // One measurement of the area's window top, as after a frame.
  void measure();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild(bool force);
  QRect dockRect() const;
  void place();

  feature::FeatureHost& host_;
  bool callPageOnTop_ = true;
  double top_ = 0;
  bool built_ = false;
  double builtTop_ = 0;
  double builtHaptic_ = 0;
  bool builtOnTop_ = true;
  struct Dock {
    QString key;
    QWidget* widget;
  };
  std::vector<Dock> docks_;
  std::vector<base::Subscription> subscriptions_;
  base::Subscription frames_;
};

}  // namespace qv::home
