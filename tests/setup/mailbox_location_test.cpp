/*
 * Tests where mailboxURL puts each browser's mailbox: below the library in "Application
 * Support/com.ovra.app/Browser Extensions", named by the bundle identifier. Without a library
 * argument it uses Library under HOME, and it only computes the path without creating it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/browser_extension_setup.h"
#include "tests/support/scoped_environment_variable.h"

namespace ovra {
namespace {

using Setup = BrowserExtensionSetup;

TEST(MailboxLocationTest, PlacesEachBrowsersMailboxBelowTheLibrary) {
  // The library need not exist, since mailboxURL only builds a path.
  const std::filesystem::path library = "/Users/someone/Library";
  const auto chrome = Setup::mailboxURL("com.google.Chrome", library);
  EXPECT_EQ(chrome, "/Users/someone/Library/Application Support/com.ovra.app/Browser Extensions/com.google.Chrome");
  const auto brave = Setup::mailboxURL("com.brave.Browser", library);
  // Chrome and Brave share the parent folder and differ only in the last component.
  EXPECT_EQ(brave.parent_path(), chrome.parent_path());
  EXPECT_EQ(brave.filename(), "com.brave.Browser");
  // Any text is taken as one more component, even one that looks absolute or is unknown.
  EXPECT_EQ(Setup::mailboxURL("/etc", library), library / "Application Support/com.ovra.app/Browser Extensions/etc");
  // The expected value for "/etc" shows the text is added as a plain component rather than
  // replacing the base, as an absolute operand of path's operator/ would. An unknown identifier is
  // accepted the same way.
  EXPECT_EQ(Setup::mailboxURL("not.a.browser", library).filename(), "not.a.browser");
}

TEST(MailboxLocationTest, DefaultsToTheLibraryInTheProcessHome) {
  std::filesystem::path mailbox;
  {
    // HOME is overridden only inside this block and restored when it ends.
    testing::ScopedEnvironmentVariable home("HOME", "/nonexistent/home");
    mailbox = Setup::mailboxURL("org.mozilla.firefox");
  }
  EXPECT_EQ(mailbox,
            "/nonexistent/home/Library/Application Support/com.ovra.app/Browser Extensions/org.mozilla.firefox");
  // Computing the default path created nothing.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/home"));
}

}  // namespace
}  // namespace ovra
