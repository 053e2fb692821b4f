/*
 * Checks the browser layout tables for the Linux desktop and macOS against fixed expectations,
 * with one fixed home folder joined to every expected path. Each test walks a table of cases and
 * names each one with SCOPED_TRACE, so a failure shows which case broke. macosLayout() and
 * freedesktopLayout() supply the layouts, and findBrowser looks a row up by identifier.
 * manifestDirectory, mailboxDirectory and bundleIDOfExecutable then derive folders and identifiers
 * from a layout, while isFirefoxInstallationINI is checked on its own against INI texts.
 */
#include "setup/internal/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ovra::setup {
namespace {

namespace fs = std::filesystem;

// The home is passed to the functions as an argument, so the expected paths do not depend on who
// runs the test.
const fs::path kHome = "/home/ann";

TEST(LayoutTest, BothLayoutsServeTheSameBrowsersUnderTheSameIdentifiersInTheSameOrder) {
  const auto& macos = macosLayout();
  const auto& desktop = freedesktopLayout();
  // ASSERT rather than EXPECT: the loop indexes desktop.browsers with macos's indices and would
  // read out of range if the counts differed.
  ASSERT_EQ(macos.browsers.size(), desktop.browsers.size());
  std::set<std::string_view> identifiers;
  for (std::size_t index = 0; index < macos.browsers.size(); ++index) {
    SCOPED_TRACE(macos.browsers[index].name);
    EXPECT_EQ(desktop.browsers[index].name, macos.browsers[index].name);
    EXPECT_EQ(desktop.browsers[index].bundleID, macos.browsers[index].bundleID);
    // A duplicate collapses in the set, so two rows sharing an identifier leave it one short of
    // the row count and fail the check below.
    identifiers.insert(desktop.browsers[index].bundleID);
  }
  EXPECT_EQ(identifiers.size(), desktop.browsers.size());
}

// manifestDirectory receives the layout, the identifier, the row's nativeDirectory, the home and
// XDG_CONFIG_HOME (nullopt when unset); each case fixes the result for one combination.
TEST(LayoutTest, EachBrowserReadsManifestsWhereItsBuildForTheLayoutLooks) {
  struct Case {
    const Layout* layout;
    std::string_view bundleID;
    std::optional<std::string> xdgConfigHome;
    fs::path expected;
  };
  // The macOS cases expect XDG_CONFIG_HOME to be ignored there and Brave to read the Chrome folder
  // under Application Support.
  const std::vector<Case> cases = {
      {&freedesktopLayout(), "org.chromium.Chromium", std::nullopt, "/home/ann/.config/chromium/NativeMessagingHosts"},
      {&freedesktopLayout(), "com.google.Chrome", std::nullopt, "/home/ann/.config/google-chrome/NativeMessagingHosts"},
      {&freedesktopLayout(), "com.google.Chrome.forTesting", std::nullopt,
       "/home/ann/.config/google-chrome-for-testing/NativeMessagingHosts"},
      // Brave has a folder of its own on Linux, unlike on macOS.
      {&freedesktopLayout(), "com.brave.Browser", std::nullopt,
       "/home/ann/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {&freedesktopLayout(), "com.microsoft.edgemac", std::nullopt,
       "/home/ann/.config/microsoft-edge/NativeMessagingHosts"},
      {&freedesktopLayout(), "com.vivaldi.Vivaldi", std::nullopt, "/home/ann/.config/vivaldi/NativeMessagingHosts"},
      // Firefox reads ~/.mozilla only, whatever XDG_CONFIG_HOME says.
      {&freedesktopLayout(), "org.mozilla.firefox", std::nullopt, "/home/ann/.mozilla/native-messaging-hosts"},
      {&freedesktopLayout(), "org.mozilla.firefox", "/srv/conf", "/home/ann/.mozilla/native-messaging-hosts"},
      // The Chromium family follows an absolute XDG_CONFIG_HOME and ignores a relative one.
      {&freedesktopLayout(), "org.chromium.Chromium", "/srv/conf", "/srv/conf/chromium/NativeMessagingHosts"},
      {&freedesktopLayout(), "org.chromium.Chromium", "conf", "/home/ann/.config/chromium/NativeMessagingHosts"},
      {&macosLayout(), "org.mozilla.firefox", "/srv/conf",
       "/home/ann/Library/Application Support/Mozilla/NativeMessagingHosts"},
      {&macosLayout(), "com.brave.Browser", std::nullopt,
       "/home/ann/Library/Application Support/Google/Chrome/NativeMessagingHosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout->name) + " " + std::string(c.bundleID) +
                 " XDG_CONFIG_HOME=" + c.xdgConfigHome.value_or("(unset)"));
    const auto* row = findBrowser(*c.layout, c.bundleID);
    // ASSERT ends this test before row is dereferenced when the identifier is missing from the
    // layout.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(manifestDirectory(*c.layout, c.bundleID, row->nativeDirectory, kHome, c.xdgConfigHome), c.expected);
  }
}

// Only an exact path maps to an identifier: a prefix, another file in the folder, a trailing space
// and the empty string all give nullopt, and the macOS layout maps none of these paths.
TEST(LayoutTest, InstalledBrowserProgramsAreKnownByTheirExactPathOnlyOnTheLinuxDesktop) {
  struct Case {
    std::string_view executable;
    std::optional<std::string_view> freedesktop;
  };
  const std::vector<Case> cases = {
      {"/usr/lib/chromium/chromium", "org.chromium.Chromium"},
      {"/usr/lib/firefox-esr/firefox-esr", "org.mozilla.firefox"},
      {"/usr/lib/firefox/firefox", "org.mozilla.firefox"},
      {"/opt/firefox/firefox", "org.mozilla.firefox"},
      {"/opt/google/chrome/chrome", "com.google.Chrome"},
      {"/opt/brave.com/brave/brave", "com.brave.Browser"},
      {"/opt/microsoft/msedge/msedge", "com.microsoft.edgemac"},
      {"/opt/vivaldi/vivaldi-bin", "com.vivaldi.Vivaldi"},
      // The wrapper scripts are not the browser: they exec it and are gone.
      {"/usr/bin/chromium", std::nullopt},
      {"/usr/bin/firefox-esr", std::nullopt},
      // Near misses: another name in the same folder, another folder, a trailing character.
      {"/usr/lib/chromium/chrome_crashpad_handler", std::nullopt},
      {"/tmp/usr/lib/chromium/chromium", std::nullopt},
      {"/usr/lib/chromium/chromium ", std::nullopt},
      {"/opt/google/chrome-beta/chrome", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(bundleIDOfExecutable(freedesktopLayout(), c.executable), c.freedesktop);
    EXPECT_EQ(bundleIDOfExecutable(macosLayout(), c.executable), std::nullopt);
  }
  // Every executables row must name a browser the layout serves, so an identifier found from a
  // running program can always be resolved by findBrowser.
  for (const auto& row : freedesktopLayout().executables) {
    SCOPED_TRACE(row.path);
    EXPECT_NE(findBrowser(freedesktopLayout(), row.bundleID), nullptr) << "every program maps to a served browser";
  }
}

TEST(LayoutTest, MailboxesAreOnePerBrowserBelowTheLayoutsBase) {
  struct Case {
    const Layout* layout;
    std::string_view bundleID;
    fs::path expected;
  };
  // Joining fs::path values would let an absolute right side such as "/etc" replace the whole
  // path; the expected "browser-extensions//etc" keeps the base and appends the text.
  const std::vector<Case> cases = {
      {&freedesktopLayout(), "com.google.Chrome", "/home/ann/.local/state/ovra/browser-extensions/com.google.Chrome"},
      {&freedesktopLayout(), "com.brave.Browser", "/home/ann/.local/state/ovra/browser-extensions/com.brave.Browser"},
      // Any text is one more component, never a path of its own.
      {&freedesktopLayout(), "/etc", "/home/ann/.local/state/ovra/browser-extensions//etc"},
      {&macosLayout(), "com.google.Chrome",
       "/home/ann/Library/Application Support/com.ovra.app/Browser Extensions/com.google.Chrome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout->name) + " " + std::string(c.bundleID));
    EXPECT_EQ(mailboxDirectory(*c.layout, c.bundleID, kHome / c.layout->mailboxBase), c.expected);
  }
  EXPECT_EQ(kHome / freedesktopLayout().safariDevelopmentPath, "/home/ann/.local/state/ovra/safari-development");
  EXPECT_EQ(kHome / macosLayout().safariDevelopmentPath,
            "/home/ann/Library/Application Support/com.ovra.app/Safari Development");
}

// True only when the first ID inside [App] equals the expected identity byte for byte; a matching
// name, an ID in another section or in uppercase does not count, while CRLF line ends, comments
// and blank lines are accepted.
TEST(LayoutTest, OnlyFirefoxsOwnApplicationIdentityMarksAFirefoxInstallation) {
  struct Case {
    const char* label;
    std::string_view ini;
    bool firefox;
  };
  // In "the first ID decides", ID=x comes first in [App], so the matching ID after it is never
  // consulted and the result is false.
  const std::vector<Case> cases = {
      {"Firefox ESR as Debian ships it",
       "; comment\n[App]\nVendor=Mozilla\nName=Firefox\nRemotingName=firefox-esr\n"
       "ID={ec8030f7-c20a-464f-9b0e-13a3a9e97384}\n\n[Gecko]\nMinVersion=153.9.0\n",
       true},
      {"line ends of another system", "[App]\r\nID={ec8030f7-c20a-464f-9b0e-13a3a9e97384}\r\n", true},
      {"Thunderbird", "[App]\nVendor=Mozilla\nName=Thunderbird\nID={3550f703-e582-4d05-9a08-453d09bdfdc6}\n", false},
      {"the name alone", "[App]\nVendor=Mozilla\nName=Firefox\n", false},
      {"the identity in another section", "[Gecko]\nID={ec8030f7-c20a-464f-9b0e-13a3a9e97384}\n[App]\nName=Firefox\n",
       false},
      {"the identity in another case", "[App]\nID={EC8030F7-C20A-464F-9B0E-13A3A9E97384}\n", false},
      {"the first ID decides", "[App]\nID=x\nID={ec8030f7-c20a-464f-9b0e-13a3a9e97384}\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isFirefoxInstallationINI(c.ini), c.firefox);
  }
}

}  // namespace
}  // namespace ovra::setup
