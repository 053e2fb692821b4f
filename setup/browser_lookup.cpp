/*
 * Finds a browser by a name a person typed. It compares both bundle identifier and display name
 * without regard to ASCII case, trying the native-messaging browsers in table order before Safari.
 */
#include <algorithm>
#include <string_view>

#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

// Browser names and bundle identifiers are ASCII; a person types them in any case.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  // Only A to Z are folded, so other bytes must match exactly; "CHROME" equals "chrome", but a
  // non-ASCII letter matches only itself.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isNamed(const BrowserExtensionSetup::Browser& browser, std::string_view name) {
  return equalsIgnoringASCIICase(name, browser.bundleID) || equalsIgnoringASCIICase(name, browser.name);
}

}  // namespace

std::optional<BrowserExtensionSetup::Browser> BrowserExtensionSetup::browserNamed(std::string_view name) {
  for (const Browser& browser : nativeBrowsers()) {
    if (isNamed(browser, name)) return browser;
  }
  // Safari is tried last, so the first native browser that matches wins.
  if (isNamed(safari(), name)) return safari();
  return std::nullopt;
}

}  // namespace ovra
