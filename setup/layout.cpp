#include "setup/internal/layout.h"

#include <array>

namespace ovra::setup {
namespace {

using enum ManifestBase;

// Order matters: detection returns the first row whose identifier matches.  On macOS Brave
// reads Chrome's host directory, so the two share one manifest there.
constexpr std::array kMacosBrowsers = {
    LayoutBrowser{"Firefox", "org.mozilla.firefox", applicationSupport, "Mozilla/NativeMessagingHosts"},
    LayoutBrowser{"Chrome", "com.google.Chrome", applicationSupport, "Google/Chrome/NativeMessagingHosts"},
    LayoutBrowser{"Brave", "com.brave.Browser", applicationSupport, "Google/Chrome/NativeMessagingHosts"},
    LayoutBrowser{"Edge", "com.microsoft.edgemac", applicationSupport, "Microsoft Edge/NativeMessagingHosts"},
    LayoutBrowser{"Vivaldi", "com.vivaldi.Vivaldi", applicationSupport, "Vivaldi/NativeMessagingHosts"},
    LayoutBrowser{"Chromium", "org.chromium.Chromium", applicationSupport, "Chromium/NativeMessagingHosts"},
    LayoutBrowser{"Chrome for Testing", "com.google.Chrome.forTesting", applicationSupport,
                  "Google/ChromeForTesting/NativeMessagingHosts"},
};

// The same browsers under the same identifiers (the key of mailboxes and detection), reading
// manifests where their Linux builds do: the Chromium family below its configuration folder
// (Brave in a folder of its own here), Firefox only in ~/.mozilla, never in ~/.config/mozilla.
constexpr std::array kFreedesktopBrowsers = {
    LayoutBrowser{"Firefox", "org.mozilla.firefox", home, ".mozilla/native-messaging-hosts"},
    LayoutBrowser{"Chrome", "com.google.Chrome", configHome, "google-chrome/NativeMessagingHosts"},
    LayoutBrowser{"Brave", "com.brave.Browser", configHome, "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    LayoutBrowser{"Edge", "com.microsoft.edgemac", configHome, "microsoft-edge/NativeMessagingHosts"},
    LayoutBrowser{"Vivaldi", "com.vivaldi.Vivaldi", configHome, "vivaldi/NativeMessagingHosts"},
    LayoutBrowser{"Chromium", "org.chromium.Chromium", configHome, "chromium/NativeMessagingHosts"},
    LayoutBrowser{"Chrome for Testing", "com.google.Chrome.forTesting", configHome,
                  "google-chrome-for-testing/NativeMessagingHosts"},
};

// The browsers' main programs as their Linux packages install them.  A wrapper script
// (/usr/bin/chromium, /usr/bin/firefox-esr) execs these, so the host's ancestor is the program
// itself.  Beta and nightly channels keep their data elsewhere and are not these browsers.
constexpr std::array kFreedesktopExecutables = {
    BrowserExecutable{"/usr/lib/firefox-esr/firefox-esr", "org.mozilla.firefox"},  // Debian, Ubuntu ESR
    BrowserExecutable{"/usr/lib/firefox/firefox", "org.mozilla.firefox"},          // Mozilla's .deb, Arch
    BrowserExecutable{"/usr/lib64/firefox/firefox", "org.mozilla.firefox"},        // Fedora, openSUSE
    BrowserExecutable{"/opt/firefox/firefox", "org.mozilla.firefox"},              // Mozilla's tarball, as documented
    BrowserExecutable{"/opt/firefox/firefox-bin", "org.mozilla.firefox"},
    BrowserExecutable{"/opt/google/chrome/chrome", "com.google.Chrome"},
    BrowserExecutable{"/opt/brave.com/brave/brave", "com.brave.Browser"},
    BrowserExecutable{"/opt/microsoft/msedge/msedge", "com.microsoft.edgemac"},
    BrowserExecutable{"/opt/vivaldi/vivaldi-bin", "com.vivaldi.Vivaldi"},
    BrowserExecutable{"/usr/lib/chromium/chromium", "org.chromium.Chromium"},                    // Debian, Arch
    BrowserExecutable{"/usr/lib/chromium-browser/chromium-browser", "org.chromium.Chromium"},    // Ubuntu (deb)
    BrowserExecutable{"/usr/lib64/chromium-browser/chromium-browser", "org.chromium.Chromium"},  // Fedora
};

// Read for every user when the user has no manifest of their own.  A package installs its
// manifests here; registration never writes them.
constexpr std::array kFreedesktopSystemManifestDirectories = {
    SystemManifestDirectory{"org.mozilla.firefox", "/usr/lib/mozilla/native-messaging-hosts"},
    SystemManifestDirectory{"org.mozilla.firefox", "/usr/lib64/mozilla/native-messaging-hosts"},
    SystemManifestDirectory{"com.google.Chrome", "/etc/opt/chrome/native-messaging-hosts"},
    SystemManifestDirectory{"com.microsoft.edgemac", "/etc/opt/edge/native-messaging-hosts"},
    SystemManifestDirectory{"org.chromium.Chromium", "/etc/chromium/native-messaging-hosts"},
};

constexpr Layout kMacos{
    .kind = LayoutKind::macos,
    .name = "macos",
    .browsers = kMacosBrowsers,
    .defaultManifestBase = applicationSupport,
    .executables = {},
    .findsInstalledBrowsers = false,
    .systemManifestDirectories = {},
    .recognisesFirefoxInstallations = false,
    .mailboxBase = "Library",
    .mailboxesPath = "Application Support/com.ovra.app/Browser Extensions",
    .safariDevelopmentPath = "Library/Application Support/com.ovra.app/Safari Development",
};

// Mailboxes are state, not configuration or cache: the XDG state folder's place, below home.
// The variable XDG_STATE_HOME is deliberately not read: a browser started from the desktop
// often does not see what a shell's start-up files set, and then the host and the application
// would each use a mailbox of their own without any error.  Both already agree on HOME, since
// the browser finds the host's manifest through it.
constexpr Layout kFreedesktop{
    .kind = LayoutKind::freedesktop,
    .name = "freedesktop",
    .browsers = kFreedesktopBrowsers,
    .defaultManifestBase = configHome,
    .executables = kFreedesktopExecutables,
    .findsInstalledBrowsers = true,
    .systemManifestDirectories = kFreedesktopSystemManifestDirectories,
    .recognisesFirefoxInstallations = true,
    .mailboxBase = ".local/state",
    .mailboxesPath = "ovra/browser-extensions",
    .safariDevelopmentPath = ".local/state/ovra/safari-development",
};

constexpr std::string_view kFirefoxApplicationID = "{ec8030f7-c20a-464f-9b0e-13a3a9e97384}";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

const Layout& macosLayout() { return kMacos; }
const Layout& freedesktopLayout() { return kFreedesktop; }

const LayoutBrowser* findBrowser(const Layout& layout, std::string_view bundleID) {
  for (const auto& browser : layout.browsers) {
    if (browser.bundleID == bundleID) return &browser;
  }
  return nullptr;
}

std::filesystem::path manifestBaseDirectory(ManifestBase base, const std::filesystem::path& homeDirectory,
                                            const std::optional<std::string>& xdgConfigHome) {
  switch (base) {
    case ManifestBase::applicationSupport: return homeDirectory / "Library" / "Application Support";
    case ManifestBase::configHome:
      if (xdgConfigHome && std::filesystem::path(*xdgConfigHome).is_absolute()) return *xdgConfigHome;
      return homeDirectory / ".config";
    case ManifestBase::home: return homeDirectory;
  }
  return homeDirectory;
}

std::filesystem::path manifestDirectory(const Layout& layout, std::string_view bundleID,
                                        std::string_view nativeDirectory, const std::filesystem::path& homeDirectory,
                                        const std::optional<std::string>& xdgConfigHome) {
  const auto* row = findBrowser(layout, bundleID);
  const ManifestBase base = row != nullptr ? row->manifestBase : layout.defaultManifestBase;
  return manifestBaseDirectory(base, homeDirectory, xdgConfigHome) / nativeDirectory;
}

std::filesystem::path mailboxDirectory(const Layout& layout, std::string_view bundleID,
                                       const std::filesystem::path& base) {
  auto mailbox = base / layout.mailboxesPath;
  mailbox += std::filesystem::path::preferred_separator;
  mailbox += bundleID;
  return mailbox;
}

std::optional<std::string_view> bundleIDOfExecutable(const Layout& layout, std::string_view executable) {
  for (const auto& row : layout.executables) {
    if (row.path == executable) return row.bundleID;
  }
  return std::nullopt;
}

bool isFirefoxInstallationINI(std::string_view text) {
  bool inApp = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      inApp = line == "[App]";
      continue;
    }
    if (!inApp) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) == "ID") return trimmed(line.substr(equals + 1)) == kFirefoxApplicationID;
  }
  return false;
}

bool isFirefoxExecutableName(std::string_view fileName) { return fileName == "firefox" || fileName == "firefox-bin"; }

}  // namespace ovra::setup
