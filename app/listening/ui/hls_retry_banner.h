#pragma once
// Lays the playback-failed banner with its Retry over the bottom edge of a
// view, while recovery has given up.
#include <QWidget>

#include <functional>

class QLabel;

namespace qv::listening {

inline constexpr char kRecoveryBannerText[] =
    "Livestream playback failed. Check your connection and try again.";

class HlsRetryBanner : public QWidget {
 public:
  HlsRetryBanner(QWidget* child, std::function<void()> retry, QWidget* parent = nullptr);

  void setBannerVisible(bool visible);
  bool bannerVisible() const;
  QWidget* banner() const { return banner_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget* child_;
  QWidget* banner_;
  std::function<void()> retry_;
};

}  // namespace qv::listening
