#pragma once

// The browsers the system serves, the identifiers and build settings that name the
// extensions, the mailbox locations, native host registration and the store and
// extension-management links.  This is the header the desktop application includes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef OVRA_FIREFOX_EXTENSION_ID
#define OVRA_FIREFOX_EXTENSION_ID "bridge@ovra.app"
#endif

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

  // The refusal of a host location that is not valid UTF-8.  The manifest is UTF-8 text, so
  // such a path could only be written altered (each stray byte as U+FFFD): the browser would
  // start whatever program someone put at that other path.  Carries EILSEQ; what() says which
  // location, its stray bytes shown as \xNN.
  class HostPathNotUTF8Error : public std::system_error {
   public:
    explicit HostPathNotUTF8Error(const std::string& shownPath)
        : std::system_error(std::make_error_code(std::errc::illegal_byte_sequence)),
          message_("the host's location \"" + shownPath +
                   "\" is not valid UTF-8, so no manifest can name it; move the application to a folder "
                   "whose name is valid UTF-8") {}
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

   private:
    std::string message_;
  };

  // The browsers served by the native host, in table order (Firefox first).
  [[nodiscard]] static const std::vector<Browser>& nativeBrowsers();
  [[nodiscard]] static const Browser& safari();

  static constexpr std::string_view hostName = "com.ovra.app";
  static constexpr std::string_view safariIdentifier = "com.ovra.app.safari-extension";
  static constexpr std::string_view firefoxExtensionID = OVRA_FIREFOX_EXTENSION_ID;
  static constexpr std::string_view extensionIDKey = "OvraChromiumExtensionID";
  static constexpr std::string_view storeEnabledKey = "OvraChromiumStoreEnabled";

  // The running application's Chromium extension identity from its Info dictionary, when it
  // is exactly 32 letters from "a" to "p"; read and checked on every access.
  [[nodiscard]] static std::optional<std::string> extensionID();

  // library + "Application Support/com.ovra.app/Browser Extensions/<bundleID>/".  The default
  // library is the process's home directory + "Library".  Touches no file.
  [[nodiscard]] static std::filesystem::path mailboxURL(
      std::string_view bundleID, std::optional<std::filesystem::path> library = std::nullopt);

  // Writes the native-messaging host manifest for `browser` after creating its mailbox
  // directory (0700).  Throws FileNotFoundError when there is nothing to register,
  // HostPathNotUTF8Error (nothing created) when the host's path is not valid UTF-8, and the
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
