/*
 * Turns room snapshots into calls on the particle visualizer and into state that a stage view can
 * read. Snapshots come from the timeline through onRoom, which refreshes the caption and passes
 * them on only while the controller is active. A line then becomes either script sentences, which
 * are laid out, sampled in a coroutine and uploaded, or rows of spoken words. An index into the
 * sentence list is also the visualizer's slot number, so the two have to agree. applyLine and
 * reset bump a generation counter, and a sampling begun before that stops at its next check.
 */
#include "reader/reader_controller.h"

#include <algorithm>

#include "native_visualizer/sentence_pipeline.h"
#include "native_visualizer/visualizer_controller.h"

namespace qv::reader {

namespace {

// Callers drop the returned task, so an exception would have nobody to reach and is swallowed
// here.
QCoro::Task<> runUpload(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // A failed sampling leaves the stage as it was.
  }
}

}  // namespace

ReaderController::ReaderController(std::unique_ptr<visualizer::VisualizerController> visualizer,
                                   visualizer::SentencePipeline& pipeline,
                                   CueBadgeMeasure measureBadge, const base::Clock& clock,
                                   base::Scheduler& scheduler)
    : visualizer_(std::move(visualizer)),
      pipeline_(pipeline),
      measureBadge_(std::move(measureBadge)),
      scheduler_(scheduler),
      timeline_([this](const RoomReaderSnapshot& s) { onRoom(s); }, clock, scheduler) {
  // Two slots match the two sentences the list holds at most: the outgoing one and the new one.
  for (std::size_t slot = 0; slot < 2; ++slot) {
    visualizerSubscriptions_.push_back(
        visualizer_->opacity(slot).listen([this, slot] { onCharOpacity(slot); }));
  }
  visualizerSubscriptions_.push_back(
      visualizer_->slideCommitted().listen([this] { onSlideCommitted(); }));
}

ReaderController::~ReaderController() {
  dispose();
}

// The caption follows the room even while the controller is inactive; the rest waits for setActive
// to replay the latest snapshot.
void ReaderController::onRoom(const RoomReaderSnapshot& snapshot) {
  if (disposed_) return;
  caption_.set(snapshot.line.source == ReaderSource::idle ? std::string() : snapshot.line.text);
  if (active_) receive(snapshot);
}

// The timeline keeps running while inactive, so switching on can catch up at once from its latest
// snapshot instead of waiting for the next message.
void ReaderController::setActive(bool active) {
  if (disposed_ || active == active_) return;
  active_ = active;
  if (active) {
    if (const auto latest = timeline_.latest()) receive(*latest);
  } else {
    idleTimer_.cancel();
  }
}

// An id of 0 means no show is running, so receive can call this for every snapshot without a show
// and the visualizer hears of the end once.
void ReaderController::finishShow() {
  if (showId_ == 0) return;
  showId_ = 0;
  visualizer_->finishFireworksShow();
}

void ReaderController::receive(const RoomReaderSnapshot& snapshot) {
  // Reaction ids are compared with the last one seen, so a new epoch has to forget it; otherwise
  // reactions numbered from a low id again would be skipped.
  if (epoch_ != snapshot.epoch) {
    epoch_ = snapshot.epoch;
    lastReactionId_ = 0;
    finishShow();
  }
  if (!snapshot.visualizerEnabled) return;
  readerReceive(snapshot);

  if (snapshot.show) {
    const ReaderShow& show = *snapshot.show;
    // Seconds since the start, negative for a show still ahead. With a start 2000 ms away this is
    // -2.0: the start call gets -0.5, the sync call the plain -2.0.
    const double elapsed = static_cast<double>(snapshot.now - show.startedAt) / 1000.0;
    if (show.id != showId_) {
      showId_ = show.id;
      visualizer_->startFireworksShow(show.seed, show.duration, std::max(elapsed, -0.5));
    }
    visualizer_->syncFireworksShow(elapsed);
  } else {
    finishShow();
  }

  // The id is recorded before the other tests, so a reaction dropped for its age, for coming from
  // this client or for a missing size is not tried again. This relies on ascending ids: after 5, a
  // list of 5, 6, 7 replays 6 and 7.
  for (const ReaderReaction& reaction : snapshot.reactions) {
    if (reaction.id <= lastReactionId_) continue;
    lastReactionId_ = reaction.id;
    if (snapshot.now - reaction.at > kReactionAgeMs) continue;
    if (reaction.clientId && liveClientId_ && *reaction.clientId == *liveClientId_) continue;
    const auto size = visualizer_->lastResize();
    if (!size) continue;
    // Positions arrive as fractions of the surface: x 0.5 on a width of 800 lands at 400.
    visualizer_->send(visualizer::VisualizerReactionBlast{
        reaction.x * size->width, reaction.y * size->height, reaction.seed});
  }
  notify();
}

void ReaderController::readerReceive(const RoomReaderSnapshot& snapshot) {
  const ReaderLine& line = snapshot.line;
  if (line.source != ReaderSource::idle) {
    // Only a line that isn't idle stops the timer. Repeated idle snapshots leave a running one
    // alone, or each would start the 15 s over.
    idleTimer_.cancel();
  } else if (!idleTimer_.active()) {
    idleTimer_ = scheduler_.every(kIdleCycle, [this] {
      if (!disposed_) visualizer_->send(visualizer::VisualizerCycleBackground{});
    });
  }
  if (line.source == ReaderSource::speech) {
    speechMode_ = true;
  } else {
    if (speechMode_ || !speechRows_.empty()) speechRows_.clear();
    speechMode_ = false;
    speechWords_.clear();
    speechCount_ = 0;
    applyLine(line);
  }
  // Set only after applyLine, which compares the new id with the previous one to recognise a
  // repeated line.
  lineId_ = line.lineId;

  // Words stamped later than now are left out; the timeline sends another snapshot when the next
  // one falls due.
  std::vector<SpokenWord> due;
  for (const SpokenWord& word : line.words) {
    if (word.at <= snapshot.now) due.push_back(word);
  }
  for (const SpokenWord& word : due) spokenWords_.set(word.id, word);
  spokenWords_.trim();

  if (line.source == ReaderSource::speech) {
    renderSpeech(due);
  } else if (line.source == ReaderSource::script && !sentences_.empty()) {
    followScript(line, due);
  }
}

void ReaderController::applyLine(const ReaderLine& line) {
  const std::string text = line.source == ReaderSource::idle ? std::string() : line.text;
  // The same line comes again with every snapshot. Going on would reset the reading cursor and
  // restart the slide.
  if (text == lastScriptText_ && line.lineId == lineId_) return;
  lastScriptText_ = text;
  cursor_ = 0;
  matched_.clear();
  visualizer_->cancelTransition();

  auto sentence = std::make_shared<ReaderSentence>(ScriptLine::parse(QString::fromStdString(text)));
  const bool throughVisualizer = line.source == ReaderSource::script && sentence->script.hasChars();
  const int chars = graphemeCount(sentence->script.text);
  // Script characters start hidden and take their opacity from the visualizer; other text has no
  // transition and is shown at once.
  sentence->charOpacity.set(
      std::vector<double>(static_cast<std::size_t>(chars), throughVisualizer ? 0.0 : 1.0));
  const ReaderSentencePtr previous = sentences_.empty() ? nullptr : sentences_.back();
  // The old sentence stays only if it can slide out: both have characters and the old one is still
  // on stage. It then takes slot 0 and the new one slot 1.
  const bool keep =
      throughVisualizer && previous && previous->script.hasChars() && previous->visible;
  if (keep) {
    previous->charOpacity.set(std::vector<double>(previous->charOpacity.value().size(), 1.0));
    sentences_ = {previous, sentence};
  } else {
    sentences_ = {sentence};
  }
  keptPrevious_ = keep;
  layoutAll();
  // Bumped before startTransition, which hands the new value to its upload; uploads of the earlier
  // sentences end at their next check.
  ++generation_;
  pendingTransition_ = false;
  if (throughVisualizer) startTransition();
}

// Without a stage size there is no layout to sample, so the slide is remembered and setStage
// starts it.
void ReaderController::startTransition() {
  if (!stage_) {
    pendingTransition_ = true;
    return;
  }
  pendingTransition_ = false;
  runUpload(upload(generation_, true));
}

QCoro::Task<> ReaderController::upload(std::uint64_t generation, bool slide) {
  auto alive = guard_.token();
  // A copy, because sentences_ may be replaced while the coroutine is suspended.
  const std::vector<ReaderSentencePtr> sentences = sentences_;
  for (const auto& s : sentences) {
    if (!s->layout) co_return;
  }
  std::vector<visualizer::TextSamples> samples;
  for (const auto& s : sentences) {
    auto sampling = pipeline_.sampleSentence(s->layout, mobile_, devicePixelRatio_);
    samples.push_back(co_await std::move(sampling));
    // The token is tested first: the controller may be gone after the wait, and the other two
    // tests read its members.
    if (!alive || disposed_ || generation != generation_) co_return;
  }
  visualizer_->uploadSentences(std::move(samples));
  // Slides to the new sentence: slot 1 when the previous one was kept in slot 0, otherwise slot 0.
  if (slide) visualizer_->triggerSlide(keptPrevious_ ? 1 : 0, !keptPrevious_);
}

void ReaderController::layoutAll() {
  if (!stage_) return;
  for (const auto& s : sentences_) {
    ReaderLineLayout laid =
        layoutReaderLine(s->script, stage_->height, stage_->width, pipeline_, measureBadge_);
    s->layout = std::move(laid.layout);
    s->badgeRects = std::move(laid.badgeRects);
  }
}

// Advances a cursor through the readable words, looking at the next two for each spoken word. With
// "we go home" and the cursor at 0, hearing "go" matches position 1, marks "we" and "go" and moves
// the cursor to 2. A word that matches neither leaves the cursor in place.
void ReaderController::followScript(const ReaderLine& line, const std::vector<SpokenWord>& due) {
  ReaderSentence& newest = *sentences_.back();
  const std::vector<int> readable = newest.script.readableWordIds();
  std::set<int> spoken = newest.spokenWordIds.value();
  const std::size_t before = spoken.size();
  // Words from more than 300 ms before the line's display time are ignored: for 10000 the limit is
  // 9700.
  const std::int64_t from = line.displayAt.value_or(0) - kFollowLeadMs;
  for (const SpokenWord& word : due) {
    if (word.at < from) continue;
    // Snapshots repeat their words, and each should move the cursor once. A changed text under the
    // same id is tried again.
    if (const std::string* seen = matched_.find(word.id); seen && *seen == word.text) continue;
    matched_.set(word.id, word.text);
    const QString normal = normalizedWord(QString::fromStdString(word.text));
    if (normal.isEmpty()) continue;
    for (std::size_t pos = cursor_; pos < cursor_ + 2 && pos < readable.size(); ++pos) {
      if (normalizedWord(newest.script.words[readable[pos]]) != normal) continue;
      // A skipped word counts as spoken too.
      for (std::size_t k = cursor_; k <= pos; ++k) spoken.insert(readable[k]);
      cursor_ = pos + 1;
      break;
    }
  }
  matched_.trim();
  // The set only grows here, so comparing sizes is enough to tell whether listeners need to hear
  // of it.
  if (spoken.size() > before) newest.spokenWordIds.set(std::move(spoken));
}

void ReaderController::renderSpeech(std::vector<SpokenWord> words) {
  if (words.empty()) return;
  const std::string& lastId = words.back().id;
  // The id up to its first colon names the utterance: "a7:3" gives "a7". An id without a colon is
  // used whole.
  const std::string key = lastId.substr(0, lastId.find(':'));
  if (speechCount_ == 0 || key != utteranceKey_) {
    visualizer_->cancelTransition();
    sentences_.clear();
    speechRows_.clear();
    speechWords_.clear();
    speechCount_ = 0;
    utteranceKey_ = key;
    lastScriptText_.clear();
    // Keeps the last 24 words, which fill three rows of eight; of 30 due words the first 6 go.
    if (words.size() > kUtteranceWords) {
      words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(kUtteranceWords));
    }
  }
  for (const SpokenWord& word : words) {
    // A known word is corrected in place. The row holds the same object, so it shows the new text
    // without being searched.
    if (auto* known = speechWords_.find(word.id)) {
      (*known)->text = word.text;
      continue;
    }
    if (speechCount_ != 0 && word.at < newestSpeechAt_ - kLateWordMs) continue;
    // Opens a row at counts 0, 8, 16 and so on. The word at count 24 would open a fourth row, so
    // the oldest row is dropped.
    if (speechCount_ % kRowWords == 0) {
      visualizer_->cycleBackground();
      speechRows_.emplace_back();
      while (speechRows_.size() > kMaxRows) speechRows_.erase(speechRows_.begin());
      ++speechRowSerial_;
    }
    auto rendered = std::make_shared<ReaderSpeechWord>(ReaderSpeechWord{word.id, word.text});
    speechRows_.back().push_back(rendered);
    speechWords_.set(word.id, rendered);
    ++speechCount_;
    newestSpeechAt_ = word.at;
  }
  speechWords_.trim();
}

// Slot 1 has no sentence when the previous one was not kept, hence the range test.
void ReaderController::onCharOpacity(std::size_t slot) {
  if (disposed_ || slot >= sentences_.size()) return;
  ReaderSentence& sentence = *sentences_[slot];
  sentence.visible = true;
  sentence.charOpacity.set(visualizer_->opacity(slot).value());
}

void ReaderController::onSlideCommitted() {
  if (disposed_) return;
  const auto& committed = visualizer_->slideCommitted().value();
  if (!committed || !committed->left) return;
  const int left = *committed->left;
  // The list may have changed since the slide began, so the index is checked before use.
  if (left < 0 || left >= static_cast<int>(sentences_.size()) || left == committed->shown) return;
  sentences_[static_cast<std::size_t>(left)]->visible = false;
  notify();
}

void ReaderController::setStage(StageSize size, bool isMobile, double devicePixelRatio) {
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
  if (disposed_ || !(size.width > 0) || !(size.height > 0)) return;
  const bool changed = !stage_ || *stage_ != size;
  stage_ = size;
  devicePixelRatio_ = devicePixelRatio;
  mobile_ = isMobile;
  if (!changed) return;
  layoutAll();
  // A waiting slide goes first. Otherwise the new layout is uploaded without a slide, and only
  // while no slide is running.
  if (pendingTransition_) {
    startTransition();
  } else if (!visualizer_->slideTransitioning().value() && !sentences_.empty() &&
             sentences_.back()->script.hasChars()) {
    runUpload(upload(generation_, false));
  }
  notify();
}

// Returns to the state before the first message but keeps the stage size and the active flag. The
// generation bump stops uploads that are still sampling.
void ReaderController::reset() {
  timeline_.reset();
  caption_.set(std::string());
  idleTimer_.cancel();
  lastScriptText_.clear();
  lineId_.clear();
  spokenWords_.clear();
  speechWords_.clear();
  matched_.clear();
  speechRows_.clear();
  speechMode_ = false;
  speechCount_ = 0;
  utteranceKey_.clear();
  cursor_ = 0;
  sentences_.clear();
  epoch_.reset();
  lastReactionId_ = 0;
  finishShow();
  ++generation_;
  pendingTransition_ = false;
  notify();
}

void ReaderController::dispose() {
  if (disposed_) return;
  // Set first, so callbacks set off by the teardown return early. The destructor calls dispose
  // again, which the test above turns into a no-op.
  disposed_ = true;
  timeline_.dispose();
  idleTimer_.cancel();
  visualizerSubscriptions_.clear();
  visualizer_->dispose();
  sentences_.clear();
}

}  // namespace qv::reader
