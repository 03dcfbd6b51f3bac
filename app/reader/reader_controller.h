// The broadcast reader on the stage: each reader snapshot drives the
// visualizer's particle text with the current script sentence (sampled,
// uploaded, slid in) and marks the words already spoken; live speech is
// held as up to three rows of eight words; fireworks shows run in step
// with the server's clock; reactions are replayed as blasts; while idle
// the background cycles every 15 s.
#pragma once

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/value_notifier.h"
#include "reader/reader_timeline.h"
#include "reader/script_line.h"

namespace qv::visualizer {
// Forward declarations are enough here because the destructor, which deletes the visualizer, is
// defined in the source file where the type is complete.
class SentencePipeline;
class VisualizerController;
}  // namespace qv::visualizer

namespace qv::reader {

// One sentence on stage.
struct ReaderSentence {
  explicit ReaderSentence(ScriptLine line) : script(std::move(line)) {}
  ScriptLine script;
  // One value per grapheme of the display text.
  base::ValueNotifier<std::vector<double>> charOpacity;
  // Indices into script.words, not positions among the readable words.
  base::ValueNotifier<std::set<int>> spokenWordIds;
  // Null until a stage size is known; upload gives up while a sentence lacks its layout.
  visualizer::SentenceLayoutPtr layout;
  std::vector<visualizer::LayoutRect> badgeRects;
  // Cleared when a slide has moved the sentence out; applyLine keeps only a visible sentence as
  // the outgoing one.
  bool visible = true;
};
using ReaderSentencePtr = std::shared_ptr<ReaderSentence>;

// Shared by a row and the lookup by id, so a corrected text reaches both.
struct ReaderSpeechWord {
  std::string id;
  std::string text;
};
using ReaderSpeechRow = std::vector<std::shared_ptr<ReaderSpeechWord>>;

// The comparison lets setStage skip layout and upload when the size is unchanged.
struct StageSize {
  double width = 0;
  double height = 0;
  bool operator==(const StageSize&) const = default;
};

// Entries in insertion order, at most `cap` once trimmed (oldest go first);
// a key set again keeps its place.
template <class V>
class CappedMap {
 public:
  explicit CappedMap(std::size_t cap) : cap_(cap) {}
  void set(const std::string& key, V value) {
    auto [it, inserted] = values_.insert_or_assign(key, std::move(value));
    if (inserted) order_.push_back(key);
  }
  // Gives a pointer into the map, null for an unknown key; it holds until that entry is erased.
  const V* find(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  V* find(const std::string& key) {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  void trim() {
    std::size_t drop = 0;
    while (values_.size() - drop > cap_) values_.erase(order_[drop++]);
    order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  void clear() {
    values_.clear();
    order_.clear();
  }
  std::size_t size() const { return values_.size(); }

 private:
  std::size_t cap_;
  std::unordered_map<std::string, V> values_;
  // The keys of values_, each once, because set appends only when the key was new.
  std::vector<std::string> order_;
};

// Snapshots reach the stage only after setActive(true), and script text is sampled only once
// setStage has given a size. The two may come in either order: a line that arrives before the
// stage waits as a pending transition.
class ReaderController {
 public:
  static constexpr std::size_t kMapCap = 240;
  static constexpr std::size_t kRowWords = 8;
  static constexpr std::size_t kMaxRows = 3;
  // Equals kRowWords times kMaxRows, 8 × 3; change them together.
  static constexpr std::size_t kUtteranceWords = 24;
  static constexpr base::Millis kIdleCycle{15000};
  static constexpr std::int64_t kLateWordMs = 1000;
  static constexpr std::int64_t kReactionAgeMs = 1500;
  static constexpr std::int64_t kFollowLeadMs = 300;

  // The controller owns the visualizer controller; the pipeline, the clock
  // and the scheduler outlive it.
  ReaderController(std::unique_ptr<visualizer::VisualizerController> visualizer,
                   visualizer::SentencePipeline& pipeline, CueBadgeMeasure measureBadge,
                   const base::Clock& clock, base::Scheduler& scheduler);
  ~ReaderController();
  ReaderController(const ReaderController&) = delete;
  ReaderController& operator=(const ReaderController&) = delete;

  // Lets receive skip this client's own reactions when the server sends them back.
  void setLiveClientId(std::optional<std::string> id) { liveClientId_ = std::move(id); }
  void receiveLiveMessage(const nlohmann::json& message) { timeline_.receiveMessage(message); }
  void setActive(bool active);
  void setStage(StageSize size, bool isMobile, double devicePixelRatio);
  void reset();
  void dispose();

  // Called after a handled snapshot, a stage change, a reset and a finished slide. Caption,
  // character opacity and spoken words have notifiers of their own, and a change to one of them
  // alone is not announced here.
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }
  const std::optional<RoomReaderSnapshot>& latest() const { return timeline_.latest(); }
  base::ValueNotifier<std::string>& caption() { return caption_; }
  const std::vector<ReaderSentencePtr>& sentences() const { return sentences_; }
  bool speechMode() const { return speechMode_; }
  const std::vector<ReaderSpeechRow>& speechRows() const { return speechRows_; }
  // Counts the rows ever opened. Neither a new utterance nor reset sets it back, so it tells a
  // fresh row from an older one at the same index.
  std::int64_t speechRowSerial() const { return speechRowSerial_; }
  visualizer::VisualizerController& visualizer() { return *visualizer_; }
  const std::optional<StageSize>& stage() const { return stage_; }
  bool active() const { return active_; }
  std::size_t scriptCursor() const { return cursor_; }

 private:
  void onRoom(const RoomReaderSnapshot& snapshot);
  void receive(const RoomReaderSnapshot& snapshot);
  void readerReceive(const RoomReaderSnapshot& snapshot);
  void applyLine(const ReaderLine& line);
  void startTransition();
  QCoro::Task<> upload(std::uint64_t generation, bool slide);
  void layoutAll();
  void followScript(const ReaderLine& line, const std::vector<SpokenWord>& due);
  void renderSpeech(std::vector<SpokenWord> words);
  void onCharOpacity(std::size_t slot);
  void onSlideCommitted();
  void finishShow();
  void notify() {
    if (!disposed_) changed_.emit();
  }

  // Declared before the subscriptions and the timeline, so it is destroyed after them.
  std::unique_ptr<visualizer::VisualizerController> visualizer_;
  visualizer::SentencePipeline& pipeline_;
  CueBadgeMeasure measureBadge_;
  base::Scheduler& scheduler_;
  std::optional<std::string> liveClientId_;
  ReaderTimeline timeline_;
  base::ValueNotifier<std::string> caption_;
  bool active_ = false;
  bool disposed_ = false;
  // Cleared when speech starts a new utterance or on reset, so the same script text is applied
  // afresh afterwards.
  std::string lastScriptText_;
  // The id of the last line handled, speech lines included.
  std::string lineId_;
  CappedMap<SpokenWord> spokenWords_{kMapCap};
  CappedMap<std::shared_ptr<ReaderSpeechWord>> speechWords_{kMapCap};
  std::size_t speechCount_ = 0;
  std::string utteranceKey_;
  std::int64_t newestSpeechAt_ = 0;
  std::size_t cursor_ = 0;
  // The text already tried against the current sentence, by word id; emptied when a new line is
  // applied.
  CappedMap<std::string> matched_{kMapCap};
  base::TimerHandle idleTimer_;
  bool speechMode_ = false;
  // One or two script sentences, the newest last; empty once speech has taken over.
  std::vector<ReaderSentencePtr> sentences_;
  std::vector<ReaderSpeechRow> speechRows_;
  std::int64_t speechRowSerial_ = 0;
  std::optional<std::string> epoch_;
  std::int64_t lastReactionId_ = 0;
  // 0 while no show is running.
  std::int64_t showId_ = 0;
  std::optional<StageSize> stage_;
  double devicePixelRatio_ = 1.0;
  bool mobile_ = false;
  std::uint64_t generation_ = 0;
  // A slide was wanted before there was a stage; setStage starts it.
  bool pendingTransition_ = false;
  // True when sentences_ holds the outgoing sentence at index 0; upload picks the slide's target
  // from it.
  bool keptPrevious_ = false;
  std::vector<base::Subscription> visualizerSubscriptions_;
  base::Broadcast<> changed_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::reader
