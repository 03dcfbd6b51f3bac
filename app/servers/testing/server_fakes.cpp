/*
 * Answers store, invite, member and process calls from maps and switches that a test fills
 * beforehand, and keeps state the test can inspect afterwards. Member calls log themselves first,
 * then share one lookup by origin text. The rest drives coroutines: a void task is wrapped to
 * yield a value, and the event loop is pumped until a condition holds or the limit passes. Delays
 * wait on the scheduler the test supplies, so on virtual time they end only when the test advances
 * it.
 */
#include "servers/testing/server_fakes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>

#include "base/testing/eventually.h"

namespace qv::servers::testing {

QCoro::Task<std::optional<std::string>> MemoryPlainStore::read(std::string key) {
  // The fault flag is read after the wait, so a test can switch it while an operation is pending.
  if (slowOn) co_await slowOn->delay(delay);
  if (failReads) throw std::runtime_error("store down");
  const auto it = values.find(key);
  co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

QCoro::Task<void> MemoryPlainStore::write(std::string key, std::string value) {
  if (slowOn) co_await slowOn->delay(delay);
  if (failWrites) throw std::runtime_error("store down");
  // Failed writes and removals are not counted.
  ++writes;
  values[key] = std::move(value);
}

QCoro::Task<void> MemoryPlainStore::remove(std::string key) {
  if (slowOn) co_await slowOn->delay(delay);
  if (failWrites) throw std::runtime_error("store down");
  values.erase(key);
}

QCoro::Task<std::optional<std::string>> MemorySecretStore::readSecret(std::string key) {
  if (failReads) throw std::runtime_error("vault locked");
  const auto it = values.find(key);
  co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

QCoro::Task<void> MemorySecretStore::writeSecret(std::string key, std::string value) {
  if (failWrites || failingKeys.count(key) != 0) throw std::runtime_error("vault locked");
  values[key] = std::move(value);
  co_return;
}

QCoro::Task<void> MemorySecretStore::deleteSecret(std::string key) {
  if (failWrites || failingDeletes.count(key) != 0) throw std::runtime_error("vault locked");
  values.erase(key);
  co_return;
}

QCoro::Task<InvitePreview> FakeInviteApi::preview(InviteLink link) {
  // A scripted failure wins over a preview of the same code; a code in neither map is notFound.
  if (const auto f = failures.find(link.code); f != failures.end()) throw InviteFailure(f->second);
  const auto it = previews.find(link.code);
  if (it == previews.end()) throw InviteFailure(InviteFailureKind::notFound);
  co_return InvitePreview(it->second);  // a copy: co_return moves from lvalues
}

QCoro::Task<InviteRedemption> FakeInviteApi::redeem(InviteLink link, std::string, std::string) {
  // Counted before the checks, so refused redemptions count too.
  ++redeemCalls;
  if (const auto f = failures.find(link.code); f != failures.end()) throw InviteFailure(f->second);
  const auto it = redemptions.find(link.code);
  if (it == redemptions.end()) throw InviteFailure(InviteFailureKind::notFound);
  co_return InviteRedemption(it->second);  // a copy: co_return moves from lvalues
}

QCoro::Task<MemberGrant> FakeMemberApi::answer(std::string origin) {
  auto it = answers.find(origin);
  if (it == answers.end() || it->second.empty())
    throw MemberFailure(MemberFailureKind::unreachable);
  // Copied before the pop destroys it and before the wait, during which a test may replace the
  // script.
  MemberAnswer a = it->second.front();
  // The last answer stays: a script of A, B answers A, B, B and so on.
  if (it->second.size() > 1) it->second.pop_front();
  if (a.delay.count() > 0) co_await scheduler_.delay(a.delay);
  if (!a.grant) throw MemberFailure(a.failure);
  co_return *a.grant;
}

QCoro::Task<MemberGrant> FakeMemberApi::join(ServerOrigin origin, std::string serverId, std::string,
                                             std::string displayName) {
  // Logged before the answer, so failed and still waiting calls appear with the time they were
  // made.
  calls.push_back({"join", origin.toString(), serverId, displayName, now_()});
  co_return co_await answer(origin.toString());
}

QCoro::Task<MemberGrant> FakeMemberApi::refresh(ServerOrigin origin, std::string token) {
  calls.push_back({"refresh", origin.toString(), token, "", now_()});
  co_return co_await answer(origin.toString());
}

QCoro::Task<std::optional<std::string>> FakeProcessRunner::run(std::string program,
                                                               std::vector<std::string> arguments) {
  runs.push_back({program, arguments});
  if (missing.count(program) != 0) co_return program + ": not found";
  co_return std::nullopt;
}

// Gives a void task a value, since Started keeps its result in an optional and there is no
// optional of void.
QCoro::Task<Done> asDone(QCoro::Task<> task) {
  co_await std::move(task);
  co_return Done{};
}

bool runUntil(const std::function<bool()>& ready, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition comes before the clock: one already met returns true without running the loop.
  while (!ready()) {
    if (timer.elapsed() > limitMs) return false;
    base::testing::handleEventsOrWait(5);
  }
  return true;
}

void finish(QCoro::Task<> task) {
  // asDone yields a Task<Done>, so this picks the template overload and does not call itself.
  finish(asDone(std::move(task)));
}

std::string tokenExpiringAt(std::int64_t ms, const std::string& serverId) {
  // For "srv" and 5 the payload is "m|srv|5", which gives "bXxzcnZ8NQ.tail".
  const QByteArray payload = QByteArray::fromStdString("m|" + serverId + "|" + std::to_string(ms));
  return payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
             .toStdString() +
         ".tail";
}

}  // namespace qv::servers::testing
