#pragma once
// Tells the inactivity policy about the user's presses and keys anywhere in
// the wrapped screen, without taking them from the controls: presses are
// watched on their way, keys only when no control handled them. It never
// takes the keyboard focus itself.
#include <QWidget>

namespace qv::listening {

class ListeningInactivityPolicy;

class ListeningActivityDetector : public QWidget {
 public:
  // The policy must outlive the detector.
  ListeningActivityDetector(ListeningInactivityPolicy& policy, QWidget* child,
                            QWidget* parent = nullptr);
  ~ListeningActivityDetector() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ListeningInactivityPolicy& policy_;
};

}  // namespace qv::listening
