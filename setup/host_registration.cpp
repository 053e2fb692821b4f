#include <utf8proc.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/internal/json_writer.h"
#include "platform/abandoned_temporaries.h"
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

// `path` as a person may be shown it: valid UTF-8 as it is, except control characters, and
// every byte that is not part of a UTF-8 sequence as \xNN.  Empty when the path is valid
// UTF-8 throughout.
std::optional<std::string> invalidUTF8Shown(std::string_view path) {
  std::string shown;
  bool invalid = false;
  while (!path.empty()) {
    utf8proc_int32_t codePoint = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(path.data()),
                                         static_cast<utf8proc_ssize_t>(path.size()), &codePoint);
    const bool control = length == 1 && (codePoint < 0x20 || codePoint == 0x7f);
    if (length > 0 && !control) {
      shown.append(path.substr(0, static_cast<std::size_t>(length)));
      path.remove_prefix(static_cast<std::size_t>(length));
      continue;
    }
    invalid = invalid || length <= 0;
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(path.front()));
    shown += escaped;
    path.remove_prefix(1);
  }
  if (!invalid) return std::nullopt;
  return shown;
}

std::string manifestFileName() { return std::string(BrowserExtensionSetup::hostName) + ".json"; }

bool isManifestName(std::string_view target) { return target == manifestFileName(); }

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
  if (const auto shown = invalidUTF8Shown(host.native())) throw HostPathNotUTF8Error(*shown);
  // Without a home there is no Library to register in; creating one below "/" would be wrong.
  const auto home = platform::processHomeDirectory();
  if (!home) throw FileNotFoundError();

  const std::filesystem::path library = *home / "Library";
  const std::filesystem::path manifestDirectory = library / "Application Support" / *browser.nativeDirectory;
  const std::filesystem::path mailbox = mailboxURL(browser.bundleID, library);

  fs.createDirectories(mailbox, platform::kPrivateDirectoryMode);
  fs.createDirectories(manifestDirectory, std::nullopt);

  std::map<std::string, json::internal::PrettyValue, std::less<>> manifest;
  manifest.emplace("name", std::string(hostName));
  manifest.emplace("description", std::string(kManifestDescription));
  manifest.emplace("path", host.string());
  manifest.emplace("type", std::string("stdio"));
  if (browser.bundleID == kFirefoxBundleID) {
    manifest.emplace("allowed_extensions", std::vector<std::string>{std::string(firefoxExtensionID)});
  } else {
    manifest.emplace("allowed_origins", std::vector<std::string>{"chrome-extension://" + *identity + "/"});
  }
  const std::string bytes = json::internal::writePrettySorted(manifest);

  // Registration is rare enough to clear what killed registrations left every time.
  platform::removeAbandonedTemporaries(manifestDirectory, isManifestName);

  fs.replaceAtomically(manifestDirectory / manifestFileName(), bytes, kManifestMode);
}

}  // namespace ovra
