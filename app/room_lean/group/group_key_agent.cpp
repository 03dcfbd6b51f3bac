/*
 * Shares one group key among the participants of a room and replaces it as they come and go.
 * Signed hellos carry each side's X25519 public key and fill accepted_; the participant that
 * master() names then makes a key, wraps it separately for each member not excluded and sends it.
 * A receiver unwraps it in handleKey, and install passes it to the keyring and sets the old epoch
 * to retire in tick. Messages count only after start has succeeded. The coroutines share these
 * maps across suspensions, so entries are looked up again and a lifetime token is tested after
 * waiting.
 */
#include "room_lean/group/group_key_agent.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/completer.h"
#include "lean/lean_device_key.h"
#include "room_lean/group/group_keyring.h"

namespace qv::group {

// wrapKey passes the salt without its closing NUL. Both ends need the same salt, or they derive
// different wrap keys and the box does not open.
static_assert(sizeof(GroupKeyAgent::kWrapSalt) - 1 == 19);

GroupKeyAgent::GroupKeyAgent(Config config, GroupKeyring& keyring, base::Clock& clock,
                             base::Scheduler& scheduler)
    : config_(std::move(config)), keyring_(keyring), clock_(clock), scheduler_(scheduler) {
  if (config_.deviceKey == nullptr)
    throw std::invalid_argument("a group key agent needs a device key");
  devicePublic_ = config_.deviceKey->publicKey();
}

GroupKeyAgent::~GroupKeyAgent() = default;

void GroupKeyAgent::random(std::span<uint8_t> out) const {
  // A configured hook replaces the secure source for private keys and group keys alike, so it has
  // to fill the whole span with unpredictable bytes.
  if (config_.random) {
    config_.random(out);
  } else {
    secureRandom(out);
  }
}

QCoro::Task<std::optional<std::array<uint8_t, 64>>> GroupKeyAgent::signBytes(
    std::vector<uint8_t> bytes) {
  // Bridges the callback of the device key to a coroutine. The callback holds its own copy of the
  // completer and no pointer to the agent. An error, or a signature that is not 64 bytes long,
  // becomes an empty result.
  base::Completer<std::vector<uint8_t>> done(scheduler_);
  config_.deviceKey->sign(std::move(bytes),
                          [done](std::vector<uint8_t> sig, std::exception_ptr error) mutable {
                            if (error) {
                              done.fail(error);
                            } else {
                              done.complete(std::move(sig));
                            }
                          });
  std::vector<uint8_t> sig;
  try {
    sig = co_await done;
  } catch (...) {
    co_return std::nullopt;
  }
  if (sig.size() != 64) co_return std::nullopt;
  std::array<uint8_t, 64> out;
  std::copy(sig.begin(), sig.end(), out.begin());
  co_return out;
}

QCoro::Task<> GroupKeyAgent::start(std::vector<std::string> ids) {
  // A second call returns at once, whether the first is still signing or has finished.
  if (starting_ || started_) co_return;
  starting_ = true;
  auto alive = guard_.token();
  Key32 priv;
  random(priv);
  x_ = std::make_unique<X25519Key>(std::span<const uint8_t, 32>(priv));
  wipeBytes(priv);
  // The hello is signed once per membership; sendHello reuses helloSig_ for each peer.
  auto signing = signBytes(GkCodec::helloSigned(config_.room, config_.slot, x_->publicKey()));
  auto sig = co_await std::move(signing);
  // The agent may be gone after the wait, so this test comes before any member is touched.
  if (!alive) co_return;
  if (!sig) {
    // Without a signed hello nobody accepts us; stay unstarted so a caller
    // may try again.
    starting_ = false;
    ++rejected_;
    co_return;
  }
  helloSig_ = *sig;
  started_ = true;
  // Filled before onRoster runs, so an id that a newer early roster lacks counts as removed there.
  for (const auto& id : ids) {
    if (id != config_.self) roster_.insert(id);
  }
  // A roster that came in while signing is newer than the ids given to start, so it wins.
  std::vector<std::string> first = earlyRoster_ ? std::move(*earlyRoster_) : std::move(ids);
  earlyRoster_.reset();
  auto roster = onRoster(std::move(first));
  co_await std::move(roster);
}

// Needs x_ and helloSig_, which start sets. A send that throws is reported as false, like one that
// is refused, so callers handle a single kind of failure.
QCoro::Task<bool> GroupKeyAgent::sendHello(std::string participant) {
  GkHello hello;
  hello.room = config_.room;
  hello.slot = config_.slot;
  hello.x = x_->publicKey();
  hello.id = devicePublic_;
  hello.sig = helloSig_;
  hello.e = epoch_;
  std::string text = GkCodec::encodeHello(hello);
  try {
    auto sending = config_.sendGk(std::move(participant), std::move(text));
    co_return co_await std::move(sending);
  } catch (...) {
    co_return false;
  }
}

// Takes the full list of participants, not a change to it. Going from {a, b} to {b, c} gives
// removed = {a}, and of the two only c still needs a hello if b has had one.
QCoro::Task<> GroupKeyAgent::onRoster(std::vector<std::string> ids) {
  if (!started_) {
    earlyRoster_ = std::move(ids);
    co_return;
  }
  auto alive = guard_.token();
  std::set<std::string> next;
  for (auto& id : ids) {
    if (id != config_.self) next.insert(std::move(id));
  }
  std::vector<std::string> removed;
  std::set_difference(roster_.begin(), roster_.end(), next.begin(), next.end(),
                      std::back_inserter(removed));
  // Replaced before the first co_await, so messages handled during the sends below are judged by
  // the new roster.
  roster_ = next;
  // Whoever left is forgotten here, so a participant that returns gets a hello again.
  std::erase_if(helloSent_, [&](const std::string& id) { return !next.count(id); });

  for (const auto& id : next) {
    if (helloSent_.count(id)) continue;
    // Marked before the send, so an overlapping roster call does not send a second hello.
    helloSent_.insert(id);
    auto sending = sendHello(id);
    const bool sent = co_await std::move(sending);
    if (!alive) co_return;
    if (!sent) helloSent_.erase(id);  // the next roster tries again
  }

  for (const auto& id : next) {
    auto it = pendingTexts_.find(id);
    if (it == pendingTexts_.end()) continue;
    // The texts are moved out and the entry erased before anything is awaited, since onMessage may
    // change the map meanwhile. They are handled in order of arrival.
    std::deque<std::string> texts = std::move(it->second);
    pendingTexts_.erase(it);
    std::erase(pendingOrder_, id);
    for (auto& text : texts) {
      auto handling = onMessage(id, std::move(text));
      co_await std::move(handling);
      if (!alive) co_return;
    }
  }

  if (pendingTexts_.size() > kPendingSenders) {
    std::erase_if(pendingTexts_, [&](const auto& entry) { return !roster_.count(entry.first); });
    std::erase_if(pendingOrder_, [&](const std::string& id) { return !pendingTexts_.count(id); });
  }

  // Several leavers lead to one rotation, after the loop has dropped them from accepted_, so the
  // new key is not wrapped for them. Leaving also ends an exclusion.
  bool memberLeft = false;
  for (const auto& id : removed) {
    excluded_.erase(id);
    auto it = accepted_.find(id);
    if (it == accepted_.end()) continue;
    keyring_.resetSender(it->second.slot);
    accepted_.erase(it);
    memberLeft = true;
  }
  if (memberLeft) {
    auto rotating = maybeRotate(false);
    co_await std::move(rotating);
    if (!alive) co_return;
  }
  // A changed roster can change who is elected, which may make a held key usable.
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

QCoro::Task<> GroupKeyAgent::onMessage(std::string participant, std::string text) {
  if (!started_ || participant == config_.self) co_return;
  if (!onRoster(participant)) {
    // A text from someone not yet on the roster is parked undecoded until a roster names the
    // sender. Both limits drop the oldest: a sender's first text, or the sender that has waited
    // longest. pendingOrder_ lists each key of pendingTexts_ once, so the two must change
    // together.
    auto [it, fresh] = pendingTexts_.try_emplace(participant);
    if (fresh) pendingOrder_.push_back(participant);
    if (it->second.size() >= kPendingPerSender) it->second.pop_front();
    it->second.push_back(std::move(text));
    if (pendingTexts_.size() > kPendingSenders) {
      pendingTexts_.erase(pendingOrder_.front());
      pendingOrder_.pop_front();
    }
    co_return;
  }
  auto message = GkCodec::decode(text);
  if (!message) {
    ++rejected_;
    co_return;
  }
  if (auto* hello = std::get_if<GkHello>(&*message)) {
    auto handling = handleHello(std::move(participant), std::move(*hello));
    co_await std::move(handling);
  } else {
    auto handling = handleKey(std::move(participant), std::move(std::get<GkKey>(*message)));
    co_await std::move(handling);
  }
}

QCoro::Task<> GroupKeyAgent::handleHello(std::string participant, GkHello hello) {
  auto alive = guard_.token();
  // The plain comparisons run before the costlier signature check. Without an isAllowedKey hook no
  // hello is accepted.
  if (hello.room != config_.room || !config_.isAllowedKey || !config_.isAllowedKey(hello.id) ||
      hello.slot == config_.slot ||
      !lean::InMemoryLeanDeviceKey::verify(
          hello.id, GkCodec::helloSigned(hello.room, hello.slot, hello.x), hello.sig)) {
    ++rejected_;
    co_return;
  }
  // Noted before the repeat test below, so a known member's hello still moves it on. rotate counts
  // on from it.
  if (hello.e && (!heardEpoch_ || epochNewer(*hello.e, *heardEpoch_))) heardEpoch_ = hello.e;

  auto known = accepted_.find(participant);
  const bool wasMember = known != accepted_.end();
  // A repeat ends here, which stops the exchange: A greets B, B accepts and answers, A accepts and
  // answers, and B already knows that hello.
  if (wasMember && known->second.slot == hello.slot && sameBytes(known->second.x, hello.x)) {
    co_return;
  }
  // Both slots are reset, as a member may come back in another one: a move from 3 to 5 resets 3
  // here and 5 below.
  if (wasMember) keyring_.resetSender(known->second.slot);
  accepted_[participant] = GroupMember{participant, hello.slot, hello.x, hello.id};
  keyring_.resetSender(hello.slot);

  // A changed hello is a new membership of that participant, which has not
  // seen ours either.
  {
    auto sending = sendHello(participant);
    co_await std::move(sending);  // a failure leaves it to the other side's hello
    if (!alive) co_return;
  }
  // A key can overtake its sender's hello; handleKey parked it, and now the sender's slot and
  // device key are known to check it against.
  auto pending = pendingKeys_.find(participant);
  if (pending != pendingKeys_.end()) {
    GkKey key = std::move(pending->second);
    pendingKeys_.erase(pending);
    auto handling = handleKey(participant, std::move(key));
    co_await std::move(handling);
    if (!alive) co_return;
  }
  // If we are the master, the newcomer gets its key through this rotation.
  auto rotating = maybeRotate(false);
  co_await std::move(rotating);
  if (!alive) co_return;
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

// The info binds the result to room, epoch, sender and receiver, so both ends must pass the same
// values: room "r1", epoch 5, from 0 to 3 gives 'r', '1', 5, 0, 3.
bool GroupKeyAgent::wrapKey(std::span<const uint8_t, 32> shared, uint8_t epoch, uint8_t from,
                            uint8_t to, std::span<uint8_t, 32> out) const {
  std::vector<uint8_t> info(config_.room.begin(), config_.room.end());
  info.push_back(epoch);
  info.push_back(from);
  info.push_back(to);
  return hkdfSha256(shared, std::string_view(kWrapSalt, sizeof(kWrapSalt) - 1), info, out);
}

QCoro::Task<> GroupKeyAgent::handleKey(std::string participant, GkKey key) {
  auto member = accepted_.find(participant);
  // One key is parked per unknown sender, a later one replacing it. When the table is full, a new
  // sender falls through to the rejection below.
  if (member == accepted_.end() && key.room == config_.room) {
    if (pendingKeys_.size() < kPendingKeys || pendingKeys_.count(participant)) {
      pendingKeys_[participant] = std::move(key);
      co_return;
    }
  }
  // The key must come from the slot and device key the sender's hello established, and be meant
  // for our slot.
  if (key.room != config_.room || member == accepted_.end() || key.from != member->second.slot ||
      key.to != config_.slot || !config_.isAllowedKey || !config_.isAllowedKey(key.id) ||
      !sameBytes(key.id, member->second.id)) {
    ++rejected_;
    co_return;
  }
  if (excluded_.count(participant)) {
    ++rejected_;
    co_return;
  }
  // At epoch 5, a late key for 4 counts as rejected, while a repeat of 5 is dropped without
  // counting.
  if (epoch_ && !epochNewer(key.epoch, *epoch_)) {
    if (epoch_ != key.epoch) ++rejected_;
    co_return;
  }
  // Only the master hands out keys. Rosters reach the members at different
  // times, so a new master's first key may come before we elect it too.
  if (master() != participant) {
    // Held before its signature is checked; releaseHeldKeys later sends it through handleKey
    // again, with the checks from the start.
    holdKey(participant, std::move(key));
    co_return;
  }
  if (!lean::InMemoryLeanDeviceKey::verify(
          key.id, GkCodec::keySigned(key.room, key.epoch, key.from, key.to, key.eph, key.box),
          key.sig)) {
    ++rejected_;
    co_return;
  }
  WipedKey shared;
  WipedKey wrap;
  WipedKey groupKey;
  // Associated data, nonce and wrapKey inputs must match those in wrap, or the tag check fails.
  const std::array<uint8_t, 3> aad{key.epoch, key.from, key.to};
  const std::array<uint8_t, 12> nonce{};
  Aead aead;
  if (!x_->agree(key.eph, shared.bytes) ||
      !wrapKey(shared.bytes, key.epoch, key.from, key.to, wrap.bytes) ||
      !aead.open(wrap.bytes, nonce, aad, key.box, groupKey.bytes.data())) {
    ++rejected_;
    co_return;
  }
  if (epoch_ && !epochNewer(key.epoch, *epoch_)) co_return;
  install(key.epoch, groupKey.bytes);
}

void GroupKeyAgent::holdKey(const std::string& participant, GkKey key) {
  auto it = heldKeys_.find(participant);
  // The cap applies only to new participants; one that already has a held key may replace it,
  // which also restarts its deadline.
  if (it == heldKeys_.end() && heldKeys_.size() >= kPendingKeys) {
    ++rejected_;
    return;
  }
  if (it != heldKeys_.end()) ++rejected_;  // the one it replaces is given up
  heldKeys_[participant] = HeldKey{std::move(key), now() + config_.holdKeyMs};
}

QCoro::Task<> GroupKeyAgent::releaseHeldKeys() {
  if (heldKeys_.empty()) co_return;
  auto alive = guard_.token();
  // The ids are copied because heldKeys_ can change while a key is being handled; each is looked
  // up again below.
  std::vector<std::string> senders;
  for (const auto& [id, held] : heldKeys_) senders.push_back(id);
  for (const auto& id : senders) {
    auto it = heldKeys_.find(id);
    if (it == heldKeys_.end()) continue;
    // A held key has three ways to go: its sender is now master and it is handled, it has expired
    // or its sender no longer qualifies and it is dropped, or it stays for a later call.
    if (master() == id && !excluded_.count(id) && onRoster(id)) {
      GkKey key = std::move(it->second.key);
      // Erased before handling, so that an entry handleKey may store for the same sender is not
      // lost.
      heldKeys_.erase(it);
      auto handling = handleKey(id, std::move(key));
      co_await std::move(handling);
      if (!alive) co_return;
    } else if (now() >= it->second.until || !onRoster(id) || !accepted_.count(id) ||
               excluded_.count(id)) {
      heldKeys_.erase(it);
      ++rejected_;
    }
  }
}

void GroupKeyAgent::install(uint8_t epoch, std::span<const uint8_t, 32> key) {
  // The key has to be in the keyring before sending switches to its epoch.
  keyring_.install(epoch, key);
  keyring_.setSendEpoch(epoch);
  const auto previous = epoch_;
  epoch_ = epoch;
  // Epoch numbers are one byte and come round again, so an old deadline for this number must not
  // remove the new key.
  retiring_.erase(epoch);
  // The previous key stays until its deadline: moving from 4 to 5 at 1000 with retireMs 10000 sets
  // retiring_[4] to 11000.
  if (previous && *previous != epoch) retiring_[*previous] = now() + config_.retireMs;
}

QCoro::Task<> GroupKeyAgent::maybeRotate(bool forced) {
  if (!started_ || !isMaster()) {
    rotationPending_ = false;
    co_return;
  }
  // Spaces out rotations unless forced. With the last one at 1000 and minRotationMs 5000, a call
  // at 4000 only sets rotationPending_, and the first tick from 6000 on rotates.
  if (forced || !lastRotation_ || now() - *lastRotation_ >= config_.minRotationMs) {
    rotationPending_ = false;
    auto rotating = rotate();
    co_await std::move(rotating);
  } else {
    rotationPending_ = true;
  }
}

QCoro::Task<std::optional<GkKey>> GroupKeyAgent::wrap(uint8_t epoch, Key32 groupKey,
                                                      GroupMember member) {
  // The by-value parameter lives in the coroutine frame and is not wiped by itself, so the key
  // moves to a WipedKey and the parameter is cleared at once.
  WipedKey plain;
  plain.bytes = groupKey;
  wipeBytes(groupKey);
  WipedKey priv;
  random(priv.bytes);
  const X25519Key eph(priv.bytes);
  WipedKey shared;
  WipedKey wrapped;
  GkKey key;
  key.room = config_.room;
  key.epoch = epoch;
  key.from = config_.slot;
  key.to = member.slot;
  key.eph = eph.publicKey();
  key.id = devicePublic_;
  const std::array<uint8_t, 3> aad{key.epoch, key.from, key.to};
  // A fixed nonce works because the wrap key comes from a fresh ephemeral key in each call and
  // seals just one message.
  const std::array<uint8_t, 12> nonce{};
  Aead aead;
  if (!eph.agree(member.x, shared.bytes) ||
      !wrapKey(shared.bytes, key.epoch, key.from, key.to, wrapped.bytes) ||
      !aead.seal(wrapped.bytes, nonce, aad, plain.bytes, key.box.data())) {
    co_return std::nullopt;
  }
  // Signed last, since the signature covers eph and the finished box.
  auto signing =
      signBytes(GkCodec::keySigned(key.room, key.epoch, key.from, key.to, key.eph, key.box));
  auto sig = co_await std::move(signing);
  if (!sig) co_return std::nullopt;
  key.sig = *sig;
  co_return key;
}

QCoro::Task<> GroupKeyAgent::rotate() {
  if (!started_ || master() != config_.self) co_return;
  auto alive = guard_.token();
  // Counts on from the newer of our epoch and the one heard in hellos, so a new master does not
  // reuse a number: own 4 and heard 7 give 8, 255 wraps to 0, and with neither known it starts at
  // 0.
  std::optional<uint8_t> base = epoch_;
  if (heardEpoch_ && (!base || epochNewer(*heardEpoch_, *base))) base = heardEpoch_;
  const uint8_t next = base ? static_cast<uint8_t>(*base + 1) : 0;
  WipedKey groupKey;
  random(groupKey.bytes);
  // Time, epoch and key are all set before the first co_await, so an overlapping call sees this
  // rotation and counts on from it.
  lastRotation_ = now();
  ++rotations_;
  install(next, groupKey.bytes);

  // Copied, as accepted_ can change during the sends. Excluded members get no key.
  std::vector<GroupMember> targets;
  for (const auto& m : members()) {
    if (!excluded_.count(m.participant)) targets.push_back(m);
  }
  for (auto& m : targets) {
    // Copied before m is moved into wrap.
    const std::string to = m.participant;
    bool sent = false;
    try {
      auto wrapping = wrap(next, groupKey.bytes, std::move(m));
      auto key = co_await std::move(wrapping);
      if (!alive) co_return;
      if (key) {
        std::string text = GkCodec::encodeKey(*key);
        auto sending = config_.sendGk(to, std::move(text));
        sent = co_await std::move(sending);
        if (!alive) co_return;
      }
    } catch (...) {
      sent = false;
    }
    if (!sent) ++rejected_;
  }
}

QCoro::Task<> GroupKeyAgent::tick() {
  const int64_t t = now();
  for (auto it = retiring_.begin(); it != retiring_.end();) {
    if (it->second > t) {
      ++it;
      continue;
    }
    // Read before erase, which invalidates the iterator.
    const uint8_t number = it->first;
    it = retiring_.erase(it);
    // The epoch still used for sending is kept, even when its deadline has passed.
    if (keyring_.sendEpoch() != number) keyring_.remove(number);
  }
  auto alive = guard_.token();
  if (rotationPending_) {
    auto rotating = maybeRotate(false);
    co_await std::move(rotating);
    if (!alive) co_return;
  }
  // Also where a named master that changed without notice is seen, and
  // where held keys run out.
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

QCoro::Task<> GroupKeyAgent::exclude(std::string participant) {
  if (!excluded_.insert(std::move(participant)).second) co_return;
  auto alive = guard_.token();
  // Forced, because until a new key is in use the excluded member still holds the current one.
  auto rotating = maybeRotate(true);
  co_await std::move(rotating);
  if (!alive) co_return;
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

QCoro::Task<> GroupKeyAgent::include(std::string participant) {
  if (!excluded_.erase(participant)) co_return;
  auto alive = guard_.token();
  // Not forced: the member only lacks a key, so the rotation may wait for the minimum interval.
  auto rotating = maybeRotate(false);
  co_await std::move(rotating);
  if (!alive) co_return;
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

QCoro::Task<> GroupKeyAgent::masterChanged() {
  if (!started_) co_return;
  auto alive = guard_.token();
  if (isMaster()) {
    // Forced, as members take keys only from the current master, so a new one hands out its own at
    // once.
    auto rotating = maybeRotate(true);
    co_await std::move(rotating);
    if (!alive) co_return;
  } else {
    rotationPending_ = false;
  }
  auto releasing = releaseHeldKeys();
  co_await std::move(releasing);
}

std::vector<GroupMember> GroupKeyAgent::members() const {
  std::vector<GroupMember> out;
  // Accepted members that are on the roster now. Excluded ones are included, so rotate filters
  // them; we are not, since onMessage ignores our own id.
  for (const auto& [id, m] : accepted_) {
    if (onRoster(id)) out.push_back(m);
  }
  return out;
}

std::string GroupKeyAgent::master() const {
  // A named master wins over the election. Otherwise it is the smallest id by string order among
  // us and the members on the roster that are not excluded: "m1" before "m2", but also "m10"
  // before "m2".
  if (config_.master) {
    if (auto named = config_.master(); named && !named->empty()) return *named;
  }
  std::string best = config_.self;
  for (const auto& [id, m] : accepted_) {
    if (onRoster(id) && !excluded_.count(id) && id < best) best = id;
  }
  return best;
}

std::optional<uint8_t> GroupKeyAgent::slotOf(const std::string& participant) const {
  // Unlike participantOf, this does not ask whether the participant is on the roster.
  auto it = accepted_.find(participant);
  if (it == accepted_.end()) return std::nullopt;
  return it->second.slot;
}

std::optional<std::string> GroupKeyAgent::participantOf(uint8_t slot) const {
  std::optional<std::string> found;
  for (const auto& [id, m] : accepted_) {
    if (m.slot != slot || !onRoster(id)) continue;
    // Two members on the roster can claim the same slot; the answer is then empty instead of a
    // pick between them.
    if (found) return std::nullopt;
    found = id;
  }
  return found;
}

}  // namespace qv::group
