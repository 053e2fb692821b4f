#include <algorithm>

#include "platform/bundle.h"
#include "setup/browser_extension_setup.h"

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
  // Order matters: detection returns the first row whose identifier matches.  Brave reads
  // Chrome's host directory, so the two share one manifest.
  static const std::vector<Browser> browsers = {
      {"Firefox", "org.mozilla.firefox", "Mozilla/NativeMessagingHosts"},
      {"Chrome", "com.google.Chrome", "Google/Chrome/NativeMessagingHosts"},
      {"Brave", "com.brave.Browser", "Google/Chrome/NativeMessagingHosts"},
      {"Edge", "com.microsoft.edgemac", "Microsoft Edge/NativeMessagingHosts"},
      {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi/NativeMessagingHosts"},
      {"Chromium", "org.chromium.Chromium", "Chromium/NativeMessagingHosts"},
      {"Chrome for Testing", "com.google.Chrome.forTesting", "Google/ChromeForTesting/NativeMessagingHosts"},
  };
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
