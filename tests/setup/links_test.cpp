#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

using Setup = BrowserExtensionSetup;

// A 32-letter identity in the a-to-p form that extensionID accepts.
constexpr const char* kIdentity = "mghakifkdcnhjkeepghgklmnpfgmpfbg";

TEST(ExtensionsPageTest, FollowsTheBundleIdentifierAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"org.mozilla.firefox", "about:debugging#/runtime/this-firefox"},
      {"com.google.Chrome", "chrome://extensions"},
      {"com.brave.Browser", "brave://extensions"},
      {"com.microsoft.edgemac", "edge://extensions"},
      {"com.vivaldi.Vivaldi", "vivaldi://extensions"},
      {"org.chromium.Chromium", "chrome://extensions"},
      {"com.google.Chrome.forTesting", "chrome://extensions"},
      {"com.apple.Safari", "chrome://extensions"},
      {"com.example.Unknown", "chrome://extensions"},
      {"COM.BRAVE.BROWSER", "chrome://extensions"},
  };
  // Safari, an unknown identifier and Brave's identifier in upper case all fall back to Chrome's
  // page, so the match is exact and case-sensitive.
  for (const auto& [bundleID, page] : cases) {
    // Brave's record carries Chrome's native directory; only the identifier decides.
    const Setup::Browser browser{"Any", bundleID, "Google/Chrome/NativeMessagingHosts"};
    EXPECT_EQ(browser.extensionsURL(), page) << bundleID;
  }
}

struct StoreCase {
  const char* name;
  platform::InfoDictionary info;
  bool offered;
};

TEST(StoreURLTest, OfferedOnlyForAValidIdentityAndAStoreFlagThatIsTrue) {
  // Sets each key only when a value is given, so a missing key and a wrong value are tested
  // separately.
  const auto with = [](std::optional<platform::InfoDictionary::Value> identity,
                       std::optional<platform::InfoDictionary::Value> enabled) {
    platform::InfoDictionary info;
    if (identity) info.set(std::string(Setup::extensionIDKey), *identity);
    if (enabled) info.set(std::string(Setup::storeEnabledKey), *enabled);
    return info;
  };
  // Only a Boolean true counts: the string "true" and the number 1 are refused, and so is an
  // identity that is not in the a-to-p form.
  const StoreCase cases[] = {
      {"enabled", with(std::string(kIdentity), true), true},
      {"flag missing", with(std::string(kIdentity), std::nullopt), false},
      {"flag false", with(std::string(kIdentity), false), false},
      {"flag is the string true", with(std::string(kIdentity), std::string("true")), false},
      {"flag is the number 1", with(std::string(kIdentity), std::int64_t{1}), false},
      {"no identity", with(std::nullopt, true), false},
      {"identity with a q", with(std::string("q") + std::string(kIdentity).substr(1), true), false},
  };
  // The expected page is the store's detail prefix followed by the identity.
  const std::string page = std::string("https://chromewebstore.google.com/detail/") + kIdentity;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMainBundleInfo scoped(c.info);
    for (const auto& browser : Setup::nativeBrowsers()) {
      // Firefox never gets a store link, even when the other browsers are offered one.
      const bool expected = c.offered && browser.bundleID != "org.mozilla.firefox";
      EXPECT_EQ(Setup::storeURL(browser), expected ? std::optional<std::string>(page) : std::nullopt) << browser.name;
    }
  }
}

}  // namespace
}  // namespace ovra
