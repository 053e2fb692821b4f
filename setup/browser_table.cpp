#include <algorithm>

#include "platform/bundle.h"
#include "setup/browser_extension_setup.h"
#include "setup/layout.h"

namespace ovra {
namespace {

// The Firefox add-on identity travels into host manifests and the origin check; a build setting
// of another length means the build was configured wrongly.
static_assert(BrowserExtensionSetup::firefoxExtensionID.size() == 15,
              "the Firefox add-on identity must be 15 characters long");

// A Chromium extension identity is 32 letters from "a" to "p" (a hash written in base 16
// with the digits shifted to letters).
constexpr std::size_t kChromiumExtensionIDLength = 32;

bool isChromiumExtensionID(std::string_view text) {
  return text.size() == kChromiumExtensionIDLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

}  // namespace

const std::vector<BrowserExtensionSetup::Browser>& BrowserExtensionSetup::nativeBrowsers() {
  static const std::vector<Browser> browsers = [] {
    std::vector<Browser> rows;
    for (const auto& row : setup::buildLayout().browsers) {
      rows.push_back({std::string(row.name), std::string(row.bundleID), std::string(row.nativeDirectory)});
    }
    return rows;
  }();
  return browsers;
}

std::string_view BrowserExtensionSetup::layoutName() { return setup::buildLayout().name; }

const BrowserExtensionSetup::Browser& BrowserExtensionSetup::safari() {
  static const Browser browser{"Safari", "com.apple.Safari", std::nullopt};
  return browser;
}

std::optional<std::string> BrowserExtensionSetup::extensionID() {
  // Not cached: the desktop application may be looking at a bundle that is being replaced.
  auto value = platform::mainBundleInfo().string(extensionIDKey);
  if (!value || !isChromiumExtensionID(*value)) return std::nullopt;
  return value;
}

}  // namespace ovra
