#pragma once
// Where the tracking service keeps its settings document: one text.

#include <QCoroTask>
#include <optional>
#include <string>

namespace qv::tracking {

class VisionStore {
 public:
  virtual ~VisionStore() = default;
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string text) = 0;
};

class MemoryVisionStore final : public VisionStore {
 public:
  explicit MemoryVisionStore(std::optional<std::string> text = std::nullopt)
      : text_(std::move(text)) {}
  QCoro::Task<std::optional<std::string>> read() override {
    // A copy: QCoro moves from an lvalue it is handed.
    co_return std::optional<std::string>(text_);
  }
  QCoro::Task<> write(std::string text) override {
    text_ = std::move(text);
    co_return;
  }
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

}  // namespace qv::tracking
