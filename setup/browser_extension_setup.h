#pragma once

// The browsers the system serves, the identifiers and build settings that name the
// extensions, the mailbox locations, native host registration and the store and
// extension-management links.  This is the header the desktop application includes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "setup/firefox_extension_id.h"

namespace ovra {

class BrowserExtensionSetup final {
 public:
  BrowserExtensionSetup() = delete;

  struct Browser {
    std::string name;
    std::string bundleID;
    // The native-messaging host directory below "~/Library/Application Support"; absent for a
    // browser without native messaging (Safari).
    std::optional<std::string> nativeDirectory;

    [[nodiscard]] const std::string& id() const { return bundleID; }
    // The browser's extension-management page ("chrome://extensions", ...).
    [[nodiscard]] std::optional<std::string> extensionsURL() const;
  };

  // The failure of registration steps that find nothing to register: a browser without native
  // messaging, no valid extension identity, no main executable, or no executable host beside
  // it.  Carries ENOENT and nothing else.
  class FileNotFoundError : public std::system_error {
   public:
    FileNotFoundError() : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)) {}
  };

  // The browsers served by the native host, in table order (Firefox first).
  [[nodiscard]] static const std::vector<Browser>& nativeBrowsers();
  [[nodiscard]] static const Browser& safari();

  static constexpr std::string_view hostName = "com.ovra.app";
  static constexpr std::string_view safariIdentifier = "com.ovra.app.safari-extension";
  static constexpr std::string_view firefoxExtensionID = build_settings::kFirefoxExtensionID;
  static constexpr std::string_view extensionIDKey = "OvraChromiumExtensionID";
  static constexpr std::string_view storeEnabledKey = "OvraChromiumStoreEnabled";

  // The running application's Chromium extension identity from its Info dictionary, when it
  // is exactly 32 letters from "a" to "p"; read and checked on every access.
  [[nodiscard]] static std::optional<std::string> extensionID();

  // library + "Application Support/com.ovra.app/Browser Extensions/<bundleID>/".  The default
  // library is the process's home directory + "Library".  Touches no file.
  [[nodiscard]] static std::filesystem::path mailboxURL(
      std::string_view bundleID, std::optional<std::filesystem::path> library = std::nullopt);

  // Who may start the host from a browser: the member of the host manifest that names the
  // caller, the caller's name there, and the host's command-line argument through which the
  // browser says who is calling.
  struct AllowedCaller {
    std::string_view manifestKey;  // "allowed_origins" or "allowed_extensions"
    std::string_view kind;         // "extension origin" or "add-on", for messages to a person
    std::string name;              // "chrome-extension://<identity>/" or the add-on identity
    std::size_t argument = 0;
  };

  // The caller allowed for `browser` given the Chromium extension identity, used as written;
  // absent for a browser without native messaging, or for the Chromium family without an
  // identity.
  [[nodiscard]] static std::optional<AllowedCaller> allowedCaller(const Browser& browser,
                                                                   const std::optional<std::string>& identity);

  // "OvraBrowserHost" beside the running application's main executable; absent when that
  // executable is unknown.  Touches no file.
  [[nodiscard]] static std::optional<std::filesystem::path> hostURL();

  // Where registration writes `browser`'s host manifest: "~/Library/Application Support/" +
  // nativeDirectory + "/com.ovra.app.json"; absent for a browser without native messaging or
  // without a home.  Touches no file.
  [[nodiscard]] static std::optional<std::filesystem::path> manifestURL(const Browser& browser);

  // Writes the native-messaging host manifest for `browser` after creating its mailbox
  // directory (0700).  Throws FileNotFoundError when there is nothing to register, and the
  // underlying std::system_error when creating a directory or writing the manifest fails.
  // ("register" is a reserved word in C++.)
  static void registerHost(const Browser& browser);

  // The Chrome Web Store page of the extension; absent for Firefox, without a valid identity,
  // or unless "OvraChromiumStoreEnabled" is true.
  [[nodiscard]] static std::optional<std::string> storeURL(const Browser& browser);

  // "OvraSafariDevelopment" of the main bundle when it is a Boolean; false otherwise.
  [[nodiscard]] static bool isLocalSafariBuild();
  // The Safari development mailbox, computed once per process: absent unless this is a local
  // Safari development build; else "<user-database home>/Library/Application
  // Support/com.ovra.app/Safari Development/".
  [[nodiscard]] static const std::optional<std::filesystem::path>& safariDevelopmentMailbox();
};

}  // namespace ovra
