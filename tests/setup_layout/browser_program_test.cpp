#include "setup/internal/browser_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace ovra::setup {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr std::string_view kFirefoxINI =
    "[App]\nVendor=Mozilla\nName=Firefox\nID={ec8030f7-c20a-464f-9b0e-13a3a9e97384}\n";

// A Firefox unpacked into a folder of the user's own is accepted by its declared identity; a
// program merely called "firefox" is not.
TEST(BrowserProgramTest, AFirefoxInAFolderOfTheUsersOwnIsKnownByItsApplicationINI) {
  struct Case {
    const char* label;
    const char* program;
    std::optional<std::string> ini;
    bool firefox;
  };
  const std::vector<Case> cases = {
      {"the tarball's program", "firefox", std::string(kFirefoxINI), true},
      {"the tarball's second program", "firefox-bin", std::string(kFirefoxINI), true},
      {"a program of another name beside Firefox's file", "helper", std::string(kFirefoxINI), false},
      {"named firefox, no application.ini", "firefox", std::nullopt, false},
      {"named firefox beside another application's file", "firefox",
       std::string("[App]\nName=Firefox\nID={3550f703-e582-4d05-9a08-453d09bdfdc6}\n"), false},
      {"an application.ini too large to be one", "firefox", std::string(kFirefoxINI) + std::string(64 * 1024, '#'),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TemporaryDirectory root;
    const fs::path program = root / "apps/firefox" / c.program;
    fs::create_directories(program.parent_path());
    writeFile(program, "");
    if (c.ini) writeFile(program.parent_path() / "application.ini", *c.ini);

    EXPECT_EQ(bundleIDOfBrowserProgram(freedesktopLayout(), program),
              c.firefox ? std::optional<std::string_view>("org.mozilla.firefox") : std::nullopt);
    // The macOS layout knows browsers by their bundles only.
    EXPECT_EQ(bundleIDOfBrowserProgram(macosLayout(), program), std::nullopt);
  }
}

TEST(BrowserProgramTest, TheTableDecidesWithoutLookingAtTheDisk) {
  // Neither exists on a test machine necessarily; the path alone is the evidence.
  EXPECT_EQ(bundleIDOfBrowserProgram(freedesktopLayout(), "/opt/vivaldi/vivaldi-bin"), "com.vivaldi.Vivaldi");
  EXPECT_EQ(bundleIDOfBrowserProgram(freedesktopLayout(), "/nonexistent/firefox"), std::nullopt);
}

}  // namespace
}  // namespace ovra::setup
