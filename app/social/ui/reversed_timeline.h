// A list that grows upward from the bottom and builds only the rows on
// screen: row 0 sits at the bottom, the scroll offset counts from there,
// and the maximum extent is reached at the oldest row. Heights of rows
// not built yet are estimated, then remembered by row key.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace qv::chats {

class ReversedTimeline : public QAbstractScrollArea {
 public:
  static constexpr int kEstimatedRowHeight = 64;
  using Builder = std::function<QWidget*(int row, QWidget* parent)>;
  using KeyOf = std::function<QString(int row)>;

  explicit ReversedTimeline(QWidget* parent = nullptr);

  // Drops the built rows and shows these.
  void setRows(int count, Builder build, KeyOf keyOf);
  int rowCount() const { return count_; }
  int builtRows() const { return static_cast<int>(built_.size()); }
  QWidget* rowWidget(int row) const;

  int scrollOffset() const { return offset_; }
  int maxScrollExtent() const;
  // False until the list has a size to lay out in.
  bool hasPosition() const;
  void jumpToBottom();
  void setScrollOffset(int offset);

  // After every change of the scroll position.
  std::function<void()> onScroll;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  int heightOf(int row) const;
  int totalHeight() const;
  void remember(int row, int height);
  void relayout();
  void syncBar();

  int count_ = 0;
  Builder build_;
  KeyOf keyOf_;
  std::map<int, QWidget*> built_;
  // Measured heights by row key, kept across row sets.
  std::unordered_map<QString, int> heights_;
  long long measuredSum_ = 0;
  int measured_ = 0;
  // The current rows: their keys and known heights (-1: not measured).
  std::vector<QString> keys_;
  std::vector<int> rowHeights_;
  long long knownSum_ = 0;
  int unknown_ = 0;
  int offset_ = 0;
  bool laying_ = false;
};

}  // namespace qv::chats
