#include <algorithm>

#include "platform/clock.h"
#include "platform/uuid.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"
#include "tools/ovra-bridge/state_update.h"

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

}  // namespace

int playbackCommand(const std::string& browserName, const std::string& tabID, std::optional<bool> play) {
  const auto browser = browserNamed(browserName);
  if (!browser) return kUsageError;
  Bridge* bridge = writableBridge(*browser);
  if (bridge == nullptr) return kFailure;
  // A toggle needs to know what the tab is doing now, which only a live profile tells.
  const auto entries = bridge->inventory(play.has_value());
  const auto found =
      entries ? std::find_if(entries->begin(), entries->end(), [&](const auto& entry) { return entry.id == tabID; })
              : std::vector<Bridge::InventoryEntry>::const_iterator();
  if (!entries || found == entries->end()) return tabMissing(*browser, tabID, play);

  // A toggle asks for the opposite of what the inventory says the tab is doing.
  const bool playRequested = play.value_or(!found->tab.playing);
  const auto failure = updateState(*bridge, [&](Bridge::State& state) {
    state.commands.insert_or_assign(
        tabID, Bridge::Command{.id = Uuid::random(), .date = platform::now(), .play = playRequested});
  });
  if (failure) {
    printError(*failure);
    return kFailure;
  }
  // "Sent": the command is in the state file; whether the tab obeys is the extension's to say.
  printLine(std::string("Sent ") + (playRequested ? "play" : "pause") + (play ? "" : " (toggle)") + " to tab " +
            std::to_string(found->tab.id) + " \"" + shorten(found->tab.title, kTitleColumn) + "\" of " + browser->name +
            ": " + stateFile(*bridge).string());
  if (found->tab.route == "uncontrolled") {
    printLine("The extension reports that it cannot reach this tab's sound: the command may change nothing.");
  }
  return kSuccess;
}

}  // namespace ovra::tool
