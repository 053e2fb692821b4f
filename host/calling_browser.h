#pragma once

#include <optional>
#include <string>

#include "platform/process.h"
#include "setup/browser_extension_setup.h"

namespace ovra::host {

// The bundle identifier of the supported native-messaging browser among this process's
// ancestors: the first of at most six ancestors (parent first) whose executable is a browser's
// installed program (BrowserExtensionSetup::bundleIDOfBrowserExecutable, in the freedesktop
// layout) or lies inside an application bundle (".app" or ".bundle", innermost first, at most 16
// path positions) with the bundle identifier of a row of BrowserExtensionSetup::nativeBrowsers().
// Empty when process 0 or 1 is reached, when a process's parent cannot be found, or when nothing
// matches within the bounds.
[[nodiscard]] std::optional<std::string> callingBrowser(const platform::ProcessTable& processes);

// The same, on the system's process table.
[[nodiscard]] std::optional<std::string> callingBrowser();

}  // namespace ovra::host
