/*
 * Tests startUp, which decides from argument zero, the arguments and the process table whether the
 * host may serve the browser that launched it, and either returns a setup or a refusal message.
 * The fixture builds, under a temporary directory, an application bundle whose Info.plist carries
 * the extension identity and holds the host executable, plus bundles for three browsers. startedBy
 * fakes a table in which the host's parent runs a given browser executable. Each test calls
 * startUp and checks either the setup's fields or the exact refusal. CountingProcessTable wraps a
 * table to show that some refusals come before any process lookup.
 */
#include "host/host_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/fake_process_table.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_directory.h"

namespace ovra::host {
namespace {

using testing::FakeProcessTable;
using testing::infoPlist;
using testing::makeBundle;
using testing::writeFile;

// 32 lower-case letters; the upper-case and "another extension" cases differ from it only in case
// or in letters.
constexpr std::string_view kIdentity = "abcdefghijklmnopabcdefghijklmnop";
// The one first argument the Chromium cases accept, trailing slash included; the cases trim,
// extend, upper-case or move it to show that no other form passes.
const std::string kOrigin = "chrome-extension://" + std::string(kIdentity) + "/";
// Firefox cases are accepted only when this is the second argument, after a manifest path.
const std::string kFirefoxID(BrowserExtensionSetup::firefoxExtensionID);

// Counts lookups, to show that a refusal came before the browser was looked for.
class CountingProcessTable final : public platform::ProcessTable {
 public:
  // Only a reference is kept, so the wrapped table must outlive this wrapper, as the local table
  // does in the identity test.
  explicit CountingProcessTable(const ProcessTable& inner) : inner_(inner) {}
  [[nodiscard]] pid_t parentOfSelf() const override {
    ++calls;
    return inner_.parentOfSelf();
  }
  [[nodiscard]] std::optional<std::string> executablePath(pid_t pid) const override {
    ++calls;
    return inner_.executablePath(pid);
  }
  [[nodiscard]] std::optional<pid_t> parentOf(pid_t pid) const override {
    ++calls;
    return inner_.parentOf(pid);
  }
  // Mutable so the const overrides can count; the identity test expects it to stay 0.
  mutable int calls = 0;

 private:
  const ProcessTable& inner_;
};

class HostStartupTest : public ::testing::Test {
 protected:
  // makeBundle must run before writeIdentity, which overwrites the Info.plist it created. The host
  // is an empty file because only its path matters here, and canonical() in later tests needs the
  // file to exist. The browser bundles' identifiers are what the mailbox test expects as directory
  // names.
  HostStartupTest() {
    app_ = makeBundle(root_ / "Applications/Ovra.app", "com.ovra.app");
    writeIdentity("<string>" + std::string(kIdentity) + "</string>");
    host_ = app_ / "Contents/MacOS/OvraBrowserHost";
    writeFile(host_, "");
    chrome_ =
        makeBundle(root_ / "Applications/Google Chrome.app", "com.google.Chrome") / "Contents/MacOS/Google Chrome";
    firefox_ = makeBundle(root_ / "Applications/Firefox.app", "org.mozilla.firefox") / "Contents/MacOS/firefox";
    brave_ = makeBundle(root_ / "Applications/Brave Browser.app", "com.brave.Browser") / "Contents/MacOS/Brave Browser";
  }

  // Rewrites the whole Info.plist, keeping CFBundleIdentifier and placing `value` raw after the
  // identity key, so a test can give that key any plist type, not only a string.
  void writeIdentity(const std::string& value) {
    writeFile(app_ / "Contents/Info.plist", infoPlist("<key>CFBundleIdentifier</key><string>com.ovra.app</string>"
                                                      "<key>OvraChromiumExtensionID</key>" +
                                                      value));
  }

  // The table reports 100 as the host's parent; process 100 runs `browser` and has parent 1.
  static FakeProcessTable startedBy(const std::filesystem::path& browser) {
    FakeProcessTable table(100);
    table.add(100, browser.string(), 1);
    return table;
  }

  // The table is a temporary that lives only for the call, which is enough because startUp returns
  // before it is destroyed.
  StartupResult startBy(const std::filesystem::path& browser, const std::vector<std::string>& arguments) const {
    return startUp(host_.string(), arguments, startedBy(browser));
  }

  // Declared first, so it is constructed before the constructor body builds the bundles inside it.
  testing::TemporaryDirectory root_;
  std::filesystem::path app_, host_, chrome_, firefox_, brave_;
};

TEST_F(HostStartupTest, AcceptsOnlyTheExpectedOrigin) {
  struct Case {
    const char* description;
    bool firefox;
    std::vector<std::string> arguments;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Chromium origin", false, {kOrigin}, true},
      {"Chromium origin with further arguments", false, {kOrigin, "--parent-window=0"}, true},
      {"no arguments", false, {}, false},
      {"origin without the trailing slash", false, {kOrigin.substr(0, kOrigin.size() - 1)}, false},
      {"origin in upper case", false, {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/"}, false},
      {"origin as the second argument", false, {"--flag", kOrigin}, false},
      {"origin with a longer path", false, {kOrigin + "x"}, false},
      {"another extension", false, {"chrome-extension://" + std::string(32, 'a') + "/"}, false},
      {"Firefox manifest path and add-on", true, {"/path/com.ovra.app.json", kFirefoxID}, true},
      {"Firefox with further arguments", true, {"/path/com.ovra.app.json", kFirefoxID, "x"}, true},
      {"Firefox with the add-on only", true, {kFirefoxID}, false},
      {"Firefox with the add-on first", true, {kFirefoxID, "/path/com.ovra.app.json"}, false},
      {"Firefox add-on in upper case", true, {"/m.json", "BRIDGE@OVRA.APP"}, false},
      {"Firefox given the Chromium origin", true, {kOrigin, kOrigin}, false},
      {"Firefox without arguments", true, {}, false},
  };
  // Chromium cases are started by Chrome and Firefox cases by Firefox, because the accepted
  // arguments depend on the calling browser.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    const auto result = startBy(test.firefox ? firefox_ : chrome_, test.arguments);
    EXPECT_EQ(result.setup.has_value(), test.accepted);
    // An empty refusal goes with acceptance; every refused case here, even with no arguments,
    // reports the origin mismatch.
    EXPECT_EQ(result.refusal, test.accepted ? "" : kOriginMismatchMessage);
  }
}

// Covers a missing key and three non-string plist types for the identity.
TEST_F(HostStartupTest, RefusesEveryCallerWithoutAStringIdentityBeforeLookingForTheBrowser) {
  struct Case {
    const char* description;
    std::optional<std::string> identity;  // the Info.plist value; none: no key
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt},
      {"a number", "<integer>7</integer>"},
      {"a Boolean", "<true/>"},
      {"an array", "<array><string>abc</string></array>"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    if (test.identity) {
      writeIdentity(*test.identity);
    } else {
      writeFile(app_ / "Contents/Info.plist", infoPlist("<key>CFBundleIdentifier</key><string>com.ovra.app</string>"));
    }
    // Both browsers are tried so that neither argument form could be the cause of the refusal.
    for (const auto& browser : {chrome_, firefox_}) {
      const auto table = startedBy(browser);
      CountingProcessTable counting(table);
      // The arguments would pass both checks: Chrome sees kOrigin first, and Firefox sees
      // kFirefoxID second. The refusal can therefore only come from the identity.
      const auto result = startUp(host_.string(), {kOrigin, kFirefoxID}, counting);
      EXPECT_FALSE(result.setup);
      EXPECT_EQ(result.refusal, kIdentityMissingMessage);
      // Zero lookups shows that the identity is checked before the parent process is examined.
      EXPECT_EQ(counting.calls, 0);
    }
  }
}

// Four ways to fail reading: no Info.plist, a file that is not a plist, an empty argument zero,
// and a host at the root with no bundle around it.
TEST_F(HostStartupTest, RefusesWhenTheApplicationBundleCannotBeRead) {
  std::filesystem::remove(app_ / "Contents/Info.plist");
  EXPECT_EQ(startBy(chrome_, {kOrigin}).refusal, kIdentityMissingMessage);
  writeFile(app_ / "Contents/Info.plist", "not a property list");
  EXPECT_EQ(startBy(chrome_, {kOrigin}).refusal, kIdentityMissingMessage);
  EXPECT_EQ(startUp("", {kOrigin}, startedBy(chrome_)).refusal, kIdentityMissingMessage);
  EXPECT_EQ(startUp("/OvraBrowserHost", {kOrigin}, startedBy(chrome_)).refusal, kIdentityMissingMessage);
}

TEST_F(HostStartupTest, UsesTheIdentityExactlyAsStored) {
  // Neither trimmed nor validated: the check in extensionID() does not apply here.
  writeIdentity("<string> Not-An-Identity</string>");
  EXPECT_TRUE(startBy(chrome_, {"chrome-extension:// Not-An-Identity/"}).setup);
  EXPECT_FALSE(startBy(chrome_, {kOrigin}).setup);
}

TEST_F(HostStartupTest, RefusesAParentThatIsNoSupportedBrowserEvenWithTheRightOrigin) {
  FakeProcessTable terminal(100);
  // add returns the table, so calls chain: bash's parent is sshd, whose parent is 1, and no
  // process in the chain is a browser.
  terminal.add(100, "/usr/bin/bash", 101).add(101, "/usr/sbin/sshd", 1);
  const auto result = startUp(host_.string(), {kOrigin}, terminal);
  EXPECT_FALSE(result.setup);
  EXPECT_EQ(result.refusal, kUnsupportedBrowserMessage);
}

TEST_F(HostStartupTest, ServesTheCallingBrowsersMailbox) {
  std::optional<StartupResult> chrome, brave;
  {
    // HOME is set only inside this scope, and both start-ups run within it.
    const testing::ScopedEnvironmentVariable home("HOME", (root_ / "home").string());
    chrome = startBy(chrome_, {kOrigin});
    brave = startBy(brave_, {kOrigin});
  }
  ASSERT_TRUE(chrome->setup);
  ASSERT_TRUE(brave->setup);
  const auto mailboxes = testing::mailboxesBelow(root_ / "home");
  // Each browser gets a mailbox named after its own bundle identifier, found from the parent
  // process.
  EXPECT_EQ(chrome->setup->directory, mailboxes / "com.google.Chrome");
  EXPECT_EQ(brave->setup->directory, mailboxes / "com.brave.Browser");
  EXPECT_EQ(brave->setup->bundleID, "com.brave.Browser");
  EXPECT_EQ(chrome->setup->appURL, std::filesystem::canonical(app_));
  EXPECT_FALSE(std::filesystem::exists(mailboxes));  // start-up creates nothing
}

TEST_F(HostStartupTest, FindsTheBundleOfTheRealFileBehindSymbolicLinks) {
  // Were the link taken as it is, the bundle around it (which has no identity) would refuse.
  const auto link = makeBundle(root_ / "Link.app", "com.example.link") / "Contents/MacOS/OvraBrowserHost";
  // Link.app's executable is a symbolic link to the real host, and Apps is a directory link to
  // Applications, so both paths reach the host through a link.
  std::filesystem::create_symlink(host_, link);
  std::filesystem::create_directory_symlink(root_ / "Applications", root_ / "Apps");

  const auto canonicalHost = std::filesystem::canonical(host_);
  for (const auto& path : {link, root_ / "Apps/Ovra.app/Contents/MacOS/OvraBrowserHost"}) {
    SCOPED_TRACE(path);
    const auto result = startUp(path.string(), {kOrigin}, startedBy(chrome_));
    ASSERT_TRUE(result.setup);
    // Both paths end in the same canonical host path.
    EXPECT_EQ(result.setup->hostURL, canonicalHost);
  }
}

TEST_F(HostStartupTest, ResolvesARelativeArgumentZeroAgainstTheCurrentDirectory) {
  const auto previous = std::filesystem::current_path();
  // The test changes into Contents so that the relative paths resolve there. The previous
  // directory is restored before the checks, so no assertion can leave it changed for later tests.
  std::filesystem::current_path(app_ / "Contents");
  // The ".." step is resolved too: MacOS/../MacOS gives the same canonical host.
  const auto resolved = resolveHostURL("MacOS/../MacOS/OvraBrowserHost");
  const auto result = startUp("./MacOS/OvraBrowserHost", {kOrigin}, startedBy(chrome_));
  std::filesystem::current_path(previous);
  EXPECT_EQ(resolved, std::filesystem::canonical(host_));
  EXPECT_TRUE(result.setup);
}

}  // namespace
}  // namespace ovra::host
