// Which browsers count as installed: the layout's table of programs, read through the file-system
// seam; and the tool, which registers and checks no other browser unasked.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "setup/browser_extension_setup.h"
#include "setup/internal/browser_program.h"
#include "setup/internal/layout.h"
#include "tests/support/child_process.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using Setup = BrowserExtensionSetup;
using State = Setup::Installation::State;

// A file system on which exactly the programs given are executable files.
class InstalledPrograms final : public testing::ForwardingFileSystem {
 public:
  explicit InstalledPrograms(std::set<std::string> programs) : programs_(std::move(programs)) {}
  bool isExecutableFile(const fs::path& path) override { return programs_.contains(path.string()); }

 private:
  std::set<std::string> programs_;
};

TEST(InstallationTest, ABrowserIsInstalledWhenOneOfTheProgramsTheHostRecognisesIsThere) {
  struct Case {
    const char* label;
    std::set<std::string> programs;
    std::string_view bundleID;
    State freedesktop;
  };
  const std::vector<Case> cases = {
      {"Debian's Chromium", {"/usr/lib/chromium/chromium"}, "org.chromium.Chromium", State::installed},
      {"Fedora's Chromium",
       {"/usr/lib64/chromium-browser/chromium-browser"},
       "org.chromium.Chromium",
       State::installed},
      {"no Chromium", {"/usr/lib/firefox-esr/firefox-esr"}, "org.chromium.Chromium", State::notInstalled},
      {"Firefox ESR", {"/usr/lib/firefox-esr/firefox-esr"}, "org.mozilla.firefox", State::installed},
      {"Mozilla's tarball where it says", {"/opt/firefox/firefox"}, "org.mozilla.firefox", State::installed},
      {"a wrapper script is not the program", {"/usr/bin/google-chrome"}, "com.google.Chrome", State::notInstalled},
      {"Brave", {"/opt/brave.com/brave/brave"}, "com.brave.Browser", State::installed},
      {"Chrome's program does not make Brave", {"/opt/google/chrome/chrome"}, "com.brave.Browser", State::notInstalled},
      // Whatever is installed: the host could not tell it from any program of that name.
      {"Chrome for Testing", {"/opt/google/chrome/chrome"}, "com.google.Chrome.forTesting", State::unrecognisable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InstalledPrograms files(c.programs);
    platform::ScopedFileSystem scoped(files);
    const auto installation = setup::installationIn(setup::freedesktopLayout(), c.bundleID);
    EXPECT_EQ(installation.state, c.freedesktop);
    for (const auto& program : installation.programs) EXPECT_TRUE(program.is_absolute()) << program;
    // The macOS layout knows browsers by their bundles, which may be anywhere: it cannot tell.
    EXPECT_EQ(setup::installationIn(setup::macosLayout(), c.bundleID).state, State::unknown);
  }
}

#ifdef OVRA_BRIDGE_TOOL
struct Ran {
  int status;
  std::string out;
};

Ran runTool(const fs::path& home, const fs::path& scratch, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {OVRA_BRIDGE_TOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testing::ChildProcess child(argv, {.environment = {"HOME=" + home.string()}, .errors = scratch / "stderr"});
  const auto ended = child.wait();
  return {ended.status, ended.output + ended.errors};
}

// On this machine's browsers as they are: --all makes nothing for a browser that is not there
// (not even its configuration folder), says which it skipped, and the doctor calls no skipped
// browser well.  Named, a browser that is not there is registered all the same, with a warning.
// The first folder registration would make for `browser`'s manifest, below the folder that its
// native directory is relative to (~/.config/google-chrome, ~/.mozilla).
fs::path firstManifestFolder(const Setup::Browser& browser) {
  fs::path folder = Setup::manifestURL(browser)->parent_path();
  const fs::path native(*browser.nativeDirectory);
  for (auto part = std::next(native.begin()); part != native.end(); ++part) folder = folder.parent_path();
  return folder;
}

TEST(InstallationTest, RegisterAllAndTheDoctorKeepToInstalledBrowsers) {
  testing::TemporaryDirectory home;
  testing::TemporaryDirectory scratch;
  const testing::ScopedEnvironmentVariable scopedHome("HOME", home.path().string());
  const testing::ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME");
  const auto registered = runTool(home.path(), scratch.path(), {"register", "--all"});
  const auto doctor = runTool(home.path(), scratch.path(), {"doctor"});
  bool anyInstalled = false;
  for (const auto& browser : Setup::nativeBrowsers()) {
    SCOPED_TRACE(browser.name);
    const auto state = Setup::installation(browser).state;
    const bool expected = state == State::installed || state == State::unknown;
    anyInstalled = anyInstalled || expected;
    EXPECT_EQ(registered.out.find("Registered " + browser.name + " (") != std::string::npos, expected)
        << registered.out;
    EXPECT_EQ(registered.out.find("Skipped " + browser.name + ":") != std::string::npos, !expected) << registered.out;
    EXPECT_EQ(doctor.out.find("\n" + browser.name + ": ok (") != std::string::npos, expected) << doctor.out;
    EXPECT_EQ(doctor.out.find("\n" + browser.name + ": not checked: ") != std::string::npos, !expected) << doctor.out;
    if (expected) continue;
    // Nothing of the skipped browser's: not even the first folder registration would make.
    EXPECT_FALSE(fs::exists(firstManifestFolder(browser))) << firstManifestFolder(browser);
    EXPECT_FALSE(fs::exists(Setup::mailboxURL(browser.bundleID)));
  }
  EXPECT_EQ(registered.status, anyInstalled ? 0 : 1) << registered.out;
  EXPECT_EQ(doctor.status, anyInstalled ? 0 : 1) << doctor.out;

  for (const auto& browser : Setup::nativeBrowsers()) {
    if (Setup::installation(browser).state != State::unrecognisable) continue;
    SCOPED_TRACE(browser.name);
    const auto named = runTool(home.path(), scratch.path(), {"register", browser.name});
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_NE(named.out.find("warning: " + browser.name + " is not recognisable by the host"), std::string::npos)
        << named.out;
    const auto checked = runTool(home.path(), scratch.path(), {"doctor", browser.name});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(checked.out.find("All is well"), std::string::npos) << checked.out;
  }
}

#endif

}  // namespace
}  // namespace ovra
