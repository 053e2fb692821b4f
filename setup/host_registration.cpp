#include <map>
#include <string>
#include <vector>

#include "bridge/internal/json_writer.h"
#include "platform/bundle.h"
#include "platform/file_system.h"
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
  // Without a home there is nowhere to register; creating one below "/" would be wrong.
  const auto manifest = manifestURL(browser);
  if (!manifest) throw FileNotFoundError();
  const std::filesystem::path manifestDirectory = manifest->parent_path();
  const std::filesystem::path mailbox = mailboxURL(browser.bundleID);

  fs.createDirectories(mailbox, platform::kPrivateDirectoryMode);
  fs.createDirectories(manifestDirectory, std::nullopt);

  std::map<std::string, json::internal::PrettyValue, std::less<>> content;
  content.emplace("name", std::string(hostName));
  content.emplace("description", std::string(kManifestDescription));
  content.emplace("path", host.string());
  content.emplace("type", std::string("stdio"));
  if (browser.bundleID == kFirefoxBundleID) {
    content.emplace("allowed_extensions", std::vector<std::string>{std::string(firefoxExtensionID)});
  } else {
    content.emplace("allowed_origins", std::vector<std::string>{"chrome-extension://" + *identity + "/"});
  }
  const std::string bytes = json::internal::writePrettySorted(content);

  fs.replaceAtomically(*manifest, bytes, kManifestMode);
}

}  // namespace ovra
