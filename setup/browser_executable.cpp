#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"
#include "setup/layout.h"

namespace ovra {
namespace {

constexpr std::string_view kFirefoxBundleID = "org.mozilla.firefox";
// Firefox's application.ini is under a kilobyte; a larger file is not one.
constexpr std::uint64_t kMaxApplicationINIBytes = 64 * 1024;

std::optional<BrowserExtensionSetup::Browser> browserWithBundleID(std::string_view bundleID) {
  for (const auto& browser : BrowserExtensionSetup::nativeBrowsers()) {
    if (browser.bundleID == bundleID) return browser;
  }
  return std::nullopt;
}

// A Firefox unpacked into a folder of the user's own: recognised by what the installation
// declares beside its program, as a bundle is by its Info.plist, never by the process name alone.
bool isFirefoxInstallation(const std::filesystem::path& executable) {
  if (!setup::isFirefoxExecutableName(executable.filename().native())) return false;
  auto& fs = platform::fileSystem();
  const auto ini = executable.parent_path() / "application.ini";
  const auto size = fs.fileSize(ini);
  if (!size || *size > kMaxApplicationINIBytes) return false;
  const auto text = fs.readFile(ini, kMaxApplicationINIBytes);
  return text && setup::isFirefoxInstallationINI(*text);
}

}  // namespace

std::optional<BrowserExtensionSetup::Browser> BrowserExtensionSetup::browserWithExecutable(
    const std::filesystem::path& executable) {
  const auto& layout = setup::buildLayout();
  if (auto bundleID = setup::bundleIDOfExecutable(layout, executable.native())) return browserWithBundleID(*bundleID);
  if (layout.recognisesFirefoxInstallations && isFirefoxInstallation(executable)) {
    return browserWithBundleID(kFirefoxBundleID);
  }
  return std::nullopt;
}

}  // namespace ovra
