#include <signal.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <sstream>

#include "platform/clock.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"
#include "tools/ovra-bridge/mix_input.h"

namespace ovra::tool {
namespace {

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Warns about a republication that cannot keep the browsers' answers active, then blocks
// SIGINT and SIGTERM, which end it.  Called before the bridge's queue thread starts, so that the
// thread inherits the mask and only the wait below ever takes these signals.
sigset_t blockStopSignals(double every, bool emptyMixes, bool keepAlive) {
  if (every >= Bridge::lifetime) {
    printWarning("publishing every " + seconds(every) +
                 " seconds lets the state file age past its 6-second lifetime between writes");
  }
  if (emptyMixes && !keepAlive) {
    printWarning("empty mixes without --keep-alive are written once and then left to age");
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Waits up to `every` seconds for one of `signals` (blocked by the caller).  True when one came.
bool interruptedWithin(const sigset_t& signals, double every) {
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(every);
  timeout.tv_nsec = static_cast<long>((every - std::floor(every)) * 1e9);
  while (true) {
    if (sigtimedwait(&signals, nullptr, &timeout) >= 0) return true;
    if (errno == EAGAIN) return false;
    // EINTR: another signal arrived; waiting the whole interval again is harmless.
  }
}

// Publishes once and confirms the write: a fresh bridge always writes its first publication, so
// an older state file means the write failed.
bool publishConfirmed(Bridge& bridge, const Bridge::MixMap& mixes, bool keepAlive) {
  const platform::Date start = platform::now();
  bridge.publish(mixes, keepAlive);
  bridge.waitUntilIdle();
  const auto state = readState(bridge);
  if (state && state->date >= start) return true;
  printError("could not write \"" + stateFile(bridge).string() + "\"");
  return false;
}

}  // namespace

int publishCommand(const PublishOptions& options) {
  const auto browser = browserNamed(options.browser);
  if (!browser) return kUsageError;
  const auto mixes = readMixes(options.file);
  if (!mixes) return kFailure;
  Bridge* bridge = writableBridge(*browser);
  if (bridge == nullptr) return kFailure;
  std::optional<sigset_t> stopSignals;
  if (options.every) stopSignals = blockStopSignals(*options.every, mixes->empty(), options.keepAlive);

  if (!publishConfirmed(*bridge, *mixes, options.keepAlive)) return kFailure;
  printLine("Published " + plural(mixes->size(), "mix", "mixes") + " to " + browser->name + ": " +
            stateFile(*bridge).string());
  if (!options.every) return kSuccess;

  printLine("Republishing every " + seconds(*options.every) + " seconds until interrupted.");
  while (!interruptedWithin(*stopSignals, *options.every)) {
    bridge->publish(*mixes, options.keepAlive);
    bridge->waitUntilIdle();
  }
  printLine("Stopped.");
  return kSuccess;
}

}  // namespace ovra::tool
