// The v2cli program against the fake server: what it prints, what it sends
// and how it exits.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.h"
#include "proto_v2/ctl.h"
#include "proto_v2/safety.h"
#include "v2cli/cli_options.h"
#include "v2cli/json_lines.h"
#include "v2cli/tests/session_origin_peer.h"

namespace qv::v2cli {
namespace {

using tools::FakeClose;
using tools::FakeHello;
using tools::FakeReply;
using tools::FakeRequest;
using tools::FakeServer;

constexpr const char* kCredential = "member-secret-1";

struct CliRun {
  int exitCode = -1;
  std::vector<Json> lines;  // stdout, one JSON value per line
  std::string out;
  std::string err;

  std::vector<Json> named(std::string_view name) const {
    std::vector<Json> found;
    for (const Json& l : lines) {
      if (l.value("name", "") == name) found.push_back(l);
    }
    return found;
  }
  Json last() const { return lines.empty() ? Json() : lines.back(); }
  bool reveals(std::string_view secret) const {
    return out.find(secret) != std::string::npos || err.find(secret) != std::string::npos;
  }
};

struct V2cliProcess : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start());
    server.handle<proto::SafetyGetMe>([](FakeRequest&) {
      proto::SafetyMe me;
      me.value2 = proto::ProtoStr::of("member-1");
      me.termsAccepted = true;
      return FakeReply::message(me);
    });
  }

  CliRun run(QStringList args, const QByteArray& input,
             std::optional<QString> credential = QString(kCredential)) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(kCredentialVariable);
    if (credential) env.insert(kCredentialVariable, *credential);
    process.setProcessEnvironment(env);
    process.start(V2CLI_BIN, args);
    EXPECT_TRUE(process.waitForStarted(5000));
    process.write(input);
    process.closeWriteChannel();
    // The server answers on this thread's loop while the program runs.
    const bool ended =
        FakeServer::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
    EXPECT_TRUE(ended) << "v2cli did not end";
    if (!ended) {
      process.kill();
      process.waitForFinished(2000);
    }
    CliRun r;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    size_t start = 0;
    for (size_t nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', start)) {
      r.lines.push_back(Json::parse(r.out.substr(start, nl - start), nullptr, false));
      start = nl + 1;
    }
    return r;
  }

  QStringList plain() const { return {server.wsUrl().toString()}; }

  FakeServer server{FakeServer::Mode::v2};
};

bool isClosed(const Json& line, const char* kind) {
  return line.value("event", "") == "closed" && line.value("failure", "") == kind;
}

TEST_F(V2cliProcess, EndOfInputAfterTheAnswersClosesCleanly) {
  const CliRun r = run(plain(),
                       "{\"name\": \"safety.getMe\", \"fields\": {\"rid\": 77}}\n"
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n"
                       "\n"
                       "{\"name\": \"safety.getMe\"}");  // the last line has no line break
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GE(r.lines.size(), 5u) << r.out;

  const Json& welcome = r.lines[0];
  EXPECT_EQ(welcome["name"], "sys.welcome");
  EXPECT_EQ(welcome["fields"]["resumeToken"], "<redacted, 16 bytes>");
  EXPECT_EQ(r.lines[1], (Json{{"event", "ready"}, {"first", true}}));
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.closed")) << r.out;

  ASSERT_NE(server.session(), nullptr);
  const auto asked = server.session()->receivedOf<proto::SafetyGetMe>();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].rid, 77u);
  EXPECT_NE(asked[1].rid, 0u);  // numbered by the connection
  EXPECT_EQ(server.session()->receivedOf<proto::CtlLeave>().size(), 1u);
  const auto answers = r.named("safety.me");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["fields"]["rid"], 77);
  EXPECT_EQ(answers[1]["fields"]["rid"], asked[1].rid);
  EXPECT_EQ(answers[1]["fields"]["termsAccepted"], true);

  const auto& carrier = server.carriers().at(0);
  ASSERT_TRUE(carrier.hello);
  EXPECT_EQ(carrier.hello->authKind, proto::AuthKind::member);
  EXPECT_EQ(carrier.hello->credential.text(), kCredential);
  EXPECT_EQ(carrier.hello->clientId->text(), "v2cli");
  EXPECT_TRUE(FakeServer::waitUntil([&] { return carrier.clientCloseCode.has_value(); }));
  EXPECT_EQ(carrier.clientCloseCode, 1000);
  EXPECT_FALSE(r.reveals(kCredential));
}

TEST_F(V2cliProcess, RefusedHelloEndsWithTheFailureKind) {
  struct Case {
    FakeHello hello;
    const char* kind;
    int code;
  };
  const Case cases[] = {
      {FakeHello::refuse(4403, "banned"), "V2FailureKind.forbidden", 4403},
      {FakeHello::refuse(4401), "V2FailureKind.unauthorized", 4401},
      {FakeHello::refuse(4426), "V2FailureKind.unsupportedVersion", 4426},
  };
  for (const Case& c : cases) {
    server.scriptHello(c.hello);
    const CliRun r = run(plain(), "{\"name\": \"safety.getMe\"}\n");
    EXPECT_EQ(r.exitCode, 1) << c.kind;
    EXPECT_TRUE(isClosed(r.last(), c.kind)) << r.out;
    EXPECT_EQ(r.last()["code"], c.code) << c.kind;
    EXPECT_TRUE(r.named("safety.me").empty()) << "nothing is sent before a welcome";
  }
}

TEST_F(V2cliProcess, ServerCloseWhileARequestWaitsEndsWithOne) {
  server.handle<proto::SafetyGetMe>([](FakeRequest& req) {
    req.session.close(FakeClose{4403, "revoked"});
    return FakeReply::none();
  });
  const CliRun r = run(plain(), "{\"name\": \"safety.getMe\"}\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.named("sys.close").size(), 1u) << r.out;
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.forbidden")) << r.out;
  EXPECT_EQ(r.last()["reason"], "revoked");
}

TEST_F(V2cliProcess, ALostCarrierIsResumedAndTheRunGoesOn) {
  int leaves = 0;
  server.handle<proto::CtlLeave>([&](FakeRequest& req) {
    if (++leaves == 1) req.session.drop();
    return FakeReply::none();
  });
  const CliRun r = run(plain(),
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n"
                       "{\"name\": \"safety.getMe\"}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> events;
  for (const Json& l : r.lines) {
    if (l.contains("event")) events.push_back(l["event"].get<std::string>());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "reconnecting", "ready", "closed"}))
      << r.out;
  EXPECT_FALSE(r.named("safety.me").empty()) << r.out;
  EXPECT_EQ(server.carriers().size(), 2u);
  EXPECT_EQ(server.sessions().size(), 1u);  // resumed, not started anew
}

TEST_F(V2cliProcess, NothingListeningIsUnreachable) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  const CliRun r = run({QString("ws://127.0.0.1:%1").arg(port)}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.unreachable")) << r.out;
}

TEST_F(V2cliProcess, RefusedLinesAndFailedRequestsEndWithThree) {
  server.handle<proto::SafetyGetMe>(
      [](FakeRequest&) { return FakeReply::error(4000, "nope", "not today"); });
  const CliRun r = run(plain(),
                       "{\"name\": \"sys.hello\", \"fields\": {\"credential\": \"typed-secret\n"
                       "{\"name\": \"safety.getMe\"}\n"
                       "{\"name\": \"no.such\"}\n" +
                           QByteArray(1200000, 'x') +
                           "\n"
                           "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("line 1: not valid JSON"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2: request failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3: no message"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 4: longer than"), std::string::npos) << r.err;
  ASSERT_NE(server.session(), nullptr);
  EXPECT_EQ(server.session()->receivedOf<proto::CtlLeave>().size(), 1u);  // line 5 still counts
  const auto errors = r.named("sys.error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0]["fields"]["key"], "nope");
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.closed")) << r.out;
  EXPECT_FALSE(r.reveals("typed-secret"));
}

TEST_F(V2cliProcess, TlsTrustsThePinAndNothingElse) {
  const QString wss = server.wssUrl().toString();
  const CliRun pinned = run({wss, "--pin", server.pin()}, "{\"name\": \"safety.getMe\"}\n");
  EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
  EXPECT_EQ(pinned.named("safety.me").size(), 1u) << pinned.out;

  const CliRun wrong = run({wss, "--pin", "sha256:" + QString(43, 'A')}, "");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(isClosed(wrong.last(), "V2FailureKind.certificate")) << wrong.out;
}

TEST_F(V2cliProcess, SessionTokensComeFromTheNamedOrigin) {
  testing::SessionOriginPeer origin;
  ASSERT_TRUE(origin.start());
  server.setAcceptedTokens([&](const QByteArray& token) { return origin.issued(token); });

  const CliRun without = run(plain(), "");
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_TRUE(isClosed(without.last(), "V2FailureKind.upgradeRefused")) << without.out;

  QStringList args = plain();
  args << "--session-origin" << origin.httpUrl().toString();
  const CliRun with = run(args, "{\"name\": \"safety.getMe\"}\n");
  EXPECT_EQ(with.exitCode, 0) << with.err;
  ASSERT_FALSE(server.upgrades().empty());
  const QByteArray token = server.upgrades().back().header("x-app-session-token");
  EXPECT_TRUE(origin.issued(token));
  EXPECT_FALSE(with.reveals(token.toStdString()));
}

TEST_F(V2cliProcess, WithoutACredentialNothingStarts) {
  const CliRun r = run(plain(), "", std::nullopt);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(kCredentialVariable), std::string::npos) << r.err;
  EXPECT_TRUE(server.carriers().empty());
}

}  // namespace
}  // namespace qv::v2cli
