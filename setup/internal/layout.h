#pragma once

// What differs between the platform layouts a build can be configured for: where each browser
// reads host manifests, which executables are browsers, and where the mailboxes live.  Both
// layouts are compiled into every build, so either can be examined; the build's own is chosen
// in one place, buildLayout().  Everything here is a pure function of its arguments.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovra::setup {

enum class LayoutKind { macos, freedesktop };

// The folder that a browser's relative manifest directory lies below.
enum class ManifestBase {
  applicationSupport,  // home + "Library/Application Support"
  configHome,          // $XDG_CONFIG_HOME when it is an absolute path, else home + ".config"
  home,                // the home directory itself
};

struct LayoutBrowser {
  std::string_view name;
  std::string_view bundleID;
  ManifestBase manifestBase;
  std::string_view nativeDirectory;
};

// An executable that is, wherever it runs from, the named browser's main program.
struct BrowserExecutable {
  std::string_view path;
  std::string_view bundleID;
};

// A folder that a browser reads host manifests from for every user, after the user's own.
struct SystemManifestDirectory {
  std::string_view bundleID;
  std::string_view path;
};

struct Layout {
  LayoutKind kind;
  std::string_view name;
  // The native-messaging browsers in table order; detection takes the first match.
  std::span<const LayoutBrowser> browsers;
  // Where a browser not in `browsers` would read manifests (callers may name any browser).
  ManifestBase defaultManifestBase;
  std::span<const BrowserExecutable> executables;
  // Whether a browser whose programs in `executables` are all missing is not installed.  The
  // macOS layout knows a browser by its bundle, which may lie anywhere: it cannot tell.
  bool findsInstalledBrowsers;
  std::span<const SystemManifestDirectory> systemManifestDirectories;
  // Whether a Firefox installation in a folder of the user's own is recognised by the
  // application.ini beside its executable (see isFirefoxInstallationINI).
  bool recognisesFirefoxInstallations;
  // Below the process's home: the default base of the browser mailboxes.
  std::string_view mailboxBase;
  // Below that base: the folder holding one mailbox per browser.
  std::string_view mailboxesPath;
  // Below the user-database home: the Safari development mailbox.
  std::string_view safariDevelopmentPath;
};

[[nodiscard]] const Layout& macosLayout();
[[nodiscard]] const Layout& freedesktopLayout();
// The layout this build was configured for (CMake: OVRA_LAYOUT).
[[nodiscard]] const Layout& buildLayout();

// The layout's row for `bundleID`; absent for a browser outside its table.
[[nodiscard]] const LayoutBrowser* findBrowser(const Layout& layout, std::string_view bundleID);

// The folder that `base` stands for, given the home directory and the value of
// XDG_CONFIG_HOME (absent when unset).  A relative XDG_CONFIG_HOME is ignored, as the
// convention says it must be.
[[nodiscard]] std::filesystem::path manifestBaseDirectory(ManifestBase base, const std::filesystem::path& homeDirectory,
                                                          const std::optional<std::string>& xdgConfigHome);

// The folder where the browser `bundleID` reads a user's host manifests: its base in this
// layout (the layout's default for a browser outside the table) + `nativeDirectory`.
[[nodiscard]] std::filesystem::path manifestDirectory(const Layout& layout, std::string_view bundleID,
                                                      std::string_view nativeDirectory,
                                                      const std::filesystem::path& homeDirectory,
                                                      const std::optional<std::string>& xdgConfigHome);

// base + the layout's mailboxes path + `bundleID`, the identifier appended as text so that an
// absolute "identifier" cannot replace the path.
[[nodiscard]] std::filesystem::path mailboxDirectory(const Layout& layout, std::string_view bundleID,
                                                     const std::filesystem::path& base);

// The bundle identifier of the browser whose main program is exactly `executable`; absent for
// any other path.
[[nodiscard]] std::optional<std::string_view> bundleIDOfExecutable(const Layout& layout, std::string_view executable);

// Whether `text`, an application.ini, declares Firefox itself: in its [App] section, the
// application identity that every Firefox build carries.
[[nodiscard]] bool isFirefoxInstallationINI(std::string_view text);

// The executable names a Firefox installation starts as (the tarball's launcher and program).
[[nodiscard]] bool isFirefoxExecutableName(std::string_view fileName);

}  // namespace ovra::setup
