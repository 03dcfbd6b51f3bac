/*
 * Turns termination signals into an orderly quit by way of a pipe. The handler writes a byte, the
 * watching thread reads it, arms the watchdog and queues the callback for the thread that context_
 * belongs to. The constructor puts pipe and thread in place before the handlers, and the
 * destructor undoes this in reverse.
 */
#include "runner/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runner/exit_watchdog.h"

namespace qv::runner {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> gWriteFd{-1};

// Async-signal-safe: one write, errno kept.
extern "C" void onExitSignal(int signal) {
  const int saved = errno;
  const int fd = gWriteFd.load(std::memory_order_acquire);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(ExitWatchdog& watchdog, OnSignal onSignal,
                         std::chrono::milliseconds budget)
    : watchdog_(watchdog), onSignal_(std::move(onSignal)), budget_(budget) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  // A full pipe drops the byte rather than blocking the handler.
  ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
  gWriteFd.store(writeFd_, std::memory_order_release);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    gWriteFd.store(-1);
    ::close(readFd_);
    ::close(writeFd_);
    // Marks the object as not installed, so the destructor has nothing to undo; the signals'
    // handling was not touched yet.
    readFd_ = writeFd_ = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = onExitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

// The read end is closed only after the join, because the thread reads from it until then.
ExitSignals::~ExitSignals() {
  if (readFd_ < 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  gWriteFd.store(-1, std::memory_order_release);
  ::close(writeFd_);  // the reader sees the end and stops
  if (thread_.joinable()) thread_.join();
  ::close(readFd_);
}

void ExitSignals::watch() {
  bool first = true;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(readFd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Later bytes are still read but ignored, so the thread stays until the write end closes.
    if (!first) continue;
    first = false;
    // Armed from this thread before queueing, so the time limit runs even if the main loop never
    // takes the call.
    watchdog_.arm(budget_);
    const int signal = byte;
    QMetaObject::invokeMethod(
        &context_, [this, signal] { onSignal_(signal); }, Qt::QueuedConnection);
  }
}

}  // namespace qv::runner
