#include <filesystem>
#include <system_error>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"

namespace ovra::tool {
namespace {

// A playing tab's cell says how far the extension can control its sound (the `route` it reports:
// "gain-only" through an element's volume, "uncontrolled" out of its reach).
std::string playingCell(const Bridge::Tab& tab) {
  if (!tab.playing) return "no";
  if (tab.route == "gain-only") return "yes, gain only";
  if (tab.route == "uncontrolled") return "yes, uncontrolled";
  return "yes";
}

// Only the half of the row that is printed: an inventory holds tens of thousands of tabs, and
// encoding every one for a table (or cutting its cells for JSON) would cost more than reading.
Row tabRow(Format format, const Browser& browser, const Bridge::InventoryEntry& entry) {
  const std::string state = entry.live ? "live" : "idle";
  Row row;
  if (format == Format::json) {
    row.text("browser", browser.bundleID).text("id", entry.id).text("profile", entry.profile).text("state", state);
    row.encoded("tab", bridge::encode(entry.tab));
  } else {
    row.cell(browser.name).cell(entry.id).cell(entry.profile).cell(state).cell(playingCell(entry.tab));
    row.cell(shorten(entry.tab.title, kTitleColumn)).cell(shorten(entry.tab.url, kURLColumn));
  }
  return row;
}

// What a person needs besides the table: browsers whose profiles report no tab, or that nothing
// reported at all.
void printTabsNotes(const TabsOptions& options, const std::vector<Browser>& browsers, bool anyRows,
                    const std::vector<std::string>& reportingWithoutTabs) {
  for (const auto& name : reportingWithoutTabs) printLine(name + ": profiles are reporting, without tabs.");
  if (anyRows || !reportingWithoutTabs.empty()) return;
  printLine((options.browsers.empty() ? std::string("No browser profile") : "No profile of " + browsers.front().name) +
            " has reported in the last " + (options.idle ? "120" : "6") + " seconds.");
}

}  // namespace

int tabsCommand(const TabsOptions& options) {
  const auto browsers = browsersNamed(options.browsers, allBrowsers());
  if (!browsers) return kUsageError;
  std::vector<Row> rows;
  std::vector<std::string> reportingWithoutTabs;
  bool anyReporting = false;
  for (const Browser& browser : *browsers) {
    const Bridge* bridge = Bridge::bridge(browser.bundleID);
    if (bridge == nullptr || !bridge->directory()) {
      // Asked about by name, a browser without a mailbox is a problem to name, not a silence.
      if (!options.browsers.empty()) {
        printError(noMailboxReason(browser));
        return kFailure;
      }
      continue;
    }
    // Reports in a mailbox another user could swap may be theirs: not listed as the user's tabs.
    if (const auto reason = untrustedMailboxReason(browser, *bridge->directory())) {
      if (!options.browsers.empty()) {
        printError(*reason);
        return kFailure;
      }
      // A mailbox that is not there holds nothing to hide; one line for each that is.
      std::error_code error;
      if (std::filesystem::exists(std::filesystem::symlink_status(*bridge->directory(), error))) printWarning(*reason);
      continue;
    }
    const auto entries = bridge->inventory(options.idle);
    if (!entries) continue;
    anyReporting = true;
    if (entries->empty()) reportingWithoutTabs.push_back(browser.name);
    rows.reserve(rows.size() + entries->size());
    for (const auto& entry : *entries) rows.push_back(tabRow(options.format, browser, entry));
  }
  if (options.format == Format::json || !rows.empty()) {
    printRows(options.format, {"BROWSER", "TAB ID", "PROFILE", "STATE", "PLAYING", "TITLE", "URL"}, rows);
  }
  if (options.format == Format::table) printTabsNotes(options, *browsers, !rows.empty(), reportingWithoutTabs);
  return anyReporting ? kSuccess : kNothingReported;
}

}  // namespace ovra::tool
