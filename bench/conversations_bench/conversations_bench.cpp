// The conversation cache and repository on the paths that touch many
// messages. Targets: a 2,000-message conversation loaded through the cache
// in under 20 ms (ten thousand cached messages in five conversations),
// beside nlohmann::json::parse of the same record alone; a 100-message
// catch-up page merged into a 3,000-message timeline and the newest 2,000
// saved in under 20 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "conversations/conversation_repository.h"
#include "conversations/testing/conv_world.h"

namespace {

using qv::conv::ChatMessage;
using qv::conv::KeyValueConversationCache;
using qv::conv::testing::ConvWorld;

constexpr int kConversations = 5;
constexpr int kPerConversation = 2000;

// Ids run upwards from firstId without gaps and sentAt rises by one with each id, so id order and
// time order agree. For example, history(100, 3001) yields ids 3001 to 3100. Odd ids are Ann's and
// even ids are ours.
std::vector<ChatMessage> history(int count, int firstId = 1) {
  std::vector<ChatMessage> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::int64_t id = firstId + i;
    std::string text = "message " + std::to_string(id) + " with some words of ordinary chat, é";
    // Every seventh id also carries an edit stamp equal to the id, so 7 and 14 are edited while 8
    // has none.
    out.push_back(
        ChatMessage{.id = id,
                    .senderId = id % 2 ? "u-ann" : "u-me",
                    .senderName = id % 2 ? "Ann" : "Me",
                    .clientMsgId = "c" + std::to_string(id),
                    .sentAt = 1'700'000'000'000 + id,
                    .payload = qv::conv::bytesOf(text),
                    .editedAt = id % 7 == 0 ? std::optional<std::int64_t>(id) : std::nullopt});
  }
  return out;
}

// Writes the encoded records straight into the store under the cache's own keys, d-0 to d-4, all
// made from the same 2,000 messages.
struct CachedWorld {
  CachedWorld() {
    const auto messages = history(kPerConversation);
    for (int c = 0; c < kConversations; ++c) {
      world.store.values[world.cache.recordKey("d-" + std::to_string(c))] =
          KeyValueConversationCache::encodeRecord(messages, kPerConversation);
    }
  }
  ConvWorld world;
};

void BM_LoadThroughCache(benchmark::State& state) {
  CachedWorld w;
  int c = 0;
  for (auto _ : state) {
    // The counter wraps at five, so successive iterations load d-0 to d-4 in turn and then d-0
    // again.
    auto loaded =
        w.world.run(w.world.cache.loadConversation("d-" + std::to_string(c++ % kConversations)));
    // Tested from the outside in, because each check guards the dereference in the next: the run
    // gave a result, the result holds a conversation, and that has all 2,000 messages.
    if (!loaded.value || !*loaded.value || (*loaded.value)->messages.size() != kPerConversation) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["messages"] = kPerConversation;
}
BENCHMARK(BM_LoadThroughCache)->Unit(benchmark::kMillisecond);

void BM_ParseRecordAlone(benchmark::State& state) {
  CachedWorld w;
  // Any record will do, as all five encode the same messages. The reference stays valid because
  // the loop leaves the store alone.
  const std::string& text = w.world.store.values.begin()->second;
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseRecordAlone)->Unit(benchmark::kMillisecond);

void BM_MergePageAndSave(benchmark::State& state) {
  ConvWorld w;
  w.community.push = {};
  const auto timeline = history(3000);
  const std::string record = KeyValueConversationCache::encodeRecord(timeline, 3000);
  const auto page = history(100, 3001);
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the 3,000-message record back, so an iteration does not start from what the previous
    // one saved.
    w.store.values[w.cache.recordKey("d-ann")] = record;
    auto& server = w.community.conversations["d-ann"];
    // Empties the server side first; otherwise the second iteration would hold the page twice, 200
    // messages instead of 100.
    server = {};
    for (const auto& m : page) {
      server.messages.push_back({.id = static_cast<uint64_t>(m.id),
                                 .senderId = m.senderId,
                                 .senderName = m.senderName,
                                 .clientMsgId = m.clientMsgId,
                                 .sentAt = static_cast<uint64_t>(m.sentAt),
                                 .payload = m.text()});
    }
    server.head = 3100;
    qv::conv::ConversationRepository::Config config;
    config.cache = &w.cache;
    config.conversationId = "d-ann";
    config.transport = w.client.get();
    config.scheduler = &w.scheduler;
    config.clock = &w.clock();
    config.myUserId = [] { return std::optional<std::string>("u-me"); };
    qv::conv::ConversationRepository repo(config);
    // Loading reads the cache and catches up; the catch-up is what is timed.
    server.head = 3000;
    // With the page moved aside and the head at 3000, the initial load finds nothing newer than
    // the cached record. The page and head 3100 are then put back, which leaves the 100 new
    // messages for the timed recover().
    auto messages = std::move(server.messages);
    w.run(repo.loadInitial());
    server.messages = std::move(messages);
    server.head = 3100;
    state.ResumeTiming();
    auto done = w.run(repo.recover());
    // 3,000 cached and 100 new messages have 3,100 distinct ids, so the check expects the oldest
    // to have been dropped: 3,000 remain and the last is 3100. The check and the repository's
    // destruction at the end of the body run with the clock on.
    if (!done.value || repo.messages().size() != 3000 || repo.tailId() != 3100) {
      state.SkipWithError("merge failed");
      break;
    }
  }
}
BENCHMARK(BM_MergePageAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
