#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/string_members.h"
#include "platform/abandoned_temporaries.h"
#include "platform/bundle.h"
#include "platform/file_system.h"
#include "platform/home.h"
#include "setup/internal/browser_table.h"
#include "setup/internal/shown_path.h"

namespace ovra {
namespace {

constexpr std::string_view kManifestDescription = "Ovra browser audio";
// Browsers read the manifest as the same user; nothing in it is private.
constexpr mode_t kManifestMode = 0644;

constexpr std::string_view kChromiumOriginScheme = "chrome-extension://";
// Firefox passes the manifest path and then the add-on identity; the Chromium family passes the
// extension's origin first.
constexpr std::size_t kFirefoxCallerArgument = 1;
constexpr std::size_t kChromiumCallerArgument = 0;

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

bool isManifestName(std::string_view target) { return target == setup::internal::manifestFileName(); }

// A folder and its missing parents, private whatever the umask (the XDG base directories
// convention asks 0700 of the folders it describes), or a PathError naming the one that failed.
void createDirectories(const std::filesystem::path& directory) {
  try {
    platform::fileSystem().createDirectories(directory, platform::kPrivateDirectoryMode);
  } catch (const std::filesystem::filesystem_error& error) {
    throw BrowserExtensionSetup::PathError(error.code(), "create the folder",
                                           error.path1().empty() ? directory : error.path1());
  } catch (const std::system_error& error) {
    throw BrowserExtensionSetup::PathError(error.code(), "create the folder", directory);
  }
}

}  // namespace

BrowserExtensionSetup::PathError::PathError(std::error_code code, std::string_view action,
                                            const std::filesystem::path& path)
    : std::system_error(code),
      path_(path),
      message_("could not " + std::string(action) + " " + setup::shownPath(path) + ": " + code.message()) {}

std::optional<BrowserExtensionSetup::AllowedCaller> setup::internal::allowedCaller(
    bool firefox, const std::optional<std::string>& identity) {
  using AllowedCaller = BrowserExtensionSetup::AllowedCaller;
  if (firefox) {
    return AllowedCaller{"allowed_extensions", "add-on", std::string(BrowserExtensionSetup::firefoxExtensionID),
                         kFirefoxCallerArgument};
  }
  if (!identity) return std::nullopt;
  std::string origin;
  origin.reserve(kChromiumOriginScheme.size() + identity->size() + 1);
  origin.append(kChromiumOriginScheme).append(*identity).append("/");
  return AllowedCaller{"allowed_origins", "extension origin", std::move(origin), kChromiumCallerArgument};
}

std::optional<BrowserExtensionSetup::AllowedCaller> BrowserExtensionSetup::allowedCaller(
    std::string_view bundleID, const std::optional<std::string>& identity) {
  const auto& browsers = nativeBrowsers();
  if (std::none_of(browsers.begin(), browsers.end(), [&](const Browser& row) { return row.bundleID == bundleID; })) {
    return std::nullopt;
  }
  return setup::internal::allowedCaller(setup::internal::isFirefox(bundleID), identity);
}

std::optional<std::string> BrowserExtensionSetup::hostManifest(std::string_view bundleID,
                                                               const std::filesystem::path& host,
                                                               const std::optional<std::string>& identity) {
  // Any browser may be named here, in the table or not: registration writes for whatever browser
  // it is given, as long as it has a manifest folder.
  const auto caller = setup::internal::allowedCaller(setup::internal::isFirefox(bundleID), identity);
  if (!caller) return std::nullopt;
  json::StringMembers manifest;
  manifest.emplace("name", std::string(hostName));
  manifest.emplace("description", std::string(kManifestDescription));
  manifest.emplace("path", host.string());
  manifest.emplace("type", std::string("stdio"));
  manifest.emplace(std::string(caller->manifestKey), std::vector<std::string>{caller->name});
  return json::writePrettySorted(manifest);
}

std::optional<std::filesystem::path> BrowserExtensionSetup::hostURL() {
  const auto executable = platform::mainExecutable();
  if (!executable) return std::nullopt;
  return executable->parent_path() / setup::internal::kHostExecutableName;
}

void BrowserExtensionSetup::registerHost(const Browser& browser) {
  // Everything that can show there is nothing to register is checked before anything is made,
  // so that a refused registration leaves the disk as it was.
  if (!browser.nativeDirectory) throw FileNotFoundError();
  // Firefox's manifest does not carry the identity, but a build without one is broken for
  // every browser and should not look half registered.
  const auto identity = extensionID();
  if (!identity) throw FileNotFoundError();
  const auto host = hostURL();
  if (!host) throw FileNotFoundError();
  auto& fs = platform::fileSystem();
  if (!fs.isExecutableFile(*host)) throw FileNotFoundError();
  if (const auto shown = invalidUTF8Shown(host->native())) throw HostPathNotUTF8Error(*shown);
  // Without a home there is nowhere to register; creating one below "/" would be wrong.
  const auto manifestFile = manifestURL(browser);
  if (!manifestFile) throw FileNotFoundError();
  const std::filesystem::path mailbox = mailboxURL(browser.bundleID);
  // Another user who can swap the manifest chooses the program the browser starts as this user;
  // one who can swap the mailbox chooses what the host answers.  Writing there would only look
  // like registration.
  for (const auto& location : {mailbox, *manifestFile}) {
    if (auto untrusted = untrustedLocation(location)) throw UntrustedLocationError(std::move(*untrusted));
  }

  createDirectories(mailbox);
  // The browser reads the manifest as this same user, so nobody else needs into its folder; and
  // the folder registration may be the first to make is the browser's own (~/.config/chromium,
  // ~/.mozilla), which holds its profiles once it runs.
  createDirectories(manifestFile->parent_path());

  const auto bytes = hostManifest(browser.bundleID, *host, identity);
  if (!bytes) throw FileNotFoundError();

  // Registration is rare enough to clear what killed registrations left every time.
  platform::removeAbandonedTemporaries(manifestFile->parent_path(), isManifestName);

  try {
    fs.replaceAtomically(*manifestFile, *bytes, kManifestMode);
  } catch (const std::system_error& error) {
    throw PathError(error.code(), "write", *manifestFile);
  }
}

}  // namespace ovra
