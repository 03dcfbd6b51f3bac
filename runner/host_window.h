#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace qv::runner {

// A top-level window with one child content widget filling it. It is
// created invisible; destroying it hides it, runs onDestroy and, with
// quit-on-close, ends the event loop. The object itself lives on.
class HostWindow : public QWidget {
 public:
  HostWindow();
  ~HostWindow() override;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Title, origin and size are in logical pixels; Qt scales them for the
  // screen. A window made earlier by this object is destroyed first.
  // Returns onCreate's answer.
  bool create(const QString& title, QPoint origin, QSize size);
  void destroyWindow();
  bool isCreated() const { return created_; }

  void setChildContent(QWidget* content);
  QWidget* childContent() const { return childContent_; }
  void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

 protected:
  virtual bool onCreate() { return true; }
  virtual void onDestroy() {}
  // Close, focus handling; subclasses pass on what they do not handle.
  bool event(QEvent* event) override;

 private:
  bool created_ = false;
  bool quitOnClose_ = false;
  QPointer<QWidget> childContent_;
};

}  // namespace qv::runner
