#pragma once
// A fake community of voice rooms on the fake server's handler table:
//
//   RoomCommunity rooms;
//   installRoomCommunity(server, rooms);
//   rooms.setDeviceKey("alice", key);           // the key a live join binds
//   rooms.failNextJoins("r1", {4403, "banned"}, 2);
//   rooms.forgetCall("call-7", 3);             // joins fail as "not_found"
//   rooms.setLeanRate(true);                   // sig.lean gets "lean_rate"
//   rooms.pushMaster("r1", "bob", 4);          // and profile, admin state,
//                                              // room end, replacement
//
// A member is known by the credential of its hello. ctl.join seats it with
// a room slot of its session and a new session id, answers with ctl.joined
// (the others with their device keys, the room's recordings, blocked ids
// and roster generation) and tells the others with ctl.peerJoined;
// ctl.leave does the reverse with ctl.peerLeft. Signalling is relayed to the
// named member of the same room with the sender's id and session id; sig.lean
// only while the welcome advertises it (feature bit 4). ctl.leanBind checks
// the device key and the proof (the client's label and fields) and answers
// with the room's lean profile. Recording notices become recording states
// for the whole room.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fake_server/fake_server.h"
#include "proto_v2/families/ctl.h"

namespace qv::tools {

using RoomKey32 = std::array<uint8_t, 32>;

struct RoomMember {
  FakeSession* session = nullptr;
  std::string id;
  std::array<uint8_t, 16> sid{};
  uint16_t slot = 0;  // in the member's session
  std::string name;
};

struct RoomRecording {
  std::string by;
  proto::RecKind kind = proto::RecKind::audio;
  uint64_t startedAt = 0;
  std::string displayName;
};

struct FakeRoom {
  std::string id;
  std::vector<RoomMember> members;
  std::vector<RoomRecording> recordings;
  std::vector<std::string> blocked;
  std::optional<uint32_t> rosterGen;
  // The lean profile a binding answers with.
  std::string leanRoom = "lean-room";
  RoomKey32 roomKey{};
  uint8_t audioClass = 0;
  uint8_t selection = 0;
  uint32_t profileRev = 1;
  std::string master;
  uint32_t masterRev = 1;
  // Listener rooms: who the relay mix is attributed to and the room's name
  // in the joined notice (the room id when empty).
  std::optional<std::string> publisher;
  std::string name;
};

class RoomCommunity {
 public:
  FakeRoom& room(const std::string& id);
  const FakeRoom* findRoom(const std::string& id) const;
  const RoomMember* member(const std::string& roomId, const std::string& memberId) const;

  void setDeviceKey(const std::string& memberId, const RoomKey32& key) { keys_[memberId] = key; }
  // The next `count` joins of the room fail with this error.
  void failNextJoins(const std::string& roomId, FakeError error, int count = 1);
  // The next `count` joins of a "call-" room fail as a call the server forgot.
  void forgetCall(const std::string& roomId, int count);
  void setLeanRate(bool on) { leanRate_ = on; }
  // The next `count` joins of the room are answered only after `ms`.
  void delayNextJoins(const std::string& roomId, int ms, int count = 1);
  // The next `count` joins of the room get no answer: the request times out.
  void ignoreNextJoins(const std::string& roomId, int count = 1);
  // Sends the message built for the member's room slot to that member.
  bool pushTo(const std::string& roomId, const std::string& memberId,
              const std::function<proto::AnyMessage(uint16_t slot)>& build,
              uint16_t extraFlags = 0);
  // One 20 ms relay frame of Opus to the member (frame number n: position
  // n x 960); the marker is set on the first.
  bool sendAudio(const std::string& roomId, const std::string& memberId, uint64_t frame,
                 const std::vector<uint8_t>& opus, uint16_t slotOverride = 0);
  // What ctl.rename answers with instead of the asked name (empty: the asked one).
  std::string renameAnswer;
  // On: audio.publish is answered ready, and every audio frame a seated
  // member sends goes on to the room's other members, each with its own
  // room slot, as a relay forwards it.
  void setRelayAudio(bool on) { relayAudio_ = on; }
  // On: members are known by their session's welcome principal rather than
  // by their hello credential (which changes with every token).
  void setMembersByPrincipal(bool on) { byPrincipal_ = on; }
  // On: a room without a seated key master makes the next member that binds
  // its master, and a master that leaves hands over to the first member
  // left; every member is told (ctl.leanMaster).
  void setAutoMaster(bool on) { autoMaster_ = on; }
  // On: a member without a registered device key binds with the key its
  // proof is signed with, as a server does for a member who signed in with
  // an invite's token and registered no key; the room's other members
  // learn the key with ctl.peerUpdated. A registered key must still match.
  void setKeysFromBind(bool on) { keysFromBind_ = on; }
  // Members whose session has had no carrier since the previous call leave
  // their rooms as if they had sent ctl.leave (a client that crashed or
  // went away); call it now and then.
  void dropAbsent();
  int framesRelayed = 0;

  // How ctl.listRooms, ctl.roomState and ctl.reservedNames are answered:
  // after a delay, not at all, or with a message of another type.
  struct Script {
    int delayMs = 0;
    bool silent = false;
    bool wrongType = false;
  };
  // ctl.listRooms answers with these rooms.
  std::vector<proto::RoomInfo> listedRooms;
  Script listRoomsScript;
  // ctl.roomState names the seated members and these extra names.
  std::map<std::string, std::vector<std::string>> extraRoomNames;
  Script roomStateScript;
  std::vector<std::string> reservedNames;
  Script reservedNamesScript;

  // Pushes to every member of the room.
  void pushProfile(const std::string& roomId, uint8_t audioClass, uint8_t selection,
                   uint32_t profileRev);
  void pushMaster(const std::string& roomId, const std::string& master, uint32_t masterRev);
  void pushAdminState(const std::string& roomId, const std::vector<std::string>& muted,
                      const std::vector<std::string>& speakers);
  void pushRosterGen(const std::string& roomId, uint32_t generation);
  void endRoom(const std::string& roomId, proto::RoomEnd reason);
  // The member's membership moved to another device: audio.replaced.
  void replace(const std::string& roomId, const std::string& memberId);

  // What the community saw, for tests.
  int joins = 0;
  int leanBinds = 0;
  int sigLeansRelayed = 0;
  int envelopesRelayed = 0;
  int listens = 0;
  int renames = 0;
  int leaves = 0;
  int roomLists = 0;
  int roomStates = 0;
  int reservedNameLists = 0;

 private:
  friend void installRoomCommunity(FakeServer& server, RoomCommunity& community);
  FakeReply onJoin(FakeServer& server, FakeRequest& req);
  void onLeave(FakeRequest& req);
  FakeReply onSignal(FakeServer& server, FakeRequest& req);
  FakeReply onLeanBind(FakeServer& server, FakeRequest& req);
  void onRecording(FakeRequest& req, bool active);
  void onAudioFrame(FakeRequest& req);
  void unseat(FakeRoom& room, const RoomMember& gone);
  // The member of this session seated with this slot, and its room.
  std::pair<FakeRoom*, RoomMember*> seatOf(const FakeSession& session, uint16_t slot);
  void sendToOthers(FakeRoom& room, const std::string& except,
                    const std::function<void(RoomMember&)>& send);

  std::map<std::string, FakeRoom> rooms_;
  std::map<std::string, RoomKey32> keys_;
  std::map<std::string, std::vector<FakeError>> failures_;
  std::map<std::string, std::vector<int>> joinDelays_;  // -1: no answer
  std::map<const FakeSession*, uint16_t> nextSlot_;
  uint64_t nextSid_ = 1;
  bool leanRate_ = false;
  bool relayAudio_ = false;
  bool byPrincipal_ = false;
  bool autoMaster_ = false;
  bool keysFromBind_ = false;
  std::set<const FakeSession*> absent_;
};

// Families ctl (join, leave, lean binding), sig and the safety recording
// notices; the community must outlive the server's use of it.
void installRoomCommunity(FakeServer& server, RoomCommunity& community);

// Ed25519 for the tests and the community's proof check.
struct TestDeviceKey {
  RoomKey32 publicKey{};
  std::array<uint8_t, 32> seed{};
  static TestDeviceKey generate();
  std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;
};
bool verifyEd25519(const RoomKey32& publicKey, std::span<const uint8_t> message,
                   std::span<const uint8_t> signature);

}  // namespace qv::tools
