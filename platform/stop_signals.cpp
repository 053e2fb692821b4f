#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

namespace ovra::platform {

namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM};

// Longer is as good as forever here, and would overflow the steady clock's nanosecond count.
constexpr double kLongestWaitSeconds = 365.0 * 24 * 3600;

// A handler may only do async-signal-safe work: it writes one byte into a pipe that the waiting
// thread polls with a timeout.  This works on every POSIX system (unlike sigtimedwait, which
// macOS lacks) and does not care which thread the signal lands on.
int pipeReadEnd = -1;
int pipeWriteEnd = -1;
std::array<struct sigaction, kStopSignals.size()> previousActions{};

extern "C" void noteStopSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a note; losing this one changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd, &byte, 1);
  errno = savedErrno;
}

void makeNonBlockingAndCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot set up the stop-signal pipe");
  }
}

// Drains the pipe; true when it held at least one note.
bool takeNotes() {
  bool any = false;
  std::array<char, 64> bytes{};
  while (::read(pipeReadEnd, bytes.data(), bytes.size()) > 0) any = true;
  return any;
}

}  // namespace

StopSignals::StopSignals() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "cannot make the stop-signal pipe");
  pipeReadEnd = ends[0];
  pipeWriteEnd = ends[1];
  try {
    makeNonBlockingAndCloseOnExec(pipeReadEnd);
    makeNonBlockingAndCloseOnExec(pipeWriteEnd);
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      if (::sigaction(kStopSignals[i], &action, &previousActions[i]) != 0) {
        const int error = errno;
        for (std::size_t j = 0; j < i; ++j) ::sigaction(kStopSignals[j], &previousActions[j], nullptr);
        throw std::system_error(error, std::generic_category(), "cannot handle stop signals");
      }
    }
  } catch (...) {
    ::close(pipeReadEnd);
    ::close(pipeWriteEnd);
    pipeReadEnd = pipeWriteEnd = -1;
    throw;
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &previousActions[i], nullptr);
  ::close(pipeReadEnd);
  ::close(pipeWriteEnd);
  pipeReadEnd = pipeWriteEnd = -1;
}

int StopSignals::waitHandle() const { return pipeReadEnd; }

bool StopSignals::arrivedWithin(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                           std::clamp(seconds, 0.0, kLongestWaitSeconds)));
  while (true) {
    if (takeNotes()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{.fd = pipeReadEnd, .events = POLLIN, .revents = 0};
    const auto timeout = static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
    // A signal interrupts the poll (EINTR) or makes the pipe readable; either way look again.
    ::poll(&entry, 1, timeout);
  }
}

}  // namespace ovra::platform
