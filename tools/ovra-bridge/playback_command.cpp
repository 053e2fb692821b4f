#include <algorithm>

#include "platform/clock.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"

namespace ovra::tool {
namespace {

int tabMissing(const Browser& browser, const std::string& tabID, std::optional<bool> play) {
  std::string message = "tab \"" + tabID + "\" is not in " + browser.name + "'s inventory";
  if (!Bridge::isExtensionTabID(tabID)) {
    message += " (tab identifiers look like extension-<32 hex digits>; see ovra-bridge tabs)";
  } else if (!play) {
    message += " of live profiles (a toggle needs to know whether the tab plays; use play or pause for an idle tab)";
  }
  printError(message);
  return kFailure;
}

// This process starts with no mixes; carry over the ones in effect so that the command does not
// silence what the application published before.
void carryOverMixes(Bridge& bridge) {
  if (const auto state = readState(bridge); state && !state->mixes.empty() && isFreshNow(state->date)) {
    bridge.publish(state->mixes);
  }
}

// The command written for `tabID` since `start`; absent after telling the user the write failed.
std::optional<Bridge::Command> writtenCommand(const Bridge& bridge, const std::string& tabID, platform::Date start) {
  const auto state = readState(bridge);
  if (state) {
    const auto command = state->commands.find(tabID);
    if (command != state->commands.end() && command->second.date >= start) return command->second;
  }
  printError("could not write \"" + stateFile(bridge).string() + "\"");
  return std::nullopt;
}

}  // namespace

int playbackCommand(const std::string& browserName, const std::string& tabID, std::optional<bool> play) {
  const auto browser = browserNamed(browserName);
  if (!browser) return kUsageError;
  Bridge* bridge = writableBridge(*browser);
  if (bridge == nullptr) return kFailure;
  // A toggle needs to know what the tab is doing now, which only a live profile tells.
  const auto entries = bridge->inventory(play.has_value());
  const auto found = entries ? std::find_if(entries->begin(), entries->end(),
                                            [&](const auto& entry) { return entry.id == tabID; })
                             : std::vector<Bridge::InventoryEntry>::const_iterator();
  if (!entries || found == entries->end()) return tabMissing(*browser, tabID, play);

  carryOverMixes(*bridge);
  const platform::Date start = platform::now();
  if (!bridge->sendPlayback(tabID, play)) return tabMissing(*browser, tabID, play);
  bridge->waitUntilIdle();
  const auto command = writtenCommand(*bridge, tabID, start);
  if (!command) return kFailure;
  printLine(std::string("Sent ") + (command->play ? "play" : "pause") + (play ? "" : " (toggle)") + " to tab " +
            std::to_string(found->tab.id) + " \"" + shorten(found->tab.title, kTitleColumn) + "\" of " + browser->name +
            ": " + stateFile(*bridge).string());
  return kSuccess;
}

}  // namespace ovra::tool
