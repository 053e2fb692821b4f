/*
 * Tests the browser table of BrowserExtensionSetup. It checks the native messaging browsers in
 * their fixed order, with names, bundle identifiers and native messaging directories, and the
 * separate Safari entry, which has no such directory. It also checks lookup by name or identifier,
 * the host and extension constants, and how the extension identity is read from the main bundle's
 * info. Each identity case installs its own scoped info dictionary, so the cases read their values
 * in isolation.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

using Setup = BrowserExtensionSetup;

TEST(BrowserTableTest, ListsTheSevenNativeMessagingBrowsersInOrder) {
  struct Row {
    const char* name;
    const char* bundleID;
    const char* nativeDirectory;
  };
  const std::vector<Row> expected = {
      {"Firefox", "org.mozilla.firefox", "Mozilla/NativeMessagingHosts"},
      {"Chrome", "com.google.Chrome", "Google/Chrome/NativeMessagingHosts"},
      {"Brave", "com.brave.Browser", "Google/Chrome/NativeMessagingHosts"},
      {"Edge", "com.microsoft.edgemac", "Microsoft Edge/NativeMessagingHosts"},
      {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi/NativeMessagingHosts"},
      {"Chromium", "org.chromium.Chromium", "Chromium/NativeMessagingHosts"},
      {"Chrome for Testing", "com.google.Chrome.forTesting", "Google/ChromeForTesting/NativeMessagingHosts"},
  };
  // Compared index by index, so the order of the table is part of the contract, not just its
  // contents.
  const auto& browsers = Setup::nativeBrowsers();
  ASSERT_EQ(browsers.size(), expected.size());
  std::set<std::string> identifiers;
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].name);
    EXPECT_EQ(browsers[index].name, expected[index].name);
    EXPECT_EQ(browsers[index].bundleID, expected[index].bundleID);
    EXPECT_EQ(browsers[index].nativeDirectory, expected[index].nativeDirectory);
    // A browser's id() is its bundle identifier.
    EXPECT_EQ(browsers[index].id(), browsers[index].bundleID);
    identifiers.insert(browsers[index].bundleID);
  }
  // The set is as large as the table only if no two browsers share a bundle identifier; Chrome and
  // Brave do share a native directory.
  EXPECT_EQ(identifiers.size(), browsers.size());

  EXPECT_EQ(Setup::safari().name, "Safari");
  EXPECT_EQ(Setup::safari().id(), "com.apple.Safari");
  // Safari's nativeDirectory is empty, which is what marks it as having no native messaging.
  EXPECT_FALSE(Setup::safari().nativeDirectory);
}

TEST(BrowserTableTest, FindsABrowserByBundleIdentifierOrNameInAnyCase) {
  struct Case {
    const char* name;
    const char* bundleID;  // nullptr: no browser
  };
  // Names and identifiers match without regard to case, but otherwise exactly: a trailing space, a
  // prefix or an empty name finds nothing.
  const std::vector<Case> cases = {
      {"chrome", "com.google.Chrome"},
      {"CHROME FOR TESTING", "com.google.Chrome.forTesting"},
      {"org.mozilla.firefox", "org.mozilla.firefox"},
      {"ORG.MOZILLA.FIREFOX", "org.mozilla.firefox"},
      {"safari", "com.apple.Safari"},
      {"com.apple.safari", "com.apple.Safari"},
      {"Chrome ", nullptr},
      {"chrom", nullptr},
      {"", nullptr},
      // Only ASCII letters fold: a dotless capital I is not "i".
      {"V\xC4\xB0VALDI", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // browserNamed also finds Safari, which nativeBrowsers leaves out.
    const auto browser = Setup::browserNamed(c.name);
    if (c.bundleID == nullptr) {
      EXPECT_FALSE(browser);
    } else {
      ASSERT_TRUE(browser);
      EXPECT_EQ(browser->bundleID, c.bundleID);
    }
  }
}

TEST(BrowserTableTest, NamesTheHostTheExtensionsAndTheirKeys) {
  EXPECT_EQ(Setup::hostName, "com.ovra.app");
  EXPECT_EQ(Setup::safariIdentifier, "com.ovra.app.safari-extension");
  EXPECT_EQ(Setup::extensionIDKey, "OvraChromiumExtensionID");
  EXPECT_EQ(Setup::storeEnabledKey, "OvraChromiumStoreEnabled");
  // An add-on identity in the form of an e-mail address.
  const auto at = Setup::firefoxExtensionID.find('@');
  EXPECT_NE(at, std::string_view::npos);
  EXPECT_GT(at, 0u);
  EXPECT_LT(at + 1, Setup::firefoxExtensionID.size());
}

// extensionID accepts only a string of exactly 32 characters, each one of the sixteen letters a to
// p.
TEST(BrowserTableTest, ExtensionIDIsThirtyTwoLettersFromAToP) {
  struct Case {
    const char* description;
    std::optional<platform::InfoDictionary::Value> value;
    bool valid;
  };
  // Two runs of a through p, 16 letters each, 32 in all.
  const std::string good = "abcdefghijklmnopabcdefghijklmnop";
  const std::vector<Case> cases = {
      {"32 letters a-p", good, true},
      {"only a", std::string(32, 'a'), true},
      {"31 letters", good.substr(1), false},
      {"33 letters", good + "a", false},
      {"an upper-case letter", "Abcdefghijklmnopabcdefghijklmnop", false},
      {"a q", "qbcdefghijklmnopabcdefghijklmnop", false},
      {"a digit", "0bcdefghijklmnopabcdefghijklmnop", false},
      {"a non-ASCII letter",
       "\xC3\xA4"
       "cdefghijklmnopabcdefghijklmnop",
       false},
      {"surrounding space", " bcdefghijklmnopabcdefghijklmno ", false},
      {"empty", std::string(), false},
      {"a number", std::int64_t{32}, false},
      {"a Boolean", true, false},
      {"no key", std::nullopt, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    platform::InfoDictionary info;
    // The "no key" case leaves the info dictionary empty.
    if (test.value) info.set(std::string(Setup::extensionIDKey), *test.value);
    // The scoped info lasts for this iteration only, so each case reads its own dictionary.
    platform::ScopedMainBundleInfo scoped(info);
    const auto identity = Setup::extensionID();
    EXPECT_EQ(identity.has_value(), test.valid);
    if (identity) {
      // Only string cases are valid, so std::get cannot throw here.
      EXPECT_EQ(*identity, std::get<std::string>(*test.value));
    }
  }
}

}  // namespace
}  // namespace ovra
