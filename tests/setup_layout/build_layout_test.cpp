// The build's own layout at work: detection, registration and mailboxes as a user of this build
// meets them.  Each test states what either layout must do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/calling_browser.h"
#include "platform/bundle.h"
#include "platform/process.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/layout.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using Setup = BrowserExtensionSetup;
using testing::TemporaryDirectory;
using testing::writeFile;

// Selects which expectation column a test checks, freedesktop or macOS, from the layout this build
// was made with.
bool isFreedesktop() { return setup::buildLayout().kind == setup::LayoutKind::freedesktop; }

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedVariable {
 public:
  // The previous value is saved before any change so the destructor can put it back. A variable
  // that was absent stays nullopt and is therefore unset again afterwards.
  ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // Not copyable, because a copy would restore the variable a second time.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The host's ancestors as a chain of executables, parent first; the last one's parent is init.
class AncestorChain final : public platform::ProcessTable {
 public:
  // Executables take consecutive pids from kFirst. With {dash, firefox-esr}, parentOfSelf is 100
  // (dash), parentOf(100) is 101 (firefox-esr) and parentOf(101) is 1, which has no executable
  // path.
  explicit AncestorChain(std::vector<std::string> executables) : executables_(std::move(executables)) {}

  // An empty chain makes init the direct parent.
  [[nodiscard]] pid_t parentOfSelf() const override { return executables_.empty() ? 1 : kFirst; }
  [[nodiscard]] std::optional<std::string> executablePath(pid_t pid) const override {
    if (pid < kFirst || pid >= kFirst + static_cast<pid_t>(executables_.size())) return std::nullopt;
    return executables_[static_cast<std::size_t>(pid - kFirst)];
  }
  [[nodiscard]] std::optional<pid_t> parentOf(pid_t pid) const override {
    return pid + 1 < kFirst + static_cast<pid_t>(executables_.size()) ? pid + 1 : 1;
  }

 private:
  static constexpr pid_t kFirst = 100;
  std::vector<std::string> executables_;
};

TEST(BuildLayoutTest, TheBrowserTableIsTheLayoutsTable) {
  const auto& rows = setup::buildLayout().browsers;
  const auto& browsers = Setup::nativeBrowsers();
  // Both tables must match row for row, because later tests pick browsers from nativeBrowsers by
  // position.
  ASSERT_EQ(browsers.size(), rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    SCOPED_TRACE(rows[index].name);
    EXPECT_EQ(browsers[index].bundleID, rows[index].bundleID);
    EXPECT_EQ(browsers[index].nativeDirectory, rows[index].nativeDirectory);
  }
  EXPECT_EQ(Setup::layoutName(), setup::buildLayout().name);
}

TEST(BuildLayoutTest, AStockBrowserProgramIsACallerOnlyOnTheLinuxDesktopAndABundleEverywhere) {
  TemporaryDirectory root;
  const fs::path bundle = root / "Applications/Chromium.app";
  fs::create_directories(bundle / "Contents/MacOS");
  // A minimal Info.plist giving the bundle identifier that the executable inside Contents/MacOS is
  // expected to resolve to.
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>org.chromium.Chromium</string></dict></plist>\n");
  const std::string bundled = (bundle / "Contents/MacOS/Chromium").string();
  struct Case {
    const char* label;
    std::vector<std::string> chain;  // parent first
    std::optional<std::string> freedesktop;
    std::optional<std::string> macos;
  };
  const std::vector<Case> cases = {
      {"Debian's Chromium is the parent", {"/usr/lib/chromium/chromium"}, "org.chromium.Chromium", std::nullopt},
      {"Firefox ESR through a shell",
       {"/usr/bin/dash", "/usr/lib/firefox-esr/firefox-esr"},
       "org.mozilla.firefox",
       std::nullopt},
      {"a browser in a bundle still counts", {bundled}, "org.chromium.Chromium", "org.chromium.Chromium"},
      {"the wrapper script's shell is not a browser", {"/usr/bin/bash"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto browser = host::callingBrowser(AncestorChain(c.chain));
    // A bundled browser counts in both layouts, while a bare program path counts only in the
    // freedesktop one.
    const auto expected = isFreedesktop() ? c.freedesktop : c.macos;
    EXPECT_EQ(browser, expected);
  }
}

// A home, and an application bundle whose main executable has the host beside it.
class BuildLayoutRegistrationTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order before this body runs. So root already exists,
  // HOME points into it and both XDG variables are unset when the folders are made. The host is
  // made owner-executable so it can be named in manifests.
  BuildLayoutRegistrationTest() {
    fs::create_directories(home);
    fs::create_directories(executable.parent_path());
    writeFile(executable, "");
    writeFile(host, "#!/bin/sh\n");
    fs::permissions(host, fs::perms::owner_all);
    info.set(std::string(Setup::extensionIDKey), std::string("kfkdgahgohbhjjmkbgeimnmcfonbbhpb"));
  }

  TemporaryDirectory root;
  fs::path home = root / "home";
  fs::path executable = root / "Ovra.app/Contents/MacOS/ovra-bridge";
  fs::path host = root / "Ovra.app/Contents/MacOS/OvraBrowserHost";
  // With both XDG variables unset, the layout's default folders fall below this HOME, and every
  // expected path in these tests assumes that.
  ScopedVariable scopedHome{"HOME", home.string()};
  ScopedVariable configHome{"XDG_CONFIG_HOME", std::nullopt};
  ScopedVariable stateHome{"XDG_STATE_HOME", std::nullopt};
  platform::ScopedMainExecutable scopedExecutable{executable};
  platform::InfoDictionary info;
  platform::ScopedMainBundleInfo scopedInfo{info};
};

TEST_F(BuildLayoutRegistrationTest, ManifestsGoWhereEachLinuxBrowserReadsThemAndMailboxesBelowTheStateFolder) {
  if (!isFreedesktop()) GTEST_SKIP() << "the macOS layout's registration has tests of its own";
  struct Case {
    const char* name;
    const char* manifest;
  };
  const std::vector<Case> cases = {
      {"Firefox", ".mozilla/native-messaging-hosts/com.ovra.app.json"},
      {"Chrome", ".config/google-chrome/NativeMessagingHosts/com.ovra.app.json"},
      {"Brave", ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.ovra.app.json"},
      {"Edge", ".config/microsoft-edge/NativeMessagingHosts/com.ovra.app.json"},
      {"Vivaldi", ".config/vivaldi/NativeMessagingHosts/com.ovra.app.json"},
      {"Chromium", ".config/chromium/NativeMessagingHosts/com.ovra.app.json"},
      {"Chrome for Testing", ".config/google-chrome-for-testing/NativeMessagingHosts/com.ovra.app.json"},
  };
  // The cases are in nativeBrowsers order, so a row added or reordered there fails here.
  ASSERT_EQ(Setup::nativeBrowsers().size(), cases.size());
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& browser = Setup::nativeBrowsers()[index];
    SCOPED_TRACE(browser.name);
    EXPECT_EQ(browser.name, cases[index].name);
    Setup::registerHost(browser);
    EXPECT_EQ(Setup::manifestURL(browser), home / cases[index].manifest);
    const std::string text = testing::readFile(home / cases[index].manifest);
    // The manifest must name the host that sits beside the main executable, by its absolute path.
    EXPECT_NE(text.find("\"path\": \"" + host.string() + "\""), std::string::npos) << text;
    const fs::path mailbox = home / ".local/state/ovra/browser-extensions" / browser.bundleID;
    EXPECT_EQ(Setup::mailboxURL(browser.bundleID), mailbox);
    // Masking with perms::all drops the special bits, so the mailbox must be exactly owner read,
    // write and execute.
    EXPECT_EQ(fs::status(mailbox).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST_F(BuildLayoutRegistrationTest, TheConfigurationFolderFollowsTheBrowsersEnvironmentButTheMailboxDoesNot) {
  if (!isFreedesktop()) GTEST_SKIP() << "the macOS layout reads neither variable";
  const fs::path config = root / "config";
  const fs::path state = root / "state";
  // These shadow the fixture's own variables and are destroyed first, restoring the unset state
  // the fixture made.
  ScopedVariable setConfig{"XDG_CONFIG_HOME", config.string()};
  ScopedVariable setState{"XDG_STATE_HOME", state.string()};
  // Row 5 is Chromium in the table order; the assertion stops the test if that order changes.
  const auto& chromium = Setup::nativeBrowsers()[5];
  ASSERT_EQ(chromium.name, "Chromium");
  Setup::registerHost(chromium);

  EXPECT_TRUE(fs::is_regular_file(config / "chromium/NativeMessagingHosts/com.ovra.app.json"));
  // A browser started from the desktop may not see a variable set in a shell; HOME it must see.
  EXPECT_TRUE(fs::is_directory(home / ".local/state/ovra/browser-extensions/org.chromium.Chromium"));
  // XDG_STATE_HOME is ignored entirely, and the folder it names is never created.
  EXPECT_FALSE(fs::exists(state));
}

TEST(BuildLayoutSystemManifestTest, PackagesInstallManifestsOnlyWhereTheLinuxBrowsersLook) {
  struct Case {
    std::size_t row;
    std::vector<fs::path> freedesktop;
  };
  // Rows are positions in nativeBrowsers. Brave at row 2 expects no system location, and on macOS
  // every row expects none.
  const std::vector<Case> cases = {
      {0,
       {"/usr/lib/mozilla/native-messaging-hosts/com.ovra.app.json",
        "/usr/lib64/mozilla/native-messaging-hosts/com.ovra.app.json"}},
      {1, {"/etc/opt/chrome/native-messaging-hosts/com.ovra.app.json"}},
      {3, {"/etc/opt/edge/native-messaging-hosts/com.ovra.app.json"}},
      {5, {"/etc/chromium/native-messaging-hosts/com.ovra.app.json"}},
      {2, {}},
  };
  for (const auto& c : cases) {
    const auto& browser = Setup::nativeBrowsers()[c.row];
    SCOPED_TRACE(browser.name);
    EXPECT_EQ(Setup::systemManifestURLs(browser), isFreedesktop() ? c.freedesktop : std::vector<fs::path>{});
  }
  // Safari has no system manifest in either layout.
  EXPECT_TRUE(Setup::systemManifestURLs(Setup::safari()).empty());
}

}  // namespace
}  // namespace ovra
