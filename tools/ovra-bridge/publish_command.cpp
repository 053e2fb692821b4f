#include <optional>
#include <sstream>
#include <system_error>

#include "platform/stop_signals.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"
#include "tools/ovra-bridge/mix_input.h"
#include "tools/ovra-bridge/state_update.h"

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

// Writes `mixes` in place of the file's, keeping the commands other runs have sent that are still
// fresh.  False after telling the user why the write failed.
bool publishOnce(const Bridge& bridge, const Bridge::MixMap& mixes) {
  const auto failure = updateState(bridge, [&](Bridge::State& state) { state.mixes = mixes; });
  if (failure) printError(*failure);
  return !failure;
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

  if (!publishOnce(*bridge, *mixes)) return kFailure;
  printLine("Published " + plural(mixes->size(), "mix", "mixes") + " to " + browser->name + ": " +
            stateFile(*bridge).string());
  if (!options.every) return kSuccess;

  printLine("Republishing every " + seconds(*options.every) + " seconds until interrupted.");
  // Nothing to say and nothing to keep alive: the file is left to age, so the answers turn inactive.
  const bool rewrite = options.keepAlive || !mixes->empty();
  bool failing = false;
  while (!stopSignals->arrivedWithin(*options.every)) {
    if (!rewrite) continue;
    // Each round merges again, so that commands sent meanwhile by other runs stay in the file.
    const auto failure = updateState(*bridge, [&](Bridge::State& state) { state.mixes = *mixes; });
    // A failure is told once, and again only after a write has succeeded since.
    if (failure && !failing) printWarning(*failure + "; trying again every " + seconds(*options.every) + " seconds");
    if (!failure && failing) printLine("Writing again.");
    failing = failure.has_value();
  }
  printLine("Stopped.");
  return kSuccess;
}

}  // namespace ovra::tool
