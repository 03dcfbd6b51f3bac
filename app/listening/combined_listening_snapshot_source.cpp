/*
 * Relays changes from several sources as one combined snapshot, worked out anew for each event.
 * Each subscriber gets an id in Listeners, which wraps the broadcast's own subscription. The first
 * id added makes the owner subscribe to every source, and removing the last one drops those
 * subscriptions.
 */
#include "listening/combined_listening_snapshot_source.h"

namespace qv::listening {

// Hands out subscriptions of its own around those of the broadcast, so the
// first one starts following the sources and the last one stops it.
class CombinedListeningSnapshotSource::Listeners final : public base::detail::ListenerRegistry {
 public:
  explicit Listeners(CombinedListeningSnapshotSource& owner) : owner_(&owner) {}

  std::uint64_t add(base::Subscription inner) {
    const std::uint64_t id = ++lastId_;
    const bool first = inner_.empty();
    inner_.emplace(id, std::move(inner));
    // The entry is stored before following starts, so a source that reports at once already finds
    // its listener.
    if (first && owner_ != nullptr) owner_->follow();
    return id;
  }
  void unsubscribe(std::uint64_t id) noexcept override {
    auto it = inner_.find(id);
    if (it == inner_.end()) return;
    // Taken out of the map before it is cancelled, so a repeated call for this id finds nothing.
    base::Subscription gone = std::move(it->second);
    inner_.erase(it);
    gone.cancel();
    if (inner_.empty() && owner_ != nullptr) owner_->unfollow();
  }
  bool isSubscribed(std::uint64_t id) const noexcept override {
    auto it = inner_.find(id);
    return it != inner_.end() && it->second.active();
  }
  void detach() noexcept {
    // Subscriptions can outlive the owner because they share this registry; with owner_ null and
    // the map empty, a late cancel does nothing.
    owner_ = nullptr;
    inner_.clear();
  }

 private:
  CombinedListeningSnapshotSource* owner_;
  std::map<std::uint64_t, base::Subscription> inner_;
  std::uint64_t lastId_ = 0;
};

CombinedListeningSnapshotSource::CombinedListeningSnapshotSource(
    std::vector<ListeningSnapshotSource*> sources)
    : sources_(std::move(sources)), listeners_(std::make_shared<Listeners>(*this)) {}

CombinedListeningSnapshotSource::~CombinedListeningSnapshotSource() {
  listeners_->detach();
  upstream_.clear();
}

ListeningSnapshot CombinedListeningSnapshotSource::combine(
    const std::vector<ListeningSnapshot>& snapshots) {
  for (const ListeningSnapshot& s : snapshots) {
    // A stopped source is passed over even if it counts as behind live.
    if (s.mode != ListeningMode::stopped && s.isBehindLive()) return s;
  }
  return snapshots.empty() ? ListeningSnapshot::stopped() : snapshots.front();
}

ListeningSnapshot CombinedListeningSnapshotSource::snapshot() const {
  std::vector<ListeningSnapshot> all;
  all.reserve(sources_.size());
  for (const ListeningSnapshotSource* source : sources_) all.push_back(source->snapshot());
  return combine(all);
}

base::Subscription CombinedListeningSnapshotSource::subscribeChanges(
    std::function<void(const ListeningSnapshot&)> fn) {
  // An empty function gets an inactive subscription and does not start following.
  if (!fn) return {};
  const std::uint64_t id = listeners_->add(changes_.subscribe(std::move(fn)));
  return base::Subscription(listeners_, id);
}

void CombinedListeningSnapshotSource::follow() {
  for (ListeningSnapshotSource* source : sources_) {
    // Whatever changed, the combined snapshot is read afresh from all.
    upstream_.push_back(
        source->subscribeChanges([this](const ListeningSnapshot&) { changes_.emit(snapshot()); }));
  }
}

void CombinedListeningSnapshotSource::unfollow() {
  upstream_.clear();
}

}  // namespace qv::listening
