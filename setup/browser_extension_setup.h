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

#include "platform/export.h"
#include "setup/firefox_extension_id.h"

namespace ovra {

class OVRA_EXPORT BrowserExtensionSetup final {
 public:
  BrowserExtensionSetup() = delete;

  struct Browser {
    std::string name;
    std::string bundleID;
    // The browser's native-messaging host directory, relative to the folder the build's layout
    // puts it below ("~/Library/Application Support" on macOS; "~/.config", or "~" for Firefox,
    // on a Linux desktop); absent for a browser without native messaging (Safari).
    // manifestURL gives the whole location.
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

  // A registration step that failed on one folder or file.  code() is the system's error
  // (passed on unchanged); what() says, for a person, which step on which path and why ("could
  // not create the folder \"…\": Permission denied").
  class PathError : public std::system_error {
   public:
    PathError(std::error_code code, std::string_view action, const std::filesystem::path& path);
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

   private:
    std::filesystem::path path_;
    std::string message_;
  };

  // Something on the way from the home down to a mailbox or host manifest that another user
  // could swap: what the host answers, or which program the browser starts as the user, would
  // then be theirs to choose.
  struct UntrustedLocation {
    std::filesystem::path entry;  // the folder or file at fault, symbolic links resolved
    std::string problem;          // for a person: what is wrong and what it allows
    std::string fix;              // for a person: what to do about it
  };

  // The refusal to register into an untrusted location; nothing has been created.  Carries
  // EPERM; what() gives the problem and the fix.
  class UntrustedLocationError : public std::system_error {
   public:
    explicit UntrustedLocationError(UntrustedLocation location)
        : std::system_error(std::make_error_code(std::errc::operation_not_permitted)),
          location_(std::move(location)),
          message_(location_.problem + "; " + location_.fix) {}
    [[nodiscard]] const UntrustedLocation& location() const { return location_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

   private:
    UntrustedLocation location_;
    std::string message_;
  };

  // Whether a browser is installed, as far as the build's layout can tell.
  struct Installation {
    enum class State {
      installed,       // one of `programs` is there
      notInstalled,    // none of `programs` is there
      unrecognisable,  // the layout knows no program of it, so the host would refuse it as a caller
      unknown,         // the layout cannot tell (macOS knows a browser by its bundle, wherever it is)
    };
    State state = State::unknown;
    std::vector<std::filesystem::path> programs;  // the programs looked for, in the table's order
  };

  // The browsers served by the native host, in table order (Firefox first).
  [[nodiscard]] static const std::vector<Browser>& nativeBrowsers();
  [[nodiscard]] static const Browser& safari();
  // The browser of the native-messaging table, or Safari, whose bundle identifier or name equals
  // `name` without regard to ASCII case ("chrome", "Chrome for Testing", "org.mozilla.firefox");
  // absent for any other text.
  [[nodiscard]] static std::optional<Browser> browserNamed(std::string_view name);

  static constexpr std::string_view hostName = "com.ovra.app";
  static constexpr std::string_view safariIdentifier = "com.ovra.app.safari-extension";
  static constexpr std::string_view firefoxExtensionID = build_settings::kFirefoxExtensionID;
  static constexpr std::string_view extensionIDKey = "OvraChromiumExtensionID";
  static constexpr std::string_view storeEnabledKey = "OvraChromiumStoreEnabled";

  // The running application's Chromium extension identity from its Info dictionary, when it
  // is exactly 32 letters from "a" to "p"; read and checked on every access.
  [[nodiscard]] static std::optional<std::string> extensionID();

  // library + "Application Support/com.ovra.app/Browser Extensions/<bundleID>/".  The default
  // library is the process's home directory + "Library".  Touches no file.  In the freedesktop
  // layout: base + "ovra/browser-extensions/<bundleID>/", the default base being the process's
  // home directory + ".local/state".
  [[nodiscard]] static std::filesystem::path mailboxURL(std::string_view bundleID,
                                                        std::optional<std::filesystem::path> library = std::nullopt);

  // Who may start the host from a browser: the member of the host manifest that names the
  // caller, the caller's name there, and the host's command-line argument through which the
  // browser says who is calling.
  struct AllowedCaller {
    std::string_view manifestKey;  // "allowed_origins" or "allowed_extensions"
    std::string_view kind;         // "extension origin" or "add-on", for messages to a person
    std::string name;              // "chrome-extension://<identity>/" or the add-on identity
    std::size_t argument = 0;
  };

  // The caller allowed for the browser `bundleID` given the Chromium extension identity, used as
  // written; absent for a browser outside the native-messaging table, or for the Chromium family
  // without an identity.
  [[nodiscard]] static std::optional<AllowedCaller> allowedCaller(std::string_view bundleID,
                                                                  const std::optional<std::string>& identity);

  // The host manifest of the browser `bundleID` (Firefox's form for Firefox, the Chromium
  // family's for any other) that names `host` and allows the caller as allowedCaller does:
  // JSON, pretty-printed with sorted keys.  The one content of every manifest, whether
  // registration writes it for a user or the package installs it for every user.  Absent for
  // the Chromium family without an identity.
  [[nodiscard]] static std::optional<std::string> hostManifest(std::string_view bundleID,
                                                               const std::filesystem::path& host,
                                                               const std::optional<std::string>& identity);

  // "OvraBrowserHost" beside the running application's main executable; absent when that
  // executable is unknown.  Touches no file.
  [[nodiscard]] static std::optional<std::filesystem::path> hostURL();

  // Writes the native-messaging host manifest for `browser` after creating its mailbox
  // directory.  Every folder it creates, the manifest's included, gets 0700 whatever the umask.
  // Throws FileNotFoundError when there is nothing to register, HostPathNotUTF8Error (nothing
  // created) when the host's path is not valid UTF-8, UntrustedLocationError (nothing created)
  // when another user could swap the mailbox or the manifest, and PathError when creating a
  // directory or writing the manifest fails.  ("register" is a reserved word in C++.)
  static void registerHost(const Browser& browser);

  // The first entry that someone other than the user (or root) could swap on the way from the
  // process's home down to `location`, a mailbox or host manifest, symbolic links followed: one
  // that another user owns, or that its group or everyone may write.  Absent when there is none,
  // or no home.  Reads the file system only.
  [[nodiscard]] static std::optional<UntrustedLocation> untrustedLocation(const std::filesystem::path& location);

  // Whether `browser` is installed.  In the freedesktop layout: whether one of the programs that
  // the host recognises as the browser is there (a Firefox in a folder of the user's own is not
  // looked for); Chrome for Testing has none there.  The macOS layout cannot tell.
  [[nodiscard]] static Installation installation(const Browser& browser);

  // The host manifest file that `browser` reads for the current user, where registration writes
  // it: the layout's folder for it + "com.ovra.app.json" ("~/Library/Application Support/" +
  // nativeDirectory on macOS).  Absent for a browser without native messaging or without a
  // home directory.  Touches no file.
  [[nodiscard]] static std::optional<std::filesystem::path> manifestURL(const Browser& browser);

  // The manifest files that `browser` falls back to when the user has none, in the order the
  // browser looks; none in the macOS layout.
  [[nodiscard]] static std::vector<std::filesystem::path> systemManifestURLs(const Browser& browser);

  // The bundle identifier of the native-messaging browser whose main program is `executable`: a
  // row of the layout's table of installed browser programs or, in the freedesktop layout, a
  // Firefox installation of the user's own ("firefox" or "firefox-bin" beside an application.ini
  // that declares Firefox's application identity).  Absent for anything else; a bundle around
  // the executable is not looked at.
  [[nodiscard]] static std::optional<std::string> bundleIDOfBrowserExecutable(const std::filesystem::path& executable);

  // Something that stops a browser from starting this application's host through a manifest.
  struct ManifestFinding {
    enum class Kind {
      missing,            // no manifest where the browser looks
      unreadable,         // cannot be read, or too large to be a manifest
      notAnObject,        // not a JSON object
      wrongName,          // "name" is not hostName
      wrongType,          // "type" is not "stdio"
      hostNotAbsolute,    // "path" is missing or not absolute (Linux browsers refuse a relative one)
      hostNotExecutable,  // "path" names no file the user may execute
      notThisHost,        // "path" names another installation's host
      callerNotAllowed,   // this build's extension is not among the allowed callers
    };
    Kind kind;
    std::filesystem::path manifest;  // the manifest read, or the first place looked at when missing
    std::string message;             // for a person: what is wrong and why it stops the browser
  };

  struct ManifestInspection {
    std::vector<std::filesystem::path> searched;    // where the browser looks, in its order
    std::optional<std::filesystem::path> manifest;  // the one it uses: the first that exists
    std::vector<ManifestFinding> findings;          // empty when the browser can start the host

    [[nodiscard]] bool reachable() const { return manifest.has_value() && findings.empty(); }
  };

  // Reads the manifest that `browser` would use (the user's, else the system-wide ones in the
  // browser's order) and checks it against this application: the host it names must be this
  // application's host (beside the main executable) and executable, and it must allow this
  // build's extension.  Reads files only.  Nothing found for Safari.
  [[nodiscard]] static ManifestInspection inspectHostManifest(const Browser& browser);

  // The name of the build's layout, "macos" or "freedesktop".
  [[nodiscard]] static std::string_view layoutName();

  // The Chrome Web Store page of the extension; absent for Firefox, without a valid identity,
  // or unless "OvraChromiumStoreEnabled" is true.
  [[nodiscard]] static std::optional<std::string> storeURL(const Browser& browser);

  // "OvraSafariDevelopment" of the main bundle when it is a Boolean; false otherwise.
  [[nodiscard]] static bool isLocalSafariBuild();
  // The Safari development mailbox, computed once per process: absent unless this is a local
  // Safari development build; else "<user-database home>/Library/Application
  // Support/com.ovra.app/Safari Development/" (freedesktop layout: "<user-database
  // home>/.local/state/ovra/safari-development/").
  [[nodiscard]] static const std::optional<std::filesystem::path>& safariDevelopmentMailbox();
};

}  // namespace ovra
