// The v2cli program against the fake server: what it prints, what it sends
// and how it exits.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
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
using tools::FakeSession;

// The default credential of a run. It is distinctive enough to search for in the output when a
// test checks that it was not printed.
constexpr const char* kCredential = "member-secret-1";

// What one run left behind. The helpers pick lines by key, in the order they were printed.
struct CliRun {
  // Stays -1 for a program that crashed or had to be killed, so it matches none of the exit codes
  // the tests expect.
  int exitCode = -1;
  std::vector<Json> lines;  // stdout, one JSON value per line
  std::string out;
  std::string err;

  // Lines without a name, such as events, fall back to "" and are passed over. With --raw the raw
  // frames have names too and are included, so a caller has to separate them by their "raw" key.
  std::vector<Json> named(std::string_view name) const {
    std::vector<Json> found;
    for (const Json& l : lines) {
      if (l.value("name", "") == name) found.push_back(l);
    }
    return found;
  }
  std::vector<Json> events(std::string_view event) const {
    std::vector<Json> found;
    for (const Json& l : lines) {
      if (l.value("event", "") == event) found.push_back(l);
    }
    return found;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const Json& l : lines) {
      if (l.contains("event")) names.push_back(l["event"].get<std::string>());
    }
    return names;
  }
  // Null when nothing was printed.
  Json last() const { return lines.empty() ? Json() : lines.back(); }
  // Searches both streams in full. Standard error is filled in by Cli::finish(), so this is meant
  // for a finished run.
  bool reveals(std::string_view secret) const {
    return out.find(secret) != std::string::npos || err.find(secret) != std::string::npos;
  }
};

struct V2cliProcess : ::testing::Test {
  // The default answer to safety.getMe, which several tests replace with a handler of their own.
  // No rid is set here, yet the answers are expected to carry the rid of the request.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    server.handle<proto::SafetyGetMe>([](FakeRequest&) {
      proto::SafetyMe me;
      me.value2 = proto::ProtoStr::of("member-1");
      me.termsAccepted = true;
      return FakeReply::message(me);
    });
  }

  // One run of the program, driven step by step.
  class Cli {
   public:
    // A credential from the surrounding environment is removed first, so passing nullopt really
    // means a run without one. The environment has to be set before start(), since a running
    // process no longer picks it up.
    Cli(QStringList args, std::optional<QString> credential, const QString& cache) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove(kCredentialVariable);
      env.insert("XDG_CACHE_HOME", cache);  // offers and winners stay in the test's folder
      if (credential) env.insert(kCredentialVariable, *credential);
      process_.setProcessEnvironment(env);
      process_.start(V2CLI_BIN, args);
      // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot
      // be used in a constructor.
      EXPECT_TRUE(process_.waitForStarted(5000));
    }
    // Ends the program when a test leaves early through a failed ASSERT and never reaches
    // finish().
    ~Cli() {
      if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(2000);
      }
    }
    void write(const QByteArray& input) { process_.write(input); }
    // Qt closes the channel after the data already queued has been written, so this may directly
    // follow write().
    void closeInput() { process_.closeWriteChannel(); }
    // Runs the loop (the server answers on it) until a printed line matches.
    bool waitForLine(const std::function<bool(const Json&)>& match, int ms = 10000) {
      return FakeServer::waitUntil(
          [&] {
            collect();
            // Looks at all lines since the start, so a line printed before the call satisfies the
            // wait at once.
            return std::any_of(run_.lines.begin(), run_.lines.end(), match);
          },
          ms);
    }
    // The count is a total for the run, not the number of new events: waiting for the second
    // "ready" takes a count of 2.
    bool waitForEvents(size_t count, std::string_view event, int ms = 10000) {
      return FakeServer::waitUntil(
          [&] {
            collect();
            return run_.events(event).size() >= count;
          },
          ms);
    }
    // Waits by running the event loop instead of blocking in waitForFinished(), since the fake
    // server answers on this same loop and the program could otherwise wait for it forever.
    CliRun finish(int ms = 20000) {
      const bool ended =
          FakeServer::waitUntil([&] { return process_.state() == QProcess::NotRunning; }, ms);
      EXPECT_TRUE(ended) << "v2cli did not end";
      if (!ended) {
        process_.kill();
        process_.waitForFinished(2000);
      }
      // Takes in what was printed between the last poll and the exit.
      collect();
      run_.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
      run_.err += process_.readAllStandardError().toStdString();
      return run_;
    }

   private:
    // Splits the output into lines, whatever pieces it arrives in. After reading one whole line
    // and half of the next, the whole one is recorded and the half stays in pending_ for the next
    // call.
    void collect() {
      pending_ += process_.readAllStandardOutput().toStdString();
      size_t start = 0;
      for (size_t nl = pending_.find('\n'); nl != std::string::npos;
           nl = pending_.find('\n', start)) {
        const std::string line = pending_.substr(start, nl - start);
        run_.out += line + '\n';
        // With exceptions off, text that is not JSON becomes a discarded value, which keeps its
        // place in lines. Asking it for a key's value later throws and so fails the test.
        run_.lines.push_back(Json::parse(line, nullptr, false));
        start = nl + 1;
      }
      pending_.erase(0, start);
    }
    QProcess process_;
    std::string pending_;
    CliRun run_;
  };

  // Hands over the whole input and its end at once. A test that has to act between lines drives a
  // Cli itself.
  CliRun run(QStringList args, const QByteArray& input,
             std::optional<QString> credential = QString(kCredential)) {
    Cli cli(std::move(args), std::move(credential), cache.path());
    cli.write(input);
    cli.closeInput();
    return cli.finish();
  }

  QStringList plain() const { return {server.wsUrl().toString()}; }

  // Shared by all runs of one test, so a later run can use what an earlier one stored. A new test
  // starts with an empty folder.
  QTemporaryDir cache;
  FakeServer server{FakeServer::Mode::v2};
};

bool isClosed(const Json& line, const char* kind) {
  return line.value("event", "") == "closed" && line.value("failure", "") == kind;
}

// Covers a request with its own rid, a message without an answer, a blank line, and a last request
// that has neither a rid nor a line break. None of them may be an error, and both answers must
// arrive before the close.
TEST_F(V2cliProcess, EndOfInputAfterTheAnswersClosesCleanly) {
  const CliRun r = run(plain(),
                       "{\"name\": \"safety.getMe\", \"fields\": {\"rid\": 77}}\n"
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n"
                       "\n"
                       "{\"name\": \"safety.getMe\"}");  // the last line has no line break
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Five is the least possible: the welcome, "ready", two answers and "closed".
  ASSERT_GE(r.lines.size(), 5u) << r.out;

  const Json& welcome = r.lines[0];
  EXPECT_EQ(welcome["name"], "sys.welcome");
  EXPECT_EQ(welcome["fields"]["resumeToken"], "<redacted, 16 bytes>");
  EXPECT_EQ(r.lines[1], (Json{{"event", "ready"}, {"first", true}, {"carrier", "websocket"}}));
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.closed")) << r.out;
  // Raw frames are printed only on request, and this run has no --raw.
  EXPECT_TRUE(std::none_of(r.lines.begin(), r.lines.end(),
                           [](const Json& l) { return l.contains("raw"); }));

  ASSERT_NE(server.session(), nullptr);
  const auto asked = server.session()->receivedOf<proto::SafetyGetMe>();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].rid, 77u);
  EXPECT_NE(asked[1].rid, 0u);  // numbered by the connection
  EXPECT_EQ(server.session()->receivedOf<proto::CtlLeave>().size(), 1u);
  const auto answers = r.named("safety.me");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["fields"]["rid"], 77);
  // The answer must show the number that was actually sent, or a user could not match it to the
  // request.
  EXPECT_EQ(answers[1]["fields"]["rid"], asked[1].rid);
  EXPECT_EQ(answers[1]["fields"]["termsAccepted"], true);

  const auto& carrier = server.carriers().at(0);
  ASSERT_TRUE(carrier.hello);
  EXPECT_EQ(carrier.hello->authKind, proto::AuthKind::member);
  EXPECT_EQ(carrier.hello->credential.text(), kCredential);
  EXPECT_EQ(carrier.hello->clientId->text(), "v2cli");
  // The program may have ended before the server has read its close frame, so the code is waited
  // for.
  EXPECT_TRUE(FakeServer::waitUntil([&] { return carrier.clientCloseCode.has_value(); }));
  // The WebSocket code for a normal closure.
  EXPECT_EQ(carrier.clientCloseCode, 1000);
  EXPECT_FALSE(r.reveals(kCredential));
}

// Each close code must map to its own failure kind and also appear unchanged in the "closed" line.
// The input holds a request to show that it is held back until a welcome.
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

// The handler closes the session and leaves the request unanswered. The server's close is printed
// as a message of its own, followed by the final "closed" event with the mapped kind and the
// server's reason.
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
    // Drops on the first delivery alone. Should the leave arrive again after the resume, the new
    // carrier stays up and the run can end.
    if (++leaves == 1) req.session.drop();
    return FakeReply::none();
  });
  const CliRun r = run(plain(),
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n"
                       "{\"name\": \"safety.getMe\"}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The loss shows up as a "reconnecting" between two "ready" events, and the exit code stays 0
  // because the run recovered.
  EXPECT_EQ(r.eventNames(), (std::vector<std::string>{"ready", "reconnecting", "ready", "closed"}))
      << r.out;
  EXPECT_FALSE(r.named("safety.me").empty()) << r.out;
  EXPECT_EQ(server.carriers().size(), 2u);
  EXPECT_EQ(server.sessions().size(), 1u);  // resumed, not started anew
}

// Listening briefly makes the system pick a free port, and closing it leaves an address where a
// connection is refused.
TEST_F(V2cliProcess, NothingListeningIsUnreachable) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  // Read before close(), as a closed server reports port 0.
  const quint16 port = probe.serverPort();
  probe.close();
  const CliRun r = run({QString("ws://127.0.0.1:%1").arg(port)}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.unreachable")) << r.out;
}

// One bad line must not stop the ones after it. Exit code 3 says that some input failed although
// the connection itself closed normally.
TEST_F(V2cliProcess, RefusedLinesAndFailedRequestsEndWithThree) {
  server.handle<proto::SafetyGetMe>(
      [](FakeRequest&) { return FakeReply::error(4000, "nope", "not today"); });
  // The first line breaks off inside a JSON string that holds a secret, so the message about it
  // must not quote the input. The fourth is 1,200,000 characters long, over the limit for a line,
  // and must be skipped as a whole for the fifth to be read correctly.
  const CliRun r = run(plain(),
                       "{\"name\": \"sys.hello\", \"fields\": {\"credential\": \"typed-secret\n"
                       "{\"name\": \"safety.getMe\"}\n"
                       "{\"name\": \"no.such\"}\n" +
                           QByteArray(1200000, 'x') +
                           "\n"
                           "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("line 1: not valid JSON"), std::string::npos) << r.err;
  // The failure arrives later, as an answer from the server, yet has to name the input line that
  // caused it.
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

  // 43 characters are the length of a SHA-256 value in base64 without padding. The pin is
  // therefore well formed and fails against the server's certificate, not while the options are
  // read.
  const CliRun wrong = run({wss, "--pin", "sha256:" + QString(43, 'A')}, "");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(isClosed(wrong.last(), "V2FailureKind.certificate")) << wrong.out;
}

// The server asks the origin about each token, so a run gets through only with one that this
// origin issued. The same server first refuses a run without the option, which shows that the
// check is in force.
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
  // The last upgrade belongs to the second run, as the first one was made without a session
  // origin.
  const QByteArray token = server.upgrades().back().header("x-app-session-token");
  EXPECT_TRUE(origin.issued(token));
  EXPECT_FALSE(with.reveals(token.toStdString()));
}

// The missing credential is reported as exit code 2 with the name of the variable, and no
// connection is attempted.
TEST_F(V2cliProcess, WithoutACredentialNothingStarts) {
  const CliRun r = run(plain(), "", std::nullopt);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(kCredentialVariable), std::string::npos) << r.err;
  EXPECT_TRUE(server.carriers().empty());
}

// The generation number serves as a label, so the tests can tell which of several frames was
// printed.
proto::CtlRosterGen rosterGen(uint32_t gen) {
  proto::CtlRosterGen m;
  m.roomRef = 3;
  m.rosterGen = gen;
  return m;
}

TEST_F(V2cliProcess, RepeatedProtocolFailuresEndTheRunWhileInputStaysOpen) {
  // Every welcome is followed by a sequence gap.
  server.setOnWelcome([](FakeSession& s) {
    // Leaves out one sequence number, so the frame sent next is one ahead of what the client
    // expects.
    s.skipSeq(1);
    s.send(rosterGen(1));
  });
  Cli cli(plain(), QString(kCredential), cache.path());
  // Input is still open, so the program has to end by its own decision after the repeated
  // failures.
  const CliRun r = cli.finish();  // input never ends
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.protocol")) << r.out;
  EXPECT_EQ(r.last()["reason"], "repeated_protocol_errors");
  // Each connection got as far as its welcome, so none of them counts as a failed attempt.
  EXPECT_TRUE(r.events("attempt_failed").empty()) << r.out;
}

// Separates a request that was sent and lost its answer from lines that never left the program.
// Both kinds lead to exit code 3, although the close itself is an orderly one.
TEST_F(V2cliProcess, EndOfInputWhileTheServerStaysAwayEndsTheRun) {
  server.handle<proto::SafetyGetMe>([](FakeRequest&) { return FakeReply::none(); });
  Cli cli({server.wsUrl().toString(), "--timeout", "1500"}, QString(kCredential), cache.path());
  cli.write("{\"name\": \"safety.getMe\"}\n");  // never answered
  ASSERT_TRUE(cli.waitForEvents(1, "ready"));
  ASSERT_TRUE(FakeServer::waitUntil([&] {
    return server.session() && !server.session()->receivedOf<proto::SafetyGetMe>().empty();
  }));
  // Scripted before the drop, so that even the first attempt to reconnect fails. A hundred entries
  // are meant to outlast the retries within this test.
  for (int i = 0; i < 100; ++i) server.script(FakeServer::Fault::plainOk);  // no more upgrades
  server.session()->drop();
  // The next lines are written once the program knows that its carrier is gone.
  ASSERT_TRUE(cli.waitForEvents(1, "reconnecting"));
  cli.write(
      "{\"name\": \"safety.getMe\"}\n"
      "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n");
  cli.closeInput();
  const CliRun r = cli.finish(10000);
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.err.find("line 1: request failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2: not sent"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3: not sent"), std::string::npos) << r.err;
  EXPECT_TRUE(isClosed(r.last(), "V2FailureKind.closed")) << r.out;
}

// The server sends generation 1, repeats it, then skips a number and sends 3. The connection
// accepts just the first: the repeat is a duplicate and 3 comes after a gap. Raw output shows what
// arrived before that sorting, hence 1, 1, 3.
TEST_F(V2cliProcess, PrintsWhatTheConnectionAcceptedAndMarksRawFrames) {
  server.handle<proto::CtlLeave>([](FakeRequest& req) {
    req.session.send(rosterGen(1));
    req.session.duplicateLast(1);
    req.session.skipSeq(1);
    req.session.send(rosterGen(3));  // a gap: the carrier goes
    req.session.send(rosterGen(4));  // on a carrier already dropped
    return FakeReply::none();
  });
  Cli cli({server.wsUrl().toString(), "--raw"}, QString(kCredential), cache.path());
  cli.write("{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}}\n");
  ASSERT_TRUE(cli.waitForEvents(2, "ready"));  // back after the gap
  cli.closeInput();
  const CliRun r = cli.finish();
  // A gap that was recovered from does not count against the run.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint32_t> accepted, raw;
  for (const Json& l : r.named("ctl.rosterGen")) {
    (l.contains("raw") ? raw : accepted).push_back(l["fields"]["rosterGen"].get<uint32_t>());
  }
  EXPECT_EQ(accepted, (std::vector<uint32_t>{1})) << r.out;
  // The last one may be cut off with its carrier.
  ASSERT_GE(raw.size(), 3u) << r.out;
  EXPECT_EQ(std::vector<uint32_t>(raw.begin(), raw.begin() + 3), (std::vector<uint32_t>{1, 1, 3}));
  for (const Json& l : r.named("ctl.rosterGen")) {
    if (l.contains("raw")) {
      // The number tells which connection a raw frame came in on. The roster frames all belong to
      // the first, before the reconnect.
      EXPECT_EQ(l["carrier"], 1) << l.dump();
    }
  }
  ASSERT_EQ(server.carriers().size(), 2u);
  EXPECT_TRUE(
      FakeServer::waitUntil([&] { return server.carriers()[0].clientCloseCode.has_value(); }));
  // The client closes the carrier itself when it sees the gap, with a code different from the
  // normal 1000.
  EXPECT_EQ(server.carriers()[0].clientCloseCode, 4432);
}

TEST_F(V2cliProcess, ACarrierLostRightAfterTheFirstWelcomeIsReported) {
  // The close follows the welcome closely enough to arrive with it.
  server.setOnWelcome([](FakeSession& s) {
    // Limited to the first carrier, so the second one stays up and the run can finish.
    if (s.carrierId() == 1) s.close(FakeClose{1012, "", 0, false});
  });
  Cli cli(plain(), QString(kCredential), cache.path());
  ASSERT_TRUE(cli.waitForEvents(2, "ready"));
  cli.closeInput();
  const CliRun r = cli.finish();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.eventNames(), (std::vector<std::string>{"ready", "reconnecting", "ready", "closed"}))
      << r.out;
  const auto ready = r.events("ready");
  // "first" tells a new start from a return after a loss.
  EXPECT_EQ(ready[0]["first"], true);
  EXPECT_EQ(ready[1]["first"], false);
}

// The two lines differ in roomRef, so the one that arrives can be identified as the second.
TEST_F(V2cliProcess, TheLossyFlagOnASequencedMessageIsRefused) {
  const CliRun r = run(plain(),
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 3}, \"flags\": 4}\n"
                       "{\"name\": \"ctl.leave\", \"fields\": {\"roomRef\": 4}}\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("line 1: the lossy flag cannot go on ctl.leave"), std::string::npos)
      << r.err;
  ASSERT_NE(server.session(), nullptr);
  const auto leaves = server.session()->receivedOf<proto::CtlLeave>();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].roomRef, 4);
  // The refused line must not have used up a sequence number, or the server would have seen a gap
  // before the second leave.
  EXPECT_TRUE(server.session()->gaps().empty());
}

}  // namespace
}  // namespace qv::v2cli

namespace qv::v2cli {
namespace {

// Three runs share one cache folder: the first stores the offer, the second uses it, and the third
// has it but is told to stay on the WebSocket.
TEST_F(V2cliProcess, RacesQuicOnceTheServerOfferedItUnlessToldNotTo) {
  ASSERT_TRUE(server.startQuic());
  server.setAltSvc({server.quicAltSvc()});
  server.welcome().features = 1;
  const QStringList tls = {"--pin", server.pin(),
                           "wss://127.0.0.1:" + QString::number(server.wssUrl().port())};
  // Gives an empty string when the run never became ready, so the comparison fails with the output
  // shown instead of reading past an empty list.
  auto carrierOf = [](const CliRun& r) {
    const auto ready = r.events("ready");
    return ready.empty() ? std::string() : ready[0].value("carrier", "");
  };
  // The first run learns the offer over the WebSocket; the next one races.
  const CliRun first = run(tls, "");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(carrierOf(first), "websocket") << first.out;
  // QUIC starts first, but a loaded machine can let the WebSocket's head
  // start run out: its upgrade waits until QUIC has been welcomed.
  server.holdUpgradesUntilQuic(true);
  // Upgrades pile up across runs. The count taken here is the index of the first one the second
  // run makes.
  const size_t before = server.upgrades().size();
  const CliRun second = run(tls, "{\"name\": \"safety.getMe\"}\n");
  // Released before the third run, which has no QUIC to wait for and would be held up.
  server.holdUpgradesUntilQuic(false);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(carrierOf(second), "quic") << second.out;
  EXPECT_EQ(second.named("safety.me").size(), 1u);
  ASSERT_GT(server.upgrades().size(), before);
  EXPECT_EQ(server.upgrades()[before].path, "quic");

  QStringList wsOnly = tls;
  // The options and address are otherwise those of the second run, so this flag alone accounts for
  // the different carrier.
  wsOnly.prepend("--websocket-only");
  const CliRun third = run(wsOnly, "");
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(carrierOf(third), "websocket");
}

}  // namespace
}  // namespace qv::v2cli
