#include "host/calling_browser.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/bundle.h"

namespace ovra::host {
namespace {

// A browser starts its host directly or through a helper or a shell; six ancestors cover
// that without climbing into the login session.
constexpr int kMaximumLevels = 6;
// The executable's own path and up to 15 enclosing directories: deep enough for a helper
// application nested in a framework inside the browser's bundle.
constexpr int kMaximumPathPositions = 16;

bool marksBundle(const std::filesystem::path& path) {
  const auto extension = path.extension();
  return extension == ".app" || extension == ".bundle";
}

bool isNativeBrowser(const std::string& bundleID) {
  const auto& browsers = BrowserExtensionSetup::nativeBrowsers();
  return std::any_of(browsers.begin(), browsers.end(),
                     [&](const auto& browser) { return browser.bundleID == bundleID; });
}

// The innermost enclosing bundle that belongs to a supported browser.
std::optional<std::string> browserAroundExecutable(std::filesystem::path path) {
  for (int position = 0; position < kMaximumPathPositions && !path.empty(); ++position) {
    if (marksBundle(path)) {
      if (auto bundle = platform::openBundle(path)) {
        if (auto identifier = bundle->bundleIdentifier(); identifier && isNativeBrowser(*identifier)) return identifier;
      }
    }
    if (path == path.root_path()) break;
    path = path.parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> callingBrowser(const platform::ProcessTable& processes) {
  pid_t process = processes.parentOfSelf();
  for (int level = 0; level < kMaximumLevels; ++level) {
    // 0 and 1 are the kernel and init: never a browser.  Init is also where an orphan ends
    // up, so a host whose browser has already gone stops here at once.
    if (process == 0 || process == 1) return std::nullopt;
    if (auto executable = processes.executablePath(process)) {
      // An installed browser program is known by its path (the layout's table; none on
      // macOS), any other by the bundle around it.
      if (auto browser = BrowserExtensionSetup::bundleIDOfBrowserExecutable(*executable)) return browser;
      if (auto browser = browserAroundExecutable(*executable)) return browser;
    }
    auto parent = processes.parentOf(process);
    if (!parent) return std::nullopt;
    process = *parent;
  }
  return std::nullopt;
}

std::optional<std::string> callingBrowser() { return callingBrowser(platform::systemProcessTable()); }

}  // namespace ovra::host
