/*
 * Prints the store page and the extensions page of each browser that browsersNamed picks from the
 * native-messaging browsers, one Row per browser.
 */
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"

namespace ovra::tool {
namespace {

Row linksRow(const Browser& browser) {
  const auto store = BrowserExtensionSetup::storeURL(browser);
  const auto extensions = browser.extensionsURL();
  Row row;
  row.text("name", browser.name).text("bundleID", browser.bundleID);
  row.textOrNull("store", store).textOrNull("extensions", extensions);
  // The table shows "-" where the JSON gives null.
  row.cell(browser.name).cell(store.value_or("-")).cell(extensions.value_or("-"));
  return row;
}

}  // namespace

int linksCommand(const std::vector<std::string>& names, Format format) {
  const auto browsers = browsersNamed(names, BrowserExtensionSetup::nativeBrowsers());
  // Returns the usage status when the names do not resolve to browsers.
  if (!browsers) return kUsageError;
  std::vector<Row> rows;
  for (const Browser& browser : *browsers) rows.push_back(linksRow(browser));
  printRows(format, {"BROWSER", "STORE PAGE", "EXTENSIONS PAGE"}, rows);
  return kSuccess;
}

}  // namespace ovra::tool
