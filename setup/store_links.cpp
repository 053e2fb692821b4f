#include <string>
#include <string_view>

#include "platform/bundle.h"
#include "platform/parsed_uri.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/browser_table.h"

namespace ovra {
namespace {

constexpr std::string_view kStoreDetailBase = "https://chromewebstore.google.com/detail/";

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
  return parsedURL(std::string(setup::internal::extensionsPage(bundleID)));
}

std::optional<std::string> BrowserExtensionSetup::storeURL(const Browser& browser) {
  // Firefox add-ons are distributed outside the Chrome Web Store.
  if (setup::internal::isFirefox(browser.bundleID)) return std::nullopt;
  auto identity = extensionID();
  if (!identity) return std::nullopt;
  // Only a real Boolean switches the link on: a "true" string is a packaging mistake.
  if (platform::mainBundleInfo().boolean(storeEnabledKey) != true) return std::nullopt;
  return parsedURL(std::string(kStoreDetailBase).append(*identity));
}

}  // namespace ovra
