#include <string>
#include <string_view>

#include "platform/bundle.h"
#include "platform/parsed_uri.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kFirefoxBundleID = "org.mozilla.firefox";
constexpr std::string_view kStoreDetailBase = "https://chromewebstore.google.com/detail/";
// The page every Chromium-family browser serves after its own scheme word.
constexpr std::string_view kExtensionsPage = "://extensions";
// The running Firefox's own add-ons, including temporarily loaded ones.
constexpr std::string_view kFirefoxAddOnsPage = "about:debugging#/runtime/this-firefox";

// The text when it is a whole URI reference with a scheme; absent otherwise.
std::optional<std::string> parsedURL(std::string text) {
  const platform::ParsedURI parsed(text.data(), text.data() + text.size());
  if (!parsed.ok()) return std::nullopt;
  const UriTextRangeA& scheme = parsed.uri().scheme;
  if (scheme.first == nullptr || scheme.afterLast == scheme.first) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> BrowserExtensionSetup::Browser::extensionsURL() const {
  // Brave shares Chrome's native-messaging directory but not its scheme, so the page follows
  // the bundle identifier alone.
  if (bundleID == "com.brave.Browser") return parsedURL(std::string("brave").append(kExtensionsPage));
  if (bundleID == "com.microsoft.edgemac") return parsedURL(std::string("edge").append(kExtensionsPage));
  if (bundleID == "com.vivaldi.Vivaldi") return parsedURL(std::string("vivaldi").append(kExtensionsPage));
  if (bundleID == kFirefoxBundleID) return parsedURL(std::string(kFirefoxAddOnsPage));
  return parsedURL(std::string("chrome").append(kExtensionsPage));
}

std::optional<std::string> BrowserExtensionSetup::storeURL(const Browser& browser) {
  // Firefox add-ons are distributed outside the Chrome Web Store.
  if (browser.bundleID == kFirefoxBundleID) return std::nullopt;
  auto identity = extensionID();
  if (!identity) return std::nullopt;
  // Only a real Boolean switches the link on: a "true" string is a packaging mistake.
  if (platform::mainBundleInfo().boolean(storeEnabledKey) != true) return std::nullopt;
  return parsedURL(std::string(kStoreDetailBase).append(*identity));
}

}  // namespace ovra
