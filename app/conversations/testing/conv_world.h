// The conversations layer's test world on virtual time: the server client
// over a fake connection that the fake community answers and pushes into,
// and a cache over a store in memory.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <memory>

#include "base/virtual_scheduler.h"
#include "conversations/conversation_cache.h"
#include "conversations/testing/memory_key_value_store.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::conv::testing {

using v2::testing::Outcome;

struct ConvWorld {
  ConvWorld() {
    port.answer = community.handler();
    client = std::make_unique<v2::ConversationsClient>(port);
    community.push = [this](const proto::AnyMessage& m) { port.deliver(m); };
  }

  // Runs what is due now, including what that schedules at once.
  void settle() { scheduler.advance(std::chrono::milliseconds(0)); }
  void advance(std::chrono::milliseconds by) { scheduler.advance(by); }

  // Starts the task and lets it run as far as it can now.
  template <class T>
  std::shared_ptr<Outcome<T>> start(QCoro::Task<T>&& task) {
    auto out = v2::testing::capture(std::move(task));
    settle();
    return out;
  }
  template <class T>
  Outcome<T> run(QCoro::Task<T>&& task) {
    return *start(std::move(task));
  }

  const base::Clock& clock() { return scheduler.clock(); }

  base::VirtualScheduler scheduler;
  v2::testing::FakeV2Port port;
  v2::testing::ConvFakeCommunity community;
  std::unique_ptr<v2::ConversationsClient> client;
  MemoryKeyValueStore store;
  KeyValueConversationCache cache{store, "qvconv", scheduler};
};

}  // namespace qv::conv::testing
