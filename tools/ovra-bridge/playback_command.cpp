/*
 * Sends play, pause or toggle (an absent play) to one tab of a browser through its writable
 * bridge, then confirms with the tab's number, shortened title and the state file's path. An empty
 * request means the tab could not be found.
 */
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"

namespace ovra::tool {
namespace {

// Explains why a tab was not found. A malformed identifier gets a hint about the expected form. A
// well-formed one asked to toggle is told that only live profiles can be toggled, since a toggle
// needs to know whether the tab plays.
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
  const auto request = bridge->requestPlayback(tabID, play);
  if (!request) return tabMissing(*browser, tabID, play);
  // A request can come back while its write failed, so the write's result is checked separately.
  if (const auto failure = bridge->lastWriteFailure()) {
    printError(describe(*failure));
    return kFailure;
  }
  // "Sent": the command is in the state file; whether the tab obeys is the extension's to say.
  printLine(std::string("Sent ") + (request->play ? "play" : "pause") + (play ? "" : " (toggle)") + " to tab " +
            std::to_string(request->tab.tab.id) + " \"" + shorten(request->tab.tab.title, kTitleColumn) + "\" of " +
            browser->name + ": " + stateFile(*bridge).string());
  // The command is still sent and the result is still success; this only warns that the tab may
  // ignore it.
  if (request->tab.tab.route == "uncontrolled") {
    printLine("The extension reports that it cannot reach this tab's sound: the command may change nothing.");
  }
  return kSuccess;
}

}  // namespace ovra::tool
