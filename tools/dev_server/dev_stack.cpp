/*
 * Runs a complete local backend in one process: an HTTP origin with accounts and invites, the v2
 * server with its communities, a live HLS stream, two media relays, and a plain and a TLS front
 * door. Impl owns these parts, and start() brings them up in an order where each step uses what
 * the earlier ones made. Accounts and member tokens kept on the HTTP side decide who may enter the
 * v2 server. State that outlives a restart sits in JSON files of the data folder, which a lock
 * keeps to one process. Timers advance the stream, drop silent connections and announce seat
 * counts, so a Qt event loop must run.
 */
#include "dev_server/dev_stack.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "dev_server/dev_authority.h"
#include "dev_server/dev_social.h"
#include "dev_server/front_door.h"
#include "dev_server/private_files.h"
#include "fake_forwarder/fake_forwarder.h"
#include "fake_forwarder/fake_pair_relay.h"
#include "fake_hls_origin/fake_hls_origin.h"
#include "fake_origin/fake_account_service.h"
#include "fake_origin/fake_hls_service.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_server_routes.h"
#include "fake_origin/fake_session_endpoints.h"
#include "fake_server/community/admin_community.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/community/live_chat_community.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/live.h"
#include "proto_v2/registry.h"
#include "safety/testing/safety_fake_community.h"

namespace qv::tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The application's built-in server joins under this id when its origin
// points here.
constexpr const char* kBuiltInServerId = "quorvanta";
constexpr const char* kVoiceRoom = "lobby";
constexpr const char* kLiveRoom = "quorvanta-live";
// Names both the stream and its session entry in the HLS service, so the two must stay the same.
constexpr const char* kStreamId = "dev-live";
constexpr int kSegmentMs = 2005;
// Members gone this long (two sweeps at most) leave their rooms.
constexpr int kSweepMs = 10000;
// How soon a seat taken or left shows in the room lists.
constexpr int kSeatsMs = 1000;

// A file that is missing, unreadable or not JSON gives the same empty result, so callers treat a
// broken file as one that was never written. Whether the value has the right shape is left to
// them.
std::optional<json> readJson(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, a parse error yields a discarded value, which is tested next.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Written whole or not at all; private to this user.
bool writeText(const fs::path& path, const std::string& text) {
  return writePrivateFile(path, text);
}

// Fills exactly N bytes: a shorter token is padded with zeros and a longer one is cut. With N =
// 16, "0aff" gives 0x0a, 0xff and fourteen zeros. Characters that are not hexadecimal are skipped
// by fromHex.
template <size_t N>
std::array<uint8_t, N> tokenBytes(const std::string& hex) {
  const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(hex));
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N && i < static_cast<size_t>(raw.size()); ++i)
    out[i] = static_cast<uint8_t>(raw[static_cast<qsizetype>(i)]);
  return out;
}

// Escapes everything but letters, digits and a few marks, so a value can sit inside a query:
// "localhost:8080" becomes "localhost%3A8080".
std::string percentEncoded(const std::string& text) {
  return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

// A value of the ready line as it is (an invite link stays one to copy),
// with percent escapes only for whitespace that would split the line.
std::string lineValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      static const char* const hex = "0123456789ABCDEF";
      // The two halves of the byte become two digits: a space (0x20) gives %20 and a newline
      // (0x0A) gives %0A. A percent sign already in the text is left alone, so an encoded link is
      // not encoded twice.
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The order of the members is part of the design, since they are destroyed from the last to the
// first: the timers and front doors go first, then the relays, then social before the server it
// refers to, then the server before the communities its handlers use. The services built on the
// origin go before the origin. A new member must be placed with this in mind.
class DevStack::Impl {
 public:
  explicit Impl(DevStackOptions o) : options(std::move(o)) {}
  ~Impl() {
    // Closing the descriptor releases the folder lock. It is still -1 when start() failed before
    // opening the file or was never called.
    if (lock >= 0) ::close(lock);
  }
  int lock = -1;

  DevStackOptions options;
  std::optional<DevAuthority> authority;
  json stack;  // stack.json: ports, server id, invite code

  // Communities before the server whose handlers hold them.
  RoomCommunity rooms;
  LiveChatCommunity live;
  AdminFakeCommunity admin;
  std::map<std::string, std::unique_ptr<v2::testing::SafetyFakeCommunity>> safety;
  json terms;       // principal -> accepted terms version
  json deviceKeys;  // principal -> its latest call key (public), hexadecimal

  FakeOrigin origin;
  std::unique_ptr<FakeAccountService> accounts;
  std::unique_ptr<FakeServerRoutes> routes;
  std::unique_ptr<FakeSessionEndpoints> sessions;
  std::unique_ptr<FakeHlsService> hls;
  std::unique_ptr<FakeHlsOrigin> stream;
  FakeServer server{FakeServer::Mode::v2};
  std::unique_ptr<DevSocial> social;
  FakeForwarder forwarder;
  FakePairRelay pair;
  std::unique_ptr<FrontDoor> front;
  std::unique_ptr<FrontDoor> tlsFront;
  QTimer edge;
  QTimer sweep;
  QTimer seats;
  // A room seen for the first time counts as 0 here, so empty rooms are not announced at startup.
  std::map<std::string, std::size_t> seated;  // listed room -> members told

  fs::path file(const char* name) const { return options.data / name; }
  void log(const std::string& line) const {
    if (options.verbose) std::fprintf(stderr, "%s\n", line.c_str());
  }

  void saveAccounts() { writeText(file("accounts.json"), accounts->state().dump(1)); }
  void saveMembers() { writeText(file("members.json"), routes->state().dump(1)); }
  void saveTerms() { writeText(file("terms.json"), terms.dump(1)); }

  // Needs accounts and routes, so installOrigin must have run. Nothing is written here: a new
  // server id or invite code reaches stack.json only at the end of start(), together with the
  // ports.
  bool loadState(std::string* error) {
    if (auto s = readJson(file("stack.json")); s && s->is_object()) stack = *s;
    if (!stack.is_object()) stack = json::object();
    // Made once and then read back, so the server id and the invite code stay the same from run to
    // run.
    if (!stack.contains("serverId")) stack["serverId"] = "dev-" + randomHex(4).toStdString();
    if (!stack.contains("inviteCode")) stack["inviteCode"] = randomHex(8).toStdString();
    if (auto a = readJson(file("accounts.json"))) {
      // The comma operator sets the message and then returns false. Only valid JSON of the wrong
      // shape gets here and stops the start; a file that does not parse counts as absent.
      if (!accounts->restore(*a)) return *error = "accounts.json is not an account state", false;
    }
    if (auto m = readJson(file("members.json"))) {
      if (!routes->restore(*m)) return *error = "members.json is not a member state", false;
    }
    // Terms and device keys are more lenient than accounts: anything but an object is replaced by
    // an empty one.
    if (auto t = readJson(file("terms.json")); t && t->is_object()) terms = *t;
    if (!terms.is_object()) terms = json::object();
    if (auto k = readJson(file("device-keys.json")); k && k->is_object()) deviceKeys = *k;
    if (!deviceKeys.is_object()) deviceKeys = json::object();
    return true;
  }

  // Who a hello speaks for: "a:<name>" for an account, the member id for a
  // member token; none for anything else.
  struct Principal {
    std::string id;
    // Set for accounts only; a member token has no username.
    std::optional<std::string> username;
    std::string serverId;
  };
  // Used twice for a connection, once to admit it and once to fill its welcome, so both go by the
  // same rule.
  std::optional<Principal> principalOf(proto::AuthKind kind, const std::string& credential) const {
    if (kind == proto::AuthKind::account) {
      const auto name = accounts->usernameOf(credential);
      if (!name) return std::nullopt;
      // stack is const here, and a const lookup may not meet a missing key. loadState puts
      // serverId in place before any hello is checked.
      return Principal{"a:" + *name, *name, stack["serverId"].get<std::string>()};
    }
    if (kind == proto::AuthKind::member) {
      const auto member = routes->memberOf(credential);
      if (!member) return std::nullopt;
      // A member token brings its own server id, which may differ from the one of the stack.
      return Principal{member->memberId, std::nullopt, member->serverId};
    }
    return std::nullopt;
  }

  v2::testing::SafetyFakeCommunity& safetyOf(const std::string& principal) {
    auto& slot = safety[principal];
    // The saved terms version is read only when the community is first made. From then on changes
    // flow the other way, from the community into terms.
    if (!slot) {
      slot = std::make_unique<v2::testing::SafetyFakeCommunity>();
      slot->memberId = principal;
      if (auto it = terms.find(principal); it != terms.end() && it->is_string())
        slot->acceptedVersion = it->get<std::string>();
    }
    return *slot;
  }

  // Needs social to exist and the saved state to be loaded, because it hands out references to
  // both and registers the stored device keys.
  void installCommunities() {
    // Safety per principal: terms, blocks and reports of each member.
    for (const proto::MsgMeta* meta : proto::allMsgMeta()) {
      // Pushes and answers have no handler; only requests do.
      if (meta->kind != proto::MsgKind::req) continue;
      if (meta->family == 5) {
        // The same handler serves every safety request and picks the community by the session's
        // principal, so one member's blocks and reports do not reach another's.
        server.handle(*meta, [this](FakeRequest& request) {
          auto& community = safetyOf(request.session.principal());
          const auto before = community.acceptedVersion;
          FakeReply reply = replyOf(community.answer(request.message));
          // Comparing with the earlier version saves the file only when the accepted version
          // changed, not on each safety request. A version that was cleared is not stored.
          if (community.acceptedVersion != before && community.acceptedVersion) {
            terms[request.session.principal()] = *community.acceptedVersion;
            saveTerms();
          }
          return reply;
        });
      }
    }
    social->install();
    // After safety: the room community takes the recording notices.
    installRoomCommunity(server, rooms);
    rooms.setRelayAudio(true);
    rooms.setMembersByPrincipal(true);
    rooms.setAutoMaster(true);
    // A member by invite registers no call key: its binding gives it.
    rooms.setKeysFromBind(true);
    QObject::connect(&sweep, &QTimer::timeout, [this] {
      // A client pings within its keep-alive interval and gives up 8 s
      // after; a carrier silent longer has gone without a word.
      const int64_t silentLimit = static_cast<int64_t>(server.welcome().keepAliveMs) + 8000;
      // With a keep-alive of 20000 ms the limit would be 28000 ms. As this runs every 10 s, such a
      // carrier would be dropped between 28 and about 38 s after its last word.
      for (const auto& session : server.sessions())
        if (session->silentForMs() > silentLimit) session->drop();
      rooms.dropAbsent();
      live.sweep();
    });
    // The room list counts who is seated now.
    server.handle<proto::CtlListRooms>([this](FakeRequest&) {
      proto::CtlRooms list;
      for (proto::RoomInfo info : rooms.listedRooms) {
        // A room may be listed without existing yet; it then counts as empty. The loop works on a
        // copy of the entry, so the listed one keeps no count.
        const FakeRoom* room = rooms.findRoom(info.id.toString());
        info.liveCount = room ? static_cast<uint32_t>(room->members.size()) : 0;
        list.rooms.push_back(info);
      }
      return FakeReply::message(list);
    });
    sweep.start(kSweepMs);
    // The room lists of the clients show who is seated: each change of a
    // listed room's count is told to every connection, which lists again.
    QObject::connect(&seats, &QTimer::timeout, [this] {
      for (const proto::RoomInfo& info : rooms.listedRooms) {
        const std::string id = info.id.toString();
        const FakeRoom* room = rooms.findRoom(id);
        const std::size_t now = room ? room->members.size() : 0;
        // Only the count is compared, once a second. Two members joining between ticks make one
        // push with the final number, and one who joins as another leaves goes unannounced.
        if (seated[id] == now) continue;
        seated[id] = now;
        proto::RoomInfo changed = info;
        changed.liveCount = static_cast<uint32_t>(now);
        for (const auto& session : server.sessions()) {
          // The push carries the changed room alone, and goes to connected members whether or not
          // they sit in it.
          if (session->connected()) session->send(proto::LiveRoomsUpdated{{.room = changed}});
        }
      }
    });
    seats.start(kSeatsMs);
    // The call key a member registers is the device key its room
    // bindings are checked against.
    social->setOnDeviceKey([this](const std::string& principal, const proto::LeanKey& key) {
      RoomKey32 k{};
      const auto bytes = key.key.span();
      // Copies at most 32 bytes; a shorter key leaves zeros at the end instead of reading past its
      // bytes.
      std::copy_n(bytes.begin(), std::min<size_t>(k.size(), bytes.size()), k.begin());
      rooms.setDeviceKey(principal, k);
      // One key is kept for each principal, so the latest registration replaces the earlier one,
      // whichever device it came from.
      deviceKeys[principal] =
          QByteArray(reinterpret_cast<const char*>(k.data()), 32).toHex().toStdString();
      writeText(file("device-keys.json"), deviceKeys.dump(1));
    });
    // Keys registered before a restart bind at once, before the member
    // registers again.
    for (const auto& [principal, hex] : deviceKeys.items()) {
      if (!hex.is_string()) continue;
      const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(hex.get<std::string>()));
      // The stored form is 64 hexadecimal digits. A damaged entry decodes to another length and is
      // skipped, not padded; that member must register again.
      if (raw.size() != 32) continue;
      RoomKey32 k{};
      std::copy_n(reinterpret_cast<const uint8_t*>(raw.constData()), 32, k.begin());
      rooms.setDeviceKey(principal, k);
    }
    installLiveChatCommunity(server, live);
    installAdminCommunity(server, admin);

    proto::RoomInfo voice;
    voice.id = proto::ProtoStr::of(kVoiceRoom);
    voice.displayName = proto::ProtoStr::of("Lobby");
    voice.liveCapacity = 25;
    proto::RoomInfo liveRoom;
    liveRoom.id = proto::ProtoStr::of(kLiveRoom);
    liveRoom.displayName = proto::ProtoStr::of("Live");
    liveRoom.liveCapacity = 25;
    // Read again by the list handler and the seats timer each time they run, so it may be filled
    // after both were set up.
    rooms.listedRooms = {voice, liveRoom};
    rooms.room(kVoiceRoom).name = "Lobby";
    rooms.room(kLiveRoom).name = "Live";
    live.room(kLiveRoom).title = "Dev live stream";
    // The chat is not kept across a restart: each run is a generation of
    // its own, so a client that knew the last run's lines starts over.
    live.room(kLiveRoom).generation = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
  }

  // Takes the server id from stack, so it runs after loadState.
  void installServer() {
    server.setKeepHistory(false);
    server.welcome().serverId = stack["serverId"].get<std::string>();
    server.setCredentialCheck([this](proto::AuthKind kind, const std::string& credential) {
      return principalOf(kind, credential).has_value();
    });
    // Runs the lookup again, because the credential check only answers yes or no.
    server.setWelcomeFor([this](const proto::SysHello& hello, FakeWelcome& welcome) {
      const auto who = principalOf(hello.authKind, hello.credential.toString());
      // If the credential no longer resolves, the welcome keeps the server's defaults.
      if (!who) return;
      welcome.principalId = who->id;
      welcome.accountUsername = who->username;
      // Overrides the server-wide id for this connection, so a member by invite sees the server
      // its token belongs to.
      welcome.serverId = who->serverId;
    });
    if (options.verbose) server.setLog([this](const std::string& line) { log("v2 " + line); });
    if (options.verbose) {
      // Query names only: the values carry tokens.
      origin.setObserver([this](const FakeHttpRequest& r, int status) {
        std::string names;
        // For a query "a=1&b=2" the log shows "?a&b".
        for (const QByteArray& part : r.query.split('&')) {
          if (part.isEmpty()) continue;
          names += (names.empty() ? "?" : "&") + part.left(part.indexOf('=')).toStdString();
        }
        log("http " + r.method.toStdString() + " " + r.path.toStdString() + names + " " +
            std::to_string(status));
      });
    }
  }

  // Creates the services on the origin and hooks up their saving. It must run before loadState,
  // which restores into accounts and routes.
  void installOrigin() {
    origin.setRecording(false);
    for (const auto& fault : options.faults) {
      // One failing response is scripted for each count, so a fault with count 3 scripts three for
      // its path.
      for (int i = 0; i < fault.count; ++i) {
        FakeResponse refused;
        refused.status = fault.status;
        refused.body = R"({"error":"scripted failure"})";
        origin.script(QByteArray::fromStdString(fault.path), refused);
      }
    }
    accounts = std::make_unique<FakeAccountService>(origin);
    accounts->setAutoVerify(options.autoVerify);
    accounts->setOnChange([this] { saveAccounts(); });
    // Nothing is really mailed: the link goes to the mailbox file and to standard output, where a
    // person or a test can pick it up.
    accounts->setOnMail([this](FakeAccountService::LinkKind kind, const std::string& to,
                               const std::string& token) {
      // Indexed by the numeric value of the link kind, so the order must follow that enum; a new
      // kind needs its name here.
      static const char* const kinds[] = {"verify", "reset", "email"};
      const char* name = kinds[static_cast<int>(kind)];
      const std::string link =
          std::string("quorvanta-lantern://account/") + name + "?t=" + percentEncoded(token);
      const json line = {
          {"at", QDateTime::currentSecsSinceEpoch()}, {"to", to}, {"kind", name}, {"link", link}};
      appendPrivateLine(file("mailbox.jsonl"), line.dump());
      // The recipient is escaped and the token in the link is too, so neither can break the line
      // into extra fields.
      std::printf("dev_server mail to=%s kind=%s link=%s\n", percentEncoded(to).c_str(), name,
                  link.c_str());
      // Output to a pipe is held back in a buffer; without the flush a program waiting for the
      // link might not see it.
      std::fflush(stdout);
    });
    routes = std::make_unique<FakeServerRoutes>(origin);
    routes->setOnChange([this] { saveMembers(); });
    sessions = std::make_unique<FakeSessionEndpoints>(origin);
    hls = std::make_unique<FakeHlsService>(origin);
    stream = std::make_unique<FakeHlsOrigin>(origin);
    stream->setKeyCheck([this](const FakeHttpRequest& request) {
      // The segment key needs a stream token the token route handed out;
      // players send the token on key requests only.
      const auto& issued = hls->tokens();
      // Each part of the query is compared whole with the issued strings, without splitting it at
      // '=' or undoing escapes, so it matches only when it has exactly the issued form.
      for (const QByteArray& part : request.query.split('&'))
        for (const std::string& token : issued)
          if (part.toStdString() == token) return true;
      return false;
    });
  }

  // Uses stream and hls from installOrigin.
  bool startStream(std::string* error) {
    HlsStreamOptions o;
    o.id = kStreamId;
    o.toneHz = 440.0;
    // Encrypted as a real origin's stream is: the token guards its key.
    o.encrypt = true;
    // A fresh key for each run; it is not written to the data folder.
    for (auto& b : o.key) b = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
    o.level = 0.3f;
    // Taken from the clock so that a later run starts at a higher number: second 1700000000 gives
    // 850000000, and a start 100 s later gives 850000050.
    o.firstSequence = static_cast<uint64_t>(QDateTime::currentSecsSinceEpoch() / 2);
    o.initialSegments = 10;
    o.dvrSegments = 10;
    o.liveSegments = 6;
    o.retainSegments = 30;
    o.liveAlias = "live.m3u8";
    if (!stream->addStream(o)) return *error = "cannot make the HLS stream", false;
    hls->setSessions({{kStreamId, 10}});
    // One timer tick advances the stream once; without a running event loop the playlist stands
    // still.
    QObject::connect(&edge, &QTimer::timeout, [this] { stream->advance(kStreamId); });
    edge.start(kSegmentMs);
    return true;
  }

  bool startRelays(std::string* error) {
    // Set before the start. Both relays present the same certificate, the one of the authority,
    // which must be loaded by now.
    forwarder.setIdentity(authority->serverPem, authority->serverKeyPem);
    if (!forwarder.start()) return *error = "the group forwarder cannot listen", false;
    if (!pair.start() || !pair.startStream(authority->serverPem.toStdString(),
                                           authority->serverKeyPem.toStdString())) {
      return *error = "the pair relay cannot listen", false;
    }
    // When the origin hands out a pair allocation, the callback registers its id and both leg
    // tokens with the relay. The tokens arrive as hexadecimal text and are turned into 16 bytes
    // each.
    origin.setPairRelay(
        pair.address(),
        [this](std::int64_t id, const std::string& leg0, const std::string& leg1) {
          pair.addAllocation(static_cast<uint32_t>(id), tokenBytes<16>(leg0), tokenBytes<16>(leg1));
        },
        pair.streamAddress());
    // The ports can be read only now that the forwarder listens. Seats reach it as pair
    // allocations reach the relay, through the callback.
    origin.setGroupForwarder("127.0.0.1:" + std::to_string(forwarder.udpPort()),
                             "127.0.0.1:" + std::to_string(forwarder.streamPort()),
                             [this](std::int64_t group, int slot, const std::string& token) {
                               forwarder.addSeat(static_cast<uint32_t>(group),
                                                 static_cast<uint8_t>(slot), tokenBytes<16>(token));
                             });
    return true;
  }

  // The remembered port when free, else a free one (and it is remembered).
  bool listenFront(FrontDoor& door, const char* key, std::optional<quint16> asked,
                   const FrontIdentity* tls) {
    // A port asked for explicitly is tried alone: if it is taken the start fails, with no fallback
    // to another.
    if (asked) return door.listen(*asked, tls);
    if (stack.contains(key) && stack[key].is_number_unsigned()) {
      if (door.listen(stack[key].get<quint16>(), tls)) return true;
      std::fprintf(stderr, "dev_server: port %u is taken, using another one\n",
                   stack[key].get<unsigned>());
    }
    // Port 0 lets the system choose a free one; start() reads back which it was and stores it.
    return door.listen(0, tls);
  }
};

DevStack::DevStack(DevStackOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because Impl is complete only in this file, and the owning pointer needs the
// complete type to delete it.
DevStack::~DevStack() = default;

// On failure returns false with error_ set. Whatever was already started stays up until the
// DevStack is destroyed.
bool DevStack::start() {
  Impl& d = *impl_;
  std::error_code ec;
  if (!makePrivateFolders(d.options.data)) {
    error_ = "cannot use the data folder " + d.options.data.string();
    return false;
  }
  // The error code keeps a refused change of permissions from throwing; the start goes on
  // regardless.
  fs::permissions(d.options.data, fs::perms::owner_all, ec);
  // One stack per folder: a second would share its files and ports.
  d.lock = ::open((d.options.data / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock belongs to the open descriptor and not to the file's existence, so a lock file left
  // by a crashed run does not block the next one. LOCK_NB fails at once instead of waiting for the
  // other process.
  if (d.lock < 0 || ::flock(d.lock, LOCK_EX | LOCK_NB) != 0) {
    error_ = "another dev_server uses " + d.options.data.string();
    return false;
  }
  // Files an older run left readable to others (the mailbox's links).
  for (const char* name : {"lock", "mailbox.jsonl"}) keepPrivate(d.file(name));
  d.authority = DevAuthority::loadOrMake(d.options.data / "tls", &error_);
  if (!d.authority) return false;
  // These two steps cannot be swapped: the saved accounts and members are restored into the
  // services made here.
  d.installOrigin();
  if (!d.loadState(&error_)) return false;
  if (!d.origin.start()) return error_ = "the origin cannot listen", false;
  if (!d.server.start()) return error_ = "the v2 server cannot listen", false;
  d.installServer();
  d.social = std::make_unique<DevSocial>(
      d.server,
      [&d](const std::string& identifier) -> std::optional<std::string> {
        // Accepts what the account service knows a user by, and gives the same "a:" form as
        // principalOf, so a friend found by name is the principal the server welcomed.
        const auto name = d.accounts->usernameFor(identifier);
        if (!name) return std::nullopt;
        return "a:" + *name;
      },
      d.file("social.json"), d.options.ringSeconds);
  d.installCommunities();
  if (!d.startStream(&error_) || !d.startRelays(&error_)) return false;

  // Both doors lead to the same origin and v2 server, whose ports are known since they already
  // listen. They differ only in that the second is given a TLS identity.
  d.front = std::make_unique<FrontDoor>(d.origin.httpPort(), d.server.wsUrl().port());
  d.tlsFront = std::make_unique<FrontDoor>(d.origin.httpPort(), d.server.wsUrl().port());
  // The server's certificate comes first and the authority's after it, the order a TLS chain
  // requires.
  const FrontIdentity identity{d.authority->serverPem + d.authority->caPem,
                               d.authority->serverKeyPem};
  if (!d.listenFront(*d.front, "port", d.options.port, nullptr))
    return error_ = "the front port cannot listen", false;
  if (!d.listenFront(*d.tlsFront, "tlsPort", d.options.tlsPort, &identity))
    return error_ = "the TLS front port cannot listen", false;
  // The ports in use are stored even when they were asked for by option, so a later run without
  // the option tries them again.
  d.stack["port"] = d.front->port();
  d.stack["tlsPort"] = d.tlsFront->port();
  writeText(d.file("stack.json"), d.stack.dump(1));

  const std::string serverId = d.stack["serverId"].get<std::string>();
  const std::string code = d.stack["inviteCode"].get<std::string>();
  info_.origin = "http://127.0.0.1:" + std::to_string(d.front->port());
  info_.tlsOrigin = "https://localhost:" + std::to_string(d.tlsFront->port());
  info_.serverId = serverId;
  info_.inviteCode = code;
  // The invite names the stack "localhost", the built-in server's origin
  // names it 127.0.0.1: to the program the invited server is one of another
  // host, known by a member token and not by the account, as a community
  // server is. The local offer keeps the built-in server's host.
  const std::string invitedOrigin = "http://localhost:" + std::to_string(d.front->port());
  // Each value is escaped by itself, so the colon of host and port, or a special character in an
  // id, cannot be taken for part of the link.
  info_.inviteLink = "quorvanta-lantern://join?host=" +
                     percentEncoded("localhost:" + std::to_string(d.front->port())) +
                     "&server=" + percentEncoded(serverId) + "&invite=" + percentEncoded(code);
  info_.hlsStream = kStreamId;
  info_.caFile = d.authority->caFile.string();
  info_.offerFile = d.file("local-server.json").string();
  info_.mailbox = d.file("mailbox.jsonl").string();
  info_.pairRelay = d.pair.address();
  info_.pairStream = d.pair.streamAddress();
  info_.forwarderUdp = "127.0.0.1:" + std::to_string(d.forwarder.udpPort());
  info_.forwarderStream = "127.0.0.1:" + std::to_string(d.forwarder.streamPort());

  FakeInvite invite;
  invite.code = code;
  invite.serverId = serverId;
  invite.serverName = d.options.serverName;
  invite.endpoint = info_.origin;
  // Someone who comes through localhost is given the localhost origin as endpoint; the default
  // above names 127.0.0.1.
  invite.endpointByHost["localhost:" + std::to_string(d.front->port())] = invitedOrigin;
  // Added on each start and only now, because the endpoints contain the front port, which may have
  // changed since the last run.
  d.routes->addInvite(invite);
  d.routes->addServer(serverId, d.options.serverName);
  // The same stack also answers under the built-in id, with the same display name.
  d.routes->addServer(kBuiltInServerId, d.options.serverName);

  // The extra pair of braces around the server makes "servers" an array with one object in it.
  const json offer = {{"version", 1},
                      {"origin", info_.origin},
                      {"servers",
                       {{{"serverId", serverId},
                         {"name", d.options.serverName},
                         {"inviteCode", code},
                         {"app", "standard"}}}}};
  std::vector<fs::path> offers = d.options.offerFiles;
  // The folder's own copy is written first, then the ones asked for by option.
  offers.insert(offers.begin(), d.file("local-server.json"));
  for (const auto& path : offers) {
    // A failed write ends the start here, since whoever reads the offer would miss it or find an
    // old one.
    if (!writeText(path, offer.dump(1) + "\n")) {
      error_ = "cannot write " + path.string();
      return false;
    }
  }
  return true;
}

// One line of key=value fields separated by spaces. Values that may hold whitespace go through
// lineValue: a path "/my data/ca.pem" shows as "/my%20data/ca.pem". The invite code appears only
// inside the link.
std::string DevStack::readyLine() const {
  const DevStackInfo& i = info_;
  return "dev_server ready origin=" + i.origin + " tls_origin=" + i.tlsOrigin +
         " server=" + lineValue(i.serverId) + " invite=" + lineValue(i.inviteLink) +
         " hls_stream=" + i.hlsStream + " ca=" + lineValue(i.caFile) +
         " offer=" + lineValue(i.offerFile) + " mailbox=" + lineValue(i.mailbox) +
         " pair_relay=" + i.pairRelay + " pair_stream=" + i.pairStream +
         " forwarder_udp=" + i.forwarderUdp + " forwarder_stream=" + i.forwarderStream;
}

// The same facts as the ready line, with the invite code as a field of its own. Values stay
// unescaped apart from JSON's own quoting, and dump() without an indent keeps it all on one line.
std::string DevStack::readyJson() const {
  const DevStackInfo& i = info_;
  return json{{"origin", i.origin},
              {"tlsOrigin", i.tlsOrigin},
              {"serverId", i.serverId},
              {"inviteCode", i.inviteCode},
              {"invite", i.inviteLink},
              {"hlsStream", i.hlsStream},
              {"caFile", i.caFile},
              {"offerFile", i.offerFile},
              {"mailbox", i.mailbox},
              {"pairRelay", i.pairRelay},
              {"pairStream", i.pairStream},
              {"forwarderUdp", i.forwarderUdp},
              {"forwarderStream", i.forwarderStream}}
      .dump();
}

}  // namespace qv::tools
