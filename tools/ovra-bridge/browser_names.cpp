/*
 * Resolves browser names typed by the user against the known browsers. allBrowsers appends Safari
 * to the native-messaging table. findBrowser matches a name against each entry's bundle identifier
 * or name. browserNamed and browsersNamed report a failed match on standard error, together with
 * the list of valid choices.
 */
#include "tools/ovra-bridge/browser_names.h"

#include <algorithm>

#include "tools/ovra-bridge/output.h"

namespace ovra::tool {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Folds only ASCII A–Z, so bytes outside that range, such as those of accented letters, must
  // match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<Browser> allBrowsers() {
  std::vector<Browser> browsers = BrowserExtensionSetup::nativeBrowsers();
  browsers.push_back(BrowserExtensionSetup::safari());
  return browsers;
}

std::optional<Browser> findBrowser(std::string_view name) {
  // Entries are tried in table order and the first match wins.
  for (const Browser& browser : allBrowsers()) {
    if (equalsIgnoringCase(name, browser.bundleID) || equalsIgnoringCase(name, browser.name)) return browser;
  }
  return std::nullopt;
}

std::optional<Browser> browserNamed(std::string_view name) {
  if (auto browser = findBrowser(name)) return browser;
  std::vector<std::string> names;
  for (const Browser& browser : allBrowsers()) names.push_back(browser.name + " (" + browser.bundleID + ")");
  printError("unknown browser \"" + std::string(name) + "\"; name one of these (by name or bundle identifier):", names);
  return std::nullopt;
}

std::optional<std::vector<Browser>> browsersNamed(const std::vector<std::string>& names,
                                                  const std::vector<Browser>& defaults) {
  // An empty list returns `defaults` as given, even when `defaults` is itself empty.
  if (names.empty()) return defaults;
  std::vector<Browser> browsers;
  for (const auto& name : names) {
    auto browser = browserNamed(name);
    // Stops at the first unknown name, so only that name is reported and later names go unchecked.
    if (!browser) return std::nullopt;
    browsers.push_back(std::move(*browser));
  }
  return browsers;
}

bool isSafari(const Browser& browser) { return browser.bundleID == BrowserExtensionSetup::safari().bundleID; }

}  // namespace ovra::tool
