#include <optional>
#include <sstream>
#include <system_error>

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

// Publishes through the library's publisher, which keeps the commands other runs sent that are
// still fresh, and waits for the write.  The failure of this run's own last write, if any.
std::optional<std::string> publishAndWait(Bridge& bridge, const Bridge::MixMap& mixes, bool keepAlive) {
  bridge.publish(mixes, keepAlive);
  const auto failure = bridge.lastWriteFailure();
  if (!failure) return std::nullopt;
  return describe(*failure);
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

  if (const auto failure = publishAndWait(*bridge, *mixes, options.keepAlive)) {
    printError(*failure);
    return kFailure;
  }
  printLine("Published " + plural(mixes->size(), "mix", "mixes") + " to " + browser->name + ": " +
            stateFile(*bridge).string());
  if (!options.every) return kSuccess;

  printLine("Republishing every " + seconds(*options.every) + " seconds until interrupted.");
  bool failing = false;
  while (!stopSignals->arrivedWithin(*options.every)) {
    // The publisher decides whether a round writes: unchanged mixes at most every 1.5 seconds,
    // empty ones without --keep-alive never again.  Each write merges afresh, so that commands
    // sent meanwhile by other runs stay in the file.
    const auto failure = publishAndWait(*bridge, *mixes, options.keepAlive);
    // A failure is told once, and again only after a write has succeeded since.
    if (failure && !failing) printWarning(*failure + "; trying again every " + seconds(*options.every) + " seconds");
    if (!failure && failing) printLine("Writing again.");
    failing = failure.has_value();
  }
  printLine("Stopped.");
  return kSuccess;
}

}  // namespace ovra::tool
