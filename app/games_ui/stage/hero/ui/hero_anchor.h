// Marks where a game's hero moments belong ("correct", "wrong", "picked",
// "prompt"): while active and on a stage, the stage's hero choreographer
// finds this box under its name. Off the stage it is a plain container.
#pragma once

#include <QWidget>

#include <string>

namespace qv::stage {

class HeroChoreo;

class HeroAnchor final : public QWidget {
 public:
  // Takes the child.
  HeroAnchor(std::string name, bool active, QWidget* child, QWidget* parent = nullptr);
  ~HeroAnchor() override;

  const std::string& name() const noexcept { return name_; }
  bool active() const noexcept { return active_; }
  // A new name leaves the old one first.
  void setName(std::string name);
  void setActive(bool active);
  // Finds the stage's choreographer again and registers or leaves.
  void sync();
  HeroChoreo* hero() const noexcept { return hero_; }

 protected:
  bool event(QEvent* event) override;

 private:
  std::string name_;
  bool active_;
  HeroChoreo* hero_ = nullptr;
};

}  // namespace qv::stage
