#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "setup/browser_extension_setup.h"
#include "setup/internal/layout.h"

namespace ovra::setup {

// The bundle identifier of the browser whose main program `executable` is in `layout`: a row
// of the layout's table of installed programs or, where the layout recognises them, a Firefox
// installation of the user's own ("firefox" or "firefox-bin" beside an application.ini that
// declares Firefox's application identity; read through platform::fileSystem()).  Absent for
// anything else, a process merely named "firefox" included.
[[nodiscard]] std::optional<std::string_view> bundleIDOfBrowserProgram(const Layout& layout,
                                                                       const std::filesystem::path& executable);

// Whether the browser `bundleID` is installed in `layout`: one of the programs that the layout's
// table recognises as it is an executable file (read through platform::fileSystem()).
[[nodiscard]] BrowserExtensionSetup::Installation installationIn(const Layout& layout, std::string_view bundleID);

}  // namespace ovra::setup
