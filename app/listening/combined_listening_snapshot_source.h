#pragma once
// The listening snapshot that matters to the room: the first source (in list
// order) that is behind live, else the first source's. It keeps no snapshot
// of its own and follows its sources only while somebody follows it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/broadcast.h"
#include "listening/listening_snapshot.h"

namespace qv::listening {

class CombinedListeningSnapshotSource final : public ListeningSnapshotSource {
 public:
  // The sources must outlive this object.
  explicit CombinedListeningSnapshotSource(std::vector<ListeningSnapshotSource*> sources);
  ~CombinedListeningSnapshotSource() override;

  ListeningSnapshot snapshot() const override;
  base::Subscription subscribeChanges(std::function<void(const ListeningSnapshot&)> fn) override;

  // How many source subscriptions are held (for diagnostics and tests).
  std::size_t sourceSubscriptions() const { return upstream_.size(); }

  static ListeningSnapshot combine(const std::vector<ListeningSnapshot>& snapshots);

 private:
  class Listeners;
  void follow();
  void unfollow();

  std::vector<ListeningSnapshotSource*> sources_;
  base::Broadcast<ListeningSnapshot> changes_;
  std::vector<base::Subscription> upstream_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace qv::listening
