#include <algorithm>

#include "platform/bundle.h"
#include "setup/browser_table.h"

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

struct Row {
  BrowserExtensionSetup::Browser browser;
  std::string_view extensionsPage;
};

// Order matters: detection returns the first row whose identifier matches.  Brave reads Chrome's
// host directory, so the two share one manifest, but not Chrome's scheme: the page is a column
// of its own.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {{"Firefox", std::string(setup_internal::kFirefoxBundleID), "Mozilla/NativeMessagingHosts"},
       // The running Firefox's own add-ons, including temporarily loaded ones.
       "about:debugging#/runtime/this-firefox"},
      {{"Chrome", "com.google.Chrome", "Google/Chrome/NativeMessagingHosts"}, kChromeExtensionsPage},
      {{"Brave", "com.brave.Browser", "Google/Chrome/NativeMessagingHosts"}, "brave://extensions"},
      {{"Edge", "com.microsoft.edgemac", "Microsoft Edge/NativeMessagingHosts"}, "edge://extensions"},
      {{"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi/NativeMessagingHosts"}, "vivaldi://extensions"},
      {{"Chromium", "org.chromium.Chromium", "Chromium/NativeMessagingHosts"}, kChromeExtensionsPage},
      {{"Chrome for Testing", "com.google.Chrome.forTesting", "Google/ChromeForTesting/NativeMessagingHosts"},
       kChromeExtensionsPage},
  };
  return table;
}

}  // namespace

std::string_view setup_internal::extensionsPage(std::string_view bundleID) {
  for (const Row& row : rows()) {
    if (row.browser.bundleID == bundleID) return row.extensionsPage;
  }
  return kChromeExtensionsPage;
}

const std::vector<BrowserExtensionSetup::Browser>& BrowserExtensionSetup::nativeBrowsers() {
  static const std::vector<Browser> browsers = [] {
    std::vector<Browser> result;
    for (const Row& row : rows()) result.push_back(row.browser);
    return result;
  }();
  return browsers;
}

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
