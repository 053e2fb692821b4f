/*
 * Builds the browsers listing in a chosen output Format. For each known browser, stateOf gathers
 * installation, mailbox and registration facts into a BrowserState. browserRow turns that state
 * into a Row that carries both named fields, which are null where a fact is unknown, and
 * positional table cells. browsersCommand hands every row to printRows under six column headings.
 */
#include "bridge/browser_extension_bridge.h"
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/doctor.h"

namespace ovra::tool {
namespace {

// The fields stay absent where a fact does not apply. registeredCell keeps "-" for Safari because
// stateOf returns before setting it.
struct BrowserState {
  std::optional<bool> installed;  // absent where the layout cannot tell
  std::optional<std::string> mailbox;
  std::optional<std::string> manifest;
  std::optional<bool> registered;  // absent for Safari, whose extension ships inside the application
  std::vector<std::string> problems;
  std::string registeredCell = "-";
};

std::optional<std::string> pathText(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

BrowserState stateOf(const Browser& browser) {
  BrowserState state;
  using Installed = BrowserExtensionSetup::Installation::State;
  // An unknown state leaves `installed` absent, and browserRow shows it as "?". notInstalled and
  // unrecognisable both count as not installed.
  switch (BrowserExtensionSetup::installation(browser).state) {
    case Installed::installed: state.installed = true; break;
    case Installed::notInstalled:
    case Installed::unrecognisable: state.installed = false; break;
    case Installed::unknown: break;
  }
  // Safari skips the registration check, so manifest and registered stay absent and its row
  // reports them as null.
  if (isSafari(browser)) {
    if (const auto* bridge = BrowserExtensionBridge::bridge(browser.bundleID))
      state.mailbox = pathText(bridge->directory());
    return state;
  }
  const Registration registration = checkRegistration(browser);
  state.mailbox = registration.mailbox.string();
  state.manifest = pathText(registration.manifest);
  // A browser counts as registered only when its manifest exists and no problem was found. A
  // manifest that exists but has problems shows as "broken".
  state.registered = registration.manifestExists && registration.problems.empty();
  for (const auto& problem : registration.problems) state.problems.push_back(problem.problem);
  state.registeredCell = *state.registered ? "yes" : registration.manifestExists ? "broken" : "no";
  return state;
}

Row browserRow(const Browser& browser) {
  const BrowserState state = stateOf(browser);
  Row row;
  row.text("name", browser.name).text("bundleID", browser.bundleID).flagOrNull("installed", state.installed);
  row.textOrNull("mailbox", state.mailbox).textOrNull("manifest", state.manifest);
  row.flagOrNull("registered", state.registered).list("problems", state.problems);
  // The cells must follow the order of the six headings that browsersCommand passes to printRows.
  row.cell(browser.name).cell(browser.bundleID).cell(state.installed ? (*state.installed ? "yes" : "no") : "?");
  row.cell(state.registeredCell);
  row.cell(state.mailbox.value_or("(none)")).cell(state.manifest.value_or("-"));
  return row;
}

}  // namespace

int browsersCommand(Format format) {
  std::vector<Row> rows;
  for (const Browser& browser : allBrowsers()) rows.push_back(browserRow(browser));
  printRows(format, {"BROWSER", "BUNDLE ID", "INSTALLED", "REGISTERED", "MAILBOX", "MANIFEST"}, rows);
  return kSuccess;
}

}  // namespace ovra::tool
