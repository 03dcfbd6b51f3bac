// The server half's writes, against a client endpoint in memory: packets are
// handed over by the test, so what the server writes per packet it reads is
// counted exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memory_link.h"

namespace {

using corvel::quic::Address;
using corvel::quic::QuicEndpoint;
using corvel::quic::QuicServer;
using corvel::testing::loopback;
using Packets = std::vector<std::vector<uint8_t>>;

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Answers "two" with two frames, "one" with one and "none" with nothing.
class Answers final : public QuicServer::Handler {
 public:
  void onIntroduction(QuicServer::Session& s, const corvel::quic::Introduction&) override {
    session = &s;
  }
  void onFrame(QuicServer::Session& s, bool, std::span<const uint8_t> frame) override {
    ++received;
    const std::string text(frame.begin(), frame.end());
    const int answers = text == "two" ? 2 : text == "one" ? 1 : 0;
    for (int i = 0; i < answers; ++i) s.sendFrame(bytesOf("answer"));
  }
  void onDatagram(QuicServer::Session&, std::span<const uint8_t>) override { ++received; }
  QuicServer::Session* session = nullptr;
  int received = 0;  // frames and datagrams
};

class ServerWrites : public ::testing::Test, public QuicEndpoint::Handler {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_);
    for (int round = 0; round < 20 && !client_->handshakeDone(); ++round) exchange();
    ASSERT_TRUE(client_->handshakeDone());
    stream_ = link_.introduce("secret");
    for (int round = 0; round < 20 && (!toServer_.empty() || !toClient_.empty()); ++round)
      exchange();
    ASSERT_NE(answers_.session, nullptr);
    // An answer takes whatever the server still owes from the handshake.
    serverWritesFor("one");
    runUntil([this] { return records_ == 1 && client_->streamBacklog(stream_) == 0; });
    ASSERT_EQ(records_, 1);
    ASSERT_EQ(client_->streamBacklog(stream_), 0u);
    records_ = 0;
    recordsPerPacket_.clear();
  }

  void onStreamData(int64_t, std::span<const uint8_t> data, bool) override {
    reader_.feed(data, [this](std::span<const uint8_t>) { ++records_; });
  }

  // The client writes one frame; returns the packets the server wrote at
  // once, while it read the frame.
  size_t serverWritesFor(const std::string& frame) {
    client_->queueStream(stream_, corvel::quic::recordOf(bytesOf(frame)));
    client_->flush();
    clientWritesAll();
    forwardToServer();
    return toClient_.size();
  }
  // Hands the server's packets to the client one at a time, counting the
  // records each carried, and runs both sides' timers, until done() holds.
  template <class Done>
  void runUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (!toClient_.empty()) {
        const int before = records_;
        client_->receive(toClient_.front());
        toClient_.erase(toClient_.begin());
        recordsPerPacket_.push_back(records_ - before);
        continue;
      }
      forwardToServer();
      const uint64_t now = corvel::quic::nowNs();
      if (now >= server_->nextExpiry()) server_->handleExpiry();
      if (now >= client_->expiry()) client_->handleExpiry();
      std::this_thread::yield();
    }
  }
  void forwardToServer() {
    Packets out;
    out.swap(toServer_);
    for (const auto& p : out) server_->receive(loopback(1), p);
  }
  // The client's pacing holds a write back for a moment: its timer writes it.
  void clientWritesAll() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client_->hasUnsent() && std::chrono::steady_clock::now() < end) {
      if (corvel::quic::nowNs() >= client_->expiry()) client_->handleExpiry();
      std::this_thread::yield();
    }
  }
  void exchange() {
    clientWritesAll();
    forwardToServer();
    runUntil([this] { return toClient_.empty(); });
  }

  Answers answers_;
  corvel::testing::MemoryLink link_{answers_, *this};
  std::unique_ptr<QuicServer>& server_ = link_.server;
  std::unique_ptr<QuicEndpoint>& client_ = link_.client;
  Packets &toServer_ = link_.toServer, &toClient_ = link_.toClient;
  int64_t stream_ = -1;
  corvel::quic::RecordReader reader_;
  int records_ = 0;
  std::vector<int> recordsPerPacket_;
};

TEST_F(ServerWrites, AnswersToOnePacketGoInOneWrite) {
  serverWritesFor("two");
  runUntil([this] { return records_ == 2 && client_->streamBacklog(stream_) == 0; });
  EXPECT_EQ(records_, 2);
  // Both answers in one packet (pacing may send an acknowledgement first).
  EXPECT_EQ(std::count(recordsPerPacket_.begin(), recordsPerPacket_.end(), 2), 1);
  EXPECT_EQ(client_->streamBacklog(stream_), 0u);
}

TEST_F(ServerWrites, AnAcknowledgementOwedAloneWaitsForTheNextAnswer) {
  EXPECT_EQ(serverWritesFor("none"), 0u);
  EXPECT_GT(client_->streamBacklog(stream_), 0u);
  serverWritesFor("one");
  runUntil([this] { return records_ == 1 && client_->streamBacklog(stream_) == 0; });
  EXPECT_EQ(records_, 1);
  EXPECT_EQ(client_->streamBacklog(stream_), 0u) << "both frames acknowledged";
}

TEST_F(ServerWrites, AHeldAcknowledgementIsWrittenWhenTheHoldEnds) {
  EXPECT_EQ(serverWritesFor("none"), 0u);
  ASSERT_NE(server_->nextExpiry(), UINT64_MAX);
  runUntil([this] { return client_->streamBacklog(stream_) == 0; });
  EXPECT_EQ(client_->streamBacklog(stream_), 0u);
  EXPECT_EQ(records_, 0);
}

// Records on two streams, or with datagrams, fill one packet between them
// rather than go one frame a packet.
TEST_F(ServerWrites, WhatWaitsTogetherGoesInOnePacket) {
  const int64_t second = client_->openStream();
  ASSERT_GE(second, 0);
  struct Case {
    const char* name;
    int onMain, onSecond, datagrams;
  };
  const Case cases[] = {
      {"one record", 1, 0, 0},
      {"two records on one stream", 2, 0, 0},
      {"a record on each stream", 1, 1, 0},
      {"a record and a datagram", 1, 0, 1},
      {"two datagrams", 0, 0, 2},
      {"everything", 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toServer_.clear();
    for (int i = 0; i < c.onMain; ++i)
      client_->queueStream(stream_, corvel::quic::recordOf(bytesOf("x")));
    for (int i = 0; i < c.onSecond; ++i)
      client_->queueStream(second, corvel::quic::recordOf(bytesOf("x")));
    for (int i = 0; i < c.datagrams; ++i) ASSERT_TRUE(client_->queueDatagram(bytesOf("audio")));
    client_->flush();
    clientWritesAll();
    EXPECT_FALSE(client_->hasUnsent());
    // Handed over one packet at a time: those that carried any of it (an
    // acknowledgement may go on its own before).
    int carrying = 0, received = 0;
    Packets out;
    out.swap(toServer_);
    for (const auto& p : out) {
      answers_.received = 0;
      server_->receive(loopback(1), p);
      carrying += answers_.received > 0 ? 1 : 0;
      received += answers_.received;
    }
    EXPECT_EQ(received, c.onMain + c.onSecond + c.datagrams);
    EXPECT_EQ(carrying, 1);
    exchange();
  }
}

}  // namespace
