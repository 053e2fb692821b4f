#include <map>
#include <string>
#include <vector>

#include "json/string_members.h"
#include "platform/bundle.h"
#include "platform/file_system.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kFirefoxBundleID = "org.mozilla.firefox";
constexpr std::string_view kHostExecutableName = "OvraBrowserHost";
constexpr std::string_view kManifestDescription = "Ovra browser audio";
// Browsers read the manifest as the same user; nothing in it is private.
constexpr mode_t kManifestMode = 0644;

}  // namespace

void BrowserExtensionSetup::registerHost(const Browser& browser) {
  // Everything that can show there is nothing to register is checked before anything is made,
  // so that a refused registration leaves the disk as it was.
  if (!browser.nativeDirectory) throw FileNotFoundError();
  // Firefox's manifest does not carry the identity, but a build without one is broken for
  // every browser and should not look half registered.
  const auto identity = extensionID();
  if (!identity) throw FileNotFoundError();
  const auto executable = platform::mainExecutable();
  if (!executable) throw FileNotFoundError();
  const std::filesystem::path host = executable->parent_path() / kHostExecutableName;
  auto& fs = platform::fileSystem();
  if (!fs.isExecutableFile(host)) throw FileNotFoundError();
  // Without a home there is no Library to register in; creating one below "/" would be wrong.
  const auto home = platform::processHomeDirectory();
  if (!home) throw FileNotFoundError();

  const std::filesystem::path library = *home / "Library";
  const std::filesystem::path manifestDirectory = library / "Application Support" / *browser.nativeDirectory;
  const std::filesystem::path mailbox = mailboxURL(browser.bundleID, library);

  fs.createDirectories(mailbox, platform::kPrivateDirectoryMode);
  fs.createDirectories(manifestDirectory, std::nullopt);

  json::StringMembers manifest;
  manifest.emplace("name", std::string(hostName));
  manifest.emplace("description", std::string(kManifestDescription));
  manifest.emplace("path", host.string());
  manifest.emplace("type", std::string("stdio"));
  if (browser.bundleID == kFirefoxBundleID) {
    manifest.emplace("allowed_extensions", std::vector<std::string>{std::string(firefoxExtensionID)});
  } else {
    manifest.emplace("allowed_origins", std::vector<std::string>{"chrome-extension://" + *identity + "/"});
  }
  const std::string bytes = json::writePrettySorted(manifest);

  fs.replaceAtomically(manifestDirectory / (std::string(hostName) + ".json"), bytes, kManifestMode);
}

}  // namespace ovra
