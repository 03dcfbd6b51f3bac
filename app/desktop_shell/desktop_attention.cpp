/*
 * Sends the badge, alert and activity requests to the desktop shell plug-in over one method
 * channel. Each public method packs its values into a map under the keys the plug-in reads and
 * hands it to a shared call, which awaits the reply and discards it.
 */
#include "desktop_shell/desktop_attention.h"

#include "desktop_shell/plugin_desktop_shell.h"
#include "engine/method_channel_coro.h"

namespace qv::desktop {

using engine::EncodableMap;
using engine::EncodableValue;

DesktopAttention::DesktopAttention(engine::BinaryMessenger& messenger)
    : channel_(std::make_unique<engine::MethodChannel>(messenger, kDesktopShellChannel)) {}

// Defined here because the header only declares MethodChannel, and the unique_ptr needs the
// complete type to delete it.
DesktopAttention::~DesktopAttention() = default;

// Both parameters are taken by value, so they live in the coroutine's frame and do not depend on
// the caller's variables while it is suspended.
QCoro::Task<void> DesktopAttention::call(std::string method, EncodableValue arguments) {
  // A missing plug-in and a refusal are expected: the alert just does not
  // show. Nothing else can fail here.
  auto calling = engine::invokeMethodAsync(*channel_, std::move(method), std::move(arguments));
  co_await std::move(calling);
}

QCoro::Task<void> DesktopAttention::setBadge(int count) {
  EncodableValue args = EncodableMap{{EncodableValue("count"), EncodableValue(count)}};
  auto calling = call("setBadge", std::move(args));
  co_await std::move(calling);
}

QCoro::Task<void> DesktopAttention::notify(std::string title, std::string body, bool silent) {
  EncodableValue args = EncodableMap{{EncodableValue("title"), EncodableValue(std::move(title))},
                                     {EncodableValue("body"), EncodableValue(std::move(body))},
                                     {EncodableValue("flash"), EncodableValue(true)},
                                     {EncodableValue("silent"), EncodableValue(silent)}};
  auto calling = call("notify", std::move(args));
  co_await std::move(calling);
}

QCoro::Task<void> DesktopAttention::setActivity(std::string text) {
  EncodableValue args = EncodableMap{{EncodableValue("text"), EncodableValue(std::move(text))}};
  auto calling = call("setActivity", std::move(args));
  co_await std::move(calling);
}

}  // namespace qv::desktop
