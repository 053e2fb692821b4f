#include "tools/ovra-bridge/browser_names.h"

#include <algorithm>

namespace ovra::tool {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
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
  for (const Browser& browser : allBrowsers()) {
    if (equalsIgnoringCase(name, browser.bundleID) || equalsIgnoringCase(name, browser.name)) return browser;
  }
  return std::nullopt;
}

std::string validBrowserNames() {
  std::string text;
  for (const Browser& browser : allBrowsers()) {
    text += "  " + browser.name + " (" + browser.bundleID + ")\n";
  }
  return text;
}

bool isSafari(const Browser& browser) { return browser.bundleID == BrowserExtensionSetup::safari().bundleID; }

}  // namespace ovra::tool
