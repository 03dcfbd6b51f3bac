#pragma once
// Makes the live-access guard reachable from any screen below it: placed
// once around the application's screens; `maybeOf` finds the nearest one up
// the parent chain. Its `changes` tell dependants to refresh.
#include <QWidget>

namespace qv::account {
class LiveAccess;
}

namespace qv::account_ui {

class LiveAccessScope : public QWidget {
 public:
  LiveAccessScope(account::LiveAccess* access, QWidget* child, QWidget* parent = nullptr);
  void setAccess(account::LiveAccess* access) { access_ = access; }
  account::LiveAccess* access() const { return access_; }
  // The guard of the nearest scope above `widget`, or null.
  static account::LiveAccess* maybeOf(const QWidget* widget);

 private:
  account::LiveAccess* access_;
};

}  // namespace qv::account_ui
