// The dev server as a program, walked through in the order a client uses
// it: invite, sign-up, log-in after a restart over the same data folder,
// member token, v2 hello, room join with relayed audio, HLS with its token,
// TLS under the stack's own authority, and an unknown request refused.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "proto_v2/families/admin.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/game.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/registry.h"
#include "room_core/room_rules.h"
#include "v2_client/io_v2_socket.h"
#include "v2_client/tokenless_session.h"

namespace qv::tools {
namespace {

using nlohmann::json;

// Upper limit in milliseconds for the waits on HTTP replies, on the process and on v2 messages. A
// wait ends as soon as its event comes, so the full time is spent only when something fails to
// arrive.
constexpr int kBoundMs = 30000;

// What call() brings back. The status is 0 when no HTTP response came, and raw holds the bytes as
// received, for answers that are not JSON, such as a playlist or a key.
struct Reply {
  int status = 0;
  json body;
  QByteArray raw;
};

// One HTTP exchange, waited for.
Reply call(QNetworkAccessManager& net, const QByteArray& method, const QString& url,
           const json& body = nullptr, const std::string& bearer = {},
           std::optional<QSslConfiguration> tls = std::nullopt) {
  // Braces are needed here: with parentheses the line would declare a function instead of a
  // request.
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  if (!bearer.empty())
    request.setRawHeader("authorization", "Bearer " + QByteArray::fromStdString(bearer));
  if (tls) request.setSslConfiguration(*tls);
  // A null body sends no bytes at all, while json::object() sends "{}". Callers choose between the
  // two by what they pass.
  const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
  QNetworkReply* reply = net.sendCustomRequest(request, method, payload);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Ends the loop even when finished never comes, so a server that hangs gives a failed
  // expectation and not a hung test. The timer is tied to the loop and goes away with it when the
  // reply is quicker.
  QTimer::singleShot(kBoundMs, &loop, &QEventLoop::quit);
  loop.exec();
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll();
  // With exceptions switched off, a body that is not JSON becomes a discarded value and does not
  // throw, so check the status before looking fields up in it.
  out.body = json::parse(out.raw.toStdString(), nullptr, false);
  reply->deleteLater();
  return out;
}

// The program on a data folder; the fields of its ready line.
class DevServerProcess {
 public:
  // Starts the program and blocks until its ready line is complete, the process ends or kBoundMs
  // passes without output. A failure is not reported here: fields_ stays empty and ready() is
  // false, so a test must check ready() before it uses any field.
  explicit DevServerProcess(const QString& data, const QStringList& more = {}) {
    process_.setProgram(QV_DEV_SERVER);
    process_.setArguments(QStringList{"--data", data, "--port", "0", "--tls-port", "0"} + more);
    // The program's error output goes to the test's own, which leaves standard output alone to be
    // searched for the ready line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    QByteArray out;
    while (process_.waitForReadyRead(kBoundMs)) {
      // Output comes in pieces of any size, so it is collected. The line is parsed only once its
      // newline is there; otherwise the last value could be cut short.
      out += process_.readAllStandardOutput();
      const qsizetype line = out.indexOf("dev_server ready ");
      if (line < 0 || out.indexOf('\n', line) < 0) continue;
      for (const QByteArray& field : out.mid(line, out.indexOf('\n', line) - line).split(' ')) {
        const qsizetype eq = field.indexOf('=');
        if (eq > 0) fields_[field.left(eq).toStdString()] = QString::fromUtf8(field.mid(eq + 1));
      }
      break;
    }
  }
  ~DevServerProcess() { stop(); }
  // Asks the program to end and kills it only when it has not done so within kBoundMs; the last
  // wait then collects the killed process. A second call returns at the first check, so the
  // destructor may follow an explicit stop().
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kBoundMs)) process_.kill();
    process_.waitForFinished(kBoundMs);
  }
  // Has a meaning only once the process has ended, so call stop() first.
  int exitCode() const { return process_.exitCode(); }
  bool ready() const { return fields_.count("origin") > 0; }
  // Values are percent-encoded on the ready line, which is split at spaces: "a%20b" there is "a b"
  // here. An unknown name gives an empty string.
  QString field(const std::string& name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? QString() : QUrl::fromPercentEncoding(it->second.toUtf8());
  }
  QString origin() const { return field("origin"); }

 private:
  QProcess process_;
  std::map<std::string, QString> fields_;
};

// The QByteArray constructor copies the bytes, which it must, since the encoded vector ends with
// this function.
QByteArray encode(const proto::Message& m, uint32_t seq) {
  const auto v = proto::encodeFrame(m, seq);
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// A client of raw v2 frames over the program's WebSocket endpoint.
struct V2Client {
  // Null until open(), so send() and hello() need open() first. Tests reset it to play a client
  // that vanishes without saying so.
  std::unique_ptr<v2::IoV2Socket> socket;
  // Parsed messages in order of arrival. None is ever taken out, so the n given to wait() counts
  // from the first message of its type on this client, not from the last one a test looked at.
  std::vector<proto::AnyMessage> got;
  // Set when the connection closes. It lets wait() give up at once instead of using up its whole
  // time.
  bool ended = false;
  // The last sequence number sent in each message family. The family is the index, so it has to be
  // below 13.
  uint32_t tx[13] = {};

  void open(const QString& origin) {
    QUrl url(origin);
    url.setScheme("ws");
    url.setPath("/v2");
    socket = app::testing::awaitTask(v2::IoV2SocketConnector::connect(url, std::nullopt));
    // The callbacks hold this, so the client must stay where it is while the socket lives; helpers
    // take it by reference or pointer for that reason.
    socket->listen({[this](const QByteArray& m) {
                      const std::string_view bytes(m.constData(), static_cast<size_t>(m.size()));
                      for (const auto& f : proto::frames(proto::Bytes::copyOf(bytes))) {
                        try {
                          // One socket message can carry several frames. One that does not parse
                          // is dropped alone and the frames after it are still read.
                          got.push_back(proto::parseFrame(f));
                        } catch (const proto::ProtoException&) {
                        }
                      }
                    },
                    [](const std::string&) {}, [this] { ended = true; }});
  }
  // Lossy messages (audio) go without a sequence number.
  void send(const proto::Message& m, bool lossy = false) {
    // Each family counts for itself from 1: two messages of one family go out as 1 and 2, and the
    // first of another family is 1 again. A lossy message goes out as 0 and leaves the counter
    // where it was.
    const unsigned ch = m.info().family;
    socket->send(encode(m, lossy ? 0 : ++tx[ch]));
  }
  // Offers version 2 alone and does not wait for an answer. The caller waits for SysWelcome, or
  // for the connection to end when the credential should be refused.
  void hello(proto::AuthKind kind, const std::string& credential) {
    proto::SysHello h;
    h.minVersion = 2;
    h.maxVersion = 2;
    h.appVersion = proto::ProtoStr::of("1.0.0");
    h.authKind = kind;
    h.credential = proto::ProtoStr::of(credential);
    send(h);
  }
  template <class T>
  std::vector<const T*> all() const {
    // The pointers lead into got, so they are good only as long as this client is.
    std::vector<const T*> out;
    for (const auto& m : got)
      if (const T* t = m.as<T>()) out.push_back(t);
    return out;
  }
  template <class T>
  const T* wait(size_t n = 1) {
    // Waits for n messages of the type in total. With one ConvFriend already received,
    // wait<ConvFriend>() returns that one again at once, and the next one needs
    // wait<ConvFriend>(2). The list is built anew after the wait, so an nth message that came just
    // before the connection ended is still returned; otherwise the result is null.
    FakeServer::waitUntil([&] { return all<T>().size() >= n || ended; }, kBoundMs);
    const auto list = all<T>();
    return list.size() >= n ? list[n - 1] : nullptr;
  }
};

// What each test starts from: a temporary folder of its own and the client side's HTTP and v2
// tools. Servers are locals of the test bodies, so their processes have ended before the fixture
// removes the folder.
class DevServerTest : public ::testing::Test {
 protected:
  // A path inside the temporary folder that the fixture does not create; it is the program that
  // fills it.
  QString data() const { return dir.path() + "/data"; }

  QTemporaryDir dir;
  QNetworkAccessManager net;
  base::RealClock clock;
  base::QtScheduler scheduler;
  // Stays below clock and scheduler, which it is built from: members are constructed in the order
  // they are declared.
  v2::ScopedTokenlessSession tokens{clock, scheduler};
};

// Each stage feeds a later one: the invite code gives a member token, sign-up gives an account
// token, and the strings declared before the inner block carry them over the restart. Moving a
// stage means moving what depends on it.
TEST_F(DevServerTest, AClientWalksTheStackAndItsStateSurvivesARestart) {
  ASSERT_TRUE(dir.isValid());
  std::string memberToken, accountToken, serverId, code;
  {
    DevServerProcess server(data());
    ASSERT_TRUE(server.ready());
    const QString o = server.origin();
    EXPECT_TRUE(o.startsWith("http://127.0.0.1:"));

    // The offer file names the same server and invite as the ready line.
    QFile offerFile(server.field("offer"));
    ASSERT_TRUE(offerFile.open(QIODevice::ReadOnly));
    const json offer = json::parse(offerFile.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(offer.is_object());
    EXPECT_EQ(offer["version"], 1);
    EXPECT_EQ(offer["origin"], o.toStdString());
    // The server id and the invite code are kept to be compared with what the restarted stack
    // reports.
    serverId = offer["servers"][0]["serverId"].get<std::string>();
    code = offer["servers"][0]["inviteCode"].get<std::string>();
    EXPECT_TRUE(server.field("invite").contains(QString::fromStdString("invite=" + code)));

    // Invite preview and redemption.
    const Reply preview = call(net, "GET", o + "/api/invites/" + QString::fromStdString(code));
    ASSERT_EQ(preview.status, 200) << preview.raw.toStdString();
    EXPECT_EQ(preview.body["valid"], true);
    EXPECT_EQ(preview.body["endpoint"], o.toStdString());
    EXPECT_EQ(call(net, "GET", o + "/api/invites/nope").status, 404);
    // The printed invite names the stack "localhost", so that to a program
    // whose built-in server is the stack's origin the invited server is one
    // of another host; asked by that name, the stack answers by it.
    const QString named = "http://localhost:" + QString::number(QUrl(o).port());
    // The closing "&" makes the port match as a whole: without it, port 4000 would also be found
    // in "localhost:40001".
    EXPECT_TRUE(
        server.field("invite").contains("host=localhost:" + QString::number(QUrl(o).port()) + "&"))
        << server.field("invite").toStdString();
    const Reply byName = call(net, "GET", named + "/api/invites/" + QString::fromStdString(code));
    ASSERT_EQ(byName.status, 200) << byName.raw.toStdString();
    EXPECT_EQ(byName.body["endpoint"], named.toStdString());
    // The deviceId given here becomes the member's identity: the v2 welcome further down must name
    // "device-a" as the principal.
    const Reply redeemed =
        call(net, "POST", o + "/api/invites/" + QString::fromStdString(code) + "/redeem",
             {{"deviceId", "device-a"}, {"displayName", "Ann"}});
    ASSERT_EQ(redeemed.status, 200) << redeemed.raw.toStdString();
    memberToken = redeemed.body["memberToken"].get<std::string>();
    EXPECT_EQ(redeemed.body["serverId"], serverId);

    // Sign-up: refused when weak, verified at once otherwise.
    const json signup = {{"username", "ann"}, {"email", "ann@example.org"}};
    json weak = signup;
    weak["password"] = "short";
    // The refused attempt must not use up the name or the address, for the next one signs up with
    // the same two.
    EXPECT_EQ(call(net, "POST", o + "/api/accounts/signup", weak).status, 400);
    json good = signup;
    good["password"] = "correct horse battery";
    const Reply pending = call(net, "POST", o + "/api/accounts/signup", good);
    ASSERT_EQ(pending.status, 200) << pending.raw.toStdString();
    // The pending token ties the three requests together: sign-up gives it, the wait route reports
    // on it, and completing trades it for the account's token.
    const json pendingToken = {{"pendingToken", pending.body["pendingToken"]}};
    EXPECT_EQ(call(net, "POST", o + "/api/accounts/signup/wait", pendingToken).body["status"],
              "verified");
    const Reply complete = call(net, "POST", o + "/api/accounts/signup/complete", pendingToken);
    ASSERT_EQ(complete.status, 200) << complete.raw.toStdString();
    accountToken = complete.body["token"].get<std::string>();
    // A new account was made now ("Member since" shows it).
    EXPECT_NEAR(complete.body["account"].value("createdAt", 0.0),
                static_cast<double>(QDateTime::currentSecsSinceEpoch()), 600.0);
    // The same sign-up once more meets a taken name and must be a conflict, not a second account.
    EXPECT_EQ(call(net, "POST", o + "/api/accounts/signup", good).status, 409);

    // Stopped explicitly, since the exit code can only be read between the end of the process and
    // the end of this object. An end on request has to count as success.
    server.stop();
    EXPECT_EQ(server.exitCode(), 0);
  }
  // Nothing secret is kept as given.
  for (const char* name : {"accounts.json", "members.json"}) {
    QFile f(data() + "/" + name);
    // Must be an assertion: an unopened file would read as empty, and the searches below would
    // pass without having looked at anything.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("correct horse battery")) << name;
    EXPECT_FALSE(text.contains(QByteArray::fromStdString(accountToken))) << name;
    EXPECT_FALSE(text.contains(QByteArray::fromStdString(memberToken))) << name;
  }

  // A new process on the same folder. Its port can differ from the first one's, so the origin is
  // read again.
  DevServerProcess server(data());
  ASSERT_TRUE(server.ready());
  const QString o = server.origin();
  // The same server, invite and accounts after the restart.
  EXPECT_TRUE(server.field("invite").contains(QString::fromStdString("invite=" + code)));
  // Logs in by e-mail address here and by username in the refused attempt below, so both ways of
  // naming the account are used.
  const Reply login = call(net, "POST", o + "/api/accounts/login",
                           {{"login", "ann@example.org"}, {"password", "correct horse battery"}});
  ASSERT_EQ(login.status, 200) << login.raw.toStdString();
  EXPECT_EQ(login.body["account"]["username"], "ann");
  EXPECT_EQ(call(net, "POST", o + "/api/accounts/login",
                 {{"login", "ann"}, {"password", "wrong password!"}})
                .status,
            401);
  // This token was issued before the restart, so the accounts file has to hold enough to recognise
  // it, though not the token itself.
  EXPECT_EQ(call(net, "GET", o + "/api/accounts/me", nullptr, accountToken).status, 200);
  const Reply refreshed =
      call(net, "POST", o + "/api/members/refresh", json::object(), memberToken);
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw.toStdString();
  const std::string renewed = refreshed.body["memberToken"].get<std::string>();
  // A refresh replaces the token: the old one was good for the refresh above and is refused now.
  // Everything after this has to use the renewed one.
  EXPECT_EQ(call(net, "POST", o + "/api/members/refresh", json::object(), memberToken).status, 401);
  // Server terms, session token and a relay grant over the same origin.
  EXPECT_EQ(call(net, "GET", o + "/api/terms", nullptr, renewed).status, 200);
  EXPECT_EQ(call(net, "POST", o + "/api/auth/session/challenge", json::object()).status, 200);
  const Reply relay =
      call(net, "POST", o + "/api/relay/allocate", {{"peerFingerprint", "ab"}}, renewed);
  ASSERT_EQ(relay.status, 200) << relay.raw.toStdString();
  EXPECT_EQ(relay.body["relayAddr"], server.field("pair_relay").toStdString());

  // HLS: the stream is encrypted and its key is handed out only with the
  // token the token route gave (players send it on key requests alone).
  const Reply catalogue = call(net, "GET", o + "/api/streams", nullptr, renewed);
  ASSERT_EQ(catalogue.status, 200);
  // The last session listed is the one played. Its id makes both the key's name and the stream's
  // path: an id of "s" gives key=s.key and /streams/s.
  const std::string session = catalogue.body["sessions"].back()["sessionId"].get<std::string>();
  const Reply token =
      call(net, "GET", o + "/api/token?key=" + QString::fromStdString(session) + ".key", nullptr,
           renewed);
  ASSERT_EQ(token.status, 200) << token.raw.toStdString();
  // This is a whole name=value pair, so it goes behind a "?" as it is.
  const QString st = QString::fromStdString(token.body["queryParam"].get<std::string>());
  const QString streams = o + "/streams/" + QString::fromStdString(session);
  const Reply played = call(net, "GET", streams + "/live.m3u8");
  EXPECT_EQ(played.status, 200);
  EXPECT_TRUE(played.raw.startsWith("#EXTM3U"));
  const QUrl media(streams + "/audio/live.m3u8");
  const Reply audio = call(net, "GET", media.toString());
  ASSERT_EQ(audio.status, 200);
  const auto keyAt = audio.raw.indexOf("#EXT-X-KEY:METHOD=AES-128,URI=\"");
  ASSERT_GE(keyAt, 0) << audio.raw.toStdString();
  // From the tag onwards the first quote is the one that opens the URI, and the + 1 steps past it.
  // The mid() below runs up to the closing quote: for URI="k.key" it starts at the k and takes 5
  // characters.
  const auto uriAt = audio.raw.indexOf('"', keyAt) + 1;
  // Resolving against the playlist's own address handles both forms of URI: "a.key" becomes a
  // neighbour of /audio/live.m3u8, and an absolute address stays as it is.
  const QString keyUri =
      media
          .resolved(
              QUrl(QString::fromUtf8(audio.raw.mid(uriAt, audio.raw.indexOf('"', uriAt) - uriAt))))
          .toString();
  const Reply key = call(net, "GET", keyUri + "?" + st);
  EXPECT_EQ(key.status, 200);
  // An AES-128 key is 128 bits, which makes 16 bytes.
  EXPECT_EQ(key.raw.size(), 16);
  // The same address without a token and with an invented one: both must be refused, or the
  // success above would prove nothing about the token.
  EXPECT_EQ(call(net, "GET", keyUri).status, 403);
  EXPECT_EQ(call(net, "GET", keyUri + "?st=made-up").status, 403);

  // The same origin over TLS, trusted through the stack's authority alone.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // This replaces the list of authorities, where addCaCertificates() would extend it. The system's
  // own therefore play no part, and the handshake works only if the stack's authority signed the
  // certificate.
  tls.setCaCertificates(QSslCertificate::fromPath(server.field("ca")));
  const Reply secure =
      call(net, "GET", server.field("tls_origin") + "/api/terms", nullptr, renewed, tls);
  EXPECT_EQ(secure.status, 200) << secure.raw.toStdString();

  // v2: a made-up credential is refused; the member and the account are
  // welcomed as themselves.
  V2Client stranger;
  stranger.open(o);
  stranger.hello(proto::AuthKind::member, "made-up");
  // A refusal shows as the connection ending, so that is what is waited for; only then does the
  // absence of a welcome mean something.
  EXPECT_TRUE(FakeServer::waitUntil([&] { return stranger.ended; }, kBoundMs));
  EXPECT_TRUE(stranger.all<proto::SysWelcome>().empty());

  V2Client member, account;
  member.open(o);
  member.hello(proto::AuthKind::member, renewed);
  account.open(o);
  account.hello(proto::AuthKind::account, login.body["token"].get<std::string>());
  const auto* welcome = member.wait<proto::SysWelcome>();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->principalId.toString(), "device-a");
  EXPECT_EQ(welcome->serverId.toString(), serverId);
  const auto* accountWelcome = account.wait<proto::SysWelcome>();
  ASSERT_TRUE(accountWelcome);
  // An account's principal is "a:" followed by its username, while a member by invite goes by its
  // bare device id.
  EXPECT_EQ(accountWelcome->principalId.toString(), "a:ann");
  ASSERT_TRUE(accountWelcome->accountUsername);
  EXPECT_EQ(accountWelcome->accountUsername->toString(), "ann");

  // Both join the voice room; audio one sends reaches the other on its slot.
  for (V2Client* c : {&member, &account}) {
    proto::CtlListRooms list;
    // The rid is chosen by the client, and an error carries it back, as the refused request with
    // rid 9 shows at the end of this test.
    list.rid = 1;
    c->send(list);
    proto::CtlJoin join;
    join.rid = 2;
    join.roomId = proto::ProtoStr::of("lobby");
    join.role = proto::Role::speaker;
    join.name = proto::ProtoStr::of(c == &member ? "Ann" : "Bo");
    join.audio = proto::AudioMode::publish;
    c->send(join);
  }
  const auto* rooms = member.wait<proto::CtlRooms>();
  ASSERT_TRUE(rooms);
  ASSERT_FALSE(rooms->rooms.empty());
  EXPECT_EQ(rooms->rooms[0].id.toString(), "lobby");
  const auto* joinedA = member.wait<proto::CtlJoined>();
  const auto* joinedB = account.wait<proto::CtlJoined>();
  // Both have to be seated before the list is asked for again, or the count below could still be
  // 1.
  ASSERT_TRUE(joinedA && joinedB);
  // The room list counts who is seated.
  proto::CtlListRooms again;
  again.rid = 4;
  member.send(again);
  // The first CtlRooms answered the request sent before joining; the second one is the answer to
  // this request.
  const auto* counted = member.wait<proto::CtlRooms>(2);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->rooms[0].liveCount, 2u);
  proto::AudioPublish publish;
  publish.roomRef = joinedA->roomRef;
  publish.rid = 3;
  member.send(publish);
  // Waiting for the answer before sending a frame keeps the relay check from depending on timing.
  ASSERT_TRUE(member.wait<proto::AudioPublishReady>());
  proto::AudioFrame frame;
  frame.roomRef = joinedA->roomRef;
  frame.codec = proto::Codec::opusCelt;
  frame.channels = 1;
  frame.position = 960;
  const std::vector<uint8_t> opus = {0xF8, 0xFF, 0xFE};
  frame.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
  // Sent as lossy, so the frame carries sequence number 0.
  member.send(frame, true);
  const auto* relayed = account.wait<proto::AudioFrame>();
  ASSERT_TRUE(relayed);
  // Each connection has its own reference for the room: the frame left with the sender's and must
  // arrive with the receiver's. The position passes through unchanged.
  EXPECT_EQ(relayed->roomRef, joinedB->roomRef);
  EXPECT_EQ(relayed->position, 960u);
  // The sender does not hear itself. The check comes after the other side has its copy, when the
  // relay is known to have happened.
  EXPECT_TRUE(member.all<proto::AudioFrame>().empty());

  // A member by invite registered no call key: its first binding gives
  // the key, which the room's others then carry; another key later is not
  // this member's.
  auto bind = [&](const tools::TestDeviceKey& key, uint32_t rid) {
    // Read now: what wait() gave points into a list that grows.
    const auto* w = member.wait<proto::SysWelcome>();
    // The signed bytes cover the session number, client, principal, public key, room and server.
    // The "client-a" here has to equal the clientId in the message below, and "lobby" the room
    // that was joined, so that both ends work on the same bytes.
    const std::vector<uint8_t> proof =
        room::leanBindProofBytes(w->sessionNumber, "client-a", w->principalId.toString(),
                                 key.publicKey, "lobby", w->serverId.toString());
    const auto sig = key.sign(proof);
    proto::CtlLeanBind b;
    b.roomRef = member.wait<proto::CtlJoined>()->roomRef;
    b.rid = rid;
    b.clientId = proto::ProtoStr::of("client-a");
    b.deviceKey = proto::Bytes::copyOf(std::span<const uint8_t>(key.publicKey));
    b.proof = proto::Bytes::copyOf(std::span<const uint8_t>(sig));
    member.send(b);
  };
  const auto deviceKey = tools::TestDeviceKey::generate();
  bind(deviceKey, 5);
  ASSERT_TRUE(member.wait<proto::CtlLeanBound>());
  const auto* learned = account.wait<proto::CtlPeerUpdated>();
  ASSERT_TRUE(learned);
  // The update goes to the other participant and names the binding member by its principal.
  EXPECT_EQ(learned->peer.participantId.toString(), "device-a");
  ASSERT_TRUE(learned->peer.deviceKey);
  EXPECT_TRUE(std::ranges::equal(learned->peer.deviceKey->span(), deviceKey.publicKey));
  // This proof is properly signed by its own new key, so what gets refused is the change of key
  // and not a bad signature.
  bind(tools::TestDeviceKey::generate(), 6);
  const auto* otherKey = member.wait<proto::SysError>();
  ASSERT_TRUE(otherKey);
  EXPECT_EQ(otherKey->key.toString(), "bad_device");

  // A request the server does not serve is refused, never answered ok.
  proto::AdminInstanceGet unknown;
  unknown.rid = 9;
  member.send(unknown);
  // The first SysError was the refused binding, so this request's answer is the second.
  const auto* refused = member.wait<proto::SysError>(2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rid, 9u);
  EXPECT_EQ(refused->code, 4400);
  EXPECT_EQ(refused->key.toString(), "unknown_request");
  EXPECT_TRUE(member.all<proto::SysOk>().empty());
}

// An account's session token, signed up on the spot.
std::string signUp(QNetworkAccessManager& net, const QString& origin, const std::string& name) {
  // Skips the wait route that the walk above uses, since accounts here are verified at once. An
  // answer object that lacks the token gives "", which signedUpAndWelcomed() takes as failure.
  const Reply pending = call(net, "POST", origin + "/api/accounts/signup",
                             {{"username", name},
                              {"email", name + "@example.org"},
                              {"password", "a long enough password"}});
  const Reply done = call(net, "POST", origin + "/api/accounts/signup/complete",
                          {{"pendingToken", pending.body.value("pendingToken", "")}});
  return done.body.value("token", "");
}

// A new account's connection, welcomed.
bool signedUpAndWelcomed(QNetworkAccessManager& net, const QString& origin, V2Client& client,
                         const std::string& name) {
  // A name can be signed up only once per data folder, as a repeat is a conflict. To bring an
  // existing account back, use logIn().
  const std::string token = signUp(net, origin, name);
  if (token.empty()) return false;
  client.open(origin);
  client.hello(proto::AuthKind::account, token);
  return client.wait<proto::SysWelcome>() != nullptr;
}

// One story in which the friendship yields the conversation id that the message and the call then
// use. The waits with a number count from each client's first message, so an added step that
// causes messages shifts them.
TEST_F(DevServerTest, TwoAccountsBecomeFriendsWriteAndCall) {
  ASSERT_TRUE(dir.isValid());
  DevServerProcess server(data());
  ASSERT_TRUE(server.ready());
  const QString o = server.origin();
  {
    // A second stack on the same folder refuses to start.
    DevServerProcess second(data());
    // The output ended without a ready line, which leaves ready() false. An already ended process
    // is left alone by stop(), so the exit code below is the program's own.
    EXPECT_FALSE(second.ready());
    second.stop();
    EXPECT_NE(second.exitCode(), 0);
  }
  V2Client ann, bo;
  for (auto [client, name] : {std::pair{&ann, "ann"}, std::pair{&bo, "bo"}}) {
    ASSERT_TRUE(signedUpAndWelcomed(net, o, *client, name)) << name;
    // The welcome brings the member's snapshot unasked, with its own id.
    const auto* snapshot = client->wait<proto::ConvSnapshot>();
    ASSERT_TRUE(snapshot) << name;
    EXPECT_EQ(snapshot->selfId.toString(), "a:" + std::string(name));
  }

  // A request by e-mail address reaches the other side as incoming; the
  // answer makes both friends over one direct conversation.
  proto::ConvFriendRequestTo ask;
  ask.rid = 1;
  ask.identifier = proto::ProtoStr::of("bo@example.org");
  ann.send(ask);
  const auto* incoming = bo.wait<proto::ConvFriend>();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->friend_.userId.toString(), "a:ann");
  // The state is 1 while the request waits for an answer and 0 once the two are friends.
  EXPECT_EQ(incoming->friend_.state, 1);
  proto::ConvFriendRespond yes;
  yes.rid = 2;
  yes.userId = incoming->friend_.userId;
  yes.accept = true;
  bo.send(yes);
  // The first ConvFriend ann gets belongs to her own request; the second one is caused by bo's
  // acceptance.
  const auto* accepted = ann.wait<proto::ConvFriend>(2);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->friend_.userId.toString(), "a:bo");
  EXPECT_EQ(accepted->friend_.state, 0);
  const std::string conv = accepted->friend_.convId.toString();
  EXPECT_EQ(bo.all<proto::ConvFriend>().back()->friend_.convId.toString(), conv);

  // A line in it arrives at the friend.
  proto::ConvSend line;
  line.rid = 3;
  line.convId = proto::ProtoStr::of(conv);
  line.clientMsgId = proto::ProtoStr::of("m1");
  line.payload = proto::Bytes::copyOf(std::string("hello bo"));
  ann.send(line);
  ASSERT_TRUE(ann.wait<proto::ConvSent>());
  const auto* arrived = bo.wait<proto::ConvNewMessage>();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->convId.toString(), conv);
  EXPECT_EQ(arrived->message.senderId.toString(), "a:ann");

  // A ring, its acceptance and the hang-up reach the other side.
  proto::ConvCallRing ring;
  ring.rid = 4;
  ring.convId = proto::ProtoStr::of(conv);
  ann.send(ring);
  // ConvCall answers the side that acted and ConvCallEvent tells the other: ann gets the first for
  // her ring, and bo gets it for his acceptance.
  const auto* placed = ann.wait<proto::ConvCall>();
  ASSERT_TRUE(placed);
  const std::string room = placed->call.roomId.toString();
  // Five characters of "call-" and 32 after them make 37.
  EXPECT_EQ(room.size(), 37u);
  EXPECT_EQ(room.rfind("call-", 0), 0u);
  const auto* rung = bo.wait<proto::ConvCallEvent>();
  ASSERT_TRUE(rung);
  EXPECT_EQ(rung->kind, static_cast<uint8_t>(proto::CallEventKind::ringing));
  EXPECT_EQ(rung->call.callerId.toString(), "a:ann");
  proto::ConvCallAccept pick;
  pick.rid = 5;
  pick.callId = rung->call.callId;
  bo.send(pick);
  ASSERT_TRUE(bo.wait<proto::ConvCall>());
  const auto* picked = ann.wait<proto::ConvCallEvent>();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->kind, static_cast<uint8_t>(proto::CallEventKind::accepted));
  EXPECT_TRUE(picked->call.answeredAt.has_value());
  proto::ConvCallHangup hang;
  hang.rid = 6;
  hang.callId = rung->call.callId;
  ann.send(hang);
  // The ringing was bo's first event, so the hang-up is his second.
  const auto* ended = bo.wait<proto::ConvCallEvent>(2);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, static_cast<uint8_t>(proto::CallEventKind::hungUp));

  // Friends only: a stranger's direct conversation is refused.
  line.rid = 7;
  // Reuses the earlier message with a new rid and another conversation. The id has the form of a
  // direct one, but nobody called zed has signed up in this test.
  line.convId = proto::ProtoStr::of("dm:a:ann|a:zed");
  ann.send(line);
  const auto* refused = ann.wait<proto::SysError>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rid, 7u);
}

// Relies on the password that signUp() sets, so it works for accounts made by that helper.
std::string logIn(QNetworkAccessManager& net, const QString& origin, const std::string& name) {
  const Reply done =
      call(net, "POST", origin + "/api/accounts/login",
           {{"login", name}, {"password", "a long enough password"}, {"device", "Hushlantern"}});
  return done.body.value("token", "");
}

// Passes the length along, so a zero byte in the payload does not cut the text short.
std::string textOf(const proto::Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Friends see a member come and go; a ring nobody answers ends as missed
// for the caller and leaves its line in both timelines, which, with the
// friendship, a restart of the stack keeps.
TEST_F(DevServerTest, FriendsSeeWhoIsThereAndAMissedRingIsKeptAcrossARestart) {
  ASSERT_TRUE(dir.isValid());
  // A ring of one second ends as missed well inside the bound of a wait. The server is held by
  // pointer so that it can be stopped and replaced halfway through the test.
  auto server = std::make_unique<DevServerProcess>(data(), QStringList{"--ring-seconds", "1"});
  ASSERT_TRUE(server->ready());
  const QString o = server->origin();
  V2Client ann, bo;
  for (auto [client, name] : {std::pair{&ann, "ann"}, std::pair{&bo, "bo"}})
    ASSERT_TRUE(signedUpAndWelcomed(net, o, *client, name)) << name;
  // Asks by user id, where the test before asked by e-mail address.
  proto::ConvFriendRequest ask;
  ask.rid = 1;
  ask.userId = proto::ProtoStr::of("a:bo");
  ann.send(ask);
  ASSERT_TRUE(bo.wait<proto::ConvFriend>());
  proto::ConvFriendRespond yes;
  yes.rid = 2;
  yes.userId = proto::ProtoStr::of("a:ann");
  yes.accept = true;
  bo.send(yes);
  const auto* friends = ann.wait<proto::ConvFriend>(2);
  ASSERT_TRUE(friends);
  EXPECT_EQ(friends->friend_.presence, 1) << "bo is here";
  // Taken by value, because it is used again after the restart.
  const proto::ProtoStr conv = friends->friend_.convId;

  // Gone without a word: offline once the grace for a reconnect is over.
  bo.socket.reset();
  // The third ConvFriend for ann: her request, the acceptance, and now the change of presence. The
  // wait has to outlast the grace, so kBoundMs must stay above it.
  const auto* gone = ann.wait<proto::ConvFriend>(3);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->friend_.userId.toString(), "a:bo");
  EXPECT_EQ(gone->friend_.presence, 0);

  proto::ConvCallRing ring;
  ring.rid = 3;
  ring.convId = conv;
  // Bo has no connection now, so nobody can pick up and the ring runs out by itself.
  ann.send(ring);
  ASSERT_TRUE(ann.wait<proto::ConvCall>());
  // The caller is not told of her own ringing, so the first event she gets is the outcome.
  const auto* missed = ann.wait<proto::ConvCallEvent>();
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->kind, static_cast<uint8_t>(proto::CallEventKind::missed));
  const auto* line = ann.wait<proto::ConvNewMessage>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->message.kind, std::optional<uint8_t>(1));
  // The line the call leaves carries JSON as its payload, not typed text.
  EXPECT_EQ(json::parse(textOf(line->message.payload)).value("outcome", ""), "missed");

  // The reset has to come first. A plain assignment would start the new process before the old one
  // is destroyed, and a second stack on the same folder refuses to start.
  server.reset();
  server = std::make_unique<DevServerProcess>(data());
  ASSERT_TRUE(server->ready());
  V2Client back;
  back.open(server->origin());
  back.hello(proto::AuthKind::account, logIn(net, server->origin(), "bo"));
  const auto* snapshot = back.wait<proto::ConvSnapshot>();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->friends.size(), 1u);
  EXPECT_EQ(snapshot->friends[0].userId.toString(), "a:ann");
  EXPECT_EQ(snapshot->friends[0].state, 0) << "still friends";
  EXPECT_EQ(snapshot->friends[0].name.toString(), "ann");
  ASSERT_EQ(snapshot->unread.size(), 1u);
  // The line was stored while bo was away, so it must wait for him as unread.
  EXPECT_EQ(snapshot->unread[0].unread, 1u) << "the missed call";
  proto::ConvSync sync;
  sync.rid = 1;
  sync.convId = conv;
  // Far above the one line expected, so the size check below would also catch extra ones.
  sync.limit = 50;
  back.send(sync);
  const auto* page = back.wait<proto::ConvPage>();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0].senderName.toString(), "ann");
  const json notice = json::parse(textOf(page->messages[0].payload));
  EXPECT_EQ(notice.value("outcome", ""), "missed");
  // The sender is ann, who rang, and the subject is bo, who did not answer.
  EXPECT_EQ(notice["subject"].value("name", ""), "bo");
}

// Two new accounts, friends: the id of their direct conversation ("" when
// any step failed).
std::string friendsOverOneConversation(QNetworkAccessManager& net, const QString& o, V2Client& ann,
                                       V2Client& bo) {
  // The names are fixed and the user ids below depend on them, so this can run once per data
  // folder.
  for (auto [client, name] : {std::pair{&ann, "ann"}, std::pair{&bo, "bo"}})
    if (!signedUpAndWelcomed(net, o, *client, name)) return {};
  proto::ConvFriendRequest ask;
  ask.rid = 1;
  ask.userId = proto::ProtoStr::of("a:bo");
  ann.send(ask);
  // Bo may answer only after the request has reached him; sent earlier, the answer could find
  // nothing to accept.
  if (!bo.wait<proto::ConvFriend>()) return {};
  proto::ConvFriendRespond yes;
  yes.rid = 2;
  yes.userId = proto::ProtoStr::of("a:ann");
  yes.accept = true;
  bo.send(yes);
  const auto* friends = ann.wait<proto::ConvFriend>(2);
  return friends ? friends->friend_.convId.toString() : std::string();
}

// A member whose program went without a word during a call and connects
// again before the grace is over is told of the call it is still in, and
// its hang-up then reaches the friend.
TEST_F(DevServerTest, AMemberBackWithinTheGraceIsToldOfItsCallAndEndsItForBoth) {
  ASSERT_TRUE(dir.isValid());
  DevServerProcess server(data());
  ASSERT_TRUE(server.ready());
  const QString o = server.origin();
  V2Client ann, bo;
  const std::string conv = friendsOverOneConversation(net, o, ann, bo);
  ASSERT_FALSE(conv.empty());
  proto::ConvCallRing ring;
  ring.rid = 3;
  ring.convId = proto::ProtoStr::of(conv);
  ann.send(ring);
  ASSERT_TRUE(ann.wait<proto::ConvCall>());
  const auto* rung = bo.wait<proto::ConvCallEvent>();
  ASSERT_TRUE(rung);
  const proto::ProtoStr callId = rung->call.callId;
  proto::ConvCallAccept pick;
  pick.rid = 4;
  pick.callId = callId;
  bo.send(pick);
  ASSERT_TRUE(bo.wait<proto::ConvCall>());
  // Makes sure the call is established on both sides before bo drops out. It is also ann's first
  // event, which is why the hang-up below is her second.
  ASSERT_TRUE(ann.wait<proto::ConvCallEvent>());

  // From here until the hello is through, everything has to fit into the grace for a reconnect, so
  // no slow step belongs in between.
  bo.socket.reset();
  V2Client back;
  back.open(o);
  // Logs in anew on a new connection: the call is tied to the account and not to the connection it
  // began on.
  back.hello(proto::AuthKind::account, logIn(net, o, "bo"));
  ASSERT_TRUE(back.wait<proto::ConvSnapshot>());
  // Nothing was asked for: the event comes with the welcome and reports the call as accepted, the
  // state it was left in.
  const auto* told = back.wait<proto::ConvCallEvent>();
  ASSERT_TRUE(told) << "the call it is still in";
  EXPECT_EQ(told->kind, static_cast<uint8_t>(proto::CallEventKind::accepted));
  EXPECT_EQ(told->call.callId.toString(), callId.toString());
  proto::ConvCallHangup hang;
  hang.rid = 5;
  hang.callId = callId;
  back.send(hang);
  const auto* ended = ann.wait<proto::ConvCallEvent>(2);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, static_cast<uint8_t>(proto::CallEventKind::hungUp));
}

// A game of two friends is one session for both: the guest's acceptance
// and the host's commits reach the other, the host's state stays the
// host's, a stranger finds nothing, and a restart of the stack keeps it.
TEST_F(DevServerTest, FriendsShareOneGameSessionThatARestartKeeps) {
  ASSERT_TRUE(dir.isValid());
  auto server = std::make_unique<DevServerProcess>(data());
  ASSERT_TRUE(server->ready());
  V2Client ann, bo;
  const std::string conv = friendsOverOneConversation(net, server->origin(), ann, bo);
  ASSERT_FALSE(conv.empty());
  proto::GameOpen open;
  open.rid = 10;
  open.convId = proto::ProtoStr::of(conv);
  open.sessionId = proto::ProtoStr::of("s1");
  open.gameId = proto::ProtoStr::of("tictactoe");
  // The state is for the host alone and the view is what the guest gets. The two texts differ so
  // that the checks below can tell which one arrived.
  open.state = proto::ProtoStr::of(R"({"board":"host"})");
  open.view = proto::ProtoStr::of(R"({"board":"view"})");
  ann.send(open);
  const auto* opened = ann.wait<proto::GameSessionMsg>();
  ASSERT_TRUE(opened);
  // The request named no guest; the server takes the other member of the conversation.
  EXPECT_EQ(opened->session.guestId.toString(), "a:bo");
  proto::GameAccept accept;
  accept.rid = 11;
  accept.sessionId = open.sessionId;
  bo.send(accept);
  const auto* accepted = bo.wait<proto::GameSessionMsg>();
  ASSERT_TRUE(accepted) << "the guest's acceptance finds the host's session";
  EXPECT_EQ(accepted->session.status, 1);
  EXPECT_FALSE(accepted->session.state) << "the host's state is the host's";
  ASSERT_TRUE(ann.wait<proto::GameState>());
  proto::GameCommit commit;
  commit.rid = 12;
  commit.sessionId = open.sessionId;
  commit.leaseEpoch = opened->session.leaseEpoch;
  // A commit names the sequence number it builds on and the answer gives the new one, which the
  // next commit has to name in turn.
  commit.seq = opened->session.seq;
  commit.state = proto::ProtoStr::of(R"({"board":"moved"})");
  commit.view = proto::ProtoStr::of(R"({"board":"seen"})");
  ann.send(commit);
  const auto* committed = ann.wait<proto::GameCommitted>();
  ASSERT_TRUE(committed);
  const auto* followed = bo.wait<proto::GameState>();
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->session.view.toString(), R"({"board":"seen"})");
  EXPECT_FALSE(followed->session.state);
  // The guest commits nothing.
  commit.rid = 13;
  // Bo sends the current sequence number, so the refusal is about who commits and not about an
  // outdated number.
  commit.seq = committed->seq;
  bo.send(commit);
  const auto* refused = bo.wait<proto::SysError>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->key.toString(), "stale_host");

  const uint64_t seq = committed->seq;
  // The old process must be gone before the new one may use the folder, hence the reset before the
  // assignment.
  server.reset();
  server = std::make_unique<DevServerProcess>(data());
  ASSERT_TRUE(server->ready());
  const QString o = server->origin();
  V2Client host, guest, stranger;
  host.open(o);
  host.hello(proto::AuthKind::account, logIn(net, o, "ann"));
  guest.open(o);
  guest.hello(proto::AuthKind::account, logIn(net, o, "bo"));
  // Cy has a valid account but no part in the conversation, so the error she gets is about access
  // to the game and not about logging in.
  ASSERT_TRUE(signedUpAndWelcomed(net, o, stranger, "cy"));
  proto::GameResume resume;
  resume.rid = 14;
  resume.convId = proto::ProtoStr::of(conv);
  // All three send the same rid, which is fine because answers come back on the connection that
  // asked.
  for (V2Client* c : {&host, &guest, &stranger}) c->send(resume);
  const auto* kept = host.wait<proto::GameSessionMsg>();
  ASSERT_TRUE(kept) << "the match outlives the restart";
  EXPECT_EQ(kept->session.seq, seq);
  ASSERT_TRUE(kept->session.state);
  // The last committed state has to come back, not the one the game was opened with.
  EXPECT_EQ(kept->session.state->toString(), R"({"board":"moved"})");
  const auto* seen = guest.wait<proto::GameSessionMsg>();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->session.view.toString(), R"({"board":"seen"})");
  EXPECT_FALSE(seen->session.state);
  const auto* none = stranger.wait<proto::SysError>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->key.toString(), "not_found");
  commit.rid = 15;
  // Only the rid and the sequence number are set again. The lease epoch in this message dates from
  // before the restart and still has to be accepted.
  commit.seq = seq;
  host.send(commit);
  const auto* next = host.wait<proto::GameCommitted>();
  ASSERT_TRUE(next) << "the host goes on committing on the kept sequence";
  EXPECT_EQ(next->seq, seq + 1);
}

// The live room's chat counts the members subscribed with a carrier and
// tells the others when the count changes: a subscribe, an unsubscribe, a
// dropped connection (at the next sweep).
TEST_F(DevServerTest, TheLiveChatCountsItsPresentListeners) {
  ASSERT_TRUE(dir.isValid());
  DevServerProcess server(data());
  ASSERT_TRUE(server.ready());
  const QString o = server.origin();
  V2Client ann, bo;
  for (auto [client, name] : {std::pair{&ann, "ann"}, std::pair{&bo, "bo"}})
    ASSERT_TRUE(signedUpAndWelcomed(net, o, *client, name)) << name;
  // Counts on across both clients, so no two subscriptions in this test share a rid.
  uint32_t rid = 1;
  auto subscribe = [&](V2Client& c, const char* name) {
    proto::LiveSubscribe sub;
    sub.rid = rid++;
    sub.roomId = proto::ProtoStr::of("quorvanta-live");
    sub.identity.clientId = proto::ProtoStr::of(std::string(name) + "-client");
    sub.identity.user = proto::ProtoStr::of(name);
    c.send(sub);
  };
  subscribe(ann, "ann");
  const auto* first = ann.wait<proto::LiveSnapshot>();
  ASSERT_TRUE(first);
  // The count includes the one who has just subscribed, hence 1 and not 0.
  EXPECT_EQ(first->listenersCount, 1u);
  subscribe(bo, "bo");
  const auto* second = bo.wait<proto::LiveSnapshot>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->listenersCount, 2u);
  const auto* joined = ann.wait<proto::LivePresence>();
  ASSERT_TRUE(joined);
  // Each subscription has its own reference: ann's updates carry the one from her snapshot, not
  // bo's.
  EXPECT_EQ(joined->subRef, first->subRef);
  EXPECT_EQ(joined->listenersCount, 2u);

  proto::LiveUnsubscribe leave;
  // The subscription to end is named by the reference from bo's own snapshot.
  leave.subRef = second->subRef;
  bo.send(leave);
  // Ann's updates run in a fixed order with the counts 2, 1, 2, 1 for join, leave, return and
  // drop; the number given to each wait is the place in that row.
  const auto* left = ann.wait<proto::LivePresence>(2);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->listenersCount, 1u);

  // Subscribes again on the connection that is still open, so leaving the chat must not have ended
  // it.
  subscribe(bo, "bo");
  const auto* back = ann.wait<proto::LivePresence>(3);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->listenersCount, 2u);
  // Gone without a word: the count follows at the next sweep.
  bo.socket.reset();
  // The count changes only when the server sweeps, so this wait has to be longer than the time
  // between two sweeps.
  const auto* dropped = ann.wait<proto::LivePresence>(4);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->listenersCount, 1u);
  // Bo learned his counts from snapshots, and ann's subscription did not change while he was
  // there. What he received stays readable after the socket is gone.
  EXPECT_TRUE(bo.all<proto::LivePresence>().empty());
}

}  // namespace
}  // namespace qv::tools
