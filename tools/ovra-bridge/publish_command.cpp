#include <optional>
#include <system_error>
#include <sstream>

#include "platform/clock.h"
#include "platform/stop_signals.h"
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

// Warns about a republication that cannot keep the browsers' answers active.
void warnAboutRepublication(double every, bool emptyMixes, bool keepAlive) {
  if (every >= Bridge::lifetime) {
    printWarning("publishing every " + seconds(every) +
                 " seconds lets the state file age past its 6-second lifetime between writes");
  }
  if (emptyMixes && !keepAlive) {
    printWarning("empty mixes without --keep-alive are written once and then left to age");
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
  // Taken before the first write, so that an interrupt never stops the process halfway
  // through one.
  std::optional<platform::StopSignals> stopSignals;
  if (options.every) {
    warnAboutRepublication(*options.every, mixes->empty(), options.keepAlive);
    try {
      stopSignals.emplace();
    } catch (const std::system_error& failure) {
      printError(std::string("cannot wait for an interrupt: ") + failure.what());
      return kFailure;
    }
  }

  if (!publishConfirmed(*bridge, *mixes, options.keepAlive)) return kFailure;
  printLine("Published " + plural(mixes->size(), "mix", "mixes") + " to " + browser->name + ": " +
            stateFile(*bridge).string());
  if (!options.every) return kSuccess;

  printLine("Republishing every " + seconds(*options.every) + " seconds until interrupted.");
  while (!stopSignals->arrivedWithin(*options.every)) {
    bridge->publish(*mixes, options.keepAlive);
    bridge->waitUntilIdle();
  }
  printLine("Stopped.");
  return kSuccess;
}

}  // namespace ovra::tool
