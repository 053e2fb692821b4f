#include <filesystem>
#include <system_error>

#include "bridge/browser_extension_bridge.h"
#include "bridge/inventory_row.h"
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

// A tab's row for the table.  The rows' cells are cut to fit a terminal, and only the table's half
// of a row is made: an inventory holds tens of thousands of tabs.
Row tableRow(const Browser& browser, const Bridge::InventoryEntry& entry) {
  Row row;
  row.cell(browser.name).cell(entry.id).cell(entry.profile).cell(entry.live ? "live" : "idle");
  row.cell(playingCell(entry.tab));
  row.cell(shorten(entry.tab.title, kTitleColumn)).cell(shorten(entry.tab.url, kURLColumn));
  return row;
}

// The same tab's JSON row, in the library's one form of it, printed at once.
void printJsonRow(JsonRowStream& out, const Browser& browser, const Bridge::InventoryEntry& entry) {
  appendInventoryRow(out.beginRow(), browser.bundleID, entry);
  out.endRow();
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
  // Every bridge first: a failure must come before any row is printed.
  std::vector<std::pair<const Browser*, const Bridge*>> sources;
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
    // A mailbox that is not there holds nothing to list nor to warn of: one look at it spares
    // the walk from the home down to it that the trust check makes, for each browser.  Anything
    // but "not there" goes on to the check, which says what is wrong.
    std::error_code missing;
    if (options.browsers.empty() && std::filesystem::symlink_status(*bridge->directory(), missing).type() ==
                                        std::filesystem::file_type::not_found) {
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
    sources.emplace_back(&browser, bridge);
  }

  // The entries are taken one at a time: the tool's memory stays that of a profile, however many
  // tabs there are.
  std::vector<Row> rows;
  JsonRowStream json;
  std::vector<std::string> reportingWithoutTabs;
  bool anyReporting = false;
  for (const auto& source : sources) {
    const Browser& browser = *source.first;
    std::size_t tabs = 0;
    const bool reporting = source.second->inventory(options.idle, [&](const Bridge::InventoryEntry& entry) {
      ++tabs;
      if (options.format == Format::json) {
        printJsonRow(json, browser, entry);
      } else {
        rows.push_back(tableRow(browser, entry));
      }
    });
    if (!reporting) continue;
    anyReporting = true;
    if (tabs == 0) reportingWithoutTabs.push_back(browser.name);
  }
  if (options.format == Format::json) {
    json.finish();
  } else {
    if (!rows.empty())
      printRows(options.format, {"BROWSER", "TAB ID", "PROFILE", "STATE", "PLAYING", "TITLE", "URL"}, rows);
    printTabsNotes(options, *browsers, !rows.empty(), reportingWithoutTabs);
  }
  return anyReporting ? kSuccess : kNothingReported;
}

}  // namespace ovra::tool
