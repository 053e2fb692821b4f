#include <algorithm>
#include <array>

#include "platform/bundle.h"
#include "setup/internal/browser_table.h"
#include "setup/internal/layout.h"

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

// The page every Chromium-family browser serves after its own scheme word; the default for a
// browser without a row.
constexpr std::string_view kChromeExtensionsPage = "chrome://extensions";

struct ExtensionsPage {
  std::string_view bundleID;
  std::string_view page;
};

// The extension-management page of each browser of the layouts' tables, by the bundle
// identifier that keys every layout.  Brave reads Chrome's host directory on macOS, but does not
// share Chrome's scheme.
constexpr std::array kExtensionsPages = {
    // The running Firefox's own add-ons, including temporarily loaded ones.
    ExtensionsPage{setup::internal::kFirefoxBundleID, "about:debugging#/runtime/this-firefox"},
    ExtensionsPage{"com.google.Chrome", kChromeExtensionsPage},
    ExtensionsPage{"com.brave.Browser", "brave://extensions"},
    ExtensionsPage{"com.microsoft.edgemac", "edge://extensions"},
    ExtensionsPage{"com.vivaldi.Vivaldi", "vivaldi://extensions"},
    ExtensionsPage{"org.chromium.Chromium", kChromeExtensionsPage},
    ExtensionsPage{"com.google.Chrome.forTesting", kChromeExtensionsPage},
};

}  // namespace

std::string_view setup::internal::extensionsPage(std::string_view bundleID) {
  for (const auto& row : kExtensionsPages) {
    if (row.bundleID == bundleID) return row.page;
  }
  return kChromeExtensionsPage;
}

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
