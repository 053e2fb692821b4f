#include "setup/internal/browser_program.h"

#include <algorithm>

#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/browser_table.h"

namespace ovra::setup {
namespace {

// Firefox's application.ini is under a kilobyte; a larger file is not one.
constexpr std::uint64_t kMaxApplicationINIBytes = 64 * 1024;

// Recognised by what the installation declares beside its program, as a bundle is by its
// Info.plist, never by the process name alone.
bool isFirefoxInstallation(const std::filesystem::path& executable) {
  if (!isFirefoxExecutableName(executable.filename().native())) return false;
  auto& fs = platform::fileSystem();
  const auto ini = executable.parent_path() / "application.ini";
  const auto size = fs.fileSize(ini);
  if (!size || *size > kMaxApplicationINIBytes) return false;
  const auto text = fs.readFile(ini, kMaxApplicationINIBytes);
  return text && isFirefoxInstallationINI(*text);
}

}  // namespace

std::optional<std::string_view> bundleIDOfBrowserProgram(const Layout& layout,
                                                         const std::filesystem::path& executable) {
  if (auto bundleID = bundleIDOfExecutable(layout, executable.native())) return bundleID;
  if (layout.recognisesFirefoxInstallations && isFirefoxInstallation(executable))
    return setup::internal::kFirefoxBundleID;
  return std::nullopt;
}

BrowserExtensionSetup::Installation installationIn(const Layout& layout, std::string_view bundleID) {
  using State = BrowserExtensionSetup::Installation::State;
  BrowserExtensionSetup::Installation installation;
  if (!layout.findsInstalledBrowsers) return installation;
  for (const auto& row : layout.executables) {
    if (row.bundleID == bundleID) installation.programs.emplace_back(row.path);
  }
  // The host knows its caller by these programs only: without one, registering the browser
  // would only promise what the host then refuses.
  if (installation.programs.empty()) {
    installation.state = State::unrecognisable;
    return installation;
  }
  auto& fs = platform::fileSystem();
  const bool found = std::any_of(installation.programs.begin(), installation.programs.end(),
                                 [&](const std::filesystem::path& program) { return fs.isExecutableFile(program); });
  installation.state = found ? State::installed : State::notInstalled;
  return installation;
}

}  // namespace ovra::setup

namespace ovra {

BrowserExtensionSetup::Installation BrowserExtensionSetup::installation(const Browser& browser) {
  return setup::installationIn(setup::buildLayout(), browser.bundleID);
}

std::optional<std::string> BrowserExtensionSetup::bundleIDOfBrowserExecutable(const std::filesystem::path& executable) {
  const auto bundleID = setup::bundleIDOfBrowserProgram(setup::buildLayout(), executable);
  if (!bundleID) return std::nullopt;
  for (const auto& browser : nativeBrowsers()) {
    if (browser.bundleID == *bundleID) return browser.bundleID;
  }
  return std::nullopt;
}

}  // namespace ovra
